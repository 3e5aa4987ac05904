/*
 * Parses a run's CSV report back into typed rows and rejects the document at the first thing that
 * does not fit. ReadReport checks the encoding line by line, then has CsvRecords split the text
 * into records, compares the first with ReportHeader() and passes the later ones to rowOf. The
 * position and line number live in CsvRecords, so records must be taken in order. Every problem
 * found is thrown as a ReportFormatError, and no partial list of rows is returned.
 */
#include "run/ReportReader.h"

#include "run/RunOutcome.h"
#include "run/RunReport.h"
#include "run/VerdictRules.h"

#include <QStringList>

namespace velmora {

QString ReportFormatError::Text() const {
    return QStringLiteral("línea %1: %2").arg(line).arg(why);
}

namespace {

// One record with its fields unquoted; line is where it starts, even if quoted fields carry it
// over several lines.
struct Record {
    int line = 0;
    QStringList fields;
};

// RFC 4180 records; a lone LF ends a record as CRLF does, and a CR elsewhere outside quotes is
// out of place.
class CsvRecords {
public:
    explicit CsvRecords(QString text) : text_(std::move(text)) {}

    bool AtEnd() const { return at_ >= text_.size(); }

    // Reads fields until a line end or the end of the text, so a last record without a line end
    // still counts. Call it only while AtEnd() is false: at the end it would give a record of one
    // empty field.
    Record Next() {
        Record record{line_, {}};
        for (;;) {
            record.fields << field();
            if (AtEnd())
                return record;
            const QChar c = text_[at_];
            if (c == QLatin1Char(',')) {
                // Stepping over the comma promises another field, even at the end of the text:
                // "a," gives two fields, the second empty.
                ++at_;
                continue;
            }
            endOfLine();
            return record;
        }
    }

private:
    // Reports the line reached so far, which inside a multi-line record may be later than the
    // record's first line.
    [[noreturn]] void fail(const QString& why) const { throw ReportFormatError{line_, why}; }

    void endOfLine() {
        if (text_[at_] == QLatin1Char('\r')) {
            // The bounds check comes first, since a CR may be the very last character; that too is
            // refused.
            if (at_ + 1 >= text_.size() || text_[at_ + 1] != QLatin1Char('\n'))
                fail(QStringLiteral("un retorno de carro fuera de comillas"));
            ++at_;
        }
        ++at_;
        ++line_;
    }

    // Reads one field and stops on the comma, CR or LF after it, or at the end, leaving that
    // character for Next. Quotes are recognised only as the field's first character.
    QString field() {
        if (AtEnd() || text_[at_] != QLatin1Char('"')) {
            const qsizetype start = at_;
            while (!AtEnd() && text_[at_] != QLatin1Char(',') && text_[at_] != QLatin1Char('\r') &&
                   text_[at_] != QLatin1Char('\n')) {
                if (text_[at_] == QLatin1Char('"'))
                    fail(QStringLiteral("unas comillas dentro de un campo sin comillas"));
                ++at_;
            }
            return text_.mid(start, at_ - start);
        }
        // Kept because line_ moves on with each line read: an unclosed quote runs to the end of
        // the text, and the error should name the line where it opened.
        const int opened = line_;
        QString value;
        ++at_;
        for (;;) {
            if (AtEnd())
                throw ReportFormatError{opened, QStringLiteral("unas comillas que no se cierran")};
            const QChar c = text_[at_++];
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one and the field goes on: "a""b" in quotes reads as
                // a"b. A single quote closes the field, and only a separator or the end may
                // follow.
                if (!AtEnd() && text_[at_] == QLatin1Char('"')) {
                    value += c;
                    ++at_;
                    continue;
                }
                if (!AtEnd() && text_[at_] != QLatin1Char(',') && text_[at_] != QLatin1Char('\r') &&
                    text_[at_] != QLatin1Char('\n'))
                    fail(QStringLiteral("algo tras las comillas que cierran un campo"));
                return value;
            }
            // Line ends inside quotes belong to the value and never reach endOfLine, so they are
            // counted here.
            if (c == QLatin1Char('\n'))
                ++line_;
            value += c;
        }
    }

    QString text_;
    qsizetype at_ = 0;
    int line_ = 1;
};

// Built through ResultWord, so the reader accepts the very words that function gives. The list of
// enumerators is written by hand: a new one must be added here, or its rows are refused.
QStringList resultWords() {
    QStringList words;
    for (const TableResult result :
         {TableResult::NotMarked, TableResult::Unprocessed, TableResult::Converted,
          TableResult::ConvertedWithWarnings, TableResult::Refused, TableResult::AlreadyConverted})
        words << ResultWord(result);
    return words;
}

QStringList forecastWords() {
    QStringList words;
    for (const kovra::Forecast forecast :
         {kovra::Forecast::Converts, kovra::Forecast::ConvertsWithWarnings,
          kovra::Forecast::Unchecked, kovra::Forecast::Refuses})
        words << kovra::ForecastWord(forecast);
    return words;
}

// ASCII digits only: no sign, spaces or separators. Up to 18 digits always fit in a qint64, whose
// largest value has 19, so the conversion cannot overflow.
std::optional<qint64> digits(const QString& text) {
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return text.toLongLong();
}

// Turns a record into a row, checking columns from left to right, so the first bad one is the one
// reported. The field count is compared first, which makes the fixed indexes below valid. Errors
// name the record's starting line.
ReportRow rowOf(const Record& record) {
    const QStringList& f = record.fields;
    const auto fail = [&](const QString& why) { throw ReportFormatError{record.line, why}; };
    const QStringList header = ReportHeader();
    if (f.size() != header.size())
        fail(QStringLiteral("%1 campos, y un informe tiene %2").arg(f.size()).arg(header.size()));
    const auto column = [&](int index) { return header[index]; };
    ReportRow row;
    row.line = record.line;
    row.database = f[0];
    row.table = f[1];
    if (row.database.isEmpty() || row.table.isEmpty())
        fail(QStringLiteral("falta la base o la tabla"));
    row.sourceEngine = f[2];
    row.targetEngine = f[3];
    for (const int engine : {2, 3})
        if (f[engine].isEmpty())
            fail(QStringLiteral("falta %1").arg(column(engine)));
    if (f[4] != QStringLiteral("sí") && f[4] != QLatin1String("no"))
        fail(QStringLiteral("%1 vale «sí» o «no», no «%2»").arg(column(4), f[4]));
    row.marked = f[4] == QStringLiteral("sí");
    if (!forecastWords().contains(f[5]))
        fail(QStringLiteral("«%1» no es un valor de %2").arg(f[5], column(5)));
    row.forecast = f[5];
    row.reasons = f[6];
    if (!resultWords().contains(f[7]))
        fail(QStringLiteral("«%1» no es un valor de %2").arg(f[7], column(7)));
    row.result = f[7];
    // An empty code leaves row.code at 0. The limit of 99999 also keeps the cast to int from
    // losing anything.
    if (!f[8].isEmpty()) {
        const std::optional<qint64> code = digits(f[8]);
        if (!code || *code > 99999)
            fail(QStringLiteral("%1 no es un número: «%2»").arg(column(8), f[8]));
        row.code = static_cast<int>(*code);
    }
    row.message = f[9];
    // An empty time stays absent, which is distinct from a time of 0.
    if (!f[10].isEmpty()) {
        row.milliseconds = digits(f[10]);
        if (!row.milliseconds)
            fail(QStringLiteral("%1 no es un número: «%2»").arg(column(10), f[10]));
    }
    return row;
}

} // namespace

std::vector<ReportRow> ReadReport(const QByteArray& document) {
    QByteArray bytes = document;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    int line = 1;
    // Invalid bytes decode to replacement characters, so they do not encode back to the same
    // bytes. Splitting at LF is sound because that byte never occurs inside a multi-byte UTF-8
    // character, and it gives the line number for the error.
    for (const QByteArray& each : bytes.split('\n')) {
        if (QString::fromUtf8(each).toUtf8() != each)
            throw ReportFormatError{line, QStringLiteral("no está en UTF-8")};
        ++line;
    }
    const QString text = QString::fromUtf8(bytes);
    CsvRecords records(text);
    if (records.AtEnd())
        throw ReportFormatError{1, QStringLiteral("el archivo está vacío")};
    if (records.Next().fields != ReportHeader())
        throw ReportFormatError{1, QStringLiteral("no es la cabecera de un informe de Velmora (%1)")
                                       .arg(ReportHeader().join(QLatin1Char(',')))};
    std::vector<ReportRow> rows;
    // Blank lines at the very end, which an editor may leave, are no rows; one before a row is.
    std::optional<Record> blank;
    while (!records.AtEnd()) {
        Record record = records.Next();
        // An empty line parses as a single empty field. Only the first of a run of them is kept,
        // for its line number.
        if (record.fields == QStringList{QString()}) {
            if (!blank)
                blank = std::move(record);
            continue;
        }
        if (blank)
            rowOf(*blank);
        rows.push_back(rowOf(record));
    }
    return rows;
}

} // namespace velmora
