// The closing message's count and report lines: a report that cannot be written is said there and
// changes nothing else of the run; the report it names can be opened from it.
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
    void openTheReport_data();
    void openTheReport();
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
    QCOMPARE(informative[0], QStringLiteral("Se cambiaron 2 tablas."));
    const QString folder = data + QStringLiteral("/velmora/informes/");
    if (writable) {
        // The definitions' question is the stand-in's to refuse: each is said why in the file.
        QCOMPARE(informative.size(), 4);
        QVERIFY2(informative[1].startsWith(QStringLiteral("Informe: ") + folder +
                                           QStringLiteral("informe-")),
                 qPrintable(informative[1]));
        const QString stem = informative[1].mid(9).chopped(4);
        QCOMPARE(informative.mid(2),
                 (QStringList{QStringLiteral("Libro: ") + stem + ".xlsx",
                              QStringLiteral("Definiciones: ") + stem + "-definiciones.sql"}));
        for (const char* suffix : {".csv", ".xlsx", "-definiciones.sql"})
            QVERIFY2(QFile::exists(stem + suffix), qPrintable(stem + suffix));
        // The report replaced the record.
        QVERIFY(!QFile::exists(stem + "-en-curso.csv"));
        QCOMPARE(closing.action, QStringLiteral("Abrir el informe"));
    } else {
        QCOMPARE(informative.size(), 4);
        QVERIFY2(informative[1].startsWith(QStringLiteral("No pudo escribirse el informe: ")),
                 qPrintable(informative[1]));
        QVERIFY2(informative[2].startsWith(QStringLiteral("No pudo escribirse el libro: ")),
                 qPrintable(informative[2]));
        QVERIFY2(informative[3].startsWith(
                     QStringLiteral("Sin registro ni definiciones durante la conversión: ")),
                 qPrintable(informative[3]));
        // Nothing to open.
        QCOMPARE(closing.action, QString());
    }
    QCOMPARE(closing.details, QStringLiteral("A.t1: cambiada\nA.t2: rechazada: Error 1217: "
                                             "rechazada t2\nB.t4: cambiada"));
}

void TstRunReport::openTheReport_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("messagesAfter");
    QTest::newRow("closed with Aceptar") << kovra::MsgBoxResult::Ok << true << 0;
    QTest::newRow("opened") << kovra::MsgBoxResult::Action << true << 0;
    QTest::newRow("no program opens it") << kovra::MsgBoxResult::Action << false << 1;
}

void TstRunReport::openTheReport() {
    QFETCH(int, answer);
    QFETCH(bool, opens);
    QFETCH(int, messagesAfter);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    RunWindow window(std::make_shared<testing_support::FakeBasesDD>());
    window.fill({{"A", "t1"}});
    window.selectDirection(1);
    window.ui.openResult = opens;
    // The question, then the closing message's answer.
    window.ui.answers = {kovra::MsgBoxResult::Yes, answer};
    window.form->cmdProceder_Click();
    qputenv("XDG_DATA_HOME", saved);

    const auto closing =
        std::find_if(window.ui.messages.begin(), window.ui.messages.end(), [](const auto& message) {
            return message.prompt.startsWith("Proceso terminado");
        });
    QVERIFY(closing != window.ui.messages.end());
    QCOMPARE(closing->action, QStringLiteral("Abrir el informe"));
    const QString workbook =
        closing->informative.section(QStringLiteral("Libro: "), 1).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(workbook.endsWith(".xlsx") && QFile::exists(workbook),
             qPrintable(closing->informative));
    QCOMPARE(window.ui.opened, answer == kovra::MsgBoxResult::Action
                                   ? std::vector<QString>{workbook}
                                   : std::vector<QString>{});
    QCOMPARE(window.ui.messages.end() - closing - 1, messagesAfter);
    if (messagesAfter > 0)
        QVERIFY(window.lastMessage().prompt.contains(workbook));
}

QTEST_MAIN(TstRunReport)
#include "tst_run_report.moc"
