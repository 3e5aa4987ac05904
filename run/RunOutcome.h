#pragma once

// What a run did to each row of the grid, and the closing message made of it. Widget-free.

#include "db/Database.h"
#include "run/VerdictRules.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

enum class TableResult {
    NotMarked,
    Unprocessed, // marked, but no statement was sent for it
    Converted,
    ConvertedWithWarnings,
    Refused,
    AlreadyConverted, // the server had it in the target engine already: no statement was sent
};

struct TableOutcome {
    QString database;
    QString table;
    TableResult result = TableResult::NotMarked;
    // The refusal, or the notes and warnings of a converted table, as the server gave them.
    std::vector<kovra::ServerMessage> messages;
    std::optional<double> seconds; // of the statement, for a processed row
    // The engine the server had for the table when the run reached it; empty when the server did
    // not say (the table had gone, or the question failed), absent when not asked.
    std::optional<QString> engineFound;
};

struct RunOutcome {
    std::vector<TableOutcome> tables; // one for each data row, in grid order
    kovra::TargetEngine target = kovra::TargetEngine::InnoDb;
    bool stopped = false;             // at the user's request
    std::int32_t leftUnprocessed = 0; // marked rows that no statement was sent for

    std::int32_t Count(TableResult result) const;
};

struct RunSummary {
    QString prompt;      // lines separated by CR LF
    QString informative; // how many tables changed, and where the report is
    QString details;     // every processed table's line in full
    int style = 0;       // a MsgBoxStyle
};

// The closing message: "Proceso terminado", how a stop left the run, then the refused tables
// and those converted with warnings, named as the grid shows them.
// reportLine names the report file, or says why there is none.
RunSummary SummaryOf(const RunOutcome& outcome, const QString& reportLine = QString());

// The word of the report and the tooltip: "cambiada", "cambiada con avisos", "rechazada",
// "sin procesar", "no marcada", "ya convertida".
QString ResultWord(TableResult result);

// A processed row's tooltip lines: its outcome, the time it took and the server's messages.
QString OutcomeLines(const TableOutcome& table, kovra::TargetEngine target);

} // namespace velmora
