// The verdicts that the catalogue decides against those of an empty copy of each table, on the
// real server: for every table of the verdict fixture, of a fixture of names that a decoder could
// fold, and of one table of each case the catalogue's rules tell apart, both ways must give the
// same verdict. The tables named "c_…" must be decided from the catalogue, those named "k_…" left
// to the copy.
#include "ScopedGlobal.h"
#include "TestServer.h"
#include "VerdictFixture.h"
#include "run/VerdictChecks.h"
#include "run/VerdictRules.h"
#include "support/MariaBasesDD.h"

#include <QTest>

#include <algorithm>
#include <optional>

using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ScopedGlobal;
using testing_support::ServerParams;

namespace {

const QString kRules = QStringLiteral("velmora_reglas");
// Names that differ only by what a decoder might drop or fold; each twin has another shape, so
// that a mix-up shows as another verdict.
const QString kNames = QStringLiteral("velmora_hn_ambas `x`\t\"ñ");
const QString kMark = QString(QChar(0xFEFF));
// Databases that compare equal to the system schema without regard to case or accents, each with
// a table of another shape under the same name.
const QStringList kLookAlikes{QStringLiteral("Mysql"), QStringLiteral("mýsql")};

struct Case {
    const char* table;
    const char* engine;
    const char* definition;
};

// Each one table, created in kRules (utf8mb4).
const Case kCases[] = {
    // Towards MyISAM: 1,000 bytes for a key, a key's parts counted without length or NULL bytes.
    {"c_k249", "InnoDB", "(v VARCHAR(249), KEY (v))"},
    {"c_k250", "InnoDB", "(v VARCHAR(250), KEY (v))"},
    {"c_k251", "InnoDB", "(v VARCHAR(251), KEY (v))"},
    {"c_u250", "InnoDB", "(v VARCHAR(250), UNIQUE KEY (v))"},
    {"c_u251", "InnoDB", "(v VARCHAR(251), UNIQUE KEY (v))"},
    {"c_pk251", "InnoDB", "(v VARCHAR(251) PRIMARY KEY)"},
    {"c_pk250", "InnoDB", "(v VARCHAR(250) NOT NULL PRIMARY KEY)"},
    {"c_two_parts", "InnoDB", "(a VARCHAR(150), b VARCHAR(150), KEY (a, b))"},
    {"c_long_part", "InnoDB", "(a VARCHAR(300), b INT, KEY (b, a))"},
    {"c_two_unique", "InnoDB", "(a VARCHAR(150), b VARCHAR(150), UNIQUE KEY (a, b))"},
    {"c_two_keys", "InnoDB", "(a VARCHAR(300), b VARCHAR(300), KEY ka (a), KEY kb (b))"},
    {"c_text_prefix", "InnoDB", "(a TEXT, KEY (a(300)))"},
    {"c_text_short", "InnoDB", "(a TEXT, KEY (a(250)))"},
    {"c_latin1", "InnoDB", "(a VARCHAR(1100) CHARACTER SET latin1, KEY (a))"},
    {"c_binary", "InnoDB", "(a VARBINARY(1001), KEY (a))"},
    {"c_binary_1000", "InnoDB", "(a VARBINARY(1000), KEY (a))"},
    {"c_numbers", "InnoDB", "(a INT, b BIGINT, c DATE, d DOUBLE, KEY (a, b, c, d))"},
    {"c_small_row", "InnoDB",
     "(a VARCHAR(50), b VARCHAR(50), c VARCHAR(50), d VARCHAR(50), e TEXT, f BLOB)"},
    // A decimal's bytes are known within a range only, here across the limit.
    {"k_near", "InnoDB", "(d DECIMAL(10,0), v VARCHAR(245), KEY (v, d))"},
    {"k_spatial", "InnoDB", "(g GEOMETRY NOT NULL, SPATIAL KEY (g))"},
    {"k_generated", "InnoDB", "(a INT, b INT AS (a + 1) VIRTUAL)"},
    {"k_uuid", "InnoDB", "(u UUID)"},
    {"k_options", "InnoDB", "(id INT) ROW_FORMAT=COMPACT"},
    // Towards InnoDB: an AUTO_INCREMENT column leads a key, and the row formats.
    {"c_ai_second", "MyISAM", "(a INT, b INT AUTO_INCREMENT, KEY (a, b))"},
    {"c_ai_also_first", "MyISAM", "(a INT, b INT AUTO_INCREMENT, KEY (a, b), KEY (b))"},
    {"c_ai_unique", "MyISAM", "(a INT, b BIGINT AUTO_INCREMENT, KEY (a, b), UNIQUE KEY (b, a))"},
    {"c_ai_fixed", "MyISAM", "(a INT, b INT AUTO_INCREMENT, KEY (a, b)) ROW_FORMAT=FIXED"},
    {"c_fixed", "MyISAM", "(id INT) ROW_FORMAT=FIXED"},
    {"c_page", "MyISAM", "(id INT) ROW_FORMAT=PAGE"},
    {"c_dynamic", "MyISAM", "(id INT) ROW_FORMAT=DYNAMIC"},
    {"c_compact", "MyISAM", "(id INT) ROW_FORMAT=COMPACT"},
    {"c_redundant", "MyISAM", "(id INT) ROW_FORMAT=REDUNDANT"},
    {"c_compact_key", "MyISAM", "(v VARCHAR(190), KEY (v)) ROW_FORMAT=COMPACT"},
    {"c_key_1000", "MyISAM", "(v VARCHAR(249), w INT, KEY (v), KEY (w, v))"},
    {"c_text_row", "MyISAM", "(a TEXT, b BLOB, c VARCHAR(100), d DATETIME(6), KEY (c, d))"},
    {"k_compact_long", "MyISAM", "(v VARCHAR(200), KEY (v)) ROW_FORMAT=COMPACT"},
    {"k_ai_double", "MyISAM", "(a INT, b DOUBLE AUTO_INCREMENT, KEY (b))"},
    {"k_compressed", "MyISAM", "(id INT) ROW_FORMAT=COMPRESSED"},
    {"k_checksum", "MyISAM", "(id INT) CHECKSUM=1"},
    {"k_wide", "MyISAM",
     "(a VARCHAR(255), b VARCHAR(255), c VARCHAR(255), d VARCHAR(255), "
     "e VARCHAR(255), f VARCHAR(255))"},
};

void dropFixtures(AdminSession& admin) {
    verdict_fixture::dropFixture(admin);
    for (const QString& database : QStringList{kRules, kNames} + kLookAlikes)
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
}

void createFixtures(AdminSession& admin) {
    dropFixtures(admin);
    verdict_fixture::createFixture(admin);
    for (const QString& database : QStringList{kRules, kNames} + kLookAlikes)
        admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                       .arg(quoteIdentifier(database)));
    admin.exec(QStringLiteral("CREATE TABLE %1.clientes (id INT PRIMARY KEY) ENGINE=MyISAM")
                   .arg(quoteIdentifier(kLookAlikes[0])));
    admin.exec(QStringLiteral("CREATE TABLE %1.clientes (a INT, b INT AUTO_INCREMENT, KEY (a, b)) "
                              "ENGINE=MyISAM")
                   .arg(quoteIdentifier(kLookAlikes[1])));
    for (const Case& each : kCases)
        admin.exec(QStringLiteral("CREATE TABLE %1.%2 %3 ENGINE=%4")
                       .arg(quoteIdentifier(kRules), QString::fromLatin1(each.table),
                            QString::fromLatin1(each.definition),
                            QString::fromLatin1(each.engine)));
    const QString names = quoteIdentifier(kNames) + QLatin1Char('.');
    const QStringList statements{
        "CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=MyISAM",
        "CREATE TABLE %2 (a INT, b INT AUTO_INCREMENT, KEY (a, b)) ENGINE=MyISAM",
        "CREATE TABLE %3 (v VARCHAR(251), KEY (v)) ENGINE=InnoDB",
        "CREATE TABLE %4 (id INT PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE %5 (v VARCHAR(251), UNIQUE KEY (v)) ENGINE=InnoDB",
        "CREATE TABLE %6 (v VARCHAR(251) PRIMARY KEY) ENGINE=InnoDB",
    };
    const QStringList tables{quoteIdentifier(QStringLiteral("cuentas")),
                             quoteIdentifier(kMark + QStringLiteral("cuentas")),
                             quoteIdentifier(QStringLiteral("facturas")),
                             quoteIdentifier(kMark + QStringLiteral("facturas")),
                             quoteIdentifier(QStringLiteral("ra\tra`x\"y'z")),
                             quoteIdentifier(QStringLiteral("fa\u0301cturas"))};
    for (qsizetype i = 0; i < statements.size(); ++i)
        admin.exec(statements[i].arg(names + tables[i]));
}

class NoWait final : public kovra::ServerWait {
public:
    void Pending() override {}
    void Progress(const kovra::ServerProgress&) override {}
};

// What a verdict must agree on, both ways.
struct Said {
    kovra::Forecast forecast;
    int code;
    QStringList hashedKeys;
    std::size_t warnings;
    QString reasons;
};

Said said(const kovra::Verdict& verdict, const kovra::CopyAnswer& answer) {
    QStringList hashed = answer.hashedKeys;
    hashed.sort();
    return {verdict.forecast, verdict.code, hashed, answer.warnings.size(),
            verdict.reasons.join(QStringLiteral(" | "))};
}

} // namespace

class TstVerdictsBothWays : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void catalogueMeetsTheCopy_data();
    void catalogueMeetsTheCopy();

private:
    ServerParams params_;
    std::unique_ptr<AdminSession> admin_;
};

void TstVerdictsBothWays::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    createFixtures(*admin_);
}

void TstVerdictsBothWays::cleanupTestCase() {
    if (admin_)
        dropFixtures(*admin_);
}

void TstVerdictsBothWays::catalogueMeetsTheCopy_data() {
    QTest::addColumn<bool>("toMyIsam");
    QTest::addColumn<QString>("variable"); // a global variable set for the row; empty: none
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("leftToCopy"); // "c_…" tables that this row leaves to the copy
    for (const bool toMyIsam : {true, false}) {
        const char* direction = toMyIsam ? "InnoDB a MyISAM" : "MyISAM a InnoDB";
        QTest::addRow("%s", direction) << toMyIsam << QString() << QString() << QStringList();
        // The sessions set their own modes and limits: the server's must not change a verdict.
        QTest::addRow("%s, sql_mode ANSI", direction)
            << toMyIsam << QStringLiteral("sql_mode") << QStringLiteral("'ANSI,NO_TABLE_OPTIONS'")
            << QStringList();
        QTest::addRow("%s, sql_mode TRADITIONAL", direction)
            << toMyIsam << QStringLiteral("sql_mode") << QStringLiteral("'TRADITIONAL'")
            << QStringList();
        QTest::addRow("%s, sql_mode empty", direction)
            << toMyIsam << QStringLiteral("sql_mode") << QStringLiteral("''") << QStringList();
        QTest::addRow("%s, max_statement_time", direction)
            << toMyIsam << QStringLiteral("max_statement_time") << QStringLiteral("0.0001")
            << QStringList();
    }
    QTest::addRow("MyISAM a InnoDB, innodb_strict_mode OFF")
        << false << QStringLiteral("innodb_strict_mode") << QStringLiteral("OFF") << QStringList();
    QTest::addRow("MyISAM a InnoDB, innodb_default_row_format compact")
        << false << QStringLiteral("innodb_default_row_format")
        << QStringLiteral("'compact'")
        // Its key parts are longer than the 767 bytes of that format.
        << QStringList{QStringLiteral("c_key_1000")};
}

void TstVerdictsBothWays::catalogueMeetsTheCopy() {
    QFETCH(bool, toMyIsam);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QStringList, leftToCopy);
    QVERIFY(admin_);
    std::optional<ScopedGlobal> global;
    if (!variable.isEmpty())
        global.emplace(*admin_, variable, value);
    const kovra::TargetEngine target =
        toMyIsam ? kovra::TargetEngine::MyIsam : kovra::TargetEngine::InnoDb;

    kovra::MariaBasesDD bases;
    testing_support::PointAtServer(bases, params_);
    kovra::ConnectionRef session;
    bases.AbrirBdD(session);
    NoWait wait;
    kovra::VerdictChecks checks(*session, wait);
    const kovra::ServerFacts server = checks.Server();
    auto tables = checks.Tables(target);
    kovra::VerdictChecks::Combine(tables, checks.Shapes(),
                                  toMyIsam
                                      ? checks.ForeignKeys()
                                      : std::vector<std::pair<kovra::TableKey, kovra::TableKey>>{});
    QVERIFY(checks.PrepareCopies().isEmpty());

    int compared = 0;
    int twins = 0; // of kNames and kLookAlikes, all decided from the catalogue
    for (const auto& [table, facts] : tables) {
        if (!table.first.startsWith(verdict_fixture::kMain) && table.first != kRules &&
            table.first != kNames && !kLookAlikes.contains(table.first))
            continue;
        const QString name = table.first + QLatin1Char('.') + table.second;
        const kovra::Verdict catalogue = kovra::CatalogueVerdict(target, facts, server);
        if (!kovra::CopyTells(catalogue, facts))
            continue;
        const std::optional<kovra::CopyAnswer> answer =
            kovra::AnswerFromCatalogue(target, facts, server);
        const bool mustDecide = table.first == kRules && table.second.startsWith("c_") &&
                                !leftToCopy.contains(table.second);
        const bool mustCopy = table.first == kRules && table.second.startsWith("k_");
        QVERIFY2(!mustDecide || answer, qPrintable(name + " is left to the copy"));
        QVERIFY2(!mustCopy || !answer, qPrintable(name + " is decided from the catalogue"));
        const kovra::CopyAnswer copy = checks.Copy(table, target, facts);
        // A table that the copy cannot be made alike for has nothing to be compared with.
        if (!answer || !copy.made)
            continue;
        const Said fromCatalogue = said(kovra::WithCopy(catalogue, *answer), *answer);
        const Said fromCopy = said(kovra::WithCopy(catalogue, copy), copy);
        const QString both = name + QStringLiteral(": catalogue ") + fromCatalogue.reasons +
                             QStringLiteral(" / copy ") + fromCopy.reasons;
        QVERIFY2(fromCatalogue.forecast == fromCopy.forecast, qPrintable(both));
        QVERIFY2(fromCatalogue.code == fromCopy.code, qPrintable(both));
        QVERIFY2(fromCatalogue.hashedKeys == fromCopy.hashedKeys, qPrintable(both));
        QVERIFY2(fromCatalogue.warnings == fromCopy.warnings, qPrintable(both));
        ++compared;
        twins += table.first == kNames || kLookAlikes.contains(table.first);
    }
    // Every case of the rules, and the twins, were met.
    int expected = 0;
    for (const Case& each : kCases)
        expected += QString::fromLatin1(each.table).startsWith("c_") &&
                    !leftToCopy.contains(QString::fromLatin1(each.table)) &&
                    (QLatin1String(each.engine) == QLatin1String("InnoDB")) == toMyIsam;
    QVERIFY2(compared >= expected, qPrintable(QString::number(compared)));
    QCOMPARE(twins, 4);
}

QTEST_MAIN(TstVerdictsBothWays)
#include "tst_verdicts_both_ways.moc"
