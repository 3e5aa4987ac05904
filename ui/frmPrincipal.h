#pragma once

#include "ComponentFactory.h"
#include "Database.h"
#include "EventGuard.h"
#include "RunOutcome.h"
#include "UserInterface.h"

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
    void ShowRunSummary(const RunOutcome& outcome);
    // A close request during a run: asks whether to stop after the current table.
    void AskToStop();

    void Guarded(const std::function<void()>& handler) { guard_.Run(handler); }

    WindowContext context_;
    EventGuard guard_;
    bool unloading_ = false;
    // A run is in progress; the user asked it to stop after the current table; the question is
    // on screen.
    bool running_ = false;
    bool stopRequested_ = false;
    bool askingToStop_ = false;
};

} // namespace velmora
