#pragma once

#include "base/ComponentFactory.h"
#include "base/UserInterface.h"
#include "db/Database.h"
#include "run/OnlinePlan.h"
#include "run/ReportFiles.h"
#include "run/RunOutcome.h"
#include "run/RunPlan.h"
#include "run/VerdictPass.h"
#include "ui/EventGuard.h"
#include "ui/PlanRows.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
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
    void txtFiltro_Change();
    // The current row's note, in a box whose text can be copied.
    void mfgReja_Nota();
    // F5: the listing of the selected direction is read again, keeping the marks of the tables
    // still listed.
    void Releer();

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
    QLabel* Label5; // "Filtrar:"
    QLineEdit* txtFiltro;
    QProgressBar* prgProceso; // the run's progress, in Label1's place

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
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CargarTablas(const QString& cMotor);
    // Lists the direction's tables; keeping the marks of the tables listed before.
    void ListDirection(std::int16_t index, bool keepMarks);
    // The marking buttons' captions, for the rows they act on.
    void ShowMarkCaptions();
    // The controls that change the plan, off during a run; Proceder becomes Detener.
    void ShowRunning(bool running);
    void MarcarFilas(const QString& cMarca);
    // What became of each row, and whether it stopped early, for the closing message.
    RunOutcome ConvertirTablas();
    // In an online run, the question's lines on which tables go online and what killed runs left;
    // read afresh for each question.
    QString OnlineQuestionLines();
    // In the online mode, once a listing is shown: what killed runs left, on the status line.
    void ShowOnlineLeftovers();
    // The closing message of a run.
    void ShowRunSummary(const RunOutcome& outcome, const QString& reportLine);
    // Writes the run's report files; returns the closing message's lines about them.
    QString WriteRunReport(const RunOutcome& outcome);
    // A close request during a run: asks whether to stop after the current tables.
    void AskToStop();
    // Shows the grid and the buttons for the plan's entries.
    void ShowListing();

    // The verdicts follow the listing once the grid is painted: the pass opens its session
    // before it lets the event loop run.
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
    // The user closed the window during the run: it closes when the run has stopped.
    bool closeAfterRun_ = false;
    bool verdictsPending_ = false;
    // The direction of the listing shown; -1 before the first.
    std::int16_t listedDirection_ = -1;
    bool shown_ = false;
    // Where each control sits at the window's first size, and how it follows a new one.
    struct Anchored {
        QWidget* widget;
        QRect base;
        bool growsWide, growsTall, followsRight, followsBottom;
    };
    std::vector<Anchored> anchored_;
    QSize baseSize_;
    // Proceder was pressed while the verdicts were pending: the question follows them.
    bool proceedWaiting_ = false;
    // How many entries have their verdict, while the pass goes.
    std::int32_t verdictsDone_ = 0;
    // The files of the run in progress, then what the last one wrote.
    std::unique_ptr<ReportFiles> runFiles_;
    ReportFiles::Written reportWritten_;
    // What the last question read of the online conversion; none outside the online mode.
    std::optional<OnlinePlan> onlinePlan_;
};

} // namespace velmora
