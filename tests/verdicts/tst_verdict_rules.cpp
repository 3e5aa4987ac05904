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
