// "kovra.libTKCM": numbers read as Basic's Val reads them, Enter acting as Tab, and the settings
// file reached through the library's members.
#include "FileFixture.h"
#include "widgets/TkcmLibrary.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

using namespace files_tests;

class TstTkcm : public QObject {
    Q_OBJECT

private slots:
    void tkVal_data();
    void tkVal();
    void enterMovesFocus_data();
    void enterMovesFocus();
    void enterWithoutFocusedWidget();
    void settingsFileThroughTheLibrary();

private:
    kovra::TkcmLibrary lib_;
};

void TstTkcm::tkVal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("port") << "3306" << 3306.0;
    QTest::newRow("blanks before, letters after") << " 3306abc" << 3306.0;
    QTest::newRow("tab before") << "\t25" << 25.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("negative decimal, letter after") << "-12.5x" << -12.5;
    QTest::newRow("plus sign") << "+7" << 7.0;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("trailing point") << "5." << 5.0;
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("sign alone") << "-" << 0.0;
    QTest::newRow("point alone") << "." << 0.0;
    QTest::newRow("blank between sign and digits") << "- 5" << 0.0;
    QTest::newRow("comma is not a decimal point") << "3,5" << 3.0;
    QTest::newRow("only blanks") << "   " << 0.0;
    QTest::newRow("non-ASCII digits stop") << "12٣" << 12.0;
}

void TstTkcm::tkVal() {
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(lib_.tkVal(text), expected);
}

void TstTkcm::enterMovesFocus_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("codeAfter");
    QTest::addColumn<bool>("focusMoves");
    QTest::newRow("Enter") << 13 << 0 << true;
    QTest::newRow("line feed") << 10 << 10 << false;
    QTest::newRow("Tab's code") << 9 << 9 << false;
    QTest::newRow("space") << 32 << 32 << false;
    QTest::newRow("letter") << int('a') << int('a') << false;
    QTest::newRow("zero") << 0 << 0 << false;
}

void TstTkcm::enterMovesFocus() {
    QFETCH(int, code);
    QFETCH(int, codeAfter);
    QFETCH(bool, focusMoves);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), first);

    auto keyCode = static_cast<std::int16_t>(code);
    lib_.Enter(keyCode);
    QCOMPARE(int(keyCode), codeAfter);

    QWidget* expected = focusMoves ? static_cast<QWidget*>(second) : first;
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), expected);
    QVERIFY(first->text().isEmpty());
}

void TstTkcm::enterWithoutFocusedWidget() {
    QCOMPARE(QApplication::focusWidget(), nullptr);
    std::int16_t keyCode = 13;
    lib_.Enter(keyCode);
    QCOMPARE(keyCode, std::int16_t(0));
    QCoreApplication::processEvents();
}

void TstTkcm::settingsFileThroughTheLibrary() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file = dir.filePath(QStringLiteral("Velmora.ini"));
    const QString passed = file;
    const QString section = QStringLiteral("Conexión");
    const QString key = QStringLiteral("Ruta de Orbalis");

    QCOMPARE(lib_.LeeIni(section, key, file), QString());
    lib_.EscribeIni(section, key, QStringLiteral("/opt/orbalis"), file);
    QCOMPARE(lib_.LeeIni(QStringLiteral("CONEXIÓN"), QStringLiteral("ruta de orbalis"), file),
             QStringLiteral("/opt/orbalis"));
    QCOMPARE(file, passed);

    const QString inFile = dir.filePath(QStringLiteral("archivo"));
    writeBytes(inFile, "x");
    QString refused = inFile + QStringLiteral("/Velmora.ini");
    const kovra::ComError error =
        expectError([&] { lib_.EscribeIni(section, key, QStringLiteral("/x"), refused); });
    QCOMPARE(error.Number(), kovra::ErrorNumber::FileAccess);
}

QTEST_MAIN(TstTkcm)
#include "tst_tkcm.moc"
