// The closing message's count and report line: a report that cannot be written is said there and
// changes nothing else of the run.
#include "RunWindow.h"
#include "Standins.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace run_tests;

class TstRunReport : public QObject {
    Q_OBJECT
private slots:
    void reportLine_data();
    void reportLine();
};

void TstRunReport::reportLine_data() {
    QTest::addColumn<bool>("writable");
    QTest::newRow("written") << true;
    QTest::newRow("folder is a file") << false;
}

void TstRunReport::reportLine() {
    QFETCH(bool, writable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = dir.path() + QStringLiteral("/datos");
    if (!writable)
        testing_support::writeBytes(data, "no soy una carpeta");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));

    auto bases = std::make_shared<testing_support::FakeBasesDD>();
    bases->onNewConnection = [](testing_support::FakeConnection& connection) {
        connection.onExecute = [](const testing_support::FakeConnection&, const QString& sql) {
            if (sql.contains(QStringLiteral("`t2`")))
                throw testing_support::DatabaseError(QStringLiteral("rechazada t2"), 1217);
        };
    };
    RunWindow window(bases);
    window.fill({{"A", "t1"}, {"A", "t2"}, {"A", "t3", "No"}, {"B", "t4"}});
    window.selectDirection(1);
    window.proceed();
    qputenv("XDG_DATA_HOME", saved);

    // The run went as it would have: one session, three statements, one refusal.
    QCOMPARE(bases->connections.size(), std::size_t{1});
    QCOMPARE(window.ui.beeps, 1);
    const auto& closing = window.lastMessage();
    QVERIFY(closing.prompt.startsWith(QStringLiteral("Proceso terminado")));
    const QStringList informative = closing.informative.split(QLatin1Char('\n'));
    QCOMPARE(informative.size(), 2);
    QCOMPARE(informative[0], QStringLiteral("Se cambiaron 2 tablas."));
    if (writable) {
        QVERIFY2(informative[1].startsWith(QStringLiteral("Informe: ") + data +
                                           QStringLiteral("/velmora/informes/informe-")),
                 qPrintable(informative[1]));
        QVERIFY(QFile::exists(informative[1].mid(9)));
    } else {
        QVERIFY2(informative[1].startsWith(QStringLiteral("No pudo escribirse el informe: ")),
                 qPrintable(informative[1]));
    }
    QCOMPARE(closing.details, QStringLiteral("A.t1: cambiada\nA.t2: rechazada: Error 1217: "
                                             "rechazada t2\nB.t4: cambiada"));
}

QTEST_MAIN(TstRunReport)
#include "tst_run_report.moc"
