#include "widgets/TkcmLibrary.h"

#include "settings/IniFile.h"
#include "text/NumericText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kovra {

QString TkcmLibrary::LeeIni(const QString& section, const QString& key, QString& file) {
    return IniFile::Read(file, section, key);
}

void TkcmLibrary::EscribeIni(const QString& section, const QString& key, const QString& value,
                             QString& file) {
    IniFile::Write(file, section, key, value);
}

double TkcmLibrary::tkVal(const QString& value) {
    return kovra::Val(value);
}

void TkcmLibrary::Enter(std::int16_t& keyCode) {
    if (keyCode != 13)
        return;
    keyCode = 0;
    if (QWidget* focused = QApplication::focusWidget())
        QCoreApplication::postEvent(focused,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
}

} // namespace kovra
