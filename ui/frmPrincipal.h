#pragma once

#include "base/ComponentFactory.h"
#include "base/UserInterface.h"
#include "db/Database.h"
#include "run/RunOutcome.h"
#include "run/RunPlan.h"
#include "run/VerdictPass.h"
#include "ui/EventGuard.h"
#include "ui/PlanRows.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;
class QPushButton;
class QRadioButton;

namespace kovra {
class FlexGrid;
class PictureBox;
} // namespace kovra

namespace velmora {

class modComun;
class RunClock;

// What the window needs from outside; all of it outlives the window.
struct WindowContext {
    const kovra::ComponentFactory& factory;
    kovra::UserInterface& ui;
    modComun& comun;
    QString programFolder; // the folder that holds the executable
    ProgramEnder endProgram;
    const RunClock* runClock = nullptr; // the time of a run's tables; none: the system's
};

// The program's only window. The controls' events reach the handlers below through the event
// guard; tests call the handlers directly. Its grid is a view of the plan that the listing makes;
// the run and the verdicts are the engine's, and the window shows what they tell it.
class frmPrincipal : public QWidget, private VerdictObserver {
    Q_OBJECT
public:
    explicit frmPrincipal(WindowContext context);
    ~frmPrincipal() override;

    // Shows the window centred on its screen.
    void ShowCentred();

    void Form_Load();
    // The columns and header that the load handler gives the grid; public, so that what drives
    // the window without its load lays the grid out the same way.
    static void LayOutGrid(kovra::FlexGrid& grid);
    void Form_Unload(std::int16_t& cancel);
    void optTipo_Click(std::int16_t index);
    void optTipo_KeyPress(std::int16_t index, std::int16_t& keyAscii);
    void mfgReja_KeyPress(std::int16_t& keyAscii);
    void mfgReja_DblClick();
    void cmdMarcar_Click();
    void cmdDesmarcar_Click();
    void cmdProceder_Click();

    // The controls, by their names.
    QLabel* Label3;
    QLabel* Label2;
    std::array<QRadioButton*, 2> optTipo;
    kovra::FlexGrid* mfgReja;
    kovra::PictureBox* Picture1;
    QPushButton* cmdMarcar;
    QPushButton* cmdDesmarcar;
    QLabel* Label1;
    QLabel* Label4;
    QPushButton* cmdProceder;

    // What the listing found, with the marks, the verdicts and the last run's outcome.
    const RunPlan& Plan() const { return plan_; }
    // For what fills the plan without a listing (tests, benchmarks): the grid and the buttons
    // then show it as a listing would have left them.
    RunPlan& Plan() { return plan_; }
    void PlanChanged();
    // Whether the verdicts of the listed rows are still being worked out.
    bool VerdictsPending() const { return verdictsPending_; }

    QString cArchivoIni;
    kovra::ConnectionRef cnConexion;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CargarTablas(const QString& cMotor);
    void MarcarFilas(const QString& cMarca);
    // What became of each row, and whether it stopped early, for the closing message.
    RunOutcome ConvertirTablas();
    // The closing message of a run.
    void ShowRunSummary(const RunOutcome& outcome, const QString& reportLine);
    // Writes the run's report file; returns the closing message's line about it.
    QString WriteRunReport(const RunOutcome& outcome) const;
    // A close request during a run: asks whether to stop after the current tables.
    void AskToStop();
    // Shows the grid and the buttons for the plan's entries.
    void ShowListing();

    // The verdicts follow the listing from the event loop, so that the grid is painted first.
    void StartVerdicts(kovra::TargetEngine target);
    void WorkOutVerdicts(std::uint64_t listing, kovra::TargetEngine target);
    void ShowVerdictProgress(std::int32_t done, std::int32_t total);
    void Waiting() override;
    bool Wanted() const override;
    void Progress(std::int32_t done, std::int32_t total) override;
    void Decided(std::int32_t index) override;

    void Guarded(const std::function<void()>& handler) { guard_.Run(handler); }

    WindowContext context_;
    EventGuard guard_;
    RunPlan plan_;
    PlanRows planRows_{plan_};
    bool unloading_ = false;
    // A run is in progress; the user asked it to stop after the current table; the question is
    // on screen.
    bool running_ = false;
    bool stopRequested_ = false;
    bool askingToStop_ = false;
    bool verdictsPending_ = false;
    // Proceder was pressed while the verdicts were pending: the question follows them.
    bool proceedWaiting_ = false;
    // How many entries have their verdict, while the pass goes.
    std::int32_t verdictsDone_ = 0;
};

} // namespace velmora
