// Names that the server accepts but that could steer a row, listed, marked and converted through
// the window against the real server: every marked row converts the table that it shows and
// nothing else, an unmarked row stays, and what is not a user table never appears.
#include "ListingWindow.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"

#include <QMap>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace listing_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;

namespace {

enum class Role {
    Convert, // listed and left marked
    Stay,    // listed and unmarked by the user
    Hidden,  // never listed
};

struct Object {
    QString database;
    QString table;
    QString engine;
    bool sequence = false;
    Role role = Role::Convert;
};
using Objects = QList<Object>;

// Databases that the system schemas' names compare equal to without regard to case or accents.
// "Information_Schema" itself cannot be created: the server refuses it as the system schema.
const QStringList kLookAlikes = {QStringLiteral("Mysql"), QStringLiteral("MYSQL"),
                                 QStringLiteral("mýsql"), QStringLiteral("ínformation_schema")};
const QString kSystemTable = QStringLiteral("velmora_hn_sistema");

// Readable in a failure message; no fixture name holds a backslash.
QString shown(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QString key(const QString& database, const QString& table) {
    return shown(database) + QStringLiteral(" . ") + shown(table);
}

// Every object of the server that has an engine, sequences included. By their bytes, as the
// schema column alone would also leave out look-alikes of the system schemas.
QMap<QString, QString> serverEngines(AdminSession& admin) {
    QMap<QString, QString> engines;
    const auto rows = admin.query(QStringLiteral(
        "SELECT table_schema, table_name, engine FROM information_schema.tables WHERE engine IS "
        "NOT NULL AND BINARY table_schema NOT IN ('information_schema', 'performance_schema')"));
    for (const QStringList& row : rows)
        engines.insert(key(row.value(0), row.value(1)), row.value(2));
    return engines;
}

void dropFixture(AdminSession& admin) {
    QStringList quoted;
    for (const QString& name : kLookAlikes)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    // Compared by their bytes, so that no system schema can ever match.
    const auto databases = admin.query(
        QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE "
                       "'%velmora\\_hn\\_%' OR BINARY schema_name IN (%1)")
            .arg(quoted.join(QLatin1Char(','))));
    for (const QStringList& row : databases)
        admin.exec(QStringLiteral("DROP DATABASE ") + quoteIdentifier(row.value(0)));
    admin.exec(QStringLiteral("DROP TABLE IF EXISTS mysql.") + quoteIdentifier(kSystemTable));
}

void create(AdminSession& admin, const Objects& objects) {
    QStringList databases;
    for (const Object& o : objects) {
        if (o.database != QLatin1String("mysql") && !databases.contains(o.database)) {
            admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                           .arg(quoteIdentifier(o.database)));
            databases << o.database;
        }
        const QString name =
            quoteIdentifier(o.database) + QLatin1Char('.') + quoteIdentifier(o.table);
        if (o.sequence)
            admin.exec(QStringLiteral("CREATE SEQUENCE %1 ENGINE=%2").arg(name, o.engine));
        else
            admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=%2")
                           .arg(name, o.engine));
    }
}

} // namespace

Q_DECLARE_METATYPE(Objects)

class TstHostileNamesServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void markedRowsConvertTheirOwnTable_data();
    void markedRowsConvertTheirOwnTable();

private:
    std::unique_ptr<AdminSession> admin_;
    testing_support::ServerParams params_;
};

void TstHostileNamesServer::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    // "Mysql" and "mysql" are two databases only where names keep their case.
    const auto setting = admin_->query(QStringLiteral("SELECT @@lower_case_table_names"));
    QVERIFY2(setting.value(0).value(0) == QLatin1String("0"),
             "the test server must keep the case of database names");
}

void TstHostileNamesServer::init() {
    if (admin_)
        dropFixture(*admin_);
}

void TstHostileNamesServer::cleanupTestCase() {
    if (admin_)
        dropFixture(*admin_);
}

void TstHostileNamesServer::markedRowsConvertTheirOwnTable_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<Objects>("objects");

    const QString uno = QStringLiteral("velmora_hn_uno");
    const QString myisam = QStringLiteral("MyISAM");
    const QString innodb = QStringLiteral("InnoDB");

    // Joined with tabs, "clientes\tSí" would read as the row of "clientes", which stays.
    QTest::newRow("tab, CR and LF in table names")
        << 1
        << Objects{{uno, "clientes", myisam, false, Role::Stay},
                   {uno, "clientes\tSí", myisam},
                   {uno, "\tclientes", myisam},
                   {uno, "facturas", myisam, false, Role::Stay},
                   {uno, "facturas\r\n\tSí", myisam},
                   {uno, "fac\rturas\nviejas", myisam, false, Role::Stay},
                   {uno, "pedidos\tNo", myisam}};
    // Joined with tabs, the table "Sí" of "velmora_hn_uno\tclientes" would read as the row of
    // velmora_hn_uno.clientes, marked.
    QTest::newRow("tab, CR and LF in database names")
        << 1
        << Objects{{uno, "clientes", myisam, false, Role::Stay},
                   {uno + "\tclientes", "Sí", myisam},
                   {"velmora_hn_dos\r\nlínea\tSí", "facturas", myisam},
                   {"velmora_hn_dos\r\nlínea\tSí", "pedidos\tSí", myisam, false, Role::Stay},
                   {"\tvelmora_hn_tres\nb", "t", myisam, false, Role::Stay},
                   {"\tvelmora_hn_tres\nb", "u", myisam}};
    // A decoder that drops a leading byte-order mark would list each of these as its twin.
    const QString mark = QString(QChar(0xFEFF));
    QTest::newRow("a leading byte-order mark")
        << 1
        << Objects{{uno, "cuentas", myisam, false, Role::Stay},
                   {uno, mark + "cuentas", myisam},
                   {uno, mark + mark + "cuentas", myisam, false, Role::Stay},
                   {uno, "facturas", myisam, false, Role::Stay},
                   {mark + uno, "facturas", myisam}};
    QTest::newRow("databases named like the system schemas")
        << 1
        << Objects{{kLookAlikes[0], "clientes", myisam},
                   {kLookAlikes[1], "clientes", myisam, false, Role::Stay},
                   {kLookAlikes[2], "clientes", myisam},
                   {kLookAlikes[3], "clientes", myisam},
                   {"mysql", kSystemTable, myisam, false, Role::Hidden}};
    QTest::newRow("sequences, InnoDB a MyISAM")
        << 0
        << Objects{{uno, "facturas", innodb},
                   {uno, "numeros_facturas", innodb, true, Role::Hidden},
                   {uno, "numeros_pedidos", myisam, true, Role::Hidden}};
    QTest::newRow("sequences, MyISAM a InnoDB")
        << 1
        << Objects{{uno, "facturas", myisam},
                   {uno, "numeros_facturas", myisam, true, Role::Hidden},
                   {uno, "numeros_pedidos", innodb, true, Role::Hidden}};
}

void TstHostileNamesServer::markedRowsConvertTheirOwnTable() {
    QFETCH(int, option);
    QFETCH(Objects, objects);
    QVERIFY(admin_);
    create(*admin_, objects);
    const QString source = option == 0 ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM");
    const QString target = option == 0 ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");

    QStringList fixtureDatabases, expectedListed, toConvert;
    for (const Object& o : objects) {
        if (o.database != QLatin1String("mysql") && !fixtureDatabases.contains(o.database))
            fixtureDatabases << o.database;
        if (o.role != Role::Hidden && o.engine == source)
            expectedListed << key(o.database, o.table);
        if (o.role == Role::Convert && o.engine == source)
            toConvert << key(o.database, o.table);
    }
    const QMap<QString, QString> before = serverEngines(*admin_);

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params_);
    ListingWindow w(bases);
    QVERIFY(w.showActive());
    bases->AbrirBdD(w.form->cnConexion);
    w.form->optTipo[option]->click();

    kovra::FlexGrid& grid = *w.form->mfgReja;
    QStringList listed;
    for (int row = 1; row < grid.Rows(); ++row) {
        const QString database = grid.TextMatrix(row, 1);
        const QString table = grid.TextMatrix(row, 2);
        QVERIFY2(database != QLatin1String("mysql") &&
                     database != QLatin1String("information_schema"),
                 qPrintable(key(database, table)));
        if (fixtureDatabases.contains(database))
            listed << key(database, table);
    }
    listed.sort();
    expectedListed.sort();
    QCOMPARE(listed, expectedListed);

    // The user unmarks every row that is to stay, the server's other tables included.
    for (int row = 1; row < grid.Rows(); ++row) {
        if (toConvert.contains(key(grid.TextMatrix(row, 1), grid.TextMatrix(row, 2))))
            continue;
        w.setCurrentRow(row);
        std::int16_t space = 32;
        w.form->mfgReja_KeyPress(space);
        QCOMPARE(grid.TextMatrix(row, 3), QStringLiteral("No"));
    }
    w.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    // The question, and then the run, follow the verdicts, whose copies go through these names.
    w.form->cmdProceder_Click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);

    QCOMPARE(w.ui.beeps, 0);
    // Exactly the marked tables changed, each to the target engine.
    const QMap<QString, QString> after = serverEngines(*admin_);
    QStringList changed, expectedChanges;
    for (const QString& object : QSet<QString>(before.keyBegin(), before.keyEnd()) +
                                     QSet<QString>(after.keyBegin(), after.keyEnd()))
        if (before.value(object) != after.value(object))
            changed << object + QStringLiteral(": ") + before.value(object) +
                           QStringLiteral(" -> ") + after.value(object);
    for (const QString& object : toConvert)
        expectedChanges << object + QStringLiteral(": ") + source + QStringLiteral(" -> ") + target;
    changed.sort();
    expectedChanges.sort();
    QCOMPARE(changed, expectedChanges);
}

QTEST_MAIN(TstHostileNamesServer)
#include "tst_hostile_names_server.moc"
