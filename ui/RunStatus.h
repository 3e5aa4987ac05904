#pragma once

#include "Database.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace velmora {

// The time a table has taken so far as the status line shows it: nothing under one second, then
// "0:07", "12:30", "1:02:10".
QString ElapsedText(std::int64_t ms);

// The server's progress report in the user's words, "copiando 42 %"; a stage that has no
// Spanish name here goes by its number, "etapa 2 de 3: 42 %".
QString ProgressText(const kovra::ServerProgress& progress);

// What Label4 shows while a run processes a row: the row's caption, then what is known of its
// statement (time taken, the server's progress), then one line for each failure signalled since.
class RunStatus {
public:
    // A new row: its caption, and nothing known of it yet.
    void StartRow(const QString& caption);
    void SetElapsed(std::int64_t ms);
    void SetProgress(const kovra::ServerProgress& progress);
    void AddFailure(const QString& line);

    QString Text() const;

private:
    QString caption_;
    QString elapsed_;
    QString progress_;
    QStringList failures_;
};

} // namespace velmora
