// The verdict rules from what the catalogue and the empty copy say, case by case.
#include "run/VerdictChecks.h"
#include "run/VerdictRules.h"

#include <QTest>

using kovra::CatalogueFacts;
using kovra::CopyAnswer;
using kovra::Forecast;
using kovra::ServerFacts;
using kovra::TargetEngine;

Q_DECLARE_METATYPE(CatalogueFacts)
Q_DECLARE_METATYPE(CopyAnswer)
Q_DECLARE_METATYPE(ServerFacts)

class TstVerdictRules : public QObject {
    Q_OBJECT
private slots:
    void mayWriteWhenReadOnly_data();
    void mayWriteWhenReadOnly();
    void rules_data();
    void rules();
    void answerFromCatalogue_data();
    void answerFromCatalogue();
    void mergeMembers_data();
    void mergeMembers();
    void optionOutsideQuotes_data();
    void optionOutsideQuotes();
};

namespace {

CopyAnswer made() {
    CopyAnswer copy;
    copy.made = true;
    return copy;
}

// A part of a key whose bytes the catalogue gives within least..most.
kovra::KeyPartShape part(const char* column, std::int64_t least, std::int64_t most = -2) {
    return {QString::fromLatin1(column), -1, least, most == -2 ? least : most};
}

kovra::KeyShape key(const char* name, bool unique, std::vector<kovra::KeyPartShape> parts) {
    return {QString::fromLatin1(name), unique, QStringLiteral("BTREE"), std::move(parts)};
}

// A table of one INT column and these keys, as the catalogue read it.
CatalogueFacts shaped(std::vector<kovra::KeyShape> keys, const QString& options = QString()) {
    CatalogueFacts facts;
    facts.shape.known = true;
    facts.shape.columns = 1;
    facts.shape.innodbRowBytes = 5;
    facts.shape.myisamRowBytes = 5;
    facts.shape.createOptions = options;
    facts.shape.keys = std::move(keys);
    return facts;
}

} // namespace

void TstVerdictRules::rules_data() {
    QTest::addColumn<bool>("toMyIsam");
    QTest::addColumn<CatalogueFacts>("facts");
    QTest::addColumn<ServerFacts>("server");
    QTest::addColumn<CopyAnswer>("copy");
    QTest::addColumn<bool>("copied"); // whether the copy is asked at all
    QTest::addColumn<Forecast>("forecast");
    QTest::addColumn<int>("code");

    CatalogueFacts plain;
    CatalogueFacts parent;
    parent.foreignKeyParent = true;
    CatalogueFacts versioned;
    versioned.systemVersioned = true;
    CatalogueFacts partitioned;
    partitioned.partitioned = true;
    CatalogueFacts indexDirectory;
    indexDirectory.indexDirectory = true;
    CatalogueFacts member;
    member.mergeTables << QStringLiteral("ventas.todo");
    const ServerFacts alone;
    ServerFacts galera;
    galera.galera = true;
    ServerFacts strict = galera;
    strict.strictReplication = true;
    ServerFacts readOnly;
    readOnly.readOnly = true;
    CopyAnswer cut = made();
    cut.warnings.push_back({QStringLiteral("Note"), 1071, QStringLiteral("clave larga")});
    CopyAnswer hashed = made();
    hashed.hashedKeys << QStringLiteral("u");
    CopyAnswer refused = made();
    refused.refusal = {QStringLiteral("Error"), 1118, QStringLiteral("fila demasiado ancha")};
    CopyAnswer notMade;
    notMade.whyNot = QStringLiteral("sin privilegio");

    QTest::newRow("plain") << true << plain << alone << made() << true << Forecast::Converts << 0;
    QTest::newRow("foreign key, to MyISAM")
        << true << parent << alone << made() << false << Forecast::Refuses << 1217;
    QTest::newRow("foreign key, to InnoDB")
        << false << parent << alone << made() << true << Forecast::Converts << 0;
    QTest::newRow("versioned, to MyISAM")
        << true << versioned << alone << made() << false << Forecast::Refuses << 4120;
    QTest::newRow("refusal outweighs a copy that could not be made")
        << true << parent << alone << notMade << false << Forecast::Refuses << 1217;
    QTest::newRow("partitioned: no copy, unchecked")
        << true << partitioned << alone << made() << false << Forecast::Unchecked << 0;
    QTest::newRow("key cut to a prefix")
        << true << plain << alone << cut << true << Forecast::ConvertsWithWarnings << 1071;
    QTest::newRow("unique key turned hash")
        << true << plain << alone << hashed << true << Forecast::ConvertsWithWarnings << 0;
    QTest::newRow("copy refused") << false << plain << alone << refused << true << Forecast::Refuses
                                  << 1118;
    QTest::newRow("copy not made")
        << false << plain << alone << notMade << true << Forecast::Unchecked << 0;
    QTest::newRow("INDEX DIRECTORY, to InnoDB")
        << false << indexDirectory << alone << made() << false << Forecast::Refuses << 1005;
    QTest::newRow("INDEX DIRECTORY, to MyISAM")
        << true << indexDirectory << alone << made() << true << Forecast::Converts << 0;
    QTest::newRow("MERGE member, to InnoDB")
        << false << member << alone << made() << true << Forecast::ConvertsWithWarnings << 1168;
    QTest::newRow("MERGE member, to MyISAM")
        << true << member << alone << made() << true << Forecast::Converts << 0;
    QTest::newRow("MERGE member whose copy is refused")
        << false << member << alone << refused << true << Forecast::Refuses << 1118;
    QTest::newRow("Galera, to MyISAM")
        << true << plain << galera << made() << true << Forecast::ConvertsWithWarnings << 0;
    QTest::newRow("Galera strict, to MyISAM")
        << true << plain << strict << made() << false << Forecast::Refuses << 4165;
    QTest::newRow("Galera, to InnoDB")
        << false << plain << strict << made() << true << Forecast::ConvertsWithWarnings << 0;
    QTest::newRow("read_only, to MyISAM")
        << true << plain << readOnly << made() << false << Forecast::Refuses << 1290;
    QTest::newRow("read_only, to InnoDB")
        << false << member << readOnly << made() << false << Forecast::Refuses << 1290;
}

void TstVerdictRules::mayWriteWhenReadOnly_data() {
    QTest::addColumn<QStringList>("grants");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("mayWrite");

    const QString maria = QStringLiteral("10.11.19-MariaDB-0+deb12u1");
    const QString user = QStringLiteral(" TO `ana`@`%` IDENTIFIED BY PASSWORD '*AB'");
    QTest::newRow("plain privileges")
        << QStringList{"GRANT SELECT, ALTER ON *.*" + user} << maria << false;
    QTest::newRow("READ_ONLY ADMIN")
        << QStringList{"GRANT SELECT, ALTER, READ_ONLY ADMIN ON *.*" + user} << maria << true;
    QTest::newRow("ALL PRIVILEGES")
        << QStringList{"GRANT ALL PRIVILEGES ON *.*" + user + " WITH GRANT OPTION"} << maria
        << true;
    QTest::newRow("through the current role")
        << QStringList{"GRANT `lectura` TO `ana`@`%`", "GRANT USAGE ON *.*" + user,
                       "GRANT READ_ONLY ADMIN ON *.* TO `lectura`"}
        << maria << true;
    QTest::newRow("on one database only")
        << QStringList{"GRANT ALL PRIVILEGES ON `ventas`.*" + user} << maria << false;
    QTest::newRow("SUPER no longer writes from 10.11")
        << QStringList{"GRANT SUPER ON *.*" + user} << maria << false;
    QTest::newRow("SUPER writes before 10.11")
        << QStringList{"GRANT SUPER ON *.*" + user} << QStringLiteral("10.6.18-MariaDB") << true;
    QTest::newRow("SUPER writes on MySQL")
        << QStringList{"GRANT SUPER ON *.* TO `ana`@`%`"} << QStringLiteral("8.0.36") << true;
    QTest::newRow("CONNECTION_ADMIN writes on MySQL")
        << QStringList{"GRANT SELECT,CONNECTION_ADMIN ON *.* TO `ana`@`%`"}
        << QStringLiteral("8.0.36") << true;
    // A name cannot pass for a privilege.
    QTest::newRow("a column named like the privilege")
        << QStringList{"GRANT SELECT (`READ_ONLY ADMIN ON *.* TO x`) ON `v`.`t`" + user} << maria
        << false;
    QTest::newRow("a role named like the privilege")
        << QStringList{"GRANT `READ_ONLY ADMIN` TO `ana`@`%`"} << maria << false;
}

void TstVerdictRules::mayWriteWhenReadOnly() {
    QFETCH(QStringList, grants);
    QFETCH(QString, version);
    QFETCH(bool, mayWrite);
    QCOMPARE(kovra::MayWriteWhenReadOnly(grants, version), mayWrite);
}

void TstVerdictRules::rules() {
    QFETCH(bool, toMyIsam);
    QFETCH(CatalogueFacts, facts);
    QFETCH(ServerFacts, server);
    QFETCH(CopyAnswer, copy);
    QFETCH(bool, copied);
    QFETCH(Forecast, forecast);
    QFETCH(int, code);

    const TargetEngine target = toMyIsam ? TargetEngine::MyIsam : TargetEngine::InnoDb;
    kovra::Verdict verdict = kovra::CatalogueVerdict(target, facts, server);
    QCOMPARE(kovra::CopyTells(verdict, facts), copied);
    if (copied)
        verdict = kovra::WithCopy(verdict, copy);
    else if (facts.partitioned)
        verdict = kovra::WithoutCopy(verdict, QStringLiteral("particionada"));
    QCOMPARE(verdict.forecast, forecast);
    QCOMPARE(verdict.code, code);
    // Anything but a plain change says why.
    QCOMPARE(verdict.reasons.isEmpty(), forecast == Forecast::Converts);
}

// What the catalogue decides in place of the copy, and where it must leave the copy to tell; the
// real server's answers to the same shapes are checked by the test of both ways.
void TstVerdictRules::answerFromCatalogue_data() {
    QTest::addColumn<bool>("toMyIsam");
    QTest::addColumn<CatalogueFacts>("facts");
    QTest::addColumn<ServerFacts>("server");
    QTest::addColumn<bool>("decided");
    QTest::addColumn<Forecast>("forecast");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("hashed"); // unique keys made hash keys

    ServerFacts innodb;
    innodb.innodbPageSize = 16384;
    innodb.innodbDefaultRowFormat = QStringLiteral("dynamic");
    innodb.innodbStrict = true;
    using F = Forecast;
    const auto fits = shaped({key("k", false, {part("v", 1000)})});
    QTest::newRow("1,000 bytes fit MyISAM")
        << true << fits << innodb << true << F::Converts << 0 << 0;
    QTest::newRow("a longer key is cut") << true << shaped({key("k", false, {part("v", 1004)})})
                                         << innodb << true << F::ConvertsWithWarnings << 1071 << 0;
    QTest::newRow("a longer unique key becomes a hash key")
        << true << shaped({key("u", true, {part("v", 1004)})}) << innodb << true
        << F::ConvertsWithWarnings << 0 << 1;
    QTest::newRow("a longer primary key is refused")
        << true
        << shaped({key("u", true, {part("v", 1001)}), key("PRIMARY", true, {part("v", 1004)})})
        << innodb << true << F::Refuses << 1071 << 0;
    QTest::newRow("a longer key of two parts is refused")
        << true << shaped({key("k", false, {part("a", 4), part("v", 1000)})}) << innodb << true
        << F::Refuses << 1071 << 0;
    QTest::newRow("near the limit: the copy tells")
        << true << shaped({key("k", false, {part("v", 980), part("d", 1, 30)})}) << innodb << false
        << F::Converts << 0 << 0;
    QTest::newRow("a part of unknown length") << true << shaped({key("k", false, {part("v", -1)})})
                                              << innodb << false << F::Converts << 0 << 0;
    QTest::newRow("any option towards MyISAM") << true << shaped({}, QStringLiteral("checksum=1"))
                                               << innodb << false << F::Converts << 0 << 0;
    CatalogueFacts unknown = fits;
    unknown.shape.known = false;
    QTest::newRow("columns and keys that disagree")
        << true << unknown << innodb << false << F::Converts << 0 << 0;
    CatalogueFacts unusual = fits;
    unusual.shape.plainColumns = false;
    QTest::newRow("a type the rules do not know")
        << true << unusual << innodb << false << F::Converts << 0 << 0;
    CatalogueFacts fulltext = fits;
    fulltext.fulltextKeys << QStringLiteral("ft");
    QTest::newRow("FULLTEXT") << false << fulltext << innodb << false << F::Converts << 0 << 0;
    CatalogueFacts wide = fits;
    wide.shape.innodbRowBytes = 4001;
    QTest::newRow("a row not far below InnoDB's limit")
        << false << wide << innodb << false << F::Converts << 0 << 0;
    QTest::newRow("a row far below it") << true << wide << innodb << true << F::Converts << 0 << 0;

    CatalogueFacts autoSecond = shaped({key("k", false, {part("a", 4), part("b", 4)})});
    autoSecond.shape.autoIncrement = QStringLiteral("b");
    autoSecond.shape.autoIncrementInteger = true;
    QTest::newRow("AUTO_INCREMENT second in its key")
        << false << autoSecond << innodb << true << F::Refuses << 1075 << 0;
    QTest::newRow("AUTO_INCREMENT second, towards MyISAM")
        << true << autoSecond << innodb << true << F::Converts << 0 << 0;
    CatalogueFacts autoFirst = autoSecond;
    autoFirst.shape.keys.push_back(key("b", true, {part("b", 4), part("a", 4)}));
    QTest::newRow("AUTO_INCREMENT first in another key")
        << false << autoFirst << innodb << true << F::Converts << 0 << 0;
    CatalogueFacts autoDouble = autoFirst;
    autoDouble.shape.autoIncrementInteger = false;
    QTest::newRow("AUTO_INCREMENT of a floating type")
        << false << autoDouble << innodb << false << F::Converts << 0 << 0;
    CatalogueFacts autoFixed = autoSecond;
    autoFixed.shape.createOptions = QStringLiteral("row_format=FIXED");
    QTest::newRow("AUTO_INCREMENT before ROW_FORMAT=FIXED")
        << false << autoFixed << innodb << true << F::Refuses << 1075 << 0;
    QTest::newRow("ROW_FORMAT=FIXED") << false << shaped({}, QStringLiteral("row_format=FIXED"))
                                      << innodb << true << F::Refuses << 1005 << 0;
    ServerFacts lenient = innodb;
    lenient.innodbStrict = false;
    QTest::newRow("ROW_FORMAT=FIXED without InnoDB's strict mode")
        << false << shaped({}, QStringLiteral("row_format=FIXED")) << lenient << false
        << F::Converts << 0 << 0;
    QTest::newRow("ROW_FORMAT=COMPRESSED")
        << false << shaped({}, QStringLiteral("row_format=COMPRESSED")) << innodb << false
        << F::Converts << 0 << 0;
    const auto longPart = shaped({key("k", false, {part("v", 800)})});
    QTest::newRow("a part of 800 bytes, DYNAMIC")
        << false << longPart << innodb << true << F::Converts << 0 << 0;
    QTest::newRow("a part of 800 bytes, COMPACT")
        << false
        << shaped({key("k", false, {part("v", 800)})}, QStringLiteral("row_format=COMPACT"))
        << innodb << false << F::Converts << 0 << 0;
    ServerFacts compact = innodb;
    compact.innodbDefaultRowFormat = QStringLiteral("compact");
    QTest::newRow("a part of 800 bytes, COMPACT by default")
        << false << longPart << compact << false << F::Converts << 0 << 0;
    ServerFacts smallPages = innodb;
    smallPages.innodbPageSize = 8192;
    QTest::newRow("pages of 8 KiB")
        << false << fits << smallPages << false << F::Converts << 0 << 0;
    std::vector<kovra::KeyPartShape> parts;
    for (int i = 0; i < 17; ++i)
        parts.push_back(part("c", 4));
    QTest::newRow("17 parts in a key")
        << false << shaped({key("k", false, parts)}) << innodb << false << F::Converts << 0 << 0;
}

void TstVerdictRules::answerFromCatalogue() {
    QFETCH(bool, toMyIsam);
    QFETCH(CatalogueFacts, facts);
    QFETCH(ServerFacts, server);
    QFETCH(bool, decided);
    QFETCH(Forecast, forecast);
    QFETCH(int, code);
    QFETCH(int, hashed);

    const TargetEngine target = toMyIsam ? TargetEngine::MyIsam : TargetEngine::InnoDb;
    const auto answer = kovra::AnswerFromCatalogue(target, facts, server);
    QCOMPARE(answer.has_value(), decided);
    if (!answer)
        return;
    const kovra::Verdict verdict =
        kovra::WithCopy(kovra::CatalogueVerdict(target, facts, server), *answer);
    QCOMPARE(verdict.forecast, forecast);
    QCOMPARE(verdict.code, code);
    QCOMPARE(answer->hashedKeys.size(), hashed);
    QCOMPARE(verdict.reasons.isEmpty(), forecast == Forecast::Converts);
}

void TstVerdictRules::mergeMembers_data() {
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QStringList>("members"); // database, table, ...
    const QString head = QStringLiteral("CREATE TABLE `m` (\n  `id` int(11) DEFAULT NULL\n) "
                                        "ENGINE=MRG_MyISAM DEFAULT CHARSET=utf8mb4 ");
    QTest::newRow("own database") << head + "UNION=(`a`,`b`)" << QStringList{"db", "a", "db", "b"};
    QTest::newRow("other database")
        << head + "UNION=(`otra base`.`a`,`b`)" << QStringList{"otra base", "a", "db", "b"};
    QTest::newRow("backtick and bracket in a name")
        << head + "UNION=(`a``)`,`b`)" << QStringList{"db", "a`)", "db", "b"};
    QTest::newRow("a comment cannot fake the option")
        << QStringLiteral("CREATE TABLE `m` (\n  `id` int(11) COMMENT 'UNION=(`x`)'\n) "
                          "ENGINE=MRG_MyISAM UNION=(`a`)")
        << QStringList{"db", "a"};
    QTest::newRow("a column name cannot fake the option")
        << QStringLiteral("CREATE TABLE `m` (\n  `UNION=(``x``)` int(11)\n) ENGINE=MRG_MyISAM")
        << QStringList{};
}

void TstVerdictRules::mergeMembers() {
    QFETCH(QString, definition);
    QFETCH(QStringList, members);
    QStringList found;
    for (const kovra::TableKey& member :
         kovra::VerdictChecks::MergeMembers(definition, QStringLiteral("db")))
        found << member.first << member.second;
    QCOMPARE(found, members);
}

void TstVerdictRules::optionOutsideQuotes_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("found");
    QTest::newRow("none") << "" << false;
    QTest::newRow("data directory alone") << "DATA DIRECTORY='/srv/datos/'" << false;
    QTest::newRow("both") << "DATA DIRECTORY='/a/' INDEX DIRECTORY='/b/'" << true;
    QTest::newRow("inside a path") << "DATA DIRECTORY='/a/INDEX DIRECTORY=/'" << false;
    QTest::newRow("after an escaped quote")
        << "DATA DIRECTORY='/a\\'INDEX DIRECTORY=/' INDEX DIRECTORY='/b/'" << true;
}

void TstVerdictRules::optionOutsideQuotes() {
    QFETCH(QString, options);
    QFETCH(bool, found);
    QCOMPARE(kovra::VerdictChecks::FindOption(options, QStringLiteral("INDEX DIRECTORY=")) >= 0,
             found);
}

QTEST_MAIN(TstVerdictRules)
#include "tst_verdict_rules.moc"
