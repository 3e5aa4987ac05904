#pragma once

#include <QString>
#include <QStringView>

namespace kovra {

// A text without the characters of blanks at either end.
QString TrimEnds(const QString& text, QStringView blanks);

// Basic's Trim, as the settings' values are tested: spaces only, not tabs or line breaks.
inline QString BasicTrim(const QString& text) {
    return TrimEnds(text, u" ");
}

// What surrounds a settings value, a port or a host name without being part of it.
inline constexpr QStringView kBlanks = u" \t";

// The system's reason for an errno value, in the user's language.
QString SystemReason(int error);

// UTF-8 as it is, every character kept: QString::fromUtf8 drops a leading byte-order mark, which
// in a name the server gives is part of the name.
QString ExactUtf8(const char* data, qsizetype size);

// A name as one identifier of an SQL statement: in backticks, each backtick doubled, so that no
// name can end the identifier early.
QString QuotedIdentifier(const QString& name);

// A table named by its database and its own name, each quoted: `base`.`tabla`.
QString QualifiedName(const QString& database, const QString& table);

// A text as an SQL string literal in hexadecimal (X'…'), which no text can break out of,
// whatever the session's sql_mode.
QString HexLiteral(const QString& text);

// The text as one word of a POSIX shell's command line, quoted.
QString ShellQuoted(const QString& text);

// A user's login name, or the number when the system knows no name for it.
QString UserName(unsigned uid);
// A group's name, or the number.
QString GroupName(unsigned gid);

} // namespace kovra
