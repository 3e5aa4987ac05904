// The window with three rows of known verdicts and outcomes, shown on the display and left open
// for tst_accessibility.sh to read through the accessibility bus; it ends when that kills it.
#include "Standins.h"
#include "fixtures/WindowFixture.h"
#include "run/RunOutcome.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"

#include <QApplication>

#include <cstdio>

// Fills the plan by hand instead of running Form_Load, so no database or settings file is needed.
// The rows are decided, given their outcome and then passed to the window in one PlanChanged,
// before it is shown. The line on stdout is printed after show(), and the process then stays in
// the event loop.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora-accesible"));
    testing_support::WindowFixture<testing_support::ScriptedUserInterface> window(
        std::make_shared<testing_support::FakeBasesDD>());
    velmora::frmPrincipal& form = *window.form;
    velmora::frmPrincipal::LayOutGrid(*form.mfgReja);

    velmora::RunPlan& plan = form.Plan();
    plan.Add(QStringLiteral("ventas"), QStringLiteral("clientes"));
    plan.Add(QStringLiteral("ventas"), QStringLiteral("pedidos"));
    plan.Add(QStringLiteral("ventas"), QStringLiteral("notas"));
    kovra::CatalogueFacts facts;
    facts.rows = 2;
    facts.bytes = 16384;
    plan.Decide(0, facts,
                kovra::Verdict{kovra::Forecast::Refuses,
                               1217,
                               {QStringLiteral("otra tabla la referencia con una clave foránea")}});
    // Row 1 gets a default verdict. Row 2 is never decided and keeps the state that Add gave it.
    plan.Decide(1, facts, kovra::Verdict{});
    velmora::RunOutcome outcome;
    // One entry for each row added above, matched by index; the third keeps its default result.
    outcome.tables.resize(3);
    outcome.tables[0].result = velmora::TableResult::Refused;
    outcome.tables[0].messages = {{QStringLiteral("Error"), 1217, QStringLiteral("fila padre")}};
    outcome.tables[1].result = velmora::TableResult::Converted;
    plan.SetOutcome(std::move(outcome));
    form.PlanChanged();
    form.show();
    std::printf("listo\n");
    // A piped stdout is buffered in blocks, so without the flush the line would stay unseen while
    // exec() runs.
    std::fflush(stdout);
    return QApplication::exec();
}
