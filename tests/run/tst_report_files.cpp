// The files a run leaves: the record kept while it goes and how the next start finds it, the
// definitions kept before each statement, and the workbook, read back by a reader of its own
// (openpyxl) cell by cell.
#include "CsvReader.h"
#include "TestFiles.h"
#include "base/Error.h"
#include "run/DefinitionsFile.h"
#include "run/ReportFiles.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"
#include "run/RunReport.h"
#include "run/XlsxReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits of what the path leads to, links followed, or -1 when it cannot be
// read. No real mode is -1, so comparing the result with 0600 also fails when the file is missing.
int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // st_mode also carries the file type: a regular file of mode 0600 reads 0100600 until the mask
    // takes the type away.
    return static_cast<int>(info.st_mode & 07777);
}

// Every cell of every sheet as openpyxl reads it: [sheet, row, column, type, value], with the
// sheets' frozen cell and filter.
const char* const kDumpWorkbook = R"(
import json, re, sys, datetime, openpyxl, openpyxl.reader.excel
from openpyxl.cell.text import Text
from openpyxl.xml.functions import iterparse
from openpyxl.xml.constants import SHEET_MAIN_NS
# A cell's text reads _xHHHH_ as that character, left to right, as the spreadsheets do (openpyxl
# only drops "x005F_", which would read "_x005F_x0041_" as "A"): its own reading is replaced.
def text(value):
    return re.sub("_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), value)
def read_string_table(xml_source):
    strings = []
    for _, node in iterparse(xml_source):
        if node.tag == "{%s}si" % SHEET_MAIN_NS:
            strings.append(text(Text.from_tree(node).content))
            node.clear()
    return strings
openpyxl.reader.excel.read_string_table = read_string_table
book = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": [], "cells": []}
for sheet in book.worksheets:
    out["sheets"].append({"name": sheet.title, "freeze": sheet.freeze_panes or "",
                          "filter": sheet.auto_filter.ref or ""})
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            kind = cell.data_type
            if isinstance(value, datetime.datetime):
                value = value.isoformat()
                kind = "date"
            out["cells"].append([sheet.title, cell.row, cell.column, kind, value])
json.dump(out, sys.stdout)
)";

// Runs the script above on the workbook and gives back its JSON. A failure of the interpreter, the
// import or the load ends in an empty object, with the script's error output in the test log, so
// the caller has to check for empty before comparing.
QJsonObject dumpWorkbook(const QString& path) {
    QProcess python;
    // Debian's own, which the package python3-openpyxl is for, whatever else the PATH offers.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kDumpWorkbook), path});
    // The wait comes first because the exit code means something only once the process has ended.
    // A python that could not start, or one still running after 60 seconds, makes the wait return
    // false.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Names that a careless writer turns into a formula, a second line, another character or
// nothing at all.
const QStringList kHostileNames = {
    QStringLiteral("=SUMA(1;2)"),
    QStringLiteral("+34 600"),
    QStringLiteral("línea\nnueva\r\tfin"),
    QStringLiteral("_x0041_"),
    QString(QChar(0xFEFF)) + QStringLiteral("cuentas"),
    QStringLiteral("ctl") + QChar(0x01) + QChar(0x1F),
    QStringLiteral("fin */ `x` -- y"),
    QStringLiteral(" espacio "),
    QStringLiteral("_x0041") + QChar(0x01) + QStringLiteral("__x005F_"),
};

} // namespace

// QTest runs the private slots in the order they are declared. Each test that writes files makes a
// temporary folder of its own, so none depends on what another left behind.
class TstReportFiles : public QObject {
    Q_OBJECT
private slots:
    void recordKeepsRowsAsTheyEnd();
    void namesTakenAnyWay();
    void interruptedRunsToldOnce();
    // QTest finds this by its name: the _data suffix ties its rows to the slot below, which runs
    // once for each row.
    void definitionsCannotBreakOut_data();
    void definitionsCannotBreakOut();
    void workbookReadBackCellByCell();
    void finishReplacesTheRecord();
};

// Reads the file back while the record object is still open, so a row kept in a buffer until
// closing would show as missing.
void TstReportFiles::recordKeepsRowsAsTheyEnd() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/informes");
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 16, 0));
    // The folder does not exist yet: the record has to create it, closed to other users like the
    // file itself. The file name comes from the start time, 2027-01-04 09:16:00 giving
    // 20270104-091600.
    velmora::RunRecord record(folder, start, velmora::ReportHeader());
    QCOMPARE(record.Path(), folder + QStringLiteral("/informe-20270104-091600-en-curso.csv"));
    QCOMPARE(modeOf(record.Path()), 0600);
    QCOMPARE(modeOf(folder), 0700);
    // Each row is on disk as soon as it is appended, whatever comes after.
    QCOMPARE(testing_support::ReadCsvFile(record.Path()),
             (std::vector<QStringList>{velmora::ReportHeader()}));
    // Taken by position: entry 2 holds a line feed, a carriage return and a tab, and must come
    // back as one field of one row; entry 0 begins with an equals sign. Reordering the list
    // changes what is tried here.
    const QStringList first = {kHostileNames[2], QStringLiteral("b")};
    const QStringList second = {QStringLiteral("a"), kHostileNames[0]};
    record.Append(first);
    record.Append(second);
    QCOMPARE(testing_support::ReadCsvFile(record.Path()),
             (std::vector<QStringList>{velmora::ReportHeader(), first, second}));
    record.Remove();
    QVERIFY(!QFileInfo::exists(record.Path()));
}

// The plain name and the suffixes -2 and -3 are each taken by a different kind of file, so the
// first free one is -4. Overlooking one kind would give a lower number and fail the comparison of
// the stem.
void TstReportFiles::namesTakenAnyWay() {
    // Any file of a run, or a link where one would be, takes its name for the next run.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 16, 0));
    const QString base = dir.path() + QStringLiteral("/informe-20270104-091600");
    testing_support::writeBytes(base + QStringLiteral(".xlsx"), "x");
    // The link's target does not exist. A check that follows links would report the name as free,
    // so the link itself has to be looked for.
    QVERIFY(QFile::link(dir.path() + QStringLiteral("/ninguno"),
                        base + QStringLiteral("-2-definiciones.sql")));
    testing_support::writeBytes(base + QStringLiteral("-3-interrumpido.csv"), "y");
    velmora::RunRecord record(dir.path(), start, velmora::ReportHeader());
    QCOMPARE(record.Stem(), base + QStringLiteral("-4"));
    // Finding a name must leave the files already there as they were.
    QCOMPARE(testing_support::ReadFileBytes(base + QStringLiteral(".xlsx")), QByteArray("x"));
    QCOMPARE(testing_support::ReadFileBytes(base + QStringLiteral("-3-interrumpido.csv")),
             QByteArray("y"));
}

// Puts two abandoned records and a live one in the same folder: the abandoned ones must be renamed
// and told, and the live one left alone.
void TstReportFiles::interruptedRunsToldOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    // A run that died left its record; one that goes on holds its own; an earlier interrupted
    // record of the same name is never replaced.
    const QString dead = folder + QStringLiteral("/informe-20270103-235959-en-curso.csv");
    testing_support::writeBytes(dead, "\xEF\xBB\xBF"
                                      "base,tabla\r\nA,t1\r\n");
    const QString older = folder + QStringLiteral("/informe-20270102-080000-en-curso.csv");
    testing_support::writeBytes(older, "antes");
    testing_support::writeBytes(
        folder + QStringLiteral("/informe-20270102-080000-interrumpido.csv"), "el primero");
    // Has to stay in scope through both calls below, since a record still held by its run is what
    // tells it from the two plain files above.
    velmora::RunRecord live(folder, QDateTime(QDate(2027, 1, 4), QTime(9, 16, 0)),
                            velmora::ReportHeader());

    const QStringList told = velmora::TakeInterruptedRuns(folder);
    // The older run comes first although its file was written second. The dates told can only come
    // from the file names, as the contents hold none: 20270102-080000 reads 02/01/2027 08:00:00.
    // That run gets -2 because its plain interrupted name is taken.
    QCOMPARE(told, (QStringList{
                       QStringLiteral("La conversión del 02/01/2027 a las 08:00:00 no terminó; "
                                      "lo que hizo está en ") +
                           folder + QStringLiteral("/informe-20270102-080000-2-interrumpido.csv"),
                       QStringLiteral("La conversión del 03/01/2027 a las 23:59:59 no terminó; "
                                      "lo que hizo está en ") +
                           folder + QStringLiteral("/informe-20270103-235959-interrumpido.csv")}));
    // The record is renamed with its bytes intact, byte order mark included.
    QCOMPARE(testing_support::ReadFileBytes(
                 folder + QStringLiteral("/informe-20270103-235959-interrumpido.csv")),
             QByteArray("\xEF\xBB\xBF"
                        "base,tabla\r\nA,t1\r\n"));
    QCOMPARE(testing_support::ReadFileBytes(
                 folder + QStringLiteral("/informe-20270102-080000-interrumpido.csv")),
             QByteArray("el primero"));
    QVERIFY(!QFileInfo::exists(dead));
    QVERIFY(QFileInfo::exists(live.Path()));
    // Told once: the next start finds nothing more.
    QCOMPARE(velmora::TakeInterruptedRuns(folder), QStringList());
}

void TstReportFiles::definitionsCannotBreakOut_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("table");
    // The row is named by the hex of the name's UTF-8, as the names hold line breaks and control
    // characters that would garble the test log. The database is hostile in every row too, with a
    // line break and a comment end.
    for (const QString& name : kHostileNames)
        QTest::newRow(qPrintable(QString::fromLatin1(name.toUtf8().toHex())))
            << QStringLiteral("ventas\n*/ DROP") << name;
}

void TstReportFiles::definitionsCannotBreakOut() {
    QFETCH(QString, database);
    QFETCH(QString, table);
    // Quotes as MySQL does: a backtick inside the name is doubled so that it cannot close it, a`b
    // becoming `a``b`. The name is taken by value because replace changes it in place.
    auto quoted = [](QString name) {
        return QLatin1Char('`') + name.replace(QLatin1Char('`'), QStringLiteral("``")) +
               QLatin1Char('`');
    };
    const QString body = QStringLiteral(" (\n  `id` int(11) NOT NULL\n) ENGINE=MyISAM");
    // The statement passed in names the table alone; the entry expected below has the database put
    // before it.
    const QString entry =
        velmora::DefinitionEntry(database, table, QDateTime(QDate(2027, 1, 4), QTime(9, 16, 0)),
                                 QStringLiteral("CREATE TABLE ") + quoted(table) + body);
    // One comment line, then the statement that names the table with its database.
    const qsizetype end = entry.indexOf(QLatin1Char('\n'));
    // Without a line feed, end is -1 and left returns the whole entry; the comparison of the
    // statement further down then fails.
    const QString comment = entry.left(end);
    QVERIFY(comment.startsWith(QStringLiteral("-- ")));
    // A -- comment lasts until the end of its line, so a line break carried over from a name would
    // turn the rest into a statement. Besides the control characters, this rejects the Unicode
    // line and paragraph separators, the next-line character and the invisible byte order mark.
    for (const QChar c : comment)
        QVERIFY2(c.unicode() >= 0x20 && c != QChar(0x2028) && c != QChar(0x2029) &&
                     c != QChar(0x85) && c != QChar(0xFEFF),
                 qPrintable(comment));
    QVERIFY(comment.contains(QStringLiteral("2027-01-04T09:16:00")));
    // In the statement the names stay exact, line breaks included, since there the backticks
    // contain them. The rest of the definition must be unchanged and end in a semicolon and a
    // blank line.
    QCOMPARE(entry.mid(end + 1), QStringLiteral("CREATE TABLE ") + quoted(database) +
                                     QLatin1Char('.') + quoted(table) + body +
                                     QStringLiteral(";\n\n"));

    // When a definition could not be read, the error text takes its place, here with a second line
    // that would run as a statement. Both the error and the database hold line breaks, yet two
    // lines are expected and both must be comments.
    const QString unread = velmora::UnreadDefinitionEntry(
        database, table, QDateTime::currentDateTime(), QStringLiteral("mal\nDROP TABLE x;"));
    const QStringList lines = unread.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(QStringLiteral("-- ")), qPrintable(line));
}

// Writes a workbook and compares type and value of its cells with a list built by hand. That list
// must follow the script's order: sheet, then row, then column.
void TstReportFiles::workbookReadBackCellByCell() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/informe.xlsx");
    velmora::RunFacts facts;
    // This and the account look like formulas; they must come back as type "s", text.
    facts.server = QStringLiteral("=servidor");
    facts.port = 3307;
    facts.account = QStringLiteral("+cuenta");
    facts.direction = QStringLiteral("de MyISAM a InnoDB");
    facts.sessions = 3;
    facts.start = QDateTime(QDate(2027, 1, 4), QTime(9, 16, 0));
    facts.end = QDateTime(QDate(2027, 1, 4), QTime(9, 17, 30));
    facts.version = QStringLiteral("1.2.3");
    facts.counts = {{QStringLiteral("Cambiadas"), 2}, {QStringLiteral("Rechazadas"), 1}};
    const QStringList header = {QStringLiteral("tabla"), QStringLiteral("codigo"),
                                QStringLiteral("milisegundos")};
    std::vector<QStringList> rows;
    for (const QString& name : kHostileNames)
        rows.push_back({name, QStringLiteral("1217"), QStringLiteral("24065")});
    // An empty field is no cell; a text in a number column stays text.
    rows.push_back({QStringLiteral("007"), QString(), QStringLiteral("1e3")});
    // With the umask cleared, mode 0600 can only come from WriteWorkbook itself. The umask belongs
    // to the whole process, so it is put back before the checks, which leave the function when
    // they fail.
    const int leftUmask = ::umask(0);
    // Columns counted from 0: codigo and milisegundos. The tabla column is not among them, so 007
    // keeps its zeros as text.
    const std::vector<int> numbers{1, 2};
    velmora::WriteWorkbook(path, facts, header, rows, numbers);
    ::umask(static_cast<mode_t>(leftUmask));
    QCOMPARE(modeOf(path), 0600);
    // Never over a file that exists.
    QVERIFY_THROWS_EXCEPTION(kovra::ComError,
                             velmora::WriteWorkbook(path, facts, header, rows, numbers));

    const QJsonObject book = dumpWorkbook(path);
    QVERIFY2(!book.isEmpty(), "openpyxl could not read the workbook");
    // The filter covers the header, the nine hostile names and the last row, 1 + 9 + 1 = 11, over
    // three columns. Adding a name to the list moves C11. Freezing at A2 keeps the header row in
    // view.
    QCOMPARE(book[QStringLiteral("sheets")].toArray(),
             (QJsonArray{QJsonObject{{"name", "Resumen"}, {"freeze", ""}, {"filter", ""}},
                         QJsonObject{{"name", "Tablas"}, {"freeze", "A2"}, {"filter", "A1:C11"}}}));
    QJsonArray expected;
    auto cell = [&](const char* sheet, int row, int column, const char* kind, QJsonValue value) {
        expected.append(QJsonArray{sheet, row, column, kind, value});
    };
    // Labels and values in row order; the counts given in the facts stand between the end time and
    // the version.
    const std::vector<std::pair<QString, QJsonValue>> summary = {
        {"Servidor", "=servidor"},
        {"Puerto", 3307},
        {"Cuenta", "+cuenta"},
        {"Sentido", "de MyISAM a InnoDB"},
        {"Sesiones simultáneas", 3},
        {"Comienzo", "2027-01-04T09:16:00"},
        {"Fin", "2027-01-04T09:17:30"},
        {"Cambiadas", 2},
        {"Rechazadas", 1},
        {"Versión de Velmora", "1.2.3"}};
    int row = 1;
    for (const auto& [label, value] : summary) {
        cell("Resumen", row, 1, "s", label);
        // The expected type follows from the value: a JSON number is "n", and a text starting with
        // 2027 is a date, which works because no other text here starts so. The script says "date"
        // only for a real date cell, so a date written as text would fail.
        cell("Resumen", row, 2,
             value.isDouble()                                      ? "n"
             : value.toString().startsWith(QStringLiteral("2027")) ? "date"
                                                                   : "s",
             value);
        ++row;
    }
    for (int column = 0; column < header.size(); ++column)
        cell("Tablas", 1, column + 1, "s", header[column]);
    // Starts again under the header of the second sheet, as the summary left row at 11.
    row = 2;
    for (const QString& name : kHostileNames) {
        // The name must survive the reader's decoding of _xHHHH_. In the last one, character 1
        // written as _x0001_ would close the _x0041 before it and read as "A"; with the first
        // underscore escaped, _x005F_x0041_x0001_ reads back as _x0041 and character 1.
        cell("Tablas", row, 1, "s", name);
        cell("Tablas", row, 2, "n", 1217);
        cell("Tablas", row, 3, "n", 24065);
        ++row;
    }
    // Row is 11 here. Column 2 is left out because the script skips cells without a value.
    cell("Tablas", row, 1, "s", "007");
    cell("Tablas", row, 3, "s", "1e3");
    const QJsonArray cells = book[QStringLiteral("cells")].toArray();
    // Checked before the loop, which uses the same index on both arrays.
    QCOMPARE(cells.size(), expected.size());
    for (qsizetype i = 0; i < cells.size(); ++i)
        QVERIFY2(
            cells[i] == expected[i],
            qPrintable(QString::fromUtf8(
                           QJsonDocument(cells[i].toArray()).toJson(QJsonDocument::Compact)) +
                       QStringLiteral(" != ") +
                       QString::fromUtf8(
                           QJsonDocument(expected[i].toArray()).toJson(QJsonDocument::Compact))));
}

// Follows a run through its files: a row goes to the record, a definition to its own file, and
// Finish leaves the report and the workbook in place of the record.
void TstReportFiles::finishReplacesTheRecord() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    velmora::RunPlan plan;
    plan.SetTarget(kovra::TargetEngine::InnoDb);
    velmora::RunOutcome outcome;
    // Only the first table is reported as ended below, while Finish receives the outcome of both.
    outcome.tables.resize(2);
    outcome.tables[0].database = outcome.tables[1].database = QStringLiteral("A");
    outcome.tables[0].table = QStringLiteral("t1");
    outcome.tables[0].result = velmora::TableResult::Converted;
    outcome.tables[0].seconds = 0.0125;
    outcome.tables[1].table = QStringLiteral("t2");
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 16, 0));
    velmora::ReportFiles files(plan, dir.path(), start);
    const QString stem = dir.path() + QStringLiteral("/informe-20270104-091600");
    files.RowEnded(0, outcome.tables[0]);
    // The header and the one row that has ended, read while the run is still going on.
    QCOMPARE(testing_support::ReadCsvFile(stem + QStringLiteral("-en-curso.csv")).size(),
             std::size_t{2});
    files.DefinitionRead(0, QStringLiteral("A"), QStringLiteral("t1"),
                         QStringLiteral("CREATE TABLE `t1` (`id` int)"));
    // Index 0 ties this to the definition handed over just before. The file must exist once this
    // returns, without waiting for Finish; a missing one would give mode -1.
    files.DefinitionDue(0);
    QCOMPARE(modeOf(stem + QStringLiteral("-definiciones.sql")), 0600);

    const velmora::ReportFiles::Written written = files.Finish(outcome, velmora::RunFacts{});
    QCOMPARE(written.report, stem + QStringLiteral(".csv"));
    QCOMPARE(written.workbook, stem + QStringLiteral(".xlsx"));
    // The single arg fills all three places where %1 stands.
    QCOMPARE(written.lines, QStringLiteral("Informe: %1.csv\nLibro: %1.xlsx\nDefiniciones: "
                                           "%1-definiciones.sql")
                                .arg(stem));
    // The expected rows come from the whole outcome, not from what the record had gathered.
    std::vector<QStringList> report = {velmora::ReportHeader()};
    for (const QStringList& each : velmora::ReportRows(outcome, plan))
        report.push_back(each);
    QCOMPARE(testing_support::ReadCsvFile(written.report), report);
    // A record left here would make the next start tell this run as interrupted.
    QVERIFY(!QFileInfo::exists(stem + QStringLiteral("-en-curso.csv")));
    // The definitions outlive Finish, and the table now carries its database, although the text
    // handed over named `t1` alone.
    QVERIFY(testing_support::ReadFileBytes(stem + QStringLiteral("-definiciones.sql"))
                .contains("CREATE TABLE `A`.`t1` (`id` int);"));
}

QTEST_MAIN(TstReportFiles)
#include "tst_report_files.moc"
