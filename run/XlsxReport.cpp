/*
 * Builds a two-sheet workbook with libxlsxwriter and turns a failed cell write, sheet or close
 * into a ComError that names the path. WriteWorkbook reserves the name, opens the workbook, has
 * writeFacts and then writeTables fill one sheet each, and closes it, which is when the library
 * writes the file. Both go through Sheet, which cuts and escapes text and checks each cell write.
 * An error raised while the workbook is being built or closed removes the file before it reaches
 * the caller.
 */
#include "run/XlsxReport.h"

#include "base/Error.h"
#include "run/PrivateFile.h"

#include <QFile>

#include <xlsxwriter.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

// A cell holds at most this many characters.
constexpr qsizetype kCellCharacters = 32767;

// For a workbook given up before workbook_close. That call frees the workbook itself, so the
// pointer is released to it first; otherwise it would be freed twice.
struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const noexcept { lxw_workbook_free(workbook); }
};

// Being noreturn, it lets the null checks below go straight on to use the pointer.
[[noreturn]] void fail(const QString& path, const QString& why) {
    throw kovra::ComError(kovra::ErrorNumber::FileAccess,
                          QStringLiteral("no puede escribirse %1: %2").arg(path, why));
}

// Copies the date and time as when shows them in its own time zone, without conversion, and drops
// the milliseconds: 10:15:07.900 gives second 7. An invalid time has no usable fields, so
// writeFacts tests for it first.
lxw_datetime cellTime(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return {date.year(), date.month(),  date.day(),
            time.hour(), time.minute(), static_cast<double>(time.second())};
}

// The text as a cell keeps it. A cell's text reads "_xHHHH_" as the character HHHH (which is how
// it holds what XML cannot: CR, the other control characters), so every "_x" of the text itself
// is written with its underscore so escaped ("_x005F_"), and every control character but tab
// and line feed as its own "_xHHHH_": "_x0041_" stays those seven characters, never an "A".
QString cellText(const QString& text) {
    // Only a starting size: an escape puts seven characters in the place of one.
    QString cell;
    cell.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // "_x0041_" becomes "_x005F_x0041_": its first underscore is escaped, its last is not,
        // since no "x" follows it. CR becomes "_x000D_". NUL becomes "_x0000_", which also keeps
        // it from ending the C string that Text hands to the library.
        if (c == QLatin1Char('_') && i + 1 < text.size() && text[i + 1] == QLatin1Char('x'))
            cell += QStringLiteral("_x005F_");
        else if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) ||
                 c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            cell += QStringLiteral("_x%1_").arg(
                QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper());
        else
            cell += c;
    }
    return cell;
}

// Owns nothing: the worksheet belongs to the workbook, and path_ refers to the caller's string, so
// a Sheet must not outlive either.
class Sheet {
public:
    Sheet(lxw_worksheet* sheet, const QString& path) : sheet_(sheet), path_(path) {}

    // The cut comes before the escaping, so it cannot fall inside an "_xHHHH_".
    void Text(lxw_row_t row, lxw_col_t column, const QString& text, lxw_format* format = nullptr) {
        // write_string never makes a formula of a text, whatever it begins with.
        const QByteArray bytes = cellText(text.left(kCellCharacters)).toUtf8();
        check(worksheet_write_string(sheet_, row, column, bytes.constData(), format));
    }
    void Number(lxw_row_t row, lxw_col_t column, double value) {
        check(worksheet_write_number(sheet_, row, column, value, nullptr));
    }
    // A cell holds a date as a plain number; without a date format it would be shown as one.
    void Time(lxw_row_t row, lxw_col_t column, const QDateTime& when, lxw_format* format) {
        lxw_datetime value = cellTime(when);
        check(worksheet_write_datetime(sheet_, row, column, &value, format));
    }
    // Null when the library could not add the sheet; test it before the first write.
    lxw_worksheet* get() const { return sheet_; }

private:
    void check(lxw_error error) const {
        if (error != LXW_NO_ERROR)
            fail(path_, QString::fromUtf8(lxw_strerror(error)));
    }

    lxw_worksheet* sheet_;
    const QString& path_;
};

// One fact a row, its label in column A and its value in B. The three lambdas share row and each
// moves it on once, so the order of the calls is the order of the sheet.
void writeFacts(lxw_workbook* workbook, const QString& path, const RunFacts& facts,
                lxw_format* bold) {
    Sheet sheet(workbook_add_worksheet(workbook, "Resumen"), path);
    if (!sheet.get())
        fail(path, QStringLiteral("sin memoria"));
    lxw_format* timeFormat = workbook_add_format(workbook);
    format_set_num_format(timeFormat, "yyyy-mm-dd hh:mm:ss");
    worksheet_set_column(sheet.get(), 0, 0, 28, nullptr);
    worksheet_set_column(sheet.get(), 1, 1, 36, nullptr);
    lxw_row_t row = 0;
    auto text = [&](const QString& label, const QString& value) {
        sheet.Text(row, 0, label, bold);
        sheet.Text(row++, 1, value);
    };
    auto number = [&](const QString& label, double value) {
        sheet.Text(row, 0, label, bold);
        sheet.Number(row++, 1, value);
    };
    auto time = [&](const QString& label, const QDateTime& when) {
        sheet.Text(row, 0, label, bold);
        // An invalid time leaves its value blank but keeps its label and its row.
        if (when.isValid())
            sheet.Time(row, 1, when, timeFormat);
        ++row;
    };
    text(QStringLiteral("Servidor"), facts.server);
    number(QStringLiteral("Puerto"), facts.port);
    text(QStringLiteral("Cuenta"), facts.account);
    text(QStringLiteral("Sentido"), facts.direction);
    number(QStringLiteral("Sesiones simultáneas"), facts.sessions);
    time(QStringLiteral("Comienzo"), facts.start);
    time(QStringLiteral("Fin"), facts.end);
    // The seven facts above take rows 0 to 6; with two counts, these go to rows 7 and 8 and the
    // version to row 9.
    for (const auto& [words, count] : facts.counts)
        number(words, count);
    text(QStringLiteral("Versión de Velmora"), facts.version);
}

void writeTables(lxw_workbook* workbook, const QString& path, const QStringList& header,
                 const std::vector<QStringList>& rows, const std::vector<int>& numberColumns,
                 lxw_format* bold) {
    Sheet sheet(workbook_add_worksheet(workbook, "Tablas"), path);
    if (!sheet.get())
        fail(path, QStringLiteral("sin memoria"));
    for (qsizetype column = 0; column < header.size(); ++column) {
        sheet.Text(0, static_cast<lxw_col_t>(column), header[column], bold);
        worksheet_set_column(sheet.get(), static_cast<lxw_col_t>(column),
                             static_cast<lxw_col_t>(column), column < 2 ? 24 : 14, nullptr);
    }
    lxw_row_t row = 1;
    for (const QStringList& fields : rows) {
        for (qsizetype column = 0; column < fields.size(); ++column) {
            const QString& field = fields[column];
            // No cell at all, rather than an empty text.
            if (field.isEmpty())
                continue;
            const auto at = static_cast<lxw_col_t>(column);
            bool integer = false;
            // The whole field must read as an integer and its column must be listed. "12" in a
            // listed column is a number and "12.5" stays text; a table named "2024" stays text as
            // long as its column is not listed.
            const qlonglong value = field.toLongLong(&integer);
            if (integer && std::find(numberColumns.cbegin(), numberColumns.cend(),
                                     static_cast<int>(column)) != numberColumns.cend())
                sheet.Number(row, at, static_cast<double>(value));
            else
                sheet.Text(row, at, field);
        }
        ++row;
    }
    worksheet_freeze_panes(sheet.get(), 1, 0);
    // The header is row 0, so the last data row is rows.size(): three rows give the range 0 to 3.
    // An empty header would make the last column -1, which wraps in the unsigned column type.
    if (!header.isEmpty())
        worksheet_autofilter(sheet.get(), 0, 0, static_cast<lxw_row_t>(rows.size()),
                             static_cast<lxw_col_t>(header.size() - 1));
}

} // namespace

void WriteWorkbook(const QString& path, const RunFacts& facts, const QStringList& header,
                   const std::vector<QStringList>& rows, const std::vector<int>& numberColumns) {
    // The name is taken 0600 first; the library then writes into that file, which keeps its mode.
    {
        // Outside the try block: when the name is taken, the file there belongs to someone else
        // and must not be unlinked.
        std::unique_ptr<kovra::PrivateFile> reserved = kovra::PrivateFile::Create(path);
        if (!reserved)
            fail(path, QStringLiteral("el nombre ya existe"));
        reserved->Close();
    }
    const QByteArray name = QFile::encodeName(path);
    try {
        // Declared inside the try block, so on an error the workbook is freed before the handler
        // unlinks the file.
        std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new(name.constData()));
        if (!workbook)
            fail(path, QStringLiteral("sin memoria"));
        lxw_format* bold = workbook_add_format(workbook.get());
        format_set_bold(bold);
        writeFacts(workbook.get(), path, facts, bold);
        writeTables(workbook.get(), path, header, rows, numberColumns, bold);
        // Closing writes the file, and frees the workbook whatever it says.
        const lxw_error closed = workbook_close(workbook.release());
        // The pointer was released before closing, so raising here does not free the workbook
        // again.
        if (closed != LXW_NO_ERROR)
            fail(path, QString::fromUtf8(lxw_strerror(closed)));
    } catch (...) {
        ::unlink(name.constData());
        throw;
    }
}

} // namespace velmora
