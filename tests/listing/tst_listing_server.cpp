// Both directions listed by the window against the real server: exactly the tables of the
// direction's engine, names intact.
#include "ListingWindow.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"
#include "widgets/BarDeControles.h"

#include <QSet>
#include <QtTest>

using namespace listing_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;

namespace {

const QString kPrefix = QStringLiteral("velmora_lst_");

struct FixtureTable {
    QString database;
    QString table;
    QString engine; // "VIEW" for a view
};

// Names with accents, spaces, backticks and quotes; a view and engines of neither direction.
const QList<FixtureTable> kFixture = {
    {"velmora_lst_uno", "clientes", "InnoDB"},
    {"velmora_lst_uno", "tabla con espacios", "InnoDB"},
    {"velmora_lst_uno", "canción", "InnoDB"},
    {"velmora_lst_uno", "mysql", "InnoDB"},
    {"velmora_lst_uno", "histórico", "MyISAM"},
    {"velmora_lst_uno", "comilla`invertida", "MyISAM"},
    {"velmora_lst_uno", "O'Brien", "MyISAM"},
    {"velmora_lst_uno", "vista_clientes", "VIEW"},
    {"velmora_lst_Ñandú dos", "`entre`", "InnoDB"},
    {"velmora_lst_Ñandú dos", "año 2024", "MyISAM"},
    {"velmora_lst_Ñandú dos", "en memoria", "MEMORY"},
    {"velmora_lst_Ñandú dos", "de aria", "Aria"},
    {"velmora_lst_tres", "vista sola", "VIEW"},
};

QString key(const QString& database, const QString& table) {
    return database + QLatin1Char('\t') + table;
}

} // namespace

class TstListingServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachDirectionListsItsEngine_data();
    void eachDirectionListsItsEngine();

private:
    void dropFixture();
    std::unique_ptr<AdminSession> admin_;
    testing_support::ServerParams params_;
};

void TstListingServer::dropFixture() {
    const auto databases = admin_->query(
        QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE "
                       "'velmora\\_lst\\_%'"));
    for (const QStringList& row : databases)
        admin_->exec(QStringLiteral("DROP DATABASE ") + quoteIdentifier(row.value(0)));
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS mysql.velmora_lst_innodb, "
                                "mysql.velmora_lst_myisam"));
}

void TstListingServer::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    dropFixture();

    QSet<QString> databases;
    for (const FixtureTable& t : kFixture) {
        if (!databases.contains(t.database)) {
            admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(t.database) +
                         QStringLiteral(" CHARACTER SET utf8mb4"));
            databases.insert(t.database);
        }
    }
    for (const FixtureTable& t : kFixture) {
        const QString name =
            quoteIdentifier(t.database) + QLatin1Char('.') + quoteIdentifier(t.table);
        if (t.engine == QLatin1String("VIEW"))
            admin_->exec(QStringLiteral("CREATE VIEW ") + name +
                         QStringLiteral(" AS SELECT 1 AS uno"));
        else
            admin_->exec(QStringLiteral("CREATE TABLE ") + name +
                         QStringLiteral(" (id INT PRIMARY KEY) ENGINE=") + t.engine);
    }
    // The system schema holds tables of both engines, so either direction would show them.
    admin_->exec(QStringLiteral("CREATE TABLE mysql.velmora_lst_innodb (id INT) ENGINE=InnoDB"));
    admin_->exec(QStringLiteral("CREATE TABLE mysql.velmora_lst_myisam (id INT) ENGINE=MyISAM"));
}

void TstListingServer::cleanupTestCase() {
    if (admin_)
        dropFixture();
}

void TstListingServer::eachDirectionListsItsEngine_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("engine");
    QTest::newRow("InnoDB a MyISAM") << 0 << "InnoDB";
    QTest::newRow("MyISAM a InnoDB") << 1 << "MyISAM";
}

void TstListingServer::eachDirectionListsItsEngine() {
    QFETCH(int, index);
    QFETCH(QString, engine);

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params_);
    ListingWindow w(bases);
    w.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                       [] { return std::make_shared<kovra::BarDeControles>(); });
    QVERIFY(w.showActive());
    bases->AbrirBdD(w.form->cnConexion);

    w.form->optTipo_Click(static_cast<std::int16_t>(index));

    // The server's own view of every table, to check rows outside the fixture too.
    QHash<QString, QString> engines;
    for (const QStringList& row : admin_->query(QStringLiteral(
             "SELECT table_schema, table_name, IFNULL(engine, '') FROM information_schema.tables")))
        engines.insert(key(row.value(0), row.value(1)), row.value(2));

    const kovra::FlexGrid& grid = *w.form->mfgReja;
    QSet<QString> listedInFixture;
    for (int row = 1; row < grid.Rows(); ++row) {
        const QString database = grid.TextMatrix(row, 1);
        const QString table = grid.TextMatrix(row, 2);
        QCOMPARE(grid.TextMatrix(row, 0), QString::number(row));
        QCOMPARE(grid.TextMatrix(row, 3), QStringLiteral("Sí"));
        QVERIFY2(database != QLatin1String("information_schema") &&
                     database != QLatin1String("mysql"),
                 qPrintable(key(database, table)));
        QVERIFY2(engines.value(key(database, table)) == engine, qPrintable(key(database, table)));
        if (database.startsWith(kPrefix)) {
            QVERIFY2(!listedInFixture.contains(key(database, table)), "listed twice");
            listedInFixture.insert(key(database, table));
        }
    }

    QSet<QString> expected;
    for (const FixtureTable& t : kFixture)
        if (t.engine == engine)
            expected.insert(key(t.database, t.table));
    QCOMPARE(listedInFixture, expected);

    const bool any = grid.Rows() > 1;
    QVERIFY(any);
    QVERIFY(grid.isVisible());
    QVERIFY(w.form->cmdMarcar->isVisible());
    QVERIFY(!w.form->Picture1->isVisible());
}

QTEST_MAIN(TstListingServer)
#include "tst_listing_server.moc"
