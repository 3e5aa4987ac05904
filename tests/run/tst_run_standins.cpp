// The conversion run against stand-ins: which connections are requested, which statements go
// where, what the status label and the message boxes say, and how failures are signalled.
#include "FakeMariaServer.h"
#include "RunWindow.h"
#include "support/MariaBasesDD.h"
#include "ui/LabelText.h"
#include "ui/RunWait.h"

#include <QImage>
#include <QPushButton>
#include <QTest>

using namespace run_tests;
using testing_support::FakeBasesDD;
using testing_support::FakeConnection;

namespace {

// "db.table" is a row marked "Sí"; "db.table=mark" carries that mark instead.
QList<GridRow> parseRows(const QStringList& entries) {
    QList<GridRow> rows;
    for (const QString& entry : entries) {
        // For "B.t2=No" the dot is at 1 and the equals sign at 4, so the table is the 4 - 1 - 1 =
        // 2 characters after the dot, "t2". Without an equals sign the length is -1, which makes
        // mid() take the rest of the entry.
        const qsizetype dot = entry.indexOf(QLatin1Char('.'));
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        GridRow row{entry.left(dot), entry.mid(dot + 1, equals < 0 ? -1 : equals - dot - 1)};
        // An entry ending in "=", such as "A.t3=", gives an empty mark, which differs from leaving
        // the sign out: without it the row keeps the mark that GridRow starts with.
        if (equals >= 0)
            row.mark = entry.mid(equals + 1);
        rows << row;
    }
    return rows;
}

// Every statement that reached a connection, as "database|statement", refused ones included.
struct StatementLog {
    // Entries stand in the order in which the statements were sent, so comparing the whole list
    // checks order and repetition as well as content.
    QStringList attempts;
};

// The hooks keep a reference to the caller's log, so the log must outlive the bases and the
// connections they hand out. The tests declare it before both for that reason.
std::shared_ptr<FakeBasesDD> loggingBases(StatementLog& log) {
    auto bases = std::make_shared<FakeBasesDD>();
    // The statement hook is installed as a connection is created, so sessions that the run opens
    // later, in a second run for instance, write to the same log.
    bases->onNewConnection = [&log](FakeConnection& connection) {
        connection.onExecute = [&log](const FakeConnection& self, const QString& statement) {
            log.attempts << statement;
        };
    };
    return bases;
}

// Shared by the rows that expect this direction, option 1 and no option at all, so the two cannot
// drift apart.
const QString kQuestionInnoDB =
    QStringLiteral("¿Desea cambiar el motor de almacenamiento de MyISAM a InnoDB?");
// Begins with a line break so that it can be appended to a placed() caption as its second line. A
// row that fails twice gets it appended twice.
const QString kFailureLine = QStringLiteral("\r\nNo puede cambiarse el tipo de motor");

// The status label's first line for the place-th of marked rows, and both lines while its
// statement has told nothing yet.
QString placed(int place, int marked, const QString& name) {
    // The name is joined on after both numbers are filled in, so a "%1" inside a name would not be
    // taken for a placeholder.
    return QStringLiteral("tabla %1 de %2: ").arg(place).arg(marked) + name;
}
// working(1, 2, "A.uno") gives "tabla 1 de 2: A.uno" and, on the second line, "Cambiando...".
QString working(int place, int marked, const QString& name) {
    return placed(place, marked, name) + QStringLiteral("\r\nCambiando...");
}

} // namespace

// Qt Test calls the private slots one after another and runs a slot once for each row of the slot
// with the same name plus "_data". The tests keep no state in the object: each builds its own
// bases and window, so they can run alone or in another order.
class TstRunStandins : public QObject {
    Q_OBJECT
private slots:
    void connectionRequests_data();
    void connectionRequests();
    void directionAndStatement_data();
    void directionAndStatement();
    void labelAndWindowDuringRun();
    void labelReadableWhileDisabled();
    void longNamesOnTwoLines_data();
    void longNamesOnTwoLines();
    void failures_data();
    void failures();
    void lostSessionReplacedOnce_data();
    void lostSessionReplacedOnce();
    void secondRunRequestsAgain();
    void notConfirmed_data();
    void notConfirmed();
    void headerOnlyGridOnlyBeeps();
    void closingSummary_data();
    void closingSummary();
    void namesCannotFakeLines();
    void everyRowOfAWideGrid();
    void runWaitsForTheServer();
    void statusShowsTimeAndProgress();
    void quickTablesPaintedNowAndThen();
    void serverProgressOnTheStatusLine();
    void indexStageLearntFromTheTablesBefore();
    void stopRequest_data();
    void stopRequest();
    void enterPressesAFocusedButton_data();
    void enterPressesAFocusedButton();
};

// The columns are the grid entries, the databases asked for in connection requests, and the
// statements expected in order. Coming back to A after B must not cost a second request, which is
// why the request list stays the same while the databases alternate.
void TstRunStandins::connectionRequests_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("attempts");

    // One session without a default database for the whole run: "" is the request without one.
    const QStringList one{QString()};
    QTest::newRow("A,B,A") << QStringList{"A.t1", "B.t2", "A.t3"} << one
                           << QStringList{alter("A", "t1"), alter("B", "t2"), alter("A", "t3")};
    QTest::newRow("A,A,B") << QStringList{"A.t1", "A.t2", "B.t3"} << one
                           << QStringList{alter("A", "t1"), alter("A", "t2"), alter("B", "t3")};
    QTest::newRow("A,unmarked B,A") << QStringList{"A.t1", "B.t2=No", "A.t3"} << one
                                    << QStringList{alter("A", "t1"), alter("A", "t3")};
    // The mark is compared exactly: lower case, a missing accent, an empty mark and a trailing
    // space all leave the row out. The run then starts with the last grid row, B.t5, and still
    // needs its one session.
    QTest::newRow("only exactly Sí is marked")
        << QStringList{"A.t1=sí", "A.t2=SI", "A.t3=", "A.t4=Sí ", "B.t5"} << one
        << QStringList{alter("B", "t5")};
    QTest::newRow("database names kept as they are")
        << QStringList{"a.t1", "A.t2"} << one << QStringList{alter("a", "t1"), alter("A", "t2")};
}

// Besides requests and statements, this checks what a successful run must leave alone: the
// connection that the window already holds and the contents of the grid.
void TstRunStandins::connectionRequests() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, attempts);

    StatementLog log;
    auto bases = loggingBases(log);
    RunWindow window(bases);
    // Put in the window before the run so that the checks below can tell whether the run replaced
    // it or sent statements through it.
    auto windowConnection = std::make_shared<FakeConnection>(QStringLiteral("window"));
    window.form->cnConexion = windowConnection;
    window.fill(parseRows(rows));
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(bases->requests, requests);
    QCOMPARE(log.attempts, attempts);
    QCOMPARE(window.ui.beeps, 0);
    // The confirmation question and the closing message. A further box would mean that something
    // was reported during a run without failures.
    QCOMPARE(window.ui.messages.size(), std::size_t(2));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
    // 64 is the closing style of a run without refusals; the tests with refused tables expect 48.
    QCOMPARE(window.lastMessage().style, 64);
    QCOMPARE(window.lastMessage().title, QStringLiteral("Fin"));
    // The window's own connection is not the run's business.
    QCOMPARE(window.form->cnConexion, kovra::ConnectionRef(windowConnection));
    QVERIFY(windowConnection->statements.isEmpty());
    // The grid is left as it was.
    QCOMPARE(window.form->mfgReja->Rows(), rows.size() + 1);
    // Grid row 0 is the header, so grid row n belongs to entry n - 1. Column 3 reads back as "Sí"
    // or "No": marks such as "sí" or an empty one are expected as "No", which is why the expected
    // value is worked out here and not copied from the entry.
    for (int row = 1; row <= rows.size(); ++row)
        QCOMPARE(window.form->mfgReja->TextMatrix(row, 3),
                 parseRows(rows)[row - 1].mark == QStringLiteral("Sí") ? QStringLiteral("Sí")
                                                                       : QStringLiteral("No"));
}

// The option is the index given to selectDirection(): 0 converts to MyISAM, 1 to InnoDB, and -1
// leaves both options off. The question and the statement are checked together because they must
// agree on the direction; a mismatch would have the user confirm one conversion and get the other.
void TstRunStandins::directionAndStatement_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("statement");

    QTest::newRow("InnoDB to MyISAM")
        << 0 << "clientes"
        << "¿Desea cambiar el motor de almacenamiento de InnoDB a MyISAM?"
        << "ALTER TABLE `ventas 2024`.`clientes` ENGINE=MYISAM";
    QTest::newRow("MyISAM to InnoDB") << 1 << "clientes" << kQuestionInnoDB
                                      << "ALTER TABLE `ventas 2024`.`clientes` ENGINE=INNODB";
    QTest::newRow("neither option: MyISAM to InnoDB")
        << -1 << "clientes" << kQuestionInnoDB
        << "ALTER TABLE `ventas 2024`.`clientes` ENGINE=INNODB";
    // Backticks are doubled one by one: the single one in a`b becomes two and the pair before c
    // becomes four. Otherwise the first backtick in the name would end the quoted identifier.
    QTest::newRow("backticks doubled") << 1 << "a`b``c" << kQuestionInnoDB
                                       << "ALTER TABLE `ventas 2024`.`a``b````c` ENGINE=INNODB";
    // The semicolon stays within the backticks, so the server gets one statement about one oddly
    // named table and not a second statement.
    QTest::newRow("spaces, accents and punctuation as one identifier")
        << 0 << "año fiscal; DROP TABLE x"
        << "¿Desea cambiar el motor de almacenamiento de InnoDB a MyISAM?"
        << "ALTER TABLE `ventas 2024`.`año fiscal; DROP TABLE x` ENGINE=MYISAM";
}

// The database name holds a space in all rows, so quoting of the database part is tested along
// with that of the table.
void TstRunStandins::directionAndStatement() {
    QFETCH(int, option);
    QFETCH(QString, table);
    QFETCH(QString, question);
    QFETCH(QString, statement);

    StatementLog log;
    RunWindow window(loggingBases(log));
    window.fill({{QStringLiteral("ventas 2024"), table}});
    window.selectDirection(option);
    window.proceed();

    // front() is the question, since it is asked before anything is converted; the closing message
    // comes after it.
    QCOMPARE(window.ui.messages.front().prompt, question);
    QCOMPARE(window.ui.messages.front().style, 292);
    QCOMPARE(window.ui.messages.front().title, QStringLiteral("Exportar"));
    // Named in full: the session has no default database to decide.
    QCOMPARE(log.attempts, QStringList{statement});
}

// The label and the controls have to be observed from inside the run, because by the time
// proceed() returns the label is hidden again and the window is back to normal. The two hooks take
// these snapshots.
void TstRunStandins::labelAndWindowDuringRun() {
    StatementLog log;
    RunWindow window(loggingBases(log));
    window.fill(parseRows({"A.uno", "B.dos=No", "A.tres"}));
    window.selectDirection(1);

    struct Seen {
        QString label;
        bool labelShown;
        bool choicesEnabled; // what changes the plan: off during the run
    };
    std::vector<Seen> seen;
    // Without a waiting statement the run gives one turn per grid row, unmarked rows included, so
    // the snapshots line up with the rows.
    window.ui.onDoEvents = [&] {
        // The two controls are joined with "or", so the flag is false only when the option and the
        // mark button are both off.
        seen.push_back(
            {window.form->Label4->text(), !window.form->Label4->isHidden(),
             window.form->optTipo[0]->isEnabled() || window.form->cmdMarcar->isEnabled()});
    };
    // Both flags are overwritten at each message box. The question sets them first and the closing
    // message last, so after proceed() they describe the window as the summary was shown.
    bool enabledAtSummary = false;
    bool labelHiddenAtSummary = false;
    window.ui.onMsgBox = [&] {
        enabledAtSummary = window.form->isEnabled();
        labelHiddenAtSummary = window.form->Label4->isHidden();
    };
    window.proceed();

    QCOMPARE(seen.size(), std::size_t(3));
    QCOMPARE(seen[0].label, working(1, 2, "A.uno"));
    // An unmarked row shows its bare name, without a place and without the working line, and uses
    // up no number: the row after it is 2 of 2, not 3 of 3.
    QCOMPARE(seen[1].label, QStringLiteral("B.dos"));
    QCOMPARE(seen[2].label, working(2, 2, "A.tres"));
    for (const Seen& each : seen) {
        QVERIFY(each.labelShown);
        QVERIFY(!each.choicesEnabled);
    }
    QVERIFY(enabledAtSummary);
    QVERIFY(labelHiddenAtSummary);
    QVERIFY(window.form->isEnabled());
    QVERIFY(window.form->Label4->isHidden());
}

// Compares pixels because the text would be the same either way. A greyed label differs from a
// normal one in its rendering alone.
void TstRunStandins::labelReadableWhileDisabled() {
    RunWindow window(std::make_shared<FakeBasesDD>());
    window.fill(parseRows({"ventas.clientes"}));
    QImage duringRun;
    // Grabbed during the row's turn, while the run has the label on show. With a single row there
    // is one such turn.
    window.ui.onDoEvents = [&] { duringRun = window.form->Label4->grab().toImage(); };
    window.proceed();

    // The same text in the enabled window: a disabled window must not grey the status out.
    window.form->Label4->setText(working(1, 1, "ventas.clientes"));
    // The run hid the label when it ended, so it is shown again to be grabbed in the state it had
    // during the run.
    window.form->Label4->setVisible(true);
    QVERIFY(window.form->isEnabled());
    const QImage enabled = window.form->Label4->grab().toImage();
    // Stays null if the hook was not called; checked first so that this is not mistaken for a
    // difference in colour.
    QVERIFY(!duringRun.isNull());
    QCOMPARE(duringRun, enabled);
}

// The columns are the two names, whether the server refuses the table, and whether the caption
// must come out shortened. The long name is tried in either position and in both, since the room
// has to be shared between database and table.
void TstRunStandins::longNamesOnTwoLines_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("cut");

    // 64 characters each, as long as a name may be.
    const QString database =
        QStringLiteral("gestión_histórica_de_movimientos_contables_por_centro_de_coste_a");
    const QString table =
        QStringLiteral("índice_de_conciliación_bancaria_señalada_por_año_y_por_ejercicio");
    QTest::newRow("both names as long as allowed") << database << table << false << true;
    QTest::newRow("both long, refused") << database << table << true << true;
    QTest::newRow("a long database") << database << "año" << false << true;
    QTest::newRow("a long table, refused") << "año" << table << true << true;
    // These come out within a few pixels of the label's edge once cut: they show whether the
    // margin is left to the text.
    const QString tight =
        QStringLiteral("movimientos_detallados_por_centro_de_coste_y_ejercicio_contables");
    QTest::newRow("a short database, a long table near the edge")
        << "corta" << tight << false << true;
    QTest::newRow("a long database near the edge") << tight << "corta" << false << true;
    // The control case: names that fit must be left whole, so shortening them regardless would
    // fail here.
    QTest::newRow("short names: whole") << "gestión"
                                        << "movimientos" << false << false;
}

// Whatever the names, the status label shows two lines within its own width and height: the
// place whole, the names cut in the middle, then the statement or its failure.
void TstRunStandins::longNamesOnTwoLines() {
    QFETCH(QString, database);
    QFETCH(QString, table);
    QFETCH(bool, refused);
    QFETCH(bool, cut);

    auto bases = std::make_shared<FakeBasesDD>();
    // Declared before the window, which gets its address and reads the time through it during the
    // run.
    ManualClock clock;
    RunWindow window(bases, &clock);
    bases->onNewConnection = [&](FakeConnection& connection) {
        // Two reports 61 seconds apart lead the caption from its shortest second line to its
        // longest, the one with time, stage, percentage and estimate. The text must fit in both
        // states.
        connection.whileWaiting = [&](const QString&, kovra::ServerWait& wait) {
            wait.Progress({1, 2, 0, QStringLiteral("copy to tmp table")});
            wait.Pending();
            clock.advance(61000);
            wait.Progress({1, 2, 42, QStringLiteral("copy to tmp table")});
            wait.Pending();
        };
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            // The filler table "clientes" goes through even in the refused cases, so that the
            // failure belongs to the long-named row alone.
            if (refused && !altersTable(statement, QStringLiteral("clientes")))
                throw testing_support::DatabaseError(QStringLiteral("refused"), 1118);
        };
    };
    // A changed label text is painted once pending events are handled. Without this the later
    // captions would be set but not recorded as paints, and the checks below would miss them.
    window.ui.onDoEvents = [] { QCoreApplication::processEvents(); };
    // The second row makes the count 2, which gives the first row the prefix "tabla 1 de 2: " used
    // to pick out its paints.
    window.fill({{database, table}, {QStringLiteral("ventas"), QStringLiteral("clientes")}});
    window.proceed();

    const QLabel* label = window.form->Label4;
    const QFontMetrics metrics = label->fontMetrics();
    // The text has to fit this rectangle, which comes from the same header as the label's text
    // code and not from the raw widget size, so the margins count.
    const QRect room = velmora::TextRect(*label);
    QStringList painted;
    for (const QString& text : window.label4Paints->texts)
        if (text.startsWith(QStringLiteral("tabla 1 de 2: ")))
            painted << text;
    // Without a recorded paint the loop below would check nothing and the test would pass.
    QVERIFY(!painted.isEmpty());
    for (const QString& text : painted) {
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        // A third line would mean that a name or the progress text had brought a line break of its
        // own.
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= room.width(),
                     qPrintable(QStringLiteral("%1 px in %2: %3")
                                    .arg(metrics.horizontalAdvance(line))
                                    .arg(room.width())
                                    .arg(line)));
        // U+2026 is the ellipsis that stands for the part cut out. It must be there when the names
        // are too long and absent when they fit.
        QCOMPARE(lines[0].contains(QChar(0x2026)), cut);
        // Measured with the label's own alignment and wrapping. A line that the label would wrap
        // adds height here, so the height check also catches text that takes more lines than its
        // line breaks suggest.
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed = metrics.boundingRect(room, flags, text);
        QVERIFY2(
            needed.height() <= room.height(),
            qPrintable(
                QStringLiteral("%1 px of text in %2 px").arg(needed.height()).arg(room.height())));
    }
    // The last paint carries the outcome. When refused, mid(2) drops the leading line break of the
    // failure line. Otherwise 42 % in 61 s means about 145 s for the whole copy: 84 s of it are
    // left, and the index stage is counted as another 145 s. That makes about 229 s, shown as 4
    // min.
    QCOMPARE(painted.last().section(QStringLiteral("\r\n"), 1),
             refused ? kFailureLine.mid(2)
                     : QStringLiteral("Cambiando... 1:01, copiando 42 %, quedan unos 4 min"));
}

void TstRunStandins::failures_data() {
    // Failures: "exec:<table>:<number>" refuses that table's statement, "open:<n>:<number>"
    // fails the n-th connection request (from 1), "events:<n>:<number>" fails the n-th
    // DoEvents (from 1).
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("failures");
    // The texts painted on the label. These tables give no turn while their statement runs, so the
    // working captions are not painted and just the failure lines appear; their number is also the
    // number of beeps.
    QTest::addColumn<QStringList>("labelPaints");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("refused");

    const int dbError = kovra::ErrorNumber::Database;
    const QString db = QString::number(dbError);

    // The error number that decides how a failure is signalled and the server's own number are
    // separate: the summary quotes 1217, while the beep and the failure line depend on the first.
    QTest::newRow("refused statement, run goes on")
        << QStringList{"A.t1", "A.t2", "A.t3"} << QStringList{"exec:t2:" + db}
        << QStringList{placed(2, 3, "A.t2") + kFailureLine}
        << QStringList{alter("A", "t1"), alter("A", "t2"), alter("A", "t3")}
        << QStringList{"A.t2: Error 1217: refused t2"};
    QTest::newRow("refused last row") << QStringList{"A.t1", "A.t2"} << QStringList{"exec:t2:" + db}
                                      << QStringList{placed(2, 2, "A.t2") + kFailureLine}
                                      << QStringList{alter("A", "t1"), alter("A", "t2")}
                                      << QStringList{"A.t2: Error 1217: refused t2"};
    // A failure in the row's turn does not skip its statement, which is sent and refused as well.
    // Both failures beep and add a line to the label, but the summary lists refused tables, so the
    // row appears there once.
    QTest::newRow("two failures in one row: two beeps, two lines")
        << QStringList{"A.t1", "A.t2"} << QStringList{"events:2:" + db, "exec:t2:" + db}
        << QStringList{placed(2, 2, "A.t2") + kFailureLine,
                       placed(2, 2, "A.t2") + kFailureLine + kFailureLine}
        << QStringList{alter("A", "t1"), alter("A", "t2")}
        << QStringList{"A.t2: Error 1217: refused t2"};
    // Numbers 5 and 13 are not the database error number. The failures leave no beep, no paint and
    // no summary line, and the run still reaches the second table.
    QTest::newRow("other error number: silent")
        << QStringList{"A.t1", "A.t2"} << QStringList{"exec:t1:5", "events:2:13"} << QStringList{}
        << QStringList{alter("A", "t1"), alter("A", "t2")} << QStringList{};
    // A failed request refuses the row and the rest of its database without asking again; the
    // next database's first row asks anew.
    QTest::newRow("failed request: its database's rows refused, each once")
        << QStringList{"B.t1", "B.t2", "A.t3"} << QStringList{"open:1:" + db}
        << QStringList{placed(1, 3, "B.t1") + kFailureLine, placed(2, 3, "B.t2") + kFailureLine}
        << QStringList{alter("A", "t3")}
        << QStringList{"B.t1: Error 1045: sin acceso", "B.t2: Error 1045: sin acceso"};
    // Unlike a failed statement, a failed connection request is reported whatever its number,
    // since it leaves the database's rows unconverted.
    QTest::newRow("failed request with another number: rows still reported")
        << QStringList{"B.t1", "B.t2"} << QStringList{"open:1:51"}
        << QStringList{placed(1, 2, "B.t1") + kFailureLine, placed(2, 2, "B.t2") + kFailureLine}
        << QStringList{}
        << QStringList{"B.t1: Error 1045: sin acceso", "B.t2: Error 1045: sin acceso"};
    // Just the first request fails, so C getting its statement shows that the failure is
    // remembered for B and not for the whole run.
    QTest::newRow("failed request on the first row, then another database")
        << QStringList{"B.t1", "C.t2"} << QStringList{"open:1:" + db}
        << QStringList{placed(1, 2, "B.t1") + kFailureLine} << QStringList{alter("C", "t2")}
        << QStringList{"B.t1: Error 1045: sin acceso"};
    // Named in full, an empty database name cannot stand for a session's default.
    QTest::newRow("empty database name is named as it is")
        << QStringList{".t1", "A.t2"} << QStringList{} << QStringList{}
        << QStringList{alter("", "t1"), alter("A", "t2")} << QStringList{};
}

void TstRunStandins::failures() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, failures);
    QFETCH(QStringList, labelPaints);
    QFETCH(QStringList, attempts);
    QFETCH(QStringList, refused);

    // One table per kind of failure, from the table name or the ordinal number, kept as text, to
    // the error number to throw.
    QHash<QString, int> refuseTable, refuseOpen, failEvents;
    for (const QString& failure : failures) {
        const QStringList parts = failure.split(QLatin1Char(':'));
        // "exec:t2:N" goes into the first map as t2 with N, and "open:1:N" into the second.
        // Whatever starts with another word lands among the DoEvents failures, so a misspelt kind
        // would go there without notice.
        auto& into = parts[0] == "exec"   ? refuseTable
                     : parts[0] == "open" ? refuseOpen
                                          : failEvents;
        into.insert(parts[1], parts[2].toInt());
    }

    StatementLog log;
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection& self, const QString& statement) {
            // Logged before the refusal is thrown, so refused statements count as attempts too.
            log.attempts << statement;
            for (auto it = refuseTable.cbegin(); it != refuseTable.cend(); ++it)
                if (altersTable(statement, it.key()))
                    throw kovra::ComError(it.value(), "refused " + it.key(), 1217);
        };
    };
    bases->onAbrirBdD = [&](const QString&) {
        // The request being served is already in the list when this hook runs, so the list's size
        // is its number counted from 1.
        const QString nth = QString::number(bases->requests.size());
        if (refuseOpen.contains(nth))
            throw kovra::ComError(refuseOpen.value(nth), QStringLiteral("sin acceso"), 1045);
    };
    RunWindow window(bases);
    int doEvents = 0;
    window.ui.onDoEvents = [&] {
        ++doEvents;
        const QString key = QString::number(doEvents);
        // Thrown from inside the row's turn, after counting it, so the number in "events:<n>" is
        // the turn that fails.
        if (failEvents.contains(key))
            throw kovra::ComError(failEvents.value(key), QStringLiteral("events"));
    };
    window.fill(parseRows(rows));
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(window.ui.beeps, labelPaints.size());
    QCOMPARE(window.label4Paints->texts, labelPaints);
    QCOMPARE(log.attempts, attempts);
    // Each row gets its turn whatever goes wrong: a failed request, a refused statement or an
    // exception from an earlier turn.
    QCOMPARE(doEvents, rows.size());
    // The window has to come back to normal after failures just as after a clean run, or the user
    // would be left with disabled controls.
    QVERIFY(window.form->isEnabled());
    QVERIFY(window.form->Label4->isHidden());

    const auto& summary = window.lastMessage();
    QCOMPARE(summary.title, QStringLiteral("Fin"));
    QCOMPARE(summary.style, refused.isEmpty() ? 64 : 48);
    // Without refusals the prompt is a single line and mid(1) leaves nothing. With them the first
    // three lines are the caption, a blank line and the heading, so the refused tables start at
    // index 3.
    const QStringList lines = summary.prompt.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.mid(refused.isEmpty() ? 1 : 3), refused);
}

void TstRunStandins::lostSessionReplacedOnce_data() {
    // The statement of t1 fails with `lost`; `reopen` is the error number of the second request,
    // 0 when it succeeds. One session serves A and B.
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("reopen");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("refused");

    // t1 appears once even in the cases where the session is lost: its statement is not repeated
    // on the new session, and the table is reported as refused.
    const QStringList all{alter("A", "t1"), alter("A", "t2"), alter("A", "t3"), alter("A", "t4"),
                          alter("B", "t5")};
    QTest::newRow("server gone: the next row asks again")
        << 2006 << 0 << 2 << all << QStringList{"A.t1: Error 2006: refused t1"};
    QTest::newRow("killed by the server")
        << 1927 << 0 << 2 << all << QStringList{"A.t1: Error 1927: refused t1"};
    QTest::newRow("broken TLS stream")
        << 2026 << 0 << 2 << all << QStringList{"A.t1: Error 2026: refused t1"};
    // The contrast to the rows above: the server answered, so the session is still good. One
    // request serves all five tables.
    QTest::newRow("a refusal keeps its session")
        << 1217 << 0 << 1 << all << QStringList{"A.t1: Error 1217: refused t1"};
    // Asked once: the rest of A is refused without asking again; B asks anew.
    QTest::newRow("the new request fails")
        << 2013 << 2003 << 3 << QStringList{alter("A", "t1"), alter("B", "t5")}
        << QStringList{"A.t1: Error 2013: refused t1", "A.t2: Error 2003: no server",
                       "A.t3: Error 2003: no server", "A.t4: Error 2003: no server"};
}

// The log, the request count and the summary are read together: they tell whether a lost session
// was replaced, how often, and what became of the rows in between.
void TstRunStandins::lostSessionReplacedOnce() {
    QFETCH(int, lost);
    QFETCH(int, reopen);
    QFETCH(int, requests);
    QFETCH(QStringList, attempts);
    QFETCH(QStringList, refused);

    StatementLog log;
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            log.attempts << statement;
            if (altersTable(statement, "t1"))
                throw kovra::ComError(kovra::ErrorNumber::Database, "refused t1", lost);
        };
    };
    bases->onAbrirBdD = [&](const QString&) {
        // Just the second request can fail. In the failing case A.t2 makes it, A.t3 and A.t4 reuse
        // its error without asking, and B.t5 makes the third, which succeeds: three requests in
        // all.
        if (bases->requests.size() == 2 && reopen != 0)
            throw kovra::ComError(kovra::ErrorNumber::Database, "no server", reopen);
    };
    RunWindow window(bases);
    window.fill(parseRows({"A.t1", "A.t2", "A.t3", "A.t4", "B.t5"}));
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(bases->requests.size(), requests);
    QCOMPARE(log.attempts, attempts);
    // One beep for each refused row, including those refused without a request of their own.
    QCOMPARE(window.ui.beeps, refused.size());
    QCOMPARE(window.lastMessage().prompt.split(QStringLiteral("\r\n")).mid(3), refused);
}

// The marks survive the first run, so clicking again converts the same two tables. A session kept
// from the first run would show as a missing second request.
void TstRunStandins::secondRunRequestsAgain() {
    StatementLog log;
    auto bases = loggingBases(log);
    RunWindow window(bases);
    window.fill(parseRows({"A.t1", "A.t2"}));
    window.selectDirection(0);
    window.proceed();
    window.proceed();

    // Each run opens its session.
    QCOMPARE(bases->requests.size(), 2);
    const QString first = alter("A", "t1", "MYISAM");
    const QString second = alter("A", "t2", "MYISAM");
    QCOMPARE(log.attempts, (QStringList{first, second, first, second}));
    // A question and a closing message for either run.
    QCOMPARE(window.ui.messages.size(), std::size_t(4));
}

// The question's default has to be the harmless answer, so confirming by reflex must have the same
// effect as choosing No.
void TstRunStandins::notConfirmed_data() {
    QTest::addColumn<bool>("answerNo");
    QTest::newRow("No") << true;
    QTest::newRow("Enter takes the default") << false;
}

void TstRunStandins::notConfirmed() {
    QFETCH(bool, answerNo);
    StatementLog log;
    auto bases = loggingBases(log);
    RunWindow window(bases);
    window.fill(parseRows({"A.t1", "B.t2=No"}));
    window.selectDirection(0);
    if (answerNo)
        window.ui.answers.push_back(kovra::MsgBoxResult::No);
    // The click handler is called directly because this test controls the answer itself.
    window.form->cmdProceder_Click();

    // Just the question: a run that did not start has no closing message either.
    QCOMPARE(window.ui.messages.size(), std::size_t(1));
    QCOMPARE(window.ui.messages[0].prompt,
             QStringLiteral("¿Desea cambiar el motor de almacenamiento de InnoDB a MyISAM?"));
    QCOMPARE(window.ui.messages[0].style, 292);
    QCOMPARE(window.ui.messages[0].title, QStringLiteral("Exportar"));
    // The question comes before any contact with the server, so declining leaves no session
    // behind.
    QVERIFY(bases->requests.isEmpty());
    QVERIFY(log.attempts.isEmpty());
    QCOMPARE(window.ui.doEvents, 0);
    QCOMPARE(window.ui.beeps, 0);
    QVERIFY(window.form->isEnabled());
    QVERIFY(window.form->Label4->isHidden());
    QCOMPARE(window.form->mfgReja->TextMatrix(1, 3), QStringLiteral("Sí"));
    QCOMPARE(window.form->mfgReja->TextMatrix(2, 3), QStringLiteral("No"));
}

// The grid is not filled, so there is no table to convert. The click is turned down before the
// question is asked.
void TstRunStandins::headerOnlyGridOnlyBeeps() {
    StatementLog log;
    auto bases = loggingBases(log);
    RunWindow window(bases);
    window.form->cmdProceder_Click();

    QCOMPARE(window.ui.beeps, 1);
    QVERIFY(window.ui.messages.empty());
    QVERIFY(bases->requests.isEmpty());
    QCOMPARE(window.ui.doEvents, 0);
    QVERIFY(window.form->isEnabled());
}

void TstRunStandins::closingSummary_data() {
    QTest::addColumn<int>("refusedCount");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("none") << 0 << 64 << "Proceso terminado";
    QTest::newRow("one") << 1 << 48
                         << "Proceso terminado\r\n\r\n"
                            "No pudo cambiarse el tipo de motor de 1 tabla:\r\n"
                            "ventas.t01: Error 1217: refused t01";
    QTest::newRow("two") << 2 << 48
                         << "Proceso terminado\r\n\r\n"
                            "No pudo cambiarse el tipo de motor de 2 tablas:\r\n"
                            "ventas.t01: Error 1217: refused t01\r\n"
                            "ventas.t02: Error 1217: refused t02";
    // Built in the same shape that the run uses: the heading counts all 25 refusals, twenty are
    // listed, and the last line accounts for the other 25 - 20 = 5.
    QString many = QStringLiteral("Proceso terminado\r\n\r\n"
                                  "No pudo cambiarse el tipo de motor de 25 tablas:");
    for (int i = 1; i <= 20; ++i)
        many += QStringLiteral("\r\nventas.t%1: Error 1217: refused t%1")
                    .arg(i, 2, 10, QLatin1Char('0'));
    many += QStringLiteral("\r\n… y 5 más");
    QTest::newRow("twenty-five: twenty named") << 25 << 48 << many;
}

// The limit concerns the message alone: with 25 refusals the window still beeps 25 times.
void TstRunStandins::closingSummary() {
    QFETCH(int, refusedCount);
    QFETCH(int, style);
    QFETCH(QString, prompt);

    auto bases = std::make_shared<FakeBasesDD>();
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            // Split at backticks, "ALTER TABLE `ventas`.`t01` ENGINE=..." has the database in
            // field 1, the dot in field 2 and the table in field 3.
            const QString table = statement.section(QLatin1Char('`'), 3, 3);
            // "t07" without its first letter reads as 7, so a refusedCount of 2 refuses t01 and
            // t02 and lets the rest through.
            if (table.mid(1).toInt() <= refusedCount)
                throw testing_support::DatabaseError("refused " + table, 1217);
        };
    };
    RunWindow window(bases);
    QList<GridRow> rows;
    // Thirty rows leave at least five tables converted after the refused ones, so the run must go
    // on past the last failure.
    for (int i = 1; i <= 30; ++i)
        rows << GridRow{QStringLiteral("ventas"),
                        QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))};
    window.fill(rows);
    window.proceed();

    QCOMPARE(window.ui.beeps, refusedCount);
    QCOMPARE(window.lastMessage().prompt, prompt);
    QCOMPARE(window.lastMessage().style, style);
    QCOMPARE(window.lastMessage().title, QStringLiteral("Fin"));
}

// A name holding line breaks is shown as the grid shows it, so it can neither fake a failure line
// under its caption nor lines of the closing message.
void TstRunStandins::namesCannotFakeLines() {
    // A tab in the database name and a line break in the table name, followed by the very words of
    // the failure line.
    const QString database = QStringLiteral("ventas\tx");
    const QString table = QStringLiteral("t1\r\nNo puede cambiarse el tipo de motor");
    const QString shownTable =
        QStringLiteral("t1<U+000D><U+000A>No puede cambiarse el tipo de motor");
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            // The server's message repeats the raw name, so the line break reaches the summary by
            // two ways, the table's name and the error text, and both need the visible form.
            throw testing_support::DatabaseError(
                "refused " + statement.section(QLatin1Char('`'), 3, 3), 1217);
        };
    };
    RunWindow window(bases);
    window.fill({GridRow{database, table}});
    QStringList captions;
    window.ui.onDoEvents = [&] { captions << window.form->Label4->text(); };
    window.proceed();

    // first() needs an element, so an empty list has to fail here.
    QVERIFY(!captions.isEmpty());
    const QStringList lines = captions.first().split(QStringLiteral("\r\n"));
    // A line break let through from the name would give three lines or more.
    QCOMPARE(lines.size(), 2);
    // Just the beginning is compared, because the label may cut long names in the middle. The
    // closing message below has them whole.
    QVERIFY2(lines[0].startsWith(QStringLiteral("tabla 1 de 1: ventas<U+0009>x.t1<U+000D>")),
             qPrintable(lines[0]));
    QVERIFY(!lines[0].contains(QLatin1Char('\r')) && !lines[0].contains(QLatin1Char('\n')));
    QCOMPARE(lines[1], QStringLiteral("Cambiando..."));
    QCOMPARE(window.lastMessage().prompt,
             QStringLiteral("Proceso terminado\r\n\r\n"
                            "No pudo cambiarse el tipo de motor de 1 tabla:\r\n"
                            "ventas<U+0009>x.") +
                 shownTable + QStringLiteral(": Error 1217: refused ") + shownTable);
}

void TstRunStandins::everyRowOfAWideGrid() {
    // More rows than a 16-bit counter can count.
    constexpr int kRows = 40000;
    auto bases = std::make_shared<FakeBasesDD>();
    RunWindow window(bases);
    QList<GridRow> rows;
    rows.reserve(kRows);
    // The first 20000 tables belong to A and the rest to B, so the change of database also happens
    // in the middle of a long run.
    for (int i = 1; i <= kRows; ++i)
        rows << GridRow{i <= kRows / 2 ? QStringLiteral("A") : QStringLiteral("B"),
                        QStringLiteral("t%1").arg(i)};
    window.fill(rows);
    QString lastLabel;
    // Overwritten at each turn, so what remains is the caption of the last row.
    window.ui.onDoEvents = [&] { lastLabel = window.form->Label4->text(); };
    window.proceed();

    // 40000 is above 32767, the largest signed 16-bit value. A counter of that size would show up
    // in the number of turns, in the last statement or in the numbers on the last caption.
    QCOMPARE(window.ui.doEvents, kRows);
    // One session for both databases.
    QCOMPARE(bases->requests, QStringList{QString()});
    QCOMPARE(bases->connections[0]->statements.size(), kRows);
    QCOMPARE(bases->connections[0]->statements.back(),
             alter(QStringLiteral("B"), QStringLiteral("t40000")));
    QCOMPARE(lastLabel, working(kRows, kRows, "B.t40000"));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// Connection requests and statements of a run wait for the server, giving the window its events;
// outside a run nothing waits.
void TstRunStandins::runWaitsForTheServer() {
    auto bases = std::make_shared<FakeBasesDD>();
    int waitedStatements = 0;
    bases->onNewConnection = [&](FakeConnection& connection) {
        // Gives two turns per statement, a number different from the one turn per row, so the two
        // sources can be told apart in the total.
        connection.whileWaiting = [&](const QString&, kovra::ServerWait& wait) {
            ++waitedStatements;
            wait.Pending();
            wait.Pending();
        };
    };
    RunWindow window(bases);
    window.fill(parseRows({"A.t1", "B.t2", "B.t3=No"}));
    window.proceed();

    // One session for both databases.
    QCOMPARE(bases->waited, std::vector<bool>{true});
    // B.t3 is unmarked: it gets its row's turn but no statement, hence two statements for three
    // rows.
    QCOMPARE(waitedStatements, 2);
    // One DoEvents for each row, and one for each turn that a statement gave.
    QCOMPARE(window.ui.doEvents, 3 + 2 * 2);
    // The run has to take its wait away when it ends. One left behind would outlive the run that
    // it belongs to.
    QCOMPARE(bases->currentWait(), nullptr);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// The time a table has taken and the server's progress join its caption once the table has taken
// a second, the last report of that second among them.
void TstRunStandins::statusShowsTimeAndProgress() {
    auto bases = std::make_shared<FakeBasesDD>();
    ManualClock clock;
    RunWindow window(bases, &clock);
    QStringList seen;
    // Reads the text and not the paints. Events are not processed in this test, so the later
    // captions are set on the label without being painted, and just this list shows them.
    auto look = [&] { seen << window.form->Label4->text(); };
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.whileWaiting = [&](const QString& statement, kovra::ServerWait& wait) {
            if (altersTable(statement, "t1")) {
                // Reported while no time has passed: the caption stays plain, but the report must
                // be remembered for when the first second is over.
                wait.Progress({1, 2, 42.7, QStringLiteral("copy to tmp table")});
                look();
                wait.Pending();
                look();
                // 999 ms is one short of the limit, so this turn must leave the caption as it was.
                clock.advance(999);
                wait.Pending();
                look();
                // Now exactly 1000 ms have passed. The caption gains the time and the remembered
                // report, with 42.7 cut down to 42 and not rounded up.
                clock.advance(1);
                wait.Pending();
                look();
                // After the first second a report changes the caption by itself, without waiting
                // for the next turn.
                wait.Progress({2, 2, 5, QStringLiteral("Enabling keys")});
                look();
            } else {
                // Nothing of the first table, neither its time nor its stage, may show up in the
                // second's caption.
                wait.Pending();
                look();
            }
        };
        connection.onExecute = [](const FakeConnection&, const QString& statement) {
            if (altersTable(statement, "t1"))
                throw testing_support::DatabaseError(QStringLiteral("refused t1"), 1118);
        };
    };
    window.fill(parseRows({"A.t1", "A.t2"}));
    window.proceed();

    const QString first = working(1, 2, "A.t1");
    const QString second = working(2, 2, "A.t2");
    QCOMPARE(seen, (QStringList{first, first, first, first + " 0:01, copiando 42 %",
                                first + " 0:01, creando índices 5 %", second}));
    // Each caption is painted at its statement's first turn; the refusal takes the place of what
    // was known of the statement; the next row starts afresh.
    QCOMPARE(window.label4Paints->texts,
             (QStringList{first, placed(1, 2, "A.t1") + kFailureLine, second}));
}

// Tables that take a few milliseconds each have their captions painted now and then, not once a
// table.
void TstRunStandins::quickTablesPaintedNowAndThen() {
    auto bases = std::make_shared<FakeBasesDD>();
    ManualClock clock;
    RunWindow window(bases, &clock);
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.whileWaiting = [&](const QString&, kovra::ServerWait& wait) {
            // Just under half the caption interval per table, expressed through the constant so
            // that the test follows a change of it.
            clock.advance(velmora::RunWait::kCaptionMs / 2 - 1);
            wait.Pending();
        };
    };
    window.fill(parseRows({"A.t1", "A.t2", "A.t3", "A.t4", "A.t5", "A.t6"}));
    window.proceed();

    // The first caption is painted at once. Tables 2 and 3 come two steps later at most, which is
    // still just short of the interval; table 4 comes three steps later and is painted. Tables 5
    // and 6 are again within the interval counted from there.
    QCOMPARE(window.label4Paints->texts,
             (QStringList{working(1, 6, "A.t1"), working(4, 6, "A.t4")}));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// What a server reports while a table converts reaches the status line report by report, each
// painted with the time the table has taken. Each state on screen lets the server send its next
// packet, a second later by the run's clock.
void TstRunStandins::serverProgressOnTheStatusLine() {
    testing_support::FakeMariaServer server({}, {},
                                            {"ALTER TABLE",
                                             {{1, 2, 0, "copy to tmp table"},
                                              {1, 2, 42.5, "copy to tmp table"},
                                              {1, 2, 97, "copy to tmp table"},
                                              {2, 2, 10, "Enabling keys"}}});
    // The real connection code talks to a local server here, so the progress reports pass through
    // the network protocol before they reach the label.
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    bases->cRuta = QStringLiteral("127.0.0.1");
    bases->cPuerto = QString::number(server.port());
    bases->cUsuario = QStringLiteral("ana");
    bases->cPassword = QStringLiteral("clave");
    ManualClock clock;
    RunWindow window(bases, &clock);
    window.fill({{QStringLiteral("ventas"), QStringLiteral("grande")}});
    // The copy's first report, at 0 %, has no percentage yet; its pace gives what is left.
    const QString start = working(1, 1, "ventas.grande");
    // The first state is the caption before any report, and the other four match the server's
    // reports. At 0:02, 42.5 % took 1 s since the 0 % report: some 1.4 s of copy are left, plus
    // about 2.4 s counted for the indexes. The estimate is coarse, and shows these 3.8 s as 5 s.
    const QStringList states{start, start + " 0:01, copiando",
                             start + " 0:02, copiando 42 %, quedan unos 5 s",
                             start + " 0:03, copiando 97 %, quedan unos 5 s",
                             start + " 0:04, creando índices 10 %, quedan unos 5 s"};
    qsizetype shown = 0;
    window.ui.onDoEvents = [&] {
        // Lets the socket deliver the server's packets and the label paint itself; the check that
        // follows depends on both.
        QCoreApplication::processEvents();
        // States are awaited strictly in order, and the bound keeps the index valid in the turns
        // after the last one.
        if (shown < states.size() && window.label4Paints->texts.contains(states[shown])) {
            ++shown;
            // The clock moves before the server is released, so the next packet is met with the
            // new time and its caption shows the second expected in the list.
            clock.advance(1000);
            server.proceed();
        }
    };
    window.proceed();

    // On failure the message lists what was painted, which shows at which state the exchange
    // stopped.
    QVERIFY2(shown == states.size(), qPrintable(window.label4Paints->texts.join(QLatin1Char('|'))));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

// The first table's index stage took five times its copy: the second's estimate counts on as
// much (as long as the copy before any table taught it).
void TstRunStandins::indexStageLearntFromTheTablesBefore() {
    testing_support::FakeMariaServer server({}, {},
                                            {"ALTER TABLE",
                                             {{1, 2, 0, "copy to tmp table"},
                                              {1, 2, 50, "copy to tmp table"},
                                              {2, 2, 0, "Enabling keys"}}});
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    bases->cRuta = QStringLiteral("127.0.0.1");
    bases->cPuerto = QString::number(server.port());
    bases->cUsuario = QStringLiteral("ana");
    bases->cPassword = QStringLiteral("clave");
    ManualClock clock;
    RunWindow window(bases, &clock);
    window.fill({{QStringLiteral("ventas"), QStringLiteral("grande")},
                 {QStringLiteral("ventas"), QStringLiteral("mayor")}});
    // One caption to wait for, and how far the clock moves once it has been painted.
    struct Step {
        QString shown;
        std::int64_t untilNextMs; // before the server's next packet
    };
    // The first copy is reported at 0 % at 0:01 and gives way to the indexes at 0:03, so it took 2
    // s. The clock then moves 10 s before the table ends, which makes the index stage five times
    // as long.
    const QString first = working(1, 2, "ventas.grande");
    const QString second = working(2, 2, "ventas.mayor");
    // 50 % in 1 s: 1 s of copy left, then as long as the whole copy, 2 s, for the indexes.
    const QList<Step> steps{{first, 1000},
                            {first + " 0:01, copiando", 1000},
                            {first + " 0:02, copiando 50 %, quedan unos 5 s", 1000},
                            {first + " 0:03, creando índices, quedan unos 5 s", 10000},
                            {second, 1000},
                            {second + " 0:01, copiando", 1000},
                            // 1 s of copy left, then five times the copy's 2 s.
                            {second + " 0:02, copiando 50 %, quedan unos 10 s", 1000},
                            {second + " 0:03, creando índices, quedan unos 10 s", 1000}};
    qsizetype shown = 0;
    window.ui.onDoEvents = [&] {
        QCoreApplication::processEvents();
        if (shown < steps.size() && window.label4Paints->texts.contains(steps[shown].shown)) {
            // Uses the step before the index moves on. Swapped, the clock would advance by the
            // next step's time, and the last step would read past the end.
            clock.advance(steps[shown].untilNextMs);
            ++shown;
            server.proceed();
        }
    };
    window.proceed();

    QVERIFY2(shown == steps.size(), qPrintable(window.label4Paints->texts.join(QLatin1Char('|'))));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
}

void TstRunStandins::stopRequest_data() {
    // closeAt: "exec:<table>" a close request during that table's statement (once per entry),
    // "events:<n>" during the n-th DoEvents of the rows' (from 1), "open:<n>" during the n-th
    // connection request (from 1).
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("closeAt");
    QTest::addColumn<QList<int>>("answers"); // to "¿Detener…?", in order
    QTest::addColumn<QString>("refuse");     // a table whose statement the server refuses
    QTest::addColumn<QStringList>("sent");   // the tables whose statement was sent
    QTest::addColumn<QString>("summary");    // the closing message

    // Named as plain integers because the answers column holds a list of int.
    const int yes = kovra::MsgBoxResult::Yes;
    const int no = kovra::MsgBoxResult::No;
    const QStringList four{"A.t1", "A.t2", "B.t3", "B.t4"};
    const QString done = QStringLiteral("Proceso terminado");
    const QString stopped = done + QStringLiteral("\r\nSe detuvo a petición: ");

    // The stop is asked during t2, which still finishes; t3 and t4 remain, hence 2.
    QTest::newRow("Yes: the current table finishes, the rest is left")
        << four << QStringList{"exec:t2"} << QList<int>{yes} << QString() << QStringList{"t1", "t2"}
        << stopped + "quedaron 2 tablas marcadas sin procesar";
    // Two grid rows follow t2, but t3 is unmarked, so one table is left and the wording changes to
    // the singular.
    QTest::newRow("unmarked rows are not counted")
        << QStringList{"A.t1", "A.t2", "A.t3=No", "B.t4"} << QStringList{"exec:t2"}
        << QList<int>{yes} << QString() << QStringList{"t1", "t2"}
        << stopped + "quedó 1 tabla marcada sin procesar";
    // Nothing is left to skip, yet the answer counts: the message says that the run was stopped
    // and the program still ends.
    QTest::newRow("Yes during the last table") << four << QStringList{"exec:t4"} << QList<int>{yes}
                                               << QString() << QStringList{"t1", "t2", "t3", "t4"}
                                               << stopped + "no quedaron tablas marcadas sin "
                                                            "procesar";
    QTest::newRow("No: the run goes on")
        << four << QStringList{"exec:t2"} << QList<int>{no} << QString()
        << QStringList{"t1", "t2", "t3", "t4"} << done;
    // Answering No at t1 does not settle the matter for the run. The close request at t3 asks
    // again and Yes then leaves t4 alone.
    QTest::newRow("No, then Yes: asked again")
        << four << QStringList{"exec:t1", "exec:t3"} << QList<int>{no, yes} << QString()
        << QStringList{"t1", "t2", "t3"} << stopped + "quedó 1 tabla marcada sin procesar";
    // Three close requests arrive during t1 but a single answer is queued. The count of message
    // boxes in the test shows that the second and third asked nothing.
    QTest::newRow("after Yes, not asked again")
        << four << QStringList{"exec:t1", "exec:t1", "exec:t1"} << QList<int>{yes} << QString()
        << QStringList{"t1"} << stopped + "quedaron 3 tablas marcadas sin procesar";
    QTest::newRow("before the row's statement: that row is left too")
        << four << QStringList{"events:2"} << QList<int>{yes} << QString() << QStringList{"t1"}
        << stopped + "quedaron 3 tablas marcadas sin procesar";
    // The session is still being opened, so no table is under way. All four are left, although the
    // request itself is allowed to finish.
    QTest::newRow("during a connection request: no statement over it")
        << four << QStringList{"open:1"} << QList<int>{yes} << QString() << QStringList{}
        << stopped + "quedaron 4 tablas marcadas sin procesar";
    // t2 is refused after the stop was accepted. The message must hold both parts, the stop first
    // and then the refusals.
    QTest::newRow("refusals are still named")
        << four << QStringList{"exec:t2"} << QList<int>{yes} << QStringLiteral("t2")
        << QStringList{"t1", "t2"}
        << stopped +
               "quedaron 2 tablas marcadas sin procesar\r\n\r\n"
               "No pudo cambiarse el tipo de motor de 1 tabla:\r\nA.t2: Error 1217: refused t2";
}

void TstRunStandins::stopRequest() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, closeAt);
    QFETCH(QList<int>, answers);
    QFETCH(QString, refuse);
    QFETCH(QStringList, sent);
    QFETCH(QString, summary);

    auto bases = std::make_shared<FakeBasesDD>();
    RunWindow window(bases);
    auto closesAt = [&](const QString& point) {
        // Does not leave at the first match: an entry listed three times closes the window three
        // times at that point.
        for (const QString& at : closeAt)
            if (at == point)
                window.form->close();
    };
    QStringList tables;
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.whileWaiting = [&](const QString& statement, kovra::ServerWait& wait) {
            const QString table = statement.section(QLatin1Char('`'), 3, 3);
            tables << table;
            // The turn comes first, so the close request falls while the statement is under way
            // and not before it.
            wait.Pending();
            closesAt("exec:" + table);
        };
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            if (!refuse.isEmpty() && altersTable(statement, refuse))
                throw testing_support::DatabaseError("refused " + refuse, 1217);
        };
    };
    bases->onAbrirBdD = [&](const QString&) {
        closesAt(QStringLiteral("open:%1").arg(bases->requests.size()));
    };
    window.ui.onDoEvents = [&] { closesAt(QStringLiteral("events:%1").arg(window.ui.doEvents)); };
    window.fill(parseRows(rows));
    // Answers are taken in order: this one confirms the conversion and those of the row follow for
    // the stop questions.
    window.ui.answers.push_back(kovra::MsgBoxResult::Yes);
    for (int answer : answers)
        window.ui.answers.push_back(answer);

    // Derived from the expected message, since the rows that end in a stop are the ones whose
    // summary says so.
    const bool stops = summary.contains(QStringLiteral("Se detuvo"));
    try {
        window.form->cmdProceder_Click();
        QVERIFY2(!stops, "the program went on after a stop");
    } catch (const velmora::ProgramEnded& ended) {
        QVERIFY2(stops, "the program ended without a stop");
        QCOMPARE(ended.exitCode, 0);
        // Ended as a close does: the support objects released.
        QVERIFY(!window.comun.oBases);
    }

    QCOMPARE(tables, sent);
    // The conversion question, one stop question per expected answer, and the closing message.
    QCOMPARE(window.ui.messages.size(), std::size_t(2 + answers.size()));
    // Message 0 is the conversion question and the last is the summary, so the stop questions lie
    // between them.
    for (std::size_t i = 1; i <= std::size_t(answers.size()); ++i) {
        QCOMPARE(window.ui.messages[i].prompt,
                 QStringLiteral("¿Detener la conversión al terminar la tabla actual?"));
        QCOMPARE(window.ui.messages[i].style, 292);
        QCOMPARE(window.ui.messages[i].title, QStringLiteral("Detener"));
    }
    QCOMPARE(window.lastMessage().prompt, summary);
    QCOMPARE(window.lastMessage().style, refuse.isEmpty() ? 64 : 48);
    QCOMPARE(window.lastMessage().title, QStringLiteral("Fin"));
    // The window is put back in order even when the program is about to end.
    QVERIFY(window.form->isEnabled());
    QVERIFY(window.form->Label4->isHidden());
}

// The main key and the keypad key have different codes in Qt, so both are tried on the three
// buttons.
void TstRunStandins::enterPressesAFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("marks"); // after the key, "" when the question was asked
    for (const auto& [name, key] :
         {std::pair{"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}}) {
        QTest::addRow("%s on cmdMarcar", name) << "cmdMarcar" << int(key) << "Sí,Sí";
        QTest::addRow("%s on cmdDesmarcar", name) << "cmdDesmarcar" << int(key) << "No,No";
        QTest::addRow("%s on cmdProceder", name) << "cmdProceder" << int(key) << "";
    }
}

void TstRunStandins::enterPressesAFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, marks);

    RunWindow window(std::make_shared<FakeBasesDD>());
    // One row unmarked and one marked: a key without effect leaves "No,Sí", which is neither of
    // the expected results, so both mark buttons have something to change.
    window.fill(parseRows({"A.t1=No", "A.t2"}));
    auto* pressed = window.form->findChild<QPushButton*>(button);
    // findChild() gives null when there is no button of that name; the test stops here before
    // using it.
    QVERIFY(pressed);
    pressed->setVisible(true);
    pressed->setFocus();
    QTest::keyClick(pressed, Qt::Key(key));

    // No answer is queued, so the question takes its default and the run does not start: one
    // message in all.
    if (marks.isEmpty()) {
        QCOMPARE(window.ui.messages.size(), std::size_t(1));
        QCOMPARE(window.ui.messages[0].title, QStringLiteral("Exportar"));
    } else {
        QVERIFY(window.ui.messages.empty());
        QCOMPARE(window.form->mfgReja->TextMatrix(1, 3) + "," +
                     window.form->mfgReja->TextMatrix(2, 3),
                 marks);
    }
}

// Supplies the main function with a QApplication, which the widgets need. The include after it is
// required because the test class, with its Q_OBJECT macro, is declared in a source file and not
// in a header.
QTEST_MAIN(TstRunStandins)
#include "tst_run_standins.moc"
