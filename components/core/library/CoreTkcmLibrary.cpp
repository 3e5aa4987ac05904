/*
 * Forwards settings reads and writes to IniFile, moving the file path from last argument to first,
 * and number parsing to Val; Enter leaves its argument as it is, and nothing is kept between
 * calls.
 */
#include "library/CoreTkcmLibrary.h"

#include "settings/IniFile.h"
#include "text/NumericText.h"

namespace kovra {

QString CoreTkcmLibrary::LeeIni(const QString& section, const QString& key, QString& file) {
    return IniFile::Read(file, section, key);
}

void CoreTkcmLibrary::EscribeIni(const QString& section, const QString& key, const QString& value,
                                 QString& file) {
    IniFile::Write(file, section, key, value);
}

double CoreTkcmLibrary::tkVal(const QString& value) {
    return kovra::Val(value);
}

void CoreTkcmLibrary::Enter(std::int16_t& keyCode) {
    static_cast<void>(keyCode);
}

} // namespace kovra
