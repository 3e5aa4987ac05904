/*
 * Lets code that expects message boxes run without a window, printing the prompt and answering at
 * once.
 */
#include "velmora-convertir/ConsoleUserInterface.h"

#include "velmora-convertir/Terminal.h"

#include <QCoreApplication>

namespace velmora {

int ConsoleUserInterface::MsgBox(const QString& prompt, int style, const QString& title) {
    static_cast<void>(title);
    Terminal::Message(QStringLiteral("velmora-convertir: ") + Terminal::Lines(prompt));
    // The mask sets the buttons apart from the style's other bits; anything but YesNo gets Ok.
    return (style & kovra::MsgBoxStyle::ButtonsMask) == kovra::MsgBoxStyle::YesNo
               ? kovra::MsgBoxResult::No
               : kovra::MsgBoxResult::Ok;
}

void ConsoleUserInterface::DoEvents() {
    QCoreApplication::processEvents();
}

} // namespace velmora
