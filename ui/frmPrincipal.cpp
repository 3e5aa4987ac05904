#include "ui/frmPrincipal.h"

#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "support/SupportClasses.h"
#include "ui/GridRows.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"
#include "widgets/Twips.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>

namespace velmora {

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

} // namespace

frmPrincipal::frmPrincipal(WindowContext context)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      context_(std::move(context)), guard_(context_.ui, context_.endProgram) {
    setObjectName(QStringLiteral("frmPrincipal"));
    setWindowTitle(QStringLiteral("Cambiar tipo de motor de MySQL"));
    setFont(formFont(9.75));

    const qreal dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    setFixedSize(kovra::TwipsToPixels(kClientWidth, dpi), kovra::TwipsToPixels(kClientHeight, dpi));
    auto place = [dpi](QWidget* widget, int left, int top, int width, int height) {
        widget->setGeometry(kovra::TwipsRect(left, top, width, height, dpi));
    };

    // Created in tab order, so the focus chain follows it.
    Label3 = makeLabel(this, QStringLiteral("Label3"), QString());
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setBackground(Label3, QColor(224, 243, 254));
    place(Label3, 720, 240, 6735, 495);

    cmdProceder = new QPushButton(QStringLiteral("&Proceder"), this);
    cmdProceder->setObjectName(QStringLiteral("cmdProceder"));
    place(cmdProceder, 6240, 6360, 1215, 615);

    Label2 = makeLabel(this, QStringLiteral("Label2"), QStringLiteral("Cambiar motor, de"));
    place(Label2, 720, 960, 1650, 240);

    optTipo[0] = new QRadioButton(QStringLiteral("InnoDB a &MyISAM"), this);
    optTipo[0]->setObjectName(QStringLiteral("optTipo_0"));
    place(optTipo[0], 2880, 960, 1935, 240);
    optTipo[1] = new QRadioButton(QStringLiteral("MyISAM a &InnoDB"), this);
    optTipo[1]->setObjectName(QStringLiteral("optTipo_1"));
    place(optTipo[1], 5400, 960, 1935, 240);

    mfgReja = new kovra::FlexGrid(this);
    mfgReja->setObjectName(QStringLiteral("mfgReja"));
    mfgReja->setFont(formFont(8.25));
    place(mfgReja, 720, 1440, 6735, 4455);

    Label1 =
        makeLabel(this, QStringLiteral("Label1"),
                  QStringLiteral("Pulse BARRA ESPACIADORA para modificar estatus de conversión"));
    place(Label1, 720, 6000, 6090, 240);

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
    place(Label4, 720, 6360, 5295, 615);
    // Its size never follows its text: fixed, a new text does not ask the form for a layout pass,
    // which a run of quick tables would pay once a table.
    Label4->setFixedSize(Label4->size());

    cmdMarcar = new QPushButton(QStringLiteral("Marcar todas"), this);
    cmdMarcar->setObjectName(QStringLiteral("cmdMarcar"));
    cmdMarcar->setFont(formFont(8.25));
    place(cmdMarcar, 7560, 1800, 1215, 375);

    cmdDesmarcar = new QPushButton(QStringLiteral("Desmarcarlas"), this);
    cmdDesmarcar->setObjectName(QStringLiteral("cmdDesmarcar"));
    cmdDesmarcar->setFont(formFont(8.25));
    place(cmdDesmarcar, 7560, 2640, 1215, 375);

    QWidget::setTabOrder(cmdProceder, optTipo[0]);
    QWidget::setTabOrder(optTipo[0], optTipo[1]);
    QWidget::setTabOrder(optTipo[1], mfgReja);
    QWidget::setTabOrder(mfgReja, cmdMarcar);
    QWidget::setTabOrder(cmdMarcar, cmdDesmarcar);

    // Enter on a focused command button presses it, as Space does.
    for (QPushButton* button : {cmdProceder, cmdMarcar, cmdDesmarcar})
        button->setAutoDefault(true);

    for (QWidget* hidden : std::initializer_list<QWidget*>{
             mfgReja, Picture1, cmdMarcar, cmdDesmarcar, Label1, Label4, cmdProceder})
        hidden->setVisible(false);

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

frmPrincipal::~frmPrincipal() = default;

void frmPrincipal::ShowCentred() {
    // Placed before it is shown, so it never appears elsewhere first; the frame is centred as far
    // as the platform tells its size before the window is mapped.
    create();
    if (const QScreen* where = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(where->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    activateWindow();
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

    oBases.AbrirBdD(cnConexion);

    // Exclusive buttons refuse to be cleared one by one.
    for (QRadioButton* option : optTipo) {
        option->setAutoExclusive(false);
        option->setChecked(false);
        option->setAutoExclusive(true);
    }
    mfgReja->setDispId23(2);
}

void frmPrincipal::LayOutGrid(kovra::FlexGrid& grid) {
    using namespace GridRows;
    grid.setColWidth(kNumberColumn, 600);
    grid.setColAlignment(kNumberColumn, 7);
    grid.setColWidth(kDatabaseColumn, 2400);
    grid.setTextMatrix(0, kDatabaseColumn, QStringLiteral("Base de datos"));
    grid.setColWidth(kTableColumn, 2400);
    grid.setTextMatrix(0, kTableColumn, QStringLiteral("Tabla"));
    grid.setColWidth(kMarkColumn, 900);
    grid.setTextMatrix(0, kMarkColumn, QStringLiteral("Convertir"));
}

void frmPrincipal::Form_Unload(std::int16_t& cancel) {
    Q_UNUSED(cancel);
    unloading_ = true;
    context_.comun.Finalizar();
    guard_.End(0);
}

void frmPrincipal::closeEvent(QCloseEvent* event) {
    // During a run the request can only stop it between two tables: the run reports first.
    if (running_) {
        event->ignore();
        if (!stopRequested_ && !askingToStop_)
            Guarded([&] { AskToStop(); });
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

} // namespace velmora
