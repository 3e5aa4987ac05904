// The window's side of a run's progress: the bar's counts and the running row that the grid
// follows until the user moves the selection, driven by a clock the test moves.
#include "QuietObserver.h"
#include "run/RunClock.h"
#include "run/RunPlan.h"
#include "ui/PlanRows.h"
#include "ui/RunProgress.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"

#include <QProgressBar>
#include <QTableView>
#include <QTest>

namespace {} // namespace

class TstRunProgress : public QObject {
    Q_OBJECT
private slots:
    void barAndRunningRow();
};

void TstRunProgress::barAndRunningRow() {
    velmora::RunPlan plan;
    for (int i = 1; i <= 5; ++i)
        plan.Add(QStringLiteral("base"), QStringLiteral("t%1").arg(i));
    plan.SetMarked(1, false); // marked: grid rows 1, 3, 4, 5
    velmora::PlanRows rows(plan);
    kovra::FlexGrid grid;
    velmora::frmPrincipal::LayOutGrid(grid);
    grid.ShowRows(&rows);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QProgressBar bar;
    testing_support::QuietObserver inner;
    testing_support::SetRunClock& clock = inner.clock;
    velmora::RunProgress progress(inner, plan, bar, grid);

    progress.RunStarted(4, {100, -1, 300, 600});
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.format(), QStringLiteral("0 de 4 tablas, 0 bytes de 1000 bytes"));
    progress.RowStarted(QStringLiteral("base"), QStringLiteral("t1"), 1);
    QCOMPARE(grid.Row(), 1);
    // Too soon after the bar was shown: it waits for a turn of the wait.
    progress.RowEnded(1, velmora::TableResult::Converted);
    QCOMPARE(bar.format(), QStringLiteral("0 de 4 tablas, 0 bytes de 1000 bytes"));

    // Too soon after the last scroll: the row waits for a turn of the wait, and so does the bar.
    clock.now += 10;
    progress.RowStarted(QStringLiteral("base"), QStringLiteral("t3"), 2);
    QCOMPARE(grid.Row(), 1);
    clock.now += velmora::RunProgress::kScrollMs;
    progress.Pending();
    QCOMPARE(grid.Row(), 3);
    QCOMPARE(bar.value(), 100); // by the data: 100 of 1000 bytes
    QCOMPARE(bar.format(), QStringLiteral("1 de 4 tablas, 100 bytes de 1000 bytes"));
    progress.RowEnded(2, velmora::TableResult::Refused); // its size unknown
    clock.now += velmora::RunProgress::kScrollMs;
    progress.RowShown();
    QCOMPARE(bar.format(), QStringLiteral("2 de 4 tablas, 100 bytes de 1000 bytes"));

    // The user moves the selection: the run leaves it alone from then on.
    QTest::keyClick(grid.view(), Qt::Key_Up);
    QCOMPARE(grid.Row(), 2);
    for (const int place : {3, 4}) {
        clock.now += 1000;
        progress.RowStarted(QStringLiteral("base"), QStringLiteral("t"), place);
        progress.Pending();
        QCOMPARE(grid.Row(), 2);
    }
    progress.RowEnded(3, velmora::TableResult::Converted);
    // The last table shows at once, however soon.
    progress.RowEnded(4, velmora::TableResult::Converted);
    QCOMPARE(bar.value(), 1000);
    QCOMPARE(bar.format(), QStringLiteral("4 de 4 tablas, 1000 bytes de 1000 bytes"));
    grid.ShowRows(nullptr);
}

QTEST_MAIN(TstRunProgress)
#include "tst_run_progress.moc"
