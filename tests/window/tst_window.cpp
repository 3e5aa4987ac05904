// The window after load, under the offscreen platform at 96 dpi, started over real folders with
// the real settings file, store and cipher; the connection is a FakeBasesDD.

#include "StartupFixture.h"
#include "app/modComun.h"
#include "text/VisibleText.h"
#include "ui/EventGuard.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace startup_tests;

namespace {

const QString kPassword = QStringLiteral("clave-secreta-ñ");

// A started program: folders, factory, scripted desktop and the window, before its load.
class Program {
public:
    explicit Program(const QString& server = QStringLiteral("db.ejemplo"), bool installed = true,
                     const QString& storedPassword = kEnc + kPassword) {
        inst.registerAll(factory);
        // Held only by the program, so the test can see it released.
        factory.Register(QString::fromLatin1(kovra::ProgId::BasesDD), [this] {
            auto made = std::make_shared<testing_support::FakeBasesDD>();
            made->onAbrirBdD = [this](const QString& database) {
                requests << database;
                if (failConnection)
                    throw testing_support::DatabaseError(
                        QStringLiteral("Access denied for user 'ana'@'localhost' (using "
                                       "password: YES)"),
                        1045);
            };
            bases = made;
            return made;
        });
        writeBytes(inst.iniPath(),
                   inst.expand(QStringLiteral("[Conexión]\nRuta de Orbalis={orbalis}\n")).toUtf8());
        if (installed)
            inst.writeStore(inst.orbalis(),
                            {{QStringLiteral("MySQLServer"), server},
                             {QStringLiteral("MySQLPuerto"), QStringLiteral("3307")},
                             {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                             {QStringLiteral("MySQLPassword"), storedPassword}});
        comun = std::make_unique<velmora::modComun>(factory, ui, inst.programa());
        form = std::make_unique<velmora::frmPrincipal>(
            velmora::WindowContext{factory, ui, *comun, inst.programa(),
                                   [](int exitCode) { throw velmora::ProgramEnded{exitCode}; }});
    }

    // Load as the program runs it: through the guard for errors that escape. The exit code when
    // the program ended, nullopt when it goes on.
    std::optional<int> load() {
        try {
            velmora::EventGuard(ui, [](int exitCode) {
                throw velmora::ProgramEnded{exitCode};
            }).Run([this] { form->Form_Load(); });
        } catch (const velmora::ProgramEnded& ended) {
            return ended.exitCode;
        }
        return std::nullopt;
    }

    bool allReleased() const {
        return !comun->oLib && !comun->oBases && !comun->oAyuda && !comun->oArchivos &&
               !comun->oEquipo && !comun->oMonedas && !comun->oRegistro && !comun->oUtilerias &&
               bases.expired();
    }

    Installations inst;
    kovra::ComponentFactory factory;
    testing_support::ScriptedUserInterface ui;
    std::unique_ptr<velmora::modComun> comun;
    std::unique_ptr<velmora::frmPrincipal> form;
    std::weak_ptr<testing_support::FakeBasesDD> bases;
    QStringList requests;
    bool failConnection = false;
};

QWidget* control(velmora::frmPrincipal& form, const QString& name) {
    if (name == QLatin1String("optTipo(0)"))
        return form.optTipo[0];
    if (name == QLatin1String("optTipo(1)"))
        return form.optTipo[1];
    return form.findChild<QWidget*>(name);
}

} // namespace

class TstWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void controlsAfterLoad_data();
    void controlsAfterLoad();
    void theWindow();
    void tabOrderAndFirstFocus();
    void serverLabel_data();
    void serverLabel();
    void gridLayout();
    void namesShownWithDrawableCharacters();
    void noInstallationEndsWithoutShowing();
    void errorDuringLoadIsFatal_data();
    void errorDuringLoadIsFatal();
    void closingEndsTheProgram();
    void growsAndRemembersItsSize();
    void storedSizeIsBounded();

private:
    QTemporaryDir config_;
};

void TstWindow::initTestCase() {
    // The remembered size goes to the user's configuration folder: here, the test's own.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
}

void TstWindow::controlsAfterLoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels"); // the twips of the layout at 15 to a pixel
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<qreal>("points");

    const QString noText; // not a control with a caption
    QTest::newRow("Label3") << "Label3" << QRect(48, 16, 449, 33) << " Servidor: db.ejemplo" << true
                            << 9.75;
    QTest::newRow("Label2") << "Label2" << QRect(48, 64, 110, 16) << "Cambiar motor, de" << true
                            << 9.75;
    QTest::newRow("optTipo(0)") << "optTipo(0)" << QRect(192, 64, 129, 16) << "InnoDB a &MyISAM"
                                << true << 9.75;
    QTest::newRow("optTipo(1)") << "optTipo(1)" << QRect(360, 64, 129, 16) << "MyISAM a &InnoDB"
                                << true << 9.75;
    QTest::newRow("Label5") << "Label5" << QRect(48, 96, 46, 20) << "Filtrar:" << false << 9.75;
    QTest::newRow("txtFiltro") << "txtFiltro" << QRect(96, 95, 401, 22) << noText << false << 9.75;
    QTest::newRow("mfgReja") << "mfgReja" << QRect(48, 120, 449, 273) << noText << false << 8.25;
    QTest::newRow("Picture1") << "Picture1" << QRect(48, 152, 441, 73) << noText << false << 9.75;
    QTest::newRow("cmdMarcar") << "cmdMarcar" << QRect(504, 120, 92, 25) << "Marcar &todas" << false
                               << 8.25;
    QTest::newRow("cmdDesmarcar") << "cmdDesmarcar" << QRect(504, 176, 92, 25) << "Desm&arcarlas"
                                  << false << 8.25;
    QTest::newRow("Label1") << "Label1" << QRect(48, 400, 406, 16)
                            << "Pulse BARRA ESPACIADORA para modificar estatus de conversión"
                            << false << 9.75;
    QTest::newRow("prgProceso") << "prgProceso" << QRect(48, 396, 449, 22) << noText << false
                                << 9.75;
    QTest::newRow("Label4") << "Label4" << QRect(48, 424, 353, 41) << "" << false << 9.75;
    QTest::newRow("cmdProceder") << "cmdProceder" << QRect(416, 424, 81, 41) << "&Proceder" << false
                                 << 9.75;
}

void TstWindow::controlsAfterLoad() {
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QFETCH(QString, text);
    QFETCH(bool, visible);
    QFETCH(qreal, points);

    Program program;
    QCOMPARE(program.load(), std::nullopt);
    program.form->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(program.form.get()));

    QWidget* widget = control(*program.form, name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), program.form.get());
    QCOMPARE(widget->geometry(), pixels);
    QCOMPARE(widget->isVisible(), visible);
    QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(widget->font().pointSizeF(), points);
    QCOMPARE(widget->font().weight(), QFont::Normal);
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), text);

    const std::map<QString, QColor> backgrounds = {{"Label3", QColor(224, 243, 254)},
                                                   {"Label4", QColor(255, 224, 192)}};
    if (const auto it = backgrounds.find(name); it != backgrounds.end()) {
        QVERIFY(widget->autoFillBackground());
        QCOMPARE(widget->palette().color(QPalette::Window), it->second);
    }
    if (auto* picture = qobject_cast<kovra::PictureBox*>(widget))
        QCOMPARE(picture->BackColor(), QColor(224, 224, 224));
}

void TstWindow::theWindow() {
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    velmora::frmPrincipal& form = *program.form;
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Cambiar tipo de motor de MySQL"));
    QCOMPARE(form.size(), QSize(604, 485));
    // It may grow, never shrink below its first size.
    QCOMPARE(form.minimumSize(), QSize(604, 485));
    QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSizeF(), 9.75);
    const QPoint centre = form.screen()->availableGeometry().center();
    const QPoint placed = form.frameGeometry().center();
    QVERIFY2((placed - centre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2").arg(placed.x()).arg(placed.y())));
}

void TstWindow::tabOrderAndFirstFocus() {
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    velmora::frmPrincipal& form = *program.form;

    // The focus chain through the controls that take the focus, in the order of the layout.
    QList<QWidget*> chain;
    for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
        QWidget* owner = w;
        while (owner->parentWidget() != &form)
            owner = owner->parentWidget();
        if (w->focusPolicy() & Qt::TabFocus && !chain.contains(owner))
            chain << owner;
    }
    const QList<QWidget*> expected = {static_cast<QWidget*>(form.cmdProceder),
                                      form.optTipo[0],
                                      form.optTipo[1],
                                      form.txtFiltro,
                                      form.mfgReja,
                                      form.cmdMarcar,
                                      form.cmdDesmarcar};
    QCOMPARE(chain, expected);

    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.optTipo[0]);
    QVERIFY(!form.optTipo[0]->isChecked());
    QVERIFY(!form.optTipo[1]->isChecked());
    // Exclusive still: selecting one clears the other.
    form.optTipo[1]->setChecked(true);
    form.optTipo[0]->setChecked(true);
    QVERIFY(!form.optTipo[1]->isChecked());

    auto bases = program.bases.lock();
    QVERIFY(bases->queries.empty()); // no listing ran
    QCOMPARE(program.requests, QStringList{QString()});
    QVERIFY(form.cnConexion);
    QCOMPARE(form.cnConexion,
             std::static_pointer_cast<kovra::Connection>(bases->connections.at(0)));
    QCOMPARE(form.cArchivoIni, program.inst.iniPath());
}

void TstWindow::serverLabel_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("caption");
    QTest::newRow("host") << "servidor-01.local"
                          << " Servidor: servidor-01.local";
    QTest::newRow("empty") << ""
                           << " Servidor: ";
}

void TstWindow::serverLabel() {
    QFETCH(QString, server);
    QFETCH(QString, caption);
    Program program(server);
    QCOMPARE(program.load(), std::nullopt);
    QCOMPARE(program.form->Label3->text(), caption);
}

void TstWindow::gridLayout() {
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    kovra::FlexGrid& grid = *program.form->mfgReja;
    QCOMPARE(grid.Rows(), 1); // the header: the rows are the listing's, and none was made
    const QStringList header = {QString(), "Base de datos", "Tabla", "Convertir"};
    const QList<int> widths = {600, 2400, 2400, 900};
    for (int col = 0; col < 4; ++col) {
        QCOMPARE(grid.TextMatrix(0, col), header[col]);
        QCOMPARE(grid.ColWidth(col), widths[col]);
    }
    QCOMPARE(grid.ColAlignment(0), std::int16_t(7));
    QCOMPARE(grid.DispId23(), 2);
}

// Every character of a shown name must have a glyph in the fonts that the grid and the status line
// draw it with: a character that no installed font has shows as the same empty box as any other,
// and two names that differ only there look alike.
void TstWindow::namesShownWithDrawableCharacters() {
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    const QString hostile = QStringLiteral("a\tb\rc\nd\x01e\x1b\x7f\u0085\u200b\u202e\u2028");
    const QString shown = kovra::VisibleText(hostile);
    for (const QWidget* widget : {static_cast<QWidget*>(program.form->mfgReja),
                                  static_cast<QWidget*>(program.form->Label4)}) {
        const QFontMetrics metrics(widget->font());
        for (const char32_t c : shown.toUcs4())
            QVERIFY2(metrics.inFontUcs4(c),
                     qPrintable(QStringLiteral("%1: no glyph for U+%2 in %3")
                                    .arg(widget->objectName())
                                    .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                                    .arg(QFontInfo(widget->font()).family())));
    }
}

void TstWindow::noInstallationEndsWithoutShowing() {
    Program program(QStringLiteral("db.ejemplo"), /*installed=*/false);
    QCOMPARE(program.load(), std::optional<int>(0));
    QCOMPARE(program.ui.messages.size(), size_t(1));
    QCOMPARE(program.ui.messages[0].title, QStringLiteral("Atención"));
    QVERIFY(program.requests.isEmpty());
    QVERIFY(!program.form->isVisible());
    QVERIFY(!program.form->testAttribute(Qt::WA_WState_ExplicitShowHide));
    QCOMPARE(program.form->Label3->text(), QString());
    QVERIFY(program.allReleased());
}

void TstWindow::errorDuringLoadIsFatal_data() {
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<bool>("failConnection");
    QTest::addColumn<QString>("uncreatable");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("described");

    QTest::newRow("connection refused")
        << QString(kEnc + kPassword) << true << QString() << kovra::ErrorNumber::Database
        << "Access denied for user 'ana'@'localhost'";
    QTest::newRow("stored password not deciphered")
        << kPassword << false << QString() << kovra::ErrorNumber::CannotDecipher
        << "velmora-config";
    QTest::newRow("a class that cannot be created")
        << QString(kEnc + kPassword) << false << QString::fromLatin1(kovra::ProgId::DeMonedas)
        << kovra::ErrorNumber::CannotCreateObject << QString::fromLatin1(kovra::ProgId::DeMonedas);
}

void TstWindow::errorDuringLoadIsFatal() {
    QFETCH(QString, storedPassword);
    QFETCH(bool, failConnection);
    QFETCH(QString, uncreatable);
    QFETCH(int, number);
    QFETCH(QString, described);

    Program program(QStringLiteral("db.ejemplo"), true, storedPassword);
    program.failConnection = failConnection;
    if (!uncreatable.isEmpty())
        program.factory.MakeUncreatable(uncreatable);

    const std::optional<int> exitCode = program.load();
    QVERIFY(exitCode);
    QVERIFY(*exitCode != 0);
    QCOMPARE(program.ui.messages.size(), size_t(1));
    const auto& message = program.ui.messages[0];
    QCOMPARE(message.style & kovra::MsgBoxStyle::IconMask, kovra::MsgBoxStyle::Critical);
    QVERIFY2(message.prompt.contains(QString::number(number)), qPrintable(message.prompt));
    QVERIFY2(message.prompt.contains(described), qPrintable(message.prompt));
    QVERIFY2(!message.prompt.contains(kPassword), qPrintable(message.prompt));
    QVERIFY(!program.form->isVisible());
}

void TstWindow::closingEndsTheProgram() {
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    program.form->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(program.form.get()));

    std::optional<int> exitCode;
    try {
        // Straight to the window, as the platform delivers it: ProgramEnded, which stands in for
        // the end of the process, must not unwind through QWidget::close(), whose guards (built
        // without exception cleanup) it would leave behind as leaks.
        QCloseEvent close;
        QCoreApplication::sendEvent(program.form.get(), &close);
    } catch (const velmora::ProgramEnded& ended) {
        exitCode = ended.exitCode;
    }
    QCOMPARE(exitCode, std::optional<int>(0));
    QVERIFY(program.allReleased());
    QVERIFY(program.ui.messages.empty());
}

namespace {

// Closes the window as the platform does; the program ends.
bool closed(velmora::frmPrincipal& form) {
    try {
        QCloseEvent close;
        QCoreApplication::sendEvent(&form, &close);
    } catch (const velmora::ProgramEnded&) {
        return true;
    }
    return false;
}

QString placeFile(const QTemporaryDir& config) {
    return config.filePath(QStringLiteral("Velmora/ventana.ini"));
}

} // namespace

void TstWindow::growsAndRemembersItsSize() {
    QFile::remove(placeFile(config_));
    QSize left;
    {
        Program program;
        QCOMPARE(program.load(), std::nullopt);
        velmora::frmPrincipal& form = *program.form;
        form.ShowCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(604, 485));
        const std::map<QString, QRect> before = {{"mfgReja", form.mfgReja->geometry()},
                                                 {"txtFiltro", form.txtFiltro->geometry()},
                                                 {"cmdMarcar", form.cmdMarcar->geometry()},
                                                 {"cmdProceder", form.cmdProceder->geometry()},
                                                 {"Label4", form.Label4->geometry()},
                                                 {"Label1", form.Label1->geometry()},
                                                 {"optTipo_1", form.optTipo[1]->geometry()}};
        form.resize(704, 585); // within the offscreen screen's 800×600
        QTRY_COMPARE(form.size(), QSize(704, 585));
        // The grid takes the room; the others keep their places beside or under it.
        const std::map<QString, QRect> after = {
            {"mfgReja", before.at("mfgReja").adjusted(0, 0, 100, 100)},
            {"txtFiltro", before.at("txtFiltro").adjusted(0, 0, 100, 0)},
            {"cmdMarcar", before.at("cmdMarcar").translated(100, 0)},
            {"cmdProceder", before.at("cmdProceder").translated(100, 100)},
            {"Label4", before.at("Label4").translated(0, 100)},
            {"Label1", before.at("Label1").translated(0, 100)},
            {"optTipo_1", before.at("optTipo_1")}};
        for (const auto& [name, rect] : after)
            QVERIFY2(form.findChild<QWidget*>(name)->geometry() == rect, qPrintable(name));
        left = form.size();
        QVERIFY(closed(form));
    }
    QVERIFY(QFile::exists(placeFile(config_)));
    Program again;
    QCOMPARE(again.load(), std::nullopt);
    again.form->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(again.form.get()));
    QCOMPARE(again.form->size(), left);
    // Nothing of it in the program's settings file.
    QFile ini(again.inst.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("704"));
}

void TstWindow::storedSizeIsBounded() {
    QFile::remove(placeFile(config_));
    {
        QSettings hostile(placeFile(config_), QSettings::IniFormat);
        hostile.setValue(QStringLiteral("ventana/tamaño"), QSize(99999, 3));
    }
    Program program;
    QCOMPARE(program.load(), std::nullopt);
    program.form->ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(program.form.get()));
    const QSize room = program.form->screen()->availableSize();
    QCOMPARE(program.form->height(), 485);
    QVERIFY(program.form->width() <= std::max(room.width(), 604));
}

QTEST_MAIN(TstWindow)
#include "tst_window.moc"
