#pragma once

#include "UserInterface.h"

#include <QPointer>
#include <QWidget>

namespace velmora {

// The desktop through Qt: message boxes over the window, the system beep, one pass of the event
// loop, the application-wide cursor.
class QtUserInterface : public kovra::UserInterface {
public:
    void setParentWindow(QWidget* window) { parent_ = window; }

    int MsgBox(const QString& prompt, int style, const QString& title) override;
    void Beep() override;
    void DoEvents() override;
    void SetMousePointer(int pointer) override;

private:
    QPointer<QWidget> parent_;
    bool overridden_ = false;
};

} // namespace velmora
