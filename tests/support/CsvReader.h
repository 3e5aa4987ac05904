#pragma once

// A reader of RFC 4180 CSV written for the tests, independent of the writer under test: quoted
// fields may hold commas, quotes (doubled), CR, LF and tabs; records end with CRLF. Returns
// nothing for text that breaks the grammar.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace testing_support {

inline std::optional<std::vector<QStringList>> ReadCsv(const QString& text) {
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt; // an open quote at the end
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            while (i < n && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('\r')) {
                if (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\n'))
                    return std::nullopt; // a quote or a bare LF in an unquoted field
                field += text[i++];
            }
        }
        if (i < n && text[i] == QLatin1Char(',')) {
            record << field;
            field.clear();
            ++i;
        } else if (i + 1 < n && text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n')) {
            record << field;
            field.clear();
            records.push_back(record);
            record.clear();
            i += 2;
        } else {
            return std::nullopt; // a record not ended by CRLF
        }
    }
    if (!record.isEmpty() || !field.isEmpty())
        return std::nullopt;
    return records;
}

// The bytes of a file; none when it cannot be read.
inline QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A report file's records: UTF-8 after its byte-order mark; none without the mark or when the
// text breaks the grammar.
inline std::vector<QStringList> ReadCsvFile(const QString& path) {
    const QByteArray bytes = ReadFileBytes(path);
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return {};
    return ReadCsv(QString::fromUtf8(bytes.mid(3))).value_or(std::vector<QStringList>{});
}

} // namespace testing_support
