// Listing the candidate tables: optTipo_Click, optTipo_KeyPress, CargarTablas.
#include "ui/frmPrincipal.h"

#include "app/modComun.h"
#include "base/Error.h"
#include "support/SupportClasses.h"
#include "ui/GridRows.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Halves go to the even neighbour (std::rint under the default rounding mode). A count that is
// not positive cannot be divided by; every row then lies beyond it, as when a recordset delivers
// more rows than it counted, so the bar reads full.
std::int32_t percentageOf(std::int32_t running, std::int32_t count) {
    if (count <= 0)
        return 100;
    const double exact = static_cast<double>(running) * 100.0 / static_cast<double>(count);
    return static_cast<std::int32_t>(std::min(std::rint(exact), 100.0));
}

} // namespace

void frmPrincipal::optTipo_Click(std::int16_t index) {
    // Only these two literals ever reach the query.
    if (index == 0)
        CargarTablas(QStringLiteral("InnoDB"));
    else
        CargarTablas(QStringLiteral("MyISAM"));
    StartVerdicts(index == 0 ? kovra::TargetEngine::MyIsam : kovra::TargetEngine::InnoDb);
}

void frmPrincipal::optTipo_KeyPress(std::int16_t, std::int16_t& keyAscii) {
    context_.comun.oLib->Enter(keyAscii);
}

void frmPrincipal::CargarTablas(const QString& cMotor) {
    kovra::UserInterface& ui = context_.ui;
    auto oControles = context_.factory.CreateObject<kovra::DeControles>(kovra::ProgId::DeControles);

    // The verdicts of the rows about to go, and a question waiting for them, go with them.
    ++listing_;
    verdicts_.clear();
    facts_.clear();
    verdictsPending_ = false;
    if (proceedWaiting_) {
        proceedWaiting_ = false;
        Label4->setVisible(false);
    }

    cmdProceder->setVisible(false);
    cmdMarcar->setVisible(false);
    cmdDesmarcar->setVisible(false);
    Label1->setVisible(false);
    mfgReja->setVisible(false);
    Picture1->setVisible(true);

    mfgReja->setRows(1);
    ui.SetMousePointer(kovra::MousePointer::Hourglass);

    kovra::RecordsetRef rsTablas;
    // The schema column compares without regard to case and accents; only the bytes tell the
    // system schemas from user databases such as "Mysql" or "mýsql". A sequence has an engine too,
    // but converting it would discard its cached values.
    const QString source = QStringLiteral("information_schema.tables where Engine='") + cMotor +
                           QStringLiteral("' and BINARY Table_schema<>'information_schema' and ") +
                           QStringLiteral("BINARY Table_schema<>'mysql' and ") +
                           QStringLiteral("Table_type<>'SEQUENCE'");
    context_.comun.oBases->AbrirTabla(rsTablas, cnConexion, source,
                                      QStringLiteral("Table_schema,Table_Name"));
    // An empty reference would otherwise crash the program instead of reporting the fault.
    if (!rsTablas)
        throw kovra::ComError(kovra::ErrorNumber::TypeMismatch,
                              QStringLiteral("La consulta de las tablas no devolvió un recordset"));

    const std::int32_t count = rsTablas->RecordCount();
    std::int32_t running = 1;
    std::int32_t percentage = 0;
    auto barStep = [&] {
        oControles->BarraPorcentaje(Picture1, static_cast<std::int16_t>(percentage));
    };
    barStep();

    // Each field goes into its own cell: a name may hold a tab or a line break, and joining the
    // fields into one text would let it move its rest into the next cell.
    while (!rsTablas->Eof()) {
        mfgReja->AddRow({QString::number(running), rsTablas->Fields(0).Value.toString(),
                         rsTablas->Fields(1).Value.toString(), GridRows::kMarked});
        percentage = percentageOf(running, count);
        barStep();
        ++running;
        rsTablas->MoveNext();
    }
    percentage = 100;
    barStep();

    Picture1->setVisible(false);
    Label1->setVisible(true);
    mfgReja->setVisible(true);

    // The buttons' own flag, not whether they are on screen: the window may not be shown yet.
    cmdMarcar->setVisible(mfgReja->Rows() > 1);
    cmdDesmarcar->setVisible(!cmdMarcar->isHidden());
    cmdProceder->setVisible(!cmdMarcar->isHidden());

    mfgReja->SetFocus();
    ui.SetMousePointer(kovra::MousePointer::Default);
    oControles.reset();
}

} // namespace velmora
