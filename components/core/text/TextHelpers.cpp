/*
 * Small text functions without shared state: trimming, decoding what the system or a server
 * returns, quoting for SQL and for a shell, and naming users and groups. The quoting functions
 * return a finished token with its delimiters, so their result must not be quoted again.
 */
#include "text/TextHelpers.h"

#include <cstring>
#include <grp.h>
#include <pwd.h>

namespace kovra {

QString TrimEnds(const QString& text, QStringView blanks) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blanks.contains(text.at(begin)))
        ++begin;
    // Testing against begin makes a text of blanks alone end as the empty text.
    while (end > begin && blanks.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString SystemReason(int error) {
    // The GNU strerror_r: its own buffer may go unused, and other threads may ask at once.
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

QString ExactUtf8(const char* data, qsizetype size) {
    // Each leading mark is its character; the decoder would drop the first one it sees.
    static constexpr char kMark[] = "\xEF\xBB\xBF";
    qsizetype marks = 0;
    // The size test comes first so that memcmp does not read past the end of data.
    while (size - 3 * marks >= 3 && std::memcmp(data + 3 * marks, kMark, 3) == 0)
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(data, size);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(data + 3 * marks, size - 3 * marks);
}

QString QuotedIdentifier(const QString& name) {
    return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) +
           QLatin1Char('`');
}

QString QualifiedName(const QString& database, const QString& table) {
    return QuotedIdentifier(database) + QLatin1Char('.') + QuotedIdentifier(table);
}

QString HexLiteral(const QString& text) {
    return QStringLiteral("X'") + QString::fromLatin1(text.toUtf8().toHex()) + QLatin1Char('\'');
}

QString ShellQuoted(const QString& text) {
    // The quote is closed, an escaped one added and the quote reopened, so it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

QString UserName(unsigned uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // An unknown uid also returns 0, but with found null. The name points into buffer, so it is
    // copied before returning.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString GroupName(unsigned gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    // A group entry that does not fit the buffer makes the call fail, and the number is given
    // instead.
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

} // namespace kovra
