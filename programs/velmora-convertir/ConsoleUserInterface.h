#pragma once

#include "base/UserInterface.h"

namespace velmora {

// What start-up asks of the desktop, on a terminal: a message goes to standard error, and a
// question is answered "No", since nobody is there to click.
class ConsoleUserInterface final : public kovra::UserInterface {
public:
    int MsgBox(const QString& prompt, int style, const QString& title) override;
    void Beep() override {}
    void DoEvents() override;
    void SetMousePointer(int pointer) override { static_cast<void>(pointer); }
};

} // namespace velmora
