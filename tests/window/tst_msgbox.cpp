// The desktop's real message boxes, under the offscreen platform with Qt's Spanish texts: each box
// is read and answered from the keyboard while it waits, as a user would.

#include "ui/QtUserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <utility>

using namespace kovra;
using velmora::QtUserInterface;

Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

// What a box showed, read while it waited for its answer.
struct SeenBox {
    bool shown = false;
    bool closedByKey = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    Qt::TextInteractionFlags interaction;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // sorted: their order on screen is the platform's
    QString defaultButton;
    Qt::CursorShape cursor = Qt::BitmapCursor; // the override cursor's, or this when none
};

// Calls MsgBox and, once its box is up, reads it and presses key on it; returns the answer.
int answerWith(QtUserInterface& ui, const QString& prompt, int style, const QString& title,
               Qt::Key key, SeenBox& seen) {
    // Polled: the box appears only once exec() has started its own event loop.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.interaction = box->textInteractionFlags();
        seen.icon = box->icon();
        for (QAbstractButton* const button : box->buttons()) {
            // As shown: without the marker of the underlined access key.
            const QString shown = button->text().remove(QLatin1Char('&'));
            seen.buttons << shown;
            // The one that Return presses, whether set or taken by the box for want of one.
            if (const auto* push = qobject_cast<QPushButton*>(button); push && push->isDefault())
                seen.defaultButton = shown;
        }
        std::sort(seen.buttons.begin(), seen.buttons.end());
        if (const QCursor* cursor = QApplication::overrideCursor())
            seen.cursor = cursor->shape();
        QTest::keyClick(box, key);
        // A key that does not answer must fail the test, not hang it.
        seen.closedByKey = !box->isVisible();
        if (!seen.closedByKey)
            box->hide();
    });
    poll.start();
    return ui.MsgBox(prompt, style, title);
}

} // namespace

class TstMsgBox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(velmora::InstallQtSpanish(spanish_), "faltan los textos de Qt en español");
    }

    void styles_data();
    void styles();
    void waitCursorGivesWayToTheQuestion();

private:
    QTranslator spanish_;
};

void TstMsgBox::styles_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<int>("onReturn");
    QTest::addColumn<int>("onEscape");

    const QStringList yesNo{QStringLiteral("No"), QStringLiteral("Sí")};
    const QStringList ok{QStringLiteral("Aceptar")};
    // The destructive question: No is the default, and Escape declines.
    QTest::newRow("pregunta 292")
        << (MsgBoxStyle::YesNo | MsgBoxStyle::Question | MsgBoxStyle::DefaultButton2)
        << QStringLiteral("¿Desea cambiar el motor?\r\nSe convertirán 3 tablas.")
        << QStringLiteral("¿Desea cambiar el motor?\nSe convertirán 3 tablas.")
        << QMessageBox::Question << yesNo << QStringLiteral("No") << MsgBoxResult::No
        << MsgBoxResult::No;
    // Text that looks like markup is shown as it is: table names come from the server.
    QTest::newRow("error 16") << MsgBoxStyle::Critical
                              << QStringLiteral("Se ha producido el error 5 (x):\r\n\r\n<b>t</b>")
                              << QStringLiteral("Se ha producido el error 5 (x):\n\n<b>t</b>")
                              << QMessageBox::Critical << ok << QStringLiteral("Aceptar")
                              << MsgBoxResult::Ok << MsgBoxResult::Ok;
    QTest::newRow("información 64")
        << MsgBoxStyle::Information << QStringLiteral("Proceso terminado")
        << QStringLiteral("Proceso terminado") << QMessageBox::Information << ok
        << QStringLiteral("Aceptar") << MsgBoxResult::Ok << MsgBoxResult::Ok;
    // "\r" alone breaks a line too, and mixes with "\r\n".
    QTest::newRow("aviso 48") << MsgBoxStyle::Exclamation
                              << QStringLiteral("Fallaron:\rventas.a\r\nventas.b\r\r")
                              << QStringLiteral("Fallaron:\nventas.a\nventas.b\n\n")
                              << QMessageBox::Warning << ok << QStringLiteral("Aceptar")
                              << MsgBoxResult::Ok << MsgBoxResult::Ok;
}

void TstMsgBox::styles() {
    QFETCH(int, style);
    QFETCH(QString, prompt);
    QFETCH(QString, shownText);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(int, onReturn);
    QFETCH(int, onEscape);
    const QString title = QStringLiteral("Cambiar tipo de motor de MySQL");

    QtUserInterface ui;
    for (const auto& [key, expected] :
         {std::pair{Qt::Key_Return, onReturn}, std::pair{Qt::Key_Escape, onEscape}}) {
        SeenBox seen;
        QCOMPARE(answerWith(ui, prompt, style, title, key, seen), expected);
        QVERIFY(seen.shown);
        QVERIFY(seen.closedByKey);
        QCOMPARE(seen.title, title);
        QCOMPARE(seen.text, shownText);
        QCOMPARE(seen.format, Qt::PlainText);
        // A row's note, a refusal's text: the user can select and copy them.
        QCOMPARE(seen.interaction, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QCOMPARE(seen.icon, icon);
        QCOMPARE(seen.buttons, buttons);
        QCOMPARE(seen.defaultButton, defaultButton);
    }
}

void TstMsgBox::waitCursorGivesWayToTheQuestion() {
    QtUserInterface ui;
    ui.SetMousePointer(MousePointer::Hourglass);
    SeenBox seen;
    answerWith(ui, QStringLiteral("¿Seguro?"), MsgBoxStyle::YesNo | MsgBoxStyle::Question,
               QStringLiteral("Pregunta"), Qt::Key_Escape, seen);
    QCOMPARE(seen.cursor, Qt::ArrowCursor);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.SetMousePointer(MousePointer::Default);
    QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(TstMsgBox)
#include "tst_msgbox.moc"
