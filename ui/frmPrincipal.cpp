#include "ui/frmPrincipal.h"

#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "base/Error.h"
#include "db/ProgressPoll.h"
#include "run/ConversionRun.h"
#include "run/CsvReport.h"
#include "run/Listing.h"
#include "run/ReportFiles.h"
#include "run/RunClock.h"
#include "run/RunRecord.h"
#include "run/RunReport.h"
#include "support/SupportClasses.h"
#include "ui/AfterPaint.h"
#include "ui/GridRows.h"
#include "ui/RowNotes.h"
#include "ui/RunProgress.h"
#include "ui/RunStatus.h"
#include "ui/RunWait.h"
#include "ui/WindowPlace.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"
#include "widgets/Twips.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSet>
#include <QShortcut>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace GridRows;

namespace {

constexpr int kClientWidth = 9060;
constexpr int kClientHeight = 7275;

const QString kFormFamily = QStringLiteral("MS Sans Serif");

// The font asked for does not exist here; the toolkit falls back to a sans-serif at the same
// point size. The faces with Arial's widths come first: the captions were laid out for a narrow
// face, and the common wider faces clip them.
QFont formFont(qreal points) {
    static const bool substituted = [] {
        QFont::insertSubstitutions(kFormFamily,
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Arial"), QStringLiteral("Nimbus Sans")});
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(kFormFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    return font;
}

void setBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Halves go to the even neighbour (std::rint under the default rounding mode). A count that is
// not positive cannot be divided by; every row then lies beyond it, as when a recordset delivers
// more rows than it counted, so the bar reads full.
std::int32_t percentageOf(std::int32_t running, std::int32_t count) {
    if (count <= 0)
        return 100;
    const double exact = static_cast<double>(running) * 100.0 / static_cast<double>(count);
    return static_cast<std::int32_t>(std::min(std::rint(exact), 100.0));
}

// The grid property that the load sets last (dispatch id 23, value 2): the whole current row is
// highlighted, not its cell alone.
void highlightWholeRows(kovra::FlexGrid& grid) {
    grid.setDispId23(2);
}

} // namespace

frmPrincipal::frmPrincipal(WindowContext context)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint),
      context_(std::move(context)), guard_(context_.ui, context_.endProgram) {
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("Cambiar tipo de motor de MySQL"));
    setFont(formFont(9.75));

    const qreal dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    // The first size is the least: below it the controls would overlap.
    baseSize_ =
        QSize(kovra::TwipsToPixels(kClientWidth, dpi), kovra::TwipsToPixels(kClientHeight, dpi));
    setMinimumSize(baseSize_);
    resize(baseSize_);
    enum Follow { Stays = 0, Wide = 1, Tall = 2, Right = 4, Bottom = 8 };
    auto place = [this, dpi](QWidget* widget, int left, int top, int width, int height,
                             int follow = Stays) {
        widget->setGeometry(kovra::TwipsRect(left, top, width, height, dpi));
        anchored_.push_back({widget, widget->geometry(), (follow & Wide) != 0, (follow & Tall) != 0,
                             (follow & Right) != 0, (follow & Bottom) != 0});
    };

    // Created in tab order, so the focus chain follows it.
    Label3 = makeLabel(this, QStringLiteral("Label3"), QString());
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setBackground(Label3, QColor(224, 243, 254));
    place(Label3, 720, 240, 6735, 495, Wide);

    cmdProceder = new QPushButton(QStringLiteral("&Proceder"), this);
    cmdProceder->setObjectName(QStringLiteral("cmdProceder"));
    place(cmdProceder, 6240, 6360, 1215, 615, Right | Bottom);

    Label2 = makeLabel(this, QStringLiteral("Label2"), QStringLiteral("Cambiar motor, de"));
    place(Label2, 720, 960, 1650, 240);

    optTipo[0] = new QRadioButton(QStringLiteral("InnoDB a &MyISAM"), this);
    optTipo[0]->setObjectName(QStringLiteral("optTipo_0"));
    place(optTipo[0], 2880, 960, 1935, 240);
    optTipo[1] = new QRadioButton(QStringLiteral("MyISAM a &InnoDB"), this);
    optTipo[1]->setObjectName(QStringLiteral("optTipo_1"));
    place(optTipo[1], 5400, 960, 1935, 240);

    // The filter takes the grid's first rows' room; the grid's bottom stays where it was.
    Label5 = makeLabel(this, QStringLiteral("Label5"), QStringLiteral("Filtrar:"));
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    place(Label5, 720, 1440, 690, 300);
    txtFiltro = new QLineEdit(this);
    txtFiltro->setObjectName(QStringLiteral("txtFiltro"));
    txtFiltro->setPlaceholderText(
        QStringLiteral("parte del nombre de la base de datos o la tabla"));
    txtFiltro->setClearButtonEnabled(true);
    txtFiltro->setAccessibleName(QStringLiteral("Filtrar"));
    txtFiltro->setToolTip(
        QStringLiteral("Ctrl+F. Muestra solo las filas cuya base de datos o tabla "
                       "contiene el texto, sin distinguir mayúsculas ni acentos"));
    Label5->setBuddy(txtFiltro);
    place(txtFiltro, 1440, 1425, 6015, 330, Wide);

    mfgReja = new kovra::FlexGrid(this);
    mfgReja->setObjectName(QStringLiteral("mfgReja"));
    mfgReja->ShowRows(&planRows_);
    mfgReja->setFont(formFont(8.25));
    place(mfgReja, 720, 1800, 6735, 4095, Wide | Tall);

    Label1 =
        makeLabel(this, QStringLiteral("Label1"),
                  QStringLiteral("Pulse BARRA ESPACIADORA para modificar estatus de conversión"));
    place(Label1, 720, 6000, 6090, 240, Bottom);

    prgProceso = new QProgressBar(this);
    prgProceso->setObjectName(QStringLiteral("prgProceso"));
    prgProceso->setAccessibleName(QStringLiteral("Progreso de la conversión"));
    place(prgProceso, 720, 5940, 6735, 330, Wide | Bottom);

    Picture1 = new kovra::PictureBox(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setBackColor(QColor(224, 224, 224));
    place(Picture1, 720, 2280, 6615, 1095);

    Label4 = makeLabel(this, QStringLiteral("Label4"), QString());
    // No word wrap: the label holds two lines, and a wrapped long name would push a refusal
    // line out of sight; the run's status cuts a long name in its middle instead. The margin
    // keeps the text off the coloured edge and still leaves the two lines their height.
    Label4->setMargin(3);
    setBackground(Label4, QColor(255, 224, 192));
    // The run disables the window; its status must stay readable meanwhile.
    QPalette status = Label4->palette();
    status.setBrush(QPalette::Disabled, QPalette::WindowText,
                    status.brush(QPalette::Active, QPalette::WindowText));
    Label4->setPalette(status);
    place(Label4, 720, 6360, 5295, 615, Bottom);
    // Its size never follows its text: fixed, a new text does not ask the form for a layout pass,
    // which a run of quick tables would pay once a table.
    Label4->setFixedSize(Label4->size());

    cmdMarcar = new QPushButton(this);
    cmdMarcar->setObjectName(QStringLiteral("cmdMarcar"));
    cmdMarcar->setFont(formFont(8.25));
    place(cmdMarcar, 7560, 1800, 1380, 375, Right);

    cmdDesmarcar = new QPushButton(this);
    cmdDesmarcar->setObjectName(QStringLiteral("cmdDesmarcar"));
    cmdDesmarcar->setFont(formFont(8.25));
    place(cmdDesmarcar, 7560, 2640, 1380, 375, Right);
    ShowMarkCaptions();

    QWidget::setTabOrder(cmdProceder, optTipo[0]);
    QWidget::setTabOrder(optTipo[0], optTipo[1]);
    QWidget::setTabOrder(optTipo[1], txtFiltro);
    QWidget::setTabOrder(txtFiltro, mfgReja);
    QWidget::setTabOrder(mfgReja, cmdMarcar);
    QWidget::setTabOrder(cmdMarcar, cmdDesmarcar);

    // Enter on a focused command button presses it, as Space does.
    for (QPushButton* button : {cmdProceder, cmdMarcar, cmdDesmarcar})
        button->setAutoDefault(true);

    for (QWidget* hidden :
         std::initializer_list<QWidget*>{mfgReja, Picture1, cmdMarcar, cmdDesmarcar, Label1, Label4,
                                         cmdProceder, Label5, txtFiltro, prgProceso})
        hidden->setVisible(false);

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        if (txtFiltro->isVisible() && txtFiltro->isEnabled()) {
            txtFiltro->setFocus(Qt::ShortcutFocusReason);
            txtFiltro->selectAll();
        }
    });
    auto* reread = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reread, &QShortcut::activated, this, [this] { Guarded([&] { Releer(); }); });
    connect(txtFiltro, &QLineEdit::textChanged, this,
            [this] { Guarded([&] { txtFiltro_Change(); }); });
    connect(mfgReja, &kovra::FlexGrid::NoteRequested, this,
            [this] { Guarded([&] { mfgReja_Nota(); }); });

    for (std::int16_t index = 0; index < 2; ++index) {
        optTipo[index]->installEventFilter(this);
        connect(optTipo[index], &QRadioButton::clicked, this,
                [this, index] { Guarded([&] { optTipo_Click(index); }); });
    }
    connect(
        mfgReja, &kovra::FlexGrid::KeyPress, this,
        [this](std::int16_t& keyAscii) { Guarded([&] { mfgReja_KeyPress(keyAscii); }); },
        Qt::DirectConnection);
    connect(mfgReja, &kovra::FlexGrid::DblClick, this,
            [this] { Guarded([&] { mfgReja_DblClick(); }); });
    connect(cmdMarcar, &QPushButton::clicked, this,
            [this] { Guarded([&] { cmdMarcar_Click(); }); });
    connect(cmdDesmarcar, &QPushButton::clicked, this,
            [this] { Guarded([&] { cmdDesmarcar_Click(); }); });
    connect(cmdProceder, &QPushButton::clicked, this,
            [this] { Guarded([&] { cmdProceder_Click(); }); });
}

frmPrincipal::~frmPrincipal() {
    // The grid goes with the widgets, after the plan it shows.
    mfgReja->ShowRows(nullptr);
}

void frmPrincipal::ShowCentred() {
    // Placed before it is shown, so it never appears elsewhere first; the frame is centred as far
    // as the platform tells its size before the window is mapped.
    create();
    const bool maximised = WindowPlace::Restore(*this);
    if (const QScreen* where = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(where->availableGeometry().center());
        move(frame.topLeft());
    }
    shown_ = true;
    if (maximised)
        showMaximized();
    else
        show();
    activateWindow();
}

bool frmPrincipal::event(QEvent* event) {
    return AfterPaint::Deliver(event) || QWidget::event(event);
}

void frmPrincipal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int wider = std::max(0, width() - baseSize_.width());
    const int taller = std::max(0, height() - baseSize_.height());
    for (const Anchored& each : anchored_) {
        QRect r = each.base;
        if (each.growsWide)
            r.setWidth(r.width() + wider);
        if (each.growsTall)
            r.setHeight(r.height() + taller);
        r.translate(each.followsRight ? wider : 0, each.followsBottom ? taller : 0);
        if (each.widget->geometry() != r)
            each.widget->setGeometry(r);
    }
}

void frmPrincipal::Form_Load() {
    cArchivoIni = SettingsFile(context_.programFolder);
    if (!context_.comun.Inicializar(cArchivoIni)) {
        std::int16_t cancel = 0;
        Form_Unload(cancel);
        return;
    }
    kovra::BasesDD& oBases = *context_.comun.oBases;
    Label3->setText(QStringLiteral(" Servidor: ") + oBases.cRuta);

    LayOutGrid(*mfgReja);
    // Once: the record is renamed as it is told.
    for (const QString& line : TakeInterruptedRuns(kovra::ReportFolder()))
        context_.ui.MsgBox(line, kovra::MsgBoxStyle::Exclamation,
                           QStringLiteral("Conversión interrumpida"));

    oBases.AbrirBdD(cnConexion);

    // Exclusive buttons refuse to be cleared one by one.
    for (QRadioButton* option : optTipo) {
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
    }
    highlightWholeRows(*mfgReja);
}

void frmPrincipal::LayOutGrid(kovra::FlexGrid& grid) {
    grid.setCols(kColumnCount);
    grid.setColWidth(kNumberColumn, 600);
    grid.setColAlignment(kNumberColumn, 7);
    grid.setColWidth(kDatabaseColumn, 2400);
    grid.setTextMatrix(0, kDatabaseColumn, QStringLiteral("Base de datos"));
    grid.setColWidth(kTableColumn, 2400);
    grid.setTextMatrix(0, kTableColumn, QStringLiteral("Tabla"));
    grid.setColWidth(kMarkColumn, 900);
    grid.setTextMatrix(0, kMarkColumn, QStringLiteral("Convertir"));
    grid.setColWidth(kRowsColumn, 1000);
    grid.setColAlignment(kRowsColumn, 7);
    grid.setTextMatrix(0, kRowsColumn, QStringLiteral("Filas"));
    grid.setColWidth(kSizeColumn, 1100);
    grid.setColAlignment(kSizeColumn, 7);
    grid.setTextMatrix(0, kSizeColumn, QStringLiteral("Tamaño"));
    grid.setColWidth(kForecastColumn, 2400);
    grid.setTextMatrix(0, kForecastColumn, QStringLiteral("Previsto"));
    // A wider window gives the verdict's words the room.
    grid.view()->horizontalHeader()->setStretchLastSection(true);
    grid.SetSortable(true);
    grid.SetRangeSelection(true);
}

void frmPrincipal::Form_Unload(std::int16_t& cancel) {
    Q_UNUSED(cancel);
    unloading_ = true;
    if (shown_)
        WindowPlace::Save(*this);
    context_.comun.Finalizar();
    guard_.End(0);
}

void frmPrincipal::closeEvent(QCloseEvent* event) {
    // During a run the request can only stop it between two tables: the run reports first.
    if (running_) {
        event->ignore();
        if (!stopRequested_ && !askingToStop_)
            Guarded([&] {
                AskToStop();
                closeAfterRun_ = stopRequested_;
            });
        return;
    }
    if (!isEnabled() || unloading_) {
        event->ignore();
        return;
    }
    Guarded([&] {
        std::int16_t cancel = 0;
        Form_Unload(cancel);
    });
}

bool frmPrincipal::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->text().isEmpty())
        return false;
    for (std::int16_t index = 0; index < 2; ++index) {
        if (watched != optTipo[index])
            continue;
        std::int16_t keyAscii = static_cast<std::int16_t>(key->text().at(0).unicode());
        const std::int16_t typed = keyAscii;
        Guarded([&] { optTipo_KeyPress(index, keyAscii); });
        if (keyAscii == typed)
            return false;
        if (keyAscii != 0) {
            // The handler changed the character: the button goes on with the new one.
            QKeyEvent changed(QEvent::KeyPress, 0, key->modifiers(),
                              QString(QChar(static_cast<char16_t>(keyAscii))));
            optTipo[index]->removeEventFilter(this);
            QCoreApplication::sendEvent(optTipo[index], &changed);
            optTipo[index]->installEventFilter(this);
        }
        return true;
    }
    return false;
}

// ---- Listing the candidate tables

void frmPrincipal::optTipo_Click(std::int16_t index) {
    // A click on the direction shown reads it again, as F5 does.
    ListDirection(index, index == listedDirection_);
}

void frmPrincipal::Releer() {
    if (running_ || listedDirection_ < 0 || !optTipo[listedDirection_]->isEnabled())
        return;
    ListDirection(listedDirection_, true);
}

void frmPrincipal::ListDirection(std::int16_t index, bool keepMarks) {
    // Every listed table comes marked: only the unmarked ones need remembering.
    QSet<std::pair<QString, QString>> unmarked;
    if (keepMarks && plan_.MarkedCount() < plan_.Size())
        for (std::int32_t entry = 0; entry < plan_.Size(); ++entry)
            if (!plan_.Marked(entry))
                unmarked.insert({plan_.Database(entry), plan_.Table(entry)});
    listedDirection_ = -1;
    // Only these two literals ever reach the query.
    if (index == 0)
        CargarTablas(QStringLiteral("InnoDB"));
    else
        CargarTablas(QStringLiteral("MyISAM"));
    listedDirection_ = index;
    if (!unmarked.isEmpty()) {
        for (std::int32_t entry = 0; entry < plan_.Size(); ++entry)
            if (unmarked.contains({plan_.Database(entry), plan_.Table(entry)}))
                plan_.SetMarked(entry, false);
        mfgReja->CellsChanged(1, mfgReja->Rows() - 1, kMarkColumn);
    }
    StartVerdicts(index == 0 ? kovra::TargetEngine::MyIsam : kovra::TargetEngine::InnoDb);
}

void frmPrincipal::optTipo_KeyPress(std::int16_t, std::int16_t& keyAscii) {
    context_.comun.oLib->Enter(keyAscii);
}

void frmPrincipal::CargarTablas(const QString& cMotor) {
    kovra::UserInterface& ui = context_.ui;
    auto oControles = context_.factory.CreateObject<kovra::DeControles>(kovra::ProgId::DeControles);

    // The verdicts of the rows about to go, and a question waiting for them, go with them.
    verdictsPending_ = false;
    if (proceedWaiting_) {
        proceedWaiting_ = false;
        Label4->setVisible(false);
    }

    cmdProceder->setVisible(false);
    cmdMarcar->setVisible(false);
    cmdDesmarcar->setVisible(false);
    Label1->setVisible(false);
    Label5->setVisible(false);
    txtFiltro->setVisible(false);
    mfgReja->setVisible(false);
    Picture1->setVisible(true);

    plan_.Clear();
    mfgReja->RowsReset();
    ui.SetMousePointer(kovra::MousePointer::Hourglass);

    kovra::RecordsetRef rsTablas;
    context_.comun.oBases->AbrirTabla(rsTablas, cnConexion, ListingSource(cMotor), ListingFields());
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

    // Each field is an entry's own: a name may hold a tab or a line break.
    while (!rsTablas->Eof()) {
        plan_.Add(rsTablas->Fields(0).Value.toString(), rsTablas->Fields(1).Value.toString());
        percentage = percentageOf(running, count);
        barStep();
        ++running;
        rsTablas->MoveNext();
    }
    percentage = 100;
    barStep();
    rsTablas.reset();

    Picture1->setVisible(false);
    ShowListing();
    ShowOnlineLeftovers();
    ui.SetMousePointer(kovra::MousePointer::Default);
    oControles.reset();
}

void frmPrincipal::ShowOnlineLeftovers() {
    if (!context_.comun.enLinea.enabled || !context_.comun.oBases->ReadsServerCatalogue() ||
        plan_.Empty() || !cnConexion)
        return;
    try {
        const QString left = LeftoversText(OnlinePlan::ReadLeftovers(*cnConexion, plan_));
        if (left.isEmpty())
            return;
        Label4->setText(left);
        Label4->setVisible(true);
    } catch (const kovra::ComError&) {
        // Only a notice: the question before the run looks again, and says what it cannot read.
    }
}

void frmPrincipal::ShowListing() {
    Label1->setVisible(true);
    Label5->setVisible(true);
    txtFiltro->setVisible(true);
    mfgReja->setVisible(true);
    mfgReja->RowsAdded();

    // The buttons' own flag, not whether they are on screen: the window may not be shown yet.
    cmdMarcar->setVisible(mfgReja->Rows() > 1);
    cmdDesmarcar->setVisible(!cmdMarcar->isHidden());
    cmdProceder->setVisible(!cmdMarcar->isHidden());

    mfgReja->SetFocus();
    // Before the user can type a filter, and after the grid is painted: the listing is not held
    // up by it.
    const std::uint64_t listing = plan_.Listing();
    AfterPaint::Post(*this, [this, listing] {
        if (listing == plan_.Listing())
            planRows_.FoldNames();
    });
}

void frmPrincipal::PlanChanged() {
    verdictsPending_ = false;
    mfgReja->RowsReset();
    ShowListing();
}

// ---- Conversion marks

void frmPrincipal::MarcarFilas(const QString& cMarca) {
    // Through a filter only the rows shown change; the hidden ones keep their marks.
    if (mfgReja->Filtered()) {
        for (const std::int32_t row : mfgReja->ShownRows())
            plan_.SetMarked(row - 1, cMarca == kMarked);
    } else {
        plan_.MarkAll(cMarca == kMarked);
    }
    mfgReja->CellsChanged(1, mfgReja->Rows() - 1, kMarkColumn);
}

void frmPrincipal::ShowMarkCaptions() {
    // The access keys stay with each button whichever caption it shows.
    const bool filtered = mfgReja->Filtered();
    cmdMarcar->setText(filtered ? QStringLiteral("Marcar es&tas")
                                : QStringLiteral("Marcar &todas"));
    cmdDesmarcar->setText(filtered ? QStringLiteral("Desmarcar est&as")
                                   : QStringLiteral("Desm&arcarlas"));
    const QString shown = filtered ? QStringLiteral(" las filas que muestra el filtro; las demás "
                                                    "guardan sus marcas")
                                   : QStringLiteral(" todas las filas");
    cmdMarcar->setToolTip(QStringLiteral("Marca") + shown);
    cmdDesmarcar->setToolTip(QStringLiteral("Desmarca") + shown);
}

void frmPrincipal::txtFiltro_Change() {
    mfgReja->SetFilter(txtFiltro->text());
    ShowMarkCaptions();
}

void frmPrincipal::mfgReja_Nota() {
    const std::int32_t row = mfgReja->Row();
    if (row < 1)
        return;
    QString note = mfgReja->RowToolTip(row);
    if (note.isEmpty())
        note = NamesToolTip(plan_.Database(row - 1), plan_.Table(row - 1));
    context_.ui.MsgBox(note, kovra::MsgBoxStyle::Information, QStringLiteral("Fila %1").arg(row));
}

void frmPrincipal::cmdMarcar_Click() {
    MarcarFilas(kMarked);
}

void frmPrincipal::cmdDesmarcar_Click() {
    MarcarFilas(kUnmarked);
}

void frmPrincipal::mfgReja_KeyPress(std::int16_t& keyAscii) {
    // During a run the marks are the run's.
    if (keyAscii != 32 || running_)
        return;
    // Row 0 is current only when the grid holds the header alone: nothing to toggle.
    if (mfgReja->Row() < 1)
        return;
    // Each selected row flips as one row does.
    const std::vector<std::int32_t> rows = mfgReja->SelectedRows();
    for (const std::int32_t row : rows)
        plan_.SetMarked(row - 1, !plan_.Marked(row - 1));
    if (!rows.empty())
        mfgReja->CellsChanged(rows.front(), rows.back(), kMarkColumn);
}

void frmPrincipal::mfgReja_DblClick() {
    std::int16_t space = 32;
    mfgReja_KeyPress(space);
}

// ---- What the server will do

void frmPrincipal::StartVerdicts(kovra::TargetEngine target) {
    // Only the real server can answer; over a stand-in the listing has no verdicts.
    if (!context_.comun.oBases->ReadsServerCatalogue() || plan_.Empty())
        return;
    verdictsPending_ = true;
    verdictsDone_ = 0;
    const std::uint64_t listing = plan_.Listing();
    AfterPaint::Post(
        *this, [this, listing, target] { Guarded([&] { WorkOutVerdicts(listing, target); }); });
}

void frmPrincipal::ShowVerdictProgress(std::int32_t done, std::int32_t total) {
    if (!proceedWaiting_)
        return;
    // On the label's two lines: on one it ran past the label's edge.
    Label4->setText(QStringLiteral("Comprobando lo que hará el servidor:\r\n%1 de %2 tablas. La "
                                   "pregunta sigue al terminar.")
                        .arg(done)
                        .arg(total));
    Label4->setVisible(true);
}

void frmPrincipal::WorkOutVerdicts(std::uint64_t listing, kovra::TargetEngine target) {
    if (listing != plan_.Listing() || unloading_)
        return;
    VerdictPass pass(*context_.comun.oBases, plan_, *this, context_.comun.nSesionesSimultaneas);
    if (!pass.Run(target))
        return;
    verdictsPending_ = false;
    if (proceedWaiting_) {
        proceedWaiting_ = false;
        Label4->setVisible(false);
        cmdProceder_Click();
    }
}

void frmPrincipal::Waiting() {
    context_.ui.DoEvents();
}

bool frmPrincipal::Wanted() const {
    return !unloading_;
}

void frmPrincipal::Progress(std::int32_t done, std::int32_t total) {
    verdictsDone_ = done;
    ShowVerdictProgress(done, total);
}

void frmPrincipal::Decided(std::int32_t index) {
    mfgReja->RowsChanged(index + 1, index + 1);
}

// ---- The conversion run

void frmPrincipal::cmdProceder_Click() {
    kovra::UserInterface& ui = context_.ui;
    if (running_) {
        // Detener: the question of closing, and the window stays.
        if (!stopRequested_ && !askingToStop_)
            AskToStop();
        return;
    }
    if (mfgReja->Rows() == 1) {
        ui.Beep();
        return;
    }
    if (plan_.MarkedCount() == 0) {
        ui.MsgBox(QStringLiteral("No hay tablas marcadas."), kovra::MsgBoxStyle::Exclamation,
                  QStringLiteral("Exportar"));
        return;
    }
    if (verdictsPending_) {
        // The question follows the verdicts; the status label tells how far they are.
        proceedWaiting_ = true;
        ShowVerdictProgress(verdictsDone_, mfgReja->Rows() - 1);
        return;
    }
    QString direction = optTipo[0]->isChecked() ? optTipo[0]->text() : optTipo[1]->text();
    direction.remove(QLatin1Char('&'));
    QString question = QStringLiteral("¿Desea cambiar el motor de almacenamiento de ") + direction +
                       QStringLiteral("?");
    const QString verdictLines = MarkedForecastLines(plan_);
    if (!verdictLines.isEmpty())
        question += QStringLiteral("\r\n\r\n") + verdictLines;
    question += OnlineQuestionLines();
    const int answer = ui.MsgBoxWithDetails(
        question, RunCountsText(plan_, context_.comun.nSesionesSimultaneas), QString(),
        kovra::MsgBoxStyle::YesNo | kovra::MsgBoxStyle::Question |
            kovra::MsgBoxStyle::DefaultButton2,
        QStringLiteral("Exportar"));
    if (answer != kovra::MsgBoxResult::Yes)
        return;

    running_ = true;
    stopRequested_ = false;
    closeAfterRun_ = false;
    ShowRunning(true);
    plan_.SetOutcome(ConvertirTablas());
    running_ = false;
    ShowRunning(false);
    const RunOutcome& outcome = *plan_.Outcome();
    // Each processed row's outcome in its tooltip and cue.
    mfgReja->RowsChanged(1, mfgReja->Rows() - 1);
    ShowRunSummary(outcome, WriteRunReport(outcome));
    if (outcome.stopped && closeAfterRun_) {
        // The user asked to close the window: it closes as it would have without a run.
        std::int16_t cancel = 0;
        Form_Unload(cancel);
    }
}

void frmPrincipal::ShowRunning(bool running) {
    for (QWidget* control : std::initializer_list<QWidget*>{optTipo[0], optTipo[1], cmdMarcar,
                                                            cmdDesmarcar, txtFiltro})
        control->setEnabled(!running);
    cmdProceder->setText(running ? QStringLiteral("&Detener") : QStringLiteral("&Proceder"));
    // The bar takes the hint's place: the space bar changes nothing during a run.
    Label1->setVisible(!running);
    prgProceso->setVisible(false);
    if (running)
        mfgReja->SetFocus();
}

void frmPrincipal::AskToStop() {
    askingToStop_ = true;
    const int answer = context_.ui.MsgBox(
        context_.comun.nSesionesSimultaneas > 1
            ? QStringLiteral("¿Detener la conversión al terminar las tablas en curso?")
            : QStringLiteral("¿Detener la conversión al terminar la tabla actual?"),
        kovra::MsgBoxStyle::YesNo | kovra::MsgBoxStyle::Question |
            kovra::MsgBoxStyle::DefaultButton2,
        QStringLiteral("Detener"));
    askingToStop_ = false;
    if (answer == kovra::MsgBoxResult::Yes)
        stopRequested_ = true;
}

QString frmPrincipal::OnlineQuestionLines() {
    onlinePlan_.reset();
    if (!context_.comun.enLinea.enabled || !cnConexion)
        return QString();
    try {
        onlinePlan_ = OnlinePlan::Read(*cnConexion, plan_);
    } catch (const kovra::ComError& error) {
        // The run still finds, table by table, which can go online.
        return QStringLiteral("\r\n\r\nNo pudo saberse de antemano qué tablas pueden "
                              "convertirse en línea: ") +
               error.Description();
    }
    QString lines = QStringLiteral("\r\n\r\n") + OnlineCountsText(onlinePlan_->MarkedCounts(plan_));
    if (const QString left = LeftoversText(onlinePlan_->Leftovers()); !left.isEmpty())
        lines += QStringLiteral("\r\n") + left;
    return lines;
}

RunOutcome frmPrincipal::ConvertirTablas() {
    plan_.SetTarget(optTipo[0]->isChecked() ? kovra::TargetEngine::MyIsam
                                            : kovra::TargetEngine::InnoDb);
    RunStatus status;
    const SteadyRunClock steadyClock;
    // The window's own session is idle during a run; it reads the statements' progress.
    kovra::ProgressPoll poll(cnConexion);
    const RunClock& clock = context_.runClock ? *context_.runClock : steadyClock;
    RunWait observer(context_.ui, *Label4, status, clock);
    observer.SetPoll(poll, [this] {
        context_.comun.oBases->AbrirBdD(cnConexion);
        return cnConexion;
    });
    RunProgress progress(observer, plan_, *prgProceso, *mfgReja);
    ConversionRun run(*context_.comun.oBases, context_.comun.nSesionesSimultaneas, plan_, progress,
                      [this] { return stopRequested_; });
    runFiles_ =
        std::make_unique<ReportFiles>(plan_, kovra::ReportFolder(), QDateTime::currentDateTime());
    run.SetJournal(*runFiles_);
    run.SetOnline(context_.comun.enLinea.enabled, context_.comun.enLinea.activeSessionsMax,
                  onlinePlan_ ? &*onlinePlan_ : nullptr);
    return run.Run();
}

void frmPrincipal::ShowRunSummary(const RunOutcome& outcome, const QString& reportLine) {
    RunSummary summary = SummaryOf(outcome, reportLine);
    if (onlinePlan_)
        if (const QString left = LeftoversText(onlinePlan_->Leftovers()); !left.isEmpty())
            summary.informative += QStringLiteral("\n") + left;
    kovra::UserInterface& ui = context_.ui;
    // The workbook reads right in any spreadsheet; the CSV where there is no workbook.
    const QString document =
        !reportWritten_.workbook.isEmpty() ? reportWritten_.workbook : reportWritten_.report;
    if (document.isEmpty()) {
        ui.MsgBoxWithDetails(summary.prompt, summary.informative, summary.details, summary.style,
                             QStringLiteral("Fin"));
        return;
    }
    if (ui.MsgBoxWithAction(summary.prompt, summary.informative, summary.details, summary.style,
                            QStringLiteral("Fin"),
                            QStringLiteral("Abrir el informe")) == kovra::MsgBoxResult::Action &&
        !ui.OpenDocument(document))
        ui.MsgBox(QStringLiteral("No hay ningún programa que abra ") + document,
                  kovra::MsgBoxStyle::Exclamation, QStringLiteral("Abrir el informe"));
}

QString frmPrincipal::WriteRunReport(const RunOutcome& outcome) {
    reportWritten_ = {};
    if (!runFiles_)
        return QStringLiteral("No pudo escribirse el informe: la conversión no llegó a empezar");
    // The run is done whatever becomes of its report.
    reportWritten_ = runFiles_->Finish(outcome, ServerFacts(*context_.comun.oBases, outcome.target,
                                                            context_.comun.nSesionesSimultaneas));
    runFiles_.reset();
    return reportWritten_.lines;
}

} // namespace velmora
