#pragma once

#include "base/UserInterface.h"

#include <QPointer>
#include <QWidget>

class QTranslator;

namespace velmora {

// Loads Qt's own Spanish texts into translator and installs it in the application, so that the
// standard buttons read "Sí", "No" and "Aceptar" whatever the desktop's language. False when
// those texts are not installed. translator must live as long as the application uses it.
bool InstallQtSpanish(QTranslator& translator);

// The desktop through Qt: message boxes over the window, the system beep, one pass of the event
// loop, the application-wide cursor.
class QtUserInterface : public kovra::UserInterface {
public:
    void setParentWindow(QWidget* window) { parent_ = window; }

    int MsgBox(const QString& prompt, int style, const QString& title) override;
    int MsgBoxWithDetails(const QString& prompt, const QString& informative, const QString& details,
                          int style, const QString& title) override;
    int MsgBoxWithAction(const QString& prompt, const QString& informative, const QString& details,
                         int style, const QString& title, const QString& action) override;
    bool OpenDocument(const QString& path) override;
    void Beep() override;
    void DoEvents() override;
    void SetMousePointer(int pointer) override;

private:
    QPointer<QWidget> parent_;
    bool overridden_ = false;
};

} // namespace velmora
