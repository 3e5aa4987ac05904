// The run's status line: the time a table has taken, the server's progress in Spanish and what is
// left of the table and of the run, on two lines that fit the status label.
#include "RunWindow.h"
#include "ui/LabelText.h"
#include "ui/RunStatus.h"
#include "ui/RunWait.h"

#include <QTest>

#include <cmath>
#include <limits>

using run_tests::ManualClock;
using run_tests::RunWindow;
using velmora::ElapsedText;
using velmora::ProgressText;
using velmora::RemainingText;
using velmora::RunForecast;
using velmora::RunStatus;

namespace {

// A progress report that reaches the run at atMs of its clock.
struct Report {
    qint64 atMs;
    unsigned stage;
    unsigned stages;
    double percent;
    QString name;
};
using Reports = QList<Report>;

// The index of a marked table that ended, and whether it converted.
using Ended = QList<QPair<int, bool>>;
using Sizes = QList<qint64>;

const QString kCopy = QStringLiteral("copy to tmp table");
const QString kKeys = QStringLiteral("Enabling keys");
const QString kCrLf = QStringLiteral("\r\n");

QString secondLine(const QString& text) {
    return text.section(kCrLf, 1);
}

// The status label as the window lays it out, for its font and width.
struct Label {
    Label() : window(std::make_shared<testing_support::FakeBasesDD>()) {}
    QLabel& label() const { return *window.form->Label4; }
    QFontMetrics metrics() const { return QFontMetrics(label().font()); }
    int width() const { return velmora::TextRect(label()).width(); }
    RunWindow window;
};

} // namespace

Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(Reports)
Q_DECLARE_METATYPE(Ended)
Q_DECLARE_METATYPE(Sizes)

class TstRunStatus : public QObject {
    Q_OBJECT
private slots:
    void elapsed_data();
    void elapsed();
    void remaining_data();
    void remaining();
    void progress_data();
    void progress();
    void progressRules_data();
    void progressRules();
    void recordedStatements_data();
    void recordedStatements();
    void forecast_data();
    void forecast();
    void placeLineFitsTheLabel_data();
    void placeLineFitsTheLabel();
    void statementLineLeavesOutWhatMattersLeast_data();
    void statementLineLeavesOutWhatMattersLeast();
    void everythingKnownFitsTheLabel();
    void failuresReplaceTheStatementLine();
};

void TstRunStatus::elapsed_data() {
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a second: nothing") << 999LL << "";
    QTest::newRow("one second") << 1000LL << "0:01";
    QTest::newRow("seconds padded") << 7999LL << "0:07";
    QTest::newRow("last of the first minute") << 59999LL << "0:59";
    QTest::newRow("a minute") << 60000LL << "1:00";
    QTest::newRow("minutes not padded") << 754000LL << "12:34";
    QTest::newRow("last of the first hour") << 3599000LL << "59:59";
    QTest::newRow("an hour") << 3600000LL << "1:00:00";
    QTest::newRow("hours, minutes and seconds") << 3730000LL << "1:02:10";
    QTest::newRow("beyond a day") << 100000000LL << "27:46:40";
}

void TstRunStatus::elapsed() {
    QFETCH(qlonglong, ms);
    QFETCH(QString, text);
    QCOMPARE(ElapsedText(ms), text);
}

void TstRunStatus::remaining_data() {
    QTest::addColumn<qlonglong>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing left: never 0 s") << 0LL << "unos 5 s";
    QTest::newRow("less than the past: never 0 s") << -3000LL << "unos 5 s";
    QTest::newRow("two seconds") << 2000LL << "unos 5 s";
    QTest::newRow("to the nearest 5 s, down") << 42000LL << "unos 40 s";
    QTest::newRow("to the nearest 5 s, up") << 43000LL << "unos 45 s";
    QTest::newRow("last of the seconds") << 57000LL << "unos 55 s";
    QTest::newRow("rounds to a minute") << 58000LL << "unos 1 min";
    QTest::newRow("minutes, to the nearest") << 165000LL << "unos 3 min";
    QTest::newRow("last of the minutes") << 3569000LL << "unos 59 min";
    QTest::newRow("rounds to an hour: no unos") << 3571000LL << "1 h";
    QTest::newRow("hours and minutes") << 4800000LL << "1 h 20 min";
    QTest::newRow("many hours") << 45000000LL << "12 h 30 min";
}

void TstRunStatus::remaining() {
    QFETCH(qlonglong, ms);
    QFETCH(QString, text);
    QCOMPARE(RemainingText(ms), text);
}

void TstRunStatus::progress_data() {
    QTest::addColumn<unsigned>("stage");
    QTest::addColumn<unsigned>("stages");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("copying, rounded down") << 1u << 2u << 42.99 << kCopy << "copiando 42 %";
    QTest::newRow("keys at 0: the name alone") << 2u << 2u << 0.0 << kKeys << "creando índices";
    QTest::newRow("an index") << 1u << 1u << 100.0 << "Creating index"
                              << "creando índices 100 %";
    QTest::newRow("repair of a MyISAM table") << 1u << 1u << 3.5 << "Repair by sorting"
                                              << "creando índices 3 %";
    QTest::newRow("sorting") << 1u << 3u << 12.0 << "Sorting"
                             << "ordenando 12 %";
    QTest::newRow("a stage without a name here") << 2u << 3u << 55.0 << "something else"
                                                 << "etapa 2 de 3: 55 %";
    QTest::newRow("no name") << 1u << 1u << 7.0 << ""
                             << "etapa 1 de 1: 7 %";
    QTest::newRow("no name at 0: no percentage") << 2u << 3u << 0.0 << ""
                                                 << "etapa 2 de 3";
    QTest::newRow("under 1 % shows as not moved") << 1u << 2u << 0.6 << kCopy << "copiando";
    QTest::newRow("above 100") << 1u << 2u << 150.0 << kCopy << "copiando 100 %";
    QTest::newRow("below 0") << 1u << 2u << -3.0 << kCopy << "copiando";
    QTest::newRow("not a number") << 1u << 2u << std::numeric_limits<double>::quiet_NaN() << kCopy
                                  << "copiando";
}

void TstRunStatus::progress() {
    QFETCH(unsigned, stage);
    QFETCH(unsigned, stages);
    QFETCH(double, percent);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QCOMPARE(ProgressText({stage, stages, percent, name}), text);
}

void TstRunStatus::progressRules_data() {
    QTest::addColumn<Reports>("reports");
    QTest::addColumn<qlonglong>("nowMs"); // when the status line is looked at
    QTest::addColumn<QString>("line");

    QTest::newRow("the first second shows nothing")
        << Reports{{0, 1, 2, 0, kCopy}, {600, 1, 2, 42, kCopy}} << 999LL << "Cambiando...";
    QTest::newRow("no progress yet: no frozen 0 %")
        << Reports{{0, 1, 2, 0, kCopy}} << 7000LL << "Cambiando... 0:07, copiando";
    QTest::newRow("index stage not moved") << Reports{{0, 1, 2, 100, kCopy}, {3000, 2, 2, 0, kKeys}}
                                           << 5000LL << "Cambiando... 0:05, creando índices";
    QTest::newRow("index stage once moved") << Reports{{0, 2, 2, 0, kKeys}, {4000, 2, 2, 37, kKeys}}
                                            << 5000LL << "Cambiando... 0:05, creando índices 37 %";
    QTest::newRow("unnamed stage not moved")
        << Reports{{0, 2, 3, 0, "something"}} << 2000LL << "Cambiando... 0:02, etapa 2 de 3";
    QTest::newRow("copy under 5 %: no estimate")
        << Reports{{0, 1, 2, 0, kCopy}, {10000, 1, 2, 4.9, kCopy}} << 10000LL
        << "Cambiando... 0:10, copiando 4 %";
    // 5 % in 10 s: the other 95 % in 190 s, then the index stage, taken to last as long as the
    // whole copy (200 s) before the run has learnt better.
    QTest::newRow("copy at 5 %: estimate")
        << Reports{{0, 1, 2, 0, kCopy}, {10000, 1, 2, 5, kCopy}} << 10000LL
        << "Cambiando... 0:10, copiando 5 %, quedan unos 7 min";
    // 40 s of copy left, then 50 s of indexes.
    QTest::newRow("copy, then indexes")
        << Reports{{1000, 1, 2, 0, kCopy}, {11000, 1, 2, 20, kCopy}} << 11000LL
        << "Cambiando... 0:11, copiando 20 %, quedan unos 2 min";
    // The copy as the last stage: nothing comes after it.
    QTest::newRow("copy, the last stage: seconds left")
        << Reports{{1000, 1, 1, 0, kCopy}, {11000, 1, 1, 20, kCopy}} << 11000LL
        << "Cambiando... 0:11, copiando 20 %, quedan unos 40 s";
    QTest::newRow("copy about to end: never 0 s")
        << Reports{{0, 1, 1, 0, kCopy}, {99000, 1, 1, 99.9, kCopy}} << 99000LL
        << "Cambiando... 1:39, copiando 99 %, quedan unos 5 s";
    // An online copy's own reports, rows against the catalogue's estimate: 58 % at 4.2 % a second.
    QTest::newRow("online copy") << Reports{{0, 1, 1, 0, "online copy"},
                                            {10000, 1, 1, 42, "online copy"}}
                                 << 10000LL
                                 << "Cambiando... 0:10, copiando en línea 42 %, quedan unos 15 s";
    // 5 % in 5 min: 95 min left of the copy, 100 min of indexes.
    QTest::newRow("copy, hours left")
        << Reports{{0, 1, 2, 0, kCopy}, {300000, 1, 2, 5, kCopy}} << 300000LL
        << "Cambiando... 5:00, copiando 5 %, quedan 3 h 15 min";
    // From 40 % to 60 % in 10 s, whatever came before the first report.
    QTest::newRow("paced from the stage's first report")
        << Reports{{2000, 1, 1, 40, kCopy}, {12000, 1, 1, 60, kCopy}} << 12000LL
        << "Cambiando... 0:12, copiando 60 %, quedan unos 20 s";
    // Paced at the time of the last report, not at the time the line is looked at.
    QTest::newRow("paced at the last report")
        << Reports{{1000, 1, 1, 0, kCopy}, {11000, 1, 1, 20, kCopy}} << 30000LL
        << "Cambiando... 0:30, copiando 20 %, quedan unos 40 s";
    // A copy of 20 s: the index stage is expected to take as long, 5 s of it gone.
    QTest::newRow("index stage after the copy")
        << Reports{{0, 1, 2, 0, kCopy}, {10000, 1, 2, 50, kCopy}, {20000, 2, 2, 0, kKeys}}
        << 25000LL << "Cambiando... 0:25, creando índices, quedan unos 15 s";
    // First seen at 40 %, at 0.5 s a percent: 20 s before it, 40 s in all.
    QTest::newRow("index stage after a copy seen part way")
        << Reports{{2000, 1, 2, 40, kCopy}, {12000, 1, 2, 60, kCopy}, {22000, 2, 2, 0, kKeys}}
        << 30000LL << "Cambiando... 0:30, creando índices, quedan unos 30 s";
    QTest::newRow("index stage past what was expected: no figure")
        << Reports{{0, 1, 2, 0, kCopy}, {10000, 1, 2, 50, kCopy}, {20000, 2, 2, 0, kKeys}}
        << 45000LL << "Cambiando... 0:45, creando índices";
    QTest::newRow("a stage that has not moved since first seen: no estimate")
        << Reports{{1000, 1, 2, 20, kCopy}, {11000, 1, 2, 20, kCopy}} << 11000LL
        << "Cambiando... 0:11, copiando 20 %";
    QTest::newRow("only the copy is estimated")
        << Reports{{0, 2, 2, 0, kKeys}, {10000, 2, 2, 50, kKeys}} << 10000LL
        << "Cambiando... 0:10, creando índices 50 %";
    QTest::newRow("stage change: the new stage's name, the copy's estimate")
        << Reports{{0, 1, 2, 0, kCopy}, {10000, 1, 2, 50, kCopy}, {11000, 2, 2, 0, kKeys}}
        << 12000LL << "Cambiando... 0:12, creando índices, quedan unos 10 s";
    // The same name under another number is another stage: paced from 60 % at 20 s, not from
    // 0 % at 0 s (which gives 15 s).
    QTest::newRow("a new number is a new stage")
        << Reports{{0, 1, 2, 0, kCopy},
                   {10000, 1, 2, 50, kCopy},
                   {20000, 2, 2, 60, kCopy},
                   {30000, 2, 2, 70, kCopy}}
        << 30000LL << "Cambiando... 0:30, copiando 70 %, quedan unos 30 s";
    // The same number under another name is another stage: paced from 60 % at 20 s.
    QTest::newRow("a new name is a new stage")
        << Reports{{0, 1, 2, 0, kCopy},
                   {10000, 1, 2, 50, kCopy},
                   {20000, 1, 1, 60, "copy to tmp table, again"},
                   {30000, 1, 1, 70, "copy to tmp table, again"}}
        << 30000LL << "Cambiando... 0:30, copiando 70 %, quedan unos 30 s";
}

// Every report reaches the status through the run's wait; the test's clock decides when.
void TstRunStatus::progressRules() {
    QFETCH(Reports, reports);
    QFETCH(qlonglong, nowMs);
    QFETCH(QString, line);

    testing_support::ScriptedUserInterface ui;
    QLabel label;
    ManualClock clock;
    RunStatus status;
    velmora::RunWait wait(ui, label, status, clock);
    status.StartRun(1, {}, clock.NowMs());
    wait.RowStarted(QStringLiteral("ventas"), QStringLiteral("grande"), 1);
    for (const Report& report : reports) {
        clock.advance(report.atMs - clock.NowMs());
        wait.Progress({report.stage, report.stages, report.percent, report.name});
    }
    clock.advance(nowMs - clock.NowMs());
    wait.Pending();

    QCOMPARE(label.text(), "tabla 1 de 1: ventas.grande" + kCrLf + line);
}

namespace {

// Progress rows read from the process list while this server changed the engine of two MyISAM
// tables of 4.5 and 2 million rows and back (3 and 2 secondary keys): ms from the statement's
// start, stage, stages, percent, stage name; then the statement's end.
struct Recorded {
    Reports rows;
    std::int64_t endMs;
};

const Recorded kLargeToInnoDb{{{0, 1, 2, 0.0, kCopy},
                               {700, 1, 2, 19.7, kCopy},
                               {1400, 1, 2, 39.2, kCopy},
                               {2100, 1, 2, 58.3, kCopy},
                               {2800, 1, 2, 77.5, kCopy},
                               {3400, 1, 2, 96.8, kCopy},
                               {3700, 2, 2, 0.0, kKeys}},
                              10090};
const Recorded kMiddleToInnoDb{{{0, 1, 2, 0.1, kCopy},
                                {700, 1, 2, 19.4, kCopy},
                                {1400, 1, 2, 38.8, kCopy},
                                {2100, 1, 2, 59.1, kCopy},
                                {2800, 1, 2, 78.8, kCopy},
                                {3500, 1, 2, 99.0, kCopy},
                                {3700, 2, 2, 0.0, kKeys}},
                               7380};
const QString kRepair = QStringLiteral("Repair by sorting");
const Recorded kLargeToMyIsam{{{0, 1, 2, 0.0, kCopy},
                               {700, 1, 2, 22.6, kCopy},
                               {1400, 1, 2, 44.9, kCopy},
                               {2100, 1, 2, 67.1, kCopy},
                               {2800, 1, 2, 89.2, kCopy},
                               {3000, 1, 2, 96.6, kCopy},
                               {3200, 2, 2, 0.0, kRepair}},
                              14200};
const Recorded kMiddleToMyIsam{{{0, 1, 2, 0.1, kCopy},
                                {700, 1, 2, 37.6, kCopy},
                                {1400, 1, 2, 74.8, kCopy},
                                {1600, 1, 2, 87.7, kCopy},
                                {1800, 2, 2, 0.0, kRepair}},
                               5997};

velmora::StatementProgress replayed(const Recorded& recorded, std::int64_t untilMs, double ratio) {
    velmora::StatementProgress progress;
    progress.SetAfterCopyRatio(ratio);
    for (const Report& row : recorded.rows)
        if (row.atMs <= untilMs)
            progress.Report({row.stage, row.stages, row.percent, row.name}, row.atMs);
    return progress;
}

} // namespace

Q_DECLARE_METATYPE(Recorded)

// The whole statement's estimate, at a moment of a recorded statement, after the run learnt from
// another one (or from none). Beside each, how long the statement in fact had left.
void TstRunStatus::recordedStatements_data() {
    QTest::addColumn<Recorded>("taught"); // no rows: nothing learnt yet
    QTest::addColumn<Recorded>("subject");
    QTest::addColumn<qlonglong>("atMs");
    QTest::addColumn<QString>("estimate");

    const Recorded none{{}, 0};
    // In fact 6.0 s left; the copy alone would say 2 s.
    QTest::newRow("to InnoDB, copying, nothing learnt")
        << none << kMiddleToInnoDb << 1400LL << "quedan unos 5 s";
    // Learnt: 6.4 s of keys after 3.7 s of copy.
    QTest::newRow("to InnoDB, copying, learnt")
        << kLargeToInnoDb << kMiddleToInnoDb << 1400LL << "quedan unos 10 s";
    // In fact 2.4 s left.
    QTest::newRow("to InnoDB, keys, nothing learnt")
        << none << kMiddleToInnoDb << 5000LL << "quedan unos 5 s";
    QTest::newRow("to InnoDB, keys, learnt")
        << kLargeToInnoDb << kMiddleToInnoDb << 5000LL << "quedan unos 5 s";
    // In fact 5.3 s left; the copy alone would say 1 s.
    QTest::newRow("to MyISAM, copying, nothing learnt")
        << none << kMiddleToMyIsam << 700LL << "quedan unos 5 s";
    QTest::newRow("to MyISAM, copying, learnt")
        << kLargeToMyIsam << kMiddleToMyIsam << 700LL << "quedan unos 10 s";
    // In fact 12.8 s left; the copy alone would say 2 s.
    QTest::newRow("to MyISAM, the larger copying, learnt from the smaller")
        << kMiddleToMyIsam << kLargeToMyIsam << 1400LL << "quedan unos 10 s";
    // In fact 3.0 s left.
    QTest::newRow("to MyISAM, repairing, learnt")
        << kLargeToMyIsam << kMiddleToMyIsam << 3000LL << "quedan unos 5 s";
    // Without a lesson the repair is expected to take as long as the copy: past it, no figure.
    QTest::newRow("to MyISAM, repairing past the copy's time, nothing learnt")
        << none << kMiddleToMyIsam << 3700LL << "";
}

void TstRunStatus::recordedStatements() {
    QFETCH(Recorded, taught);
    QFETCH(Recorded, subject);
    QFETCH(qlonglong, atMs);
    QFETCH(QString, estimate);

    velmora::StagePace pace;
    if (!taught.rows.isEmpty()) {
        const std::optional<velmora::StageTimes> times =
            replayed(taught, taught.endMs, pace.AfterCopyRatio()).TimesAt(taught.endMs);
        QVERIFY(times);
        pace.Learn(*times);
    }
    const velmora::StatementProgress progress = replayed(subject, atMs, pace.AfterCopyRatio());
    QCOMPARE(progress.EstimateText(atMs), estimate);
}

void TstRunStatus::forecast_data() {
    QTest::addColumn<Sizes>("bytes");
    QTest::addColumn<Ended>("ended");
    QTest::addColumn<int>("current");
    QTest::addColumn<double>("done"); // of the current table
    QTest::addColumn<qlonglong>("nowMs");
    QTest::addColumn<qlonglong>("leftMs"); // -1: no estimate

    // 100 bytes in the first minute: 900 more take nine.
    QTest::newRow("at the pace of the converted")
        << Sizes{100, 300, 600} << Ended{{0, true}} << 1 << 0.0 << 60000LL << 540000LL;
    QTest::newRow("none in the run's first minute")
        << Sizes{100, 300, 600} << Ended{{0, true}} << 1 << 0.0 << 59999LL << -1LL;
    QTest::newRow("none before a table converted")
        << Sizes{100, 300, 600} << Ended{} << 0 << 0.5 << 120000LL << -1LL;
    QTest::newRow("none after refusals alone")
        << Sizes{100, 300, 600} << Ended{{0, false}} << 1 << 0.0 << 120000LL << -1LL;
    QTest::newRow("none when a size is unknown")
        << Sizes{100, -1, 600} << Ended{{0, true}} << 2 << 0.0 << 120000LL << -1LL;
    QTest::newRow("none without a catalogue")
        << Sizes{} << Ended{{0, true}} << 1 << 0.0 << 120000LL << -1LL;
    QTest::newRow("none when what converted had no size")
        << Sizes{0, 300} << Ended{{0, true}} << 1 << 0.0 << 120000LL << -1LL;
    // 100 done and 50 of the current in 2 min: its other 50 and the last 100 in 2 min more.
    QTest::newRow("the current table's progress counts both ways")
        << Sizes{100, 100, 100} << Ended{{0, true}} << 1 << 0.5 << 120000LL << 120000LL;
    // The refused 1,000 bytes were never copied: they neither speed the pace nor remain.
    QTest::newRow("a refusal neither paces nor remains")
        << Sizes{100, 1000, 100, 100} << Ended{{0, true}, {1, false}} << 2 << 0.0 << 60000LL
        << 120000LL;
    QTest::newRow("the last table done")
        << Sizes{100, 100} << Ended{{0, true}} << 1 << 1.0 << 90000LL << 0LL;
}

void TstRunStatus::forecast() {
    QFETCH(Sizes, bytes);
    QFETCH(Ended, ended);
    QFETCH(int, current);
    QFETCH(double, done);
    QFETCH(qlonglong, nowMs);
    QFETCH(qlonglong, leftMs);

    // A run that starts late on the clock: only its own time counts.
    constexpr std::int64_t kStart = 5000000;
    RunForecast forecast;
    forecast.Start(std::vector<std::int64_t>(bytes.cbegin(), bytes.cend()), kStart);
    for (const auto& [index, converted] : ended)
        forecast.Finished(static_cast<std::size_t>(index), converted);
    const auto left = forecast.RemainingMs(static_cast<std::size_t>(current), done, kStart + nowMs);
    QCOMPARE(left.value_or(-1), leftMs);
}

void TstRunStatus::placeLineFitsTheLabel_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("place"); // 0: unmarked
    QTest::addColumn<int>("marked");
    QTest::addColumn<QString>("cut"); // which names are cut in the middle: "", "d", "t", "dt"

    // 64 characters each, as long as a name may be.
    const QString database =
        QStringLiteral("gestión_histórica_de_movimientos_contables_por_centro_de_coste_a");
    const QString table =
        QStringLiteral("índice_de_conciliación_bancaria_señalada_por_año_y_por_ejercicio");
    QVERIFY(database.size() == 64 && table.size() == 64);
    QTest::newRow("short: whole") << "gestión"
                                  << "movimientos" << 12 << 340 << "";
    QTest::newRow("both as long as allowed") << database << table << 12 << 340 << "dt";
    QTest::newRow("a long database, a short table") << database << "año" << 1 << 2 << "d";
    QTest::newRow("a short database, a long table") << "año" << table << 2 << 2 << "t";
    QTest::newRow("a wide place") << database << table << 39999 << 40000 << "dt";
    QTest::newRow("unmarked: the names alone") << database << table << 0 << 340 << "dt";
    QTest::newRow("a spelt-out tab") << "ventas<U+0009>x" << table << 3 << 9 << "t";
    QTest::newRow("no database name") << "" << table << 1 << 1 << "t";
}

void TstRunStatus::placeLineFitsTheLabel() {
    QFETCH(QString, database);
    QFETCH(QString, table);
    QFETCH(int, place);
    QFETCH(int, marked);
    QFETCH(QString, cut);

    const Label label;
    const QFontMetrics metrics = label.metrics();
    RunStatus status;
    status.SetRoom(metrics, label.width());
    status.StartRun(marked, {}, 0);
    status.StartRow(database, table, place, 0);
    const QString line = status.Text().section(kCrLf, 0, 0);

    QVERIFY2(metrics.horizontalAdvance(line) <= label.width(),
             qPrintable(QStringLiteral("%1 px in %2: %3")
                            .arg(metrics.horizontalAdvance(line))
                            .arg(label.width())
                            .arg(line)));
    // The place is never cut.
    const QString prefix =
        place > 0 ? QStringLiteral("tabla %1 de %2: ").arg(place).arg(marked) : QString();
    QVERIFY2(line.startsWith(prefix), qPrintable(line));
    const QStringList shown = line.mid(prefix.size()).split(QLatin1Char('.'));
    QCOMPARE(shown.size(), 2);
    const QString names[] = {database, table};
    for (int i = 0; i < 2; ++i) {
        if (!cut.contains(QLatin1String("dt").at(i))) {
            QCOMPARE(shown[i], names[i]);
            continue;
        }
        // Cut in its middle: both ends stay, enough of each to tell the name by.
        const QStringList ends = shown[i].split(QChar(0x2026));
        QCOMPARE(ends.size(), 2);
        QVERIFY2(names[i].startsWith(ends[0]) && names[i].endsWith(ends[1]), qPrintable(line));
        QVERIFY2(ends[0].size() >= 4 && ends[1].size() >= 4, qPrintable(line));
    }
    // Not cut much further than the room asks: each cut may leave a character's room.
    if (!cut.isEmpty())
        QVERIFY2(metrics.horizontalAdvance(line) > label.width() - 2 * metrics.maxWidth(),
                 qPrintable(line));
}

void TstRunStatus::statementLineLeavesOutWhatMattersLeast_data() {
    QTest::addColumn<QStringList>("lines"); // from the fullest; each fits the room of its row

    const QStringList lines{
        "Cambiando... 1:02:10, copiando 42 %, quedan unos 40 s, en total quedan unos 25 min",
        "Cambiando... 1:02:10, copiando 42 %, en total quedan unos 25 min",
        "1:02:10, copiando 42 %, en total quedan unos 25 min", "1:02:10, copiando 42 %", "1:02:10"};
    for (qsizetype room = 0; room < lines.size(); ++room)
        QTest::addRow("room for \"%s\"", qPrintable(lines[room])) << lines.mid(room);
}

// The room of each row holds the first of its lines exactly, and no more.
void TstRunStatus::statementLineLeavesOutWhatMattersLeast() {
    QFETCH(QStringList, lines);

    const Label label;
    const QFontMetrics metrics = label.metrics();
    for (const int slack : {0, -1}) {
        RunStatus status;
        status.SetRoom(metrics, metrics.horizontalAdvance(lines[0]) + slack);
        // 105 bytes converted and 42 of the current 100 in 63 minutes: its other 58 in 25; 42 %
        // of its copy in 29 s, the other 58 % in 40.
        status.StartRun(3, {105, 100, 0}, 0);
        status.StartRow(QStringLiteral("a"), QStringLiteral("b"), 1, 0);
        status.EndRow(1, true);
        status.StartRow(QStringLiteral("a"), QStringLiteral("c"), 2, 60000);
        status.SetProgress({1, 1, 0, kCopy}, 60000);
        status.SetProgress({1, 1, 42, kCopy}, 89000);
        status.Tick(60000 + 3730000);
        const QString line = secondLine(status.Text());
        if (slack == 0) {
            QCOMPARE(line, lines[0]);
        } else if (lines.size() > 1) {
            QCOMPARE(line, lines[1]);
        } else {
            // Not even the time fits: cut, never beyond the room.
            QVERIFY2(line.endsWith(QChar(0x2026)), qPrintable(line));
            QVERIFY(metrics.horizontalAdvance(line) <= metrics.horizontalAdvance(lines[0]) - 1);
        }
    }
}

// The longest that the statement's line gets, on the label itself.
void TstRunStatus::everythingKnownFitsTheLabel() {
    const Label label;
    RunStatus status;
    status.SetRoom(label.metrics(), label.width());
    status.StartRun(3, {100, 60000, 0}, 0);
    status.StartRow(QStringLiteral("a"), QStringLiteral("b"), 1, 0);
    status.EndRow(1, true);
    status.StartRow(QStringLiteral("a"), QStringLiteral("c"), 2, 60000);
    status.SetProgress({2, 3, 0, QStringLiteral("Repair by sorting")}, 60000);
    status.SetProgress({2, 3, 99.5, QStringLiteral("Repair by sorting")}, 70000);
    status.Tick(60000 + 36000000);
    const QString line = secondLine(status.Text());

    QVERIFY2(line.contains(QStringLiteral("creando índices 99 %")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("en total quedan ")), qPrintable(line));
    QVERIFY2(label.metrics().horizontalAdvance(line) <= label.width(), qPrintable(line));
}

void TstRunStatus::failuresReplaceTheStatementLine() {
    const QString failure = QStringLiteral("No puede cambiarse el tipo de motor");
    RunStatus status;
    status.StartRun(2, {}, 0);
    status.StartRow(QStringLiteral("ventas"), QStringLiteral("clientes"), 1, 0);
    QCOMPARE(status.Text(), "tabla 1 de 2: ventas.clientes" + kCrLf + "Cambiando...");
    status.SetProgress({1, 2, 42, kCopy}, 500);
    status.Tick(7000);
    QCOMPARE(status.Text(),
             "tabla 1 de 2: ventas.clientes" + kCrLf + "Cambiando... 0:07, copiando 42 %");
    // The statement has ended: its line gives way to the failure, and each failure has its own.
    status.AddFailure(failure);
    QCOMPARE(status.Text(), "tabla 1 de 2: ventas.clientes" + kCrLf + failure);
    status.Tick(9000);
    status.AddFailure(failure);
    QCOMPARE(status.Text(), "tabla 1 de 2: ventas.clientes" + kCrLf + failure + kCrLf + failure);

    // An unmarked row has its name alone, and a failure under it.
    status.StartRow(QStringLiteral("ventas"), QStringLiteral("notas"), 0, 9000);
    QCOMPARE(status.Text(), QStringLiteral("ventas.notas"));
    status.AddFailure(failure);
    QCOMPARE(status.Text(), "ventas.notas" + kCrLf + failure);

    // Nothing of the previous rows carries over.
    status.StartRow(QStringLiteral("ventas"), QStringLiteral("facturas"), 2, 10000);
    QCOMPARE(status.Text(), "tabla 2 de 2: ventas.facturas" + kCrLf + "Cambiando...");
    status.Tick(71000);
    QCOMPARE(status.Text(), "tabla 2 de 2: ventas.facturas" + kCrLf + "Cambiando... 1:01");
}

QTEST_MAIN(TstRunStatus)
#include "tst_run_status.moc"
