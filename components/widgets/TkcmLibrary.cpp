#include "widgets/TkcmLibrary.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kovra {

void TkcmLibrary::Enter(std::int16_t& keyCode) {
    if (keyCode != 13)
        return;
    keyCode = 0;
    if (QWidget* focused = QApplication::focusWidget())
        QCoreApplication::postEvent(focused,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
}

} // namespace kovra
