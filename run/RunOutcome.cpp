/*
 * Turns the results of a run into Spanish text for the user. SummaryOf builds the closing message
 * from a whole RunOutcome: a prompt with capped lists of problem tables, a short count of changes,
 * and uncapped details. OutcomeLines does the same for a single table, and both take the result's
 * wording from ResultWord. Nothing here alters the outcome, and names and server messages go
 * through VisibleText before they are shown.
 */
#include "run/RunOutcome.h"

#include "base/UserInterface.h"
#include "db/ServerMessageText.h"
#include "text/VisibleText.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace velmora {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// The closing message names at most this many tables of each kind.
constexpr std::size_t kSummaryLimit = 20;

QString tableLine(const TableOutcome& table) {
    return kovra::VisibleText(table.database) + QLatin1Char('.') + kovra::VisibleText(table.table) +
           QStringLiteral(": ") + kovra::VisibleText(kovra::MessagesLine(table.messages));
}

// Appends a blank line, a heading and the tables, or nothing at all for an empty list. The heading
// one is used as it stands; many needs a %1 for the count.
void listTables(QStringList& lines, const std::vector<const TableOutcome*>& tables,
                const QString& one, const QString& many) {
    if (tables.empty())
        return;
    lines << QString();
    lines << (tables.size() == 1 ? one : many.arg(tables.size()));
    const std::size_t shown = std::min(tables.size(), kSummaryLimit);
    for (std::size_t i = 0; i < shown; ++i)
        lines << tableLine(*tables[i]);
    // The heading gives the full count and this line the remainder: 23 tables show 20 lines and
    // then "… y 3 más".
    if (tables.size() > shown)
        lines << QStringLiteral("… y %1 más").arg(tables.size() - shown);
}

} // namespace

// ReportReader compares a report's result column with these words, so changing one makes reports
// written with the old word unreadable.
QString ResultWord(TableResult result) {
    switch (result) {
    case TableResult::NotMarked:
        return QStringLiteral("no marcada");
    case TableResult::Unprocessed:
        return QStringLiteral("sin procesar");
    case TableResult::Converted:
        return QStringLiteral("cambiada");
    case TableResult::ConvertedWithWarnings:
        return QStringLiteral("cambiada con avisos");
    case TableResult::Refused:
        return QStringLiteral("rechazada");
    case TableResult::AlreadyConverted:
        return QStringLiteral("ya convertida");
    }
    // Reached only by a value outside the enumeration. Without a default label, a compiler that
    // checks switches can point out an enumerator that has no case.
    return QString();
}

// Scans every table on each call; nothing is cached, so the count follows any change to tables.
std::int32_t RunOutcome::Count(TableResult result) const {
    return static_cast<std::int32_t>(
        std::count_if(tables.begin(), tables.end(),
                      [result](const TableOutcome& table) { return table.result == result; }));
}

// Builds the lines in a fixed order: the result, the note for a table already in the target
// engine, the time and the messages. The last three appear only when there is something to say.
QString OutcomeLines(const TableOutcome& table, kovra::TargetEngine target) {
    QStringList lines{QStringLiteral("Resultado: ") + ResultWord(table.result)};
    if (table.result == TableResult::AlreadyConverted)
        lines << QStringLiteral("Ya estaba en %1: no se envió nada").arg(kovra::EngineName(target));
    // Spanish formatting with three decimals: 1.5 seconds reads "1,500 s". An absent time adds no
    // line, while a time of 0 does.
    if (table.seconds)
        lines
            << QStringLiteral("Tiempo: %1 s")
                   .arg(QLocale(QLocale::Spanish, QLocale::Spain).toString(*table.seconds, 'f', 3));
    for (const kovra::ServerMessage& message : table.messages)
        lines << QStringLiteral("· ") + kovra::VisibleText(kovra::MessageLine(message));
    return lines.join(QLatin1Char('\n'));
}

RunSummary SummaryOf(const RunOutcome& outcome, const QString& reportLine) {
    QStringList lines{QStringLiteral("Proceso terminado")};
    if (outcome.stopped) {
        // Taken from the outcome as given, not recounted from the tables; 0, 1 and more each need
        // their own Spanish wording.
        const std::int32_t left = outcome.leftUnprocessed;
        lines << (left == 0   ? QStringLiteral("Se detuvo a petición: no quedaron tablas marcadas "
                                                 "sin procesar")
                  : left == 1 ? QStringLiteral("Se detuvo a petición: quedó 1 tabla marcada sin "
                                               "procesar")
                              : QStringLiteral("Se detuvo a petición: quedaron %1 tablas marcadas "
                                               "sin procesar")
                                    .arg(left));
    }
    // Pointers into outcome.tables, which avoid copying the messages. They hold only while that
    // vector is unchanged, which the const reference covers for the length of this call.
    std::vector<const TableOutcome*> refused;
    std::vector<const TableOutcome*> warned;
    for (const TableOutcome& table : outcome.tables) {
        if (table.result == TableResult::Refused)
            refused.push_back(&table);
        else if (table.result == TableResult::ConvertedWithWarnings)
            warned.push_back(&table);
    }
    listTables(lines, refused, QStringLiteral("No pudo cambiarse el tipo de motor de 1 tabla:"),
               QStringLiteral("No pudo cambiarse el tipo de motor de %1 tablas:"));
    listTables(lines, warned, QStringLiteral("Se cambió con avisos 1 tabla:"),
               QStringLiteral("Se cambiaron con avisos %1 tablas:"));
    // Decides the message's style: a single refused or warned table is enough for Exclamation.
    // Being stopped or having tables left unprocessed does not count, so such a run may still show
    // as Information.
    const bool quiet = refused.empty() && warned.empty();

    // Tables changed with warnings count as changed too: 3 plain and 2 with warnings give "Se
    // cambiaron 5 tablas.", and those 2 are also listed in the prompt.
    const std::int32_t converted =
        outcome.Count(TableResult::Converted) + outcome.Count(TableResult::ConvertedWithWarnings);
    QStringList informative{converted == 1
                                ? QStringLiteral("Se cambió 1 tabla.")
                                : QStringLiteral("Se cambiaron %1 tablas.").arg(converted)};
    // Counted apart: neither changed nor refused.
    if (const std::int32_t already = outcome.Count(TableResult::AlreadyConverted)) {
        const QString engine = kovra::EngineName(outcome.target);
        informative
            << (already == 1
                    ? QStringLiteral("1 tabla ya estaba en %1.").arg(engine)
                    : QStringLiteral("%1 tablas ya estaban en %2.").arg(already).arg(engine));
    }
    if (!reportLine.isEmpty())
        informative << reportLine;

    // Every processed row in full, for copying: what the message names at most twenty of.
    QStringList details;
    for (const TableOutcome& table : outcome.tables) {
        // Only unmarked rows are left out, so a marked row that was never sent still gets its
        // line, with "sin procesar".
        if (table.result == TableResult::NotMarked)
            continue;
        QString line = kovra::VisibleText(table.database) + QLatin1Char('.') +
                       kovra::VisibleText(table.table) + QStringLiteral(": ") +
                       ResultWord(table.result);
        if (!table.messages.empty())
            line += QStringLiteral(": ") + kovra::VisibleText(kovra::MessagesLine(table.messages));
        details << line;
    }
    // The prompt joins its lines with CR LF, the other two texts with a plain LF.
    return {lines.join(kCrLf), informative.join(QLatin1Char('\n')), details.join(QLatin1Char('\n')),
            quiet ? kovra::MsgBoxStyle::Information : kovra::MsgBoxStyle::Exclamation};
}

} // namespace velmora
