#include "TkcmLibrary.h"

#include "IniFile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <charconv>

namespace kovra {

QString TkcmLibrary::LeeIni(const QString& section, const QString& key, QString& file) {
    return IniFile::Read(file, section, key);
}

void TkcmLibrary::EscribeIni(const QString& section, const QString& key, const QString& value,
                             QString& file) {
    IniFile::Write(file, section, key, value);
}

double TkcmLibrary::tkVal(const QString& value) {
    return Val(value);
}

double TkcmLibrary::Val(const QString& value) {
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0;
    const qsizetype n = value.size();
    while (i < n && (value.at(i) == QLatin1Char(' ') || value.at(i) == QLatin1Char('\t') ||
                     value.at(i) == QLatin1Char('\r') || value.at(i) == QLatin1Char('\n')))
        ++i;
    bool negative = false;
    if (i < n && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-')))
        negative = value.at(i++) == QLatin1Char('-');
    const qsizetype start = i;
    while (i < n && isDigit(value.at(i)))
        ++i;
    if (i < n && value.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(value.at(i)))
            ++i;
    }
    // from_chars, unlike strtod, ignores the locale that the application sets at start-up.
    const QByteArray number = value.mid(start, i - start).toLatin1();
    double result = 0.0;
    const auto [end, error] =
        std::from_chars(number.constData(), number.constData() + number.size(), result);
    if (error != std::errc() || end == number.constData())
        return 0.0;
    return negative ? -result : result;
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
