/*
 * Wraps the standard streams for the program, flushing after each write, and supplies the screen
 * width and line-break conversion.
 */
#include "velmora-convertir/Terminal.h"

#include <QByteArray>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::Terminal {

void Message(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void Data(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

bool ErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool OutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int Columns() {
    winsize size = {};
    // Asked of standard error, where the status line is drawn, so redirecting the data does not
    // change the answer.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

QString Lines(const QString& text) {
    QString lines = text;
    // Pairs go first; otherwise each CR LF would end as two line feeds.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return lines;
}

} // namespace velmora::Terminal
