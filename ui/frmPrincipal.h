#pragma once

#include "base/ComponentFactory.h"
#include "base/UserInterface.h"
#include "db/Database.h"
#include "run/RunOutcome.h"
#include "run/VerdictRules.h"
#include "ui/EventGuard.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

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
// guard; tests call the handlers directly.
class frmPrincipal : public QWidget {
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

    // Whether the verdicts of the listed rows are still being worked out, and what they are, by
    // data row (empty when the listing has none, as over a stand-in for the server).
    bool VerdictsPending() const { return verdictsPending_; }
    const std::vector<kovra::Verdict>& Verdicts() const { return verdicts_; }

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
    // Each processed row's outcome in its tooltip and cue.
    void ShowOutcomes(const RunOutcome& outcome);
    // Writes the run's report file; returns the closing message's line about it.
    QString WriteRunReport(const RunOutcome& outcome) const;
    // A close request during a run: asks whether to stop after the current tables.
    void AskToStop();

    // The verdicts follow the listing from the event loop, so that the grid is painted first.
    void StartVerdicts(kovra::TargetEngine target);
    void WorkOutVerdicts(std::uint64_t listing, kovra::TargetEngine target);
    void ShowVerdictProgress(std::int32_t done, std::int32_t total);
    // The confirmation's lines about the marked rows' verdicts, empty when there is nothing to say.
    QString VerdictLines() const;

    void Guarded(const std::function<void()>& handler) { guard_.Run(handler); }

    WindowContext context_;
    EventGuard guard_;
    bool unloading_ = false;
    // A run is in progress; the user asked it to stop after the current table; the question is
    // on screen.
    bool running_ = false;
    bool stopRequested_ = false;
    bool askingToStop_ = false;
    // Each listing's number: the verdicts of a listing that another has replaced are given up.
    std::uint64_t listing_ = 0;
    bool verdictsPending_ = false;
    // Proceder was pressed while the verdicts were pending: the question follows them.
    bool proceedWaiting_ = false;
    std::vector<kovra::Verdict> verdicts_;
    std::vector<kovra::CatalogueFacts> facts_; // by data row, beside verdicts_
};

} // namespace velmora
