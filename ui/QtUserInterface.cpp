#include "ui/QtUserInterface.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QUrl>

namespace velmora {

using namespace kovra;

bool InstallQtSpanish(QTranslator& translator) {
    if (!translator.load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QApplication::installTranslator(&translator);
}

int QtUserInterface::MsgBox(const QString& prompt, int style, const QString& title) {
    return MsgBoxWithDetails(prompt, QString(), QString(), style, title);
}

int QtUserInterface::MsgBoxWithDetails(const QString& prompt, const QString& informative,
                                       const QString& details, int style, const QString& title) {
    return MsgBoxWithAction(prompt, informative, details, style, title, QString());
}

bool QtUserInterface::OpenDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

int QtUserInterface::MsgBoxWithAction(const QString& prompt, const QString& informative,
                                      const QString& details, int style, const QString& title,
                                      const QString& action) {
    // Lines arrive separated by "\r" alone or "\r\n".
    QString text = prompt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));

    // Over the window once it is shown; during load it is not, and the box centres on the screen.
    QMessageBox box(parent_ && parent_->isVisible() ? parent_.data() : nullptr);
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    // A row's note or a server's message is copied from the box, by mouse or keyboard.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Plain text too, whatever a name in them holds.
    if (!informative.isEmpty()) {
        box.setInformativeText(informative);
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    if (!details.isEmpty())
        box.setDetailedText(details);
    switch (style & MsgBoxStyle::IconMask) {
    case MsgBoxStyle::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgBoxStyle::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgBoxStyle::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgBoxStyle::Information:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    if ((style & MsgBoxStyle::ButtonsMask) == MsgBoxStyle::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        const bool secondIsDefault =
            (style & MsgBoxStyle::DefaultButtonMask) == MsgBoxStyle::DefaultButton2;
        box.setDefaultButton(secondIsDefault ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    QPushButton* const actionButton =
        action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
    // The wait cursor must not hide the question.
    const bool waiting = overridden_;
    if (waiting)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (waiting)
        QApplication::restoreOverrideCursor();
    if (actionButton && box.clickedButton() == actionButton)
        return MsgBoxResult::Action;
    switch (answer) {
    case QMessageBox::Yes:
        return MsgBoxResult::Yes;
    case QMessageBox::No:
        return MsgBoxResult::No;
    default:
        return MsgBoxResult::Ok;
    }
}

void QtUserInterface::Beep() {
    QApplication::beep();
}

void QtUserInterface::DoEvents() {
    QCoreApplication::processEvents();
}

void QtUserInterface::SetMousePointer(int pointer) {
    if (pointer == MousePointer::Hourglass) {
        if (!overridden_)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        overridden_ = true;
    } else if (overridden_) {
        QApplication::restoreOverrideCursor();
        overridden_ = false;
    }
}

} // namespace velmora
