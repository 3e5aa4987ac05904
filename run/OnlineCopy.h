#pragma once

#include "db/Database.h"
#include "run/OnlineKeys.h"
#include "run/OnlineNames.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace kovra {
class ComError;
} // namespace kovra

namespace velmora {

class RunClock;

// One statement of an online conversion, for whoever sends it over the conversion's session.
struct OnlineStatement {
    enum class Kind {
        Inspect,  // what the table is made of; nothing changed yet
        Leftover, // removes what a killed run left beside the table
        Create,   // the new table
        Trigger,  // one of the three that carry the writes over
        Status,   // how busy the server is, between chunks
        Pause,    // the server is busy: the copy waits on the server's side
        Bound,    // the next chunk's last key, kept in the session's variables
        Copy,     // one chunk of rows, in key order
        Keys,     // the target's other keys: put off before the copy, built at once after it
        Swap,     // the atomic rename
        DropOld,  // the original's old copy, after the swap
        Cleanup,  // undoes what was made, after a failure or a stop before the swap
    };
    Kind kind;
    QString text;
    bool rows = false; // whether the answer's rows are wanted
};

// The conversion of one table while the application keeps writing to it, as a series of
// statements over one session: a table of the target engine made like the original under a name
// of ours, triggers that carry every write over by a key whose columns are all NOT NULL, the rows
// copied in chunks in key order (each sized by the time it holds the original, the copy yielding
// while the server is busy), and one atomic rename. Whatever fails before the rename (or a stop)
// removes what was made, so the original stays exactly as it was.
//
// The caller sends Next() and hands back its answer (Answered) or its failure (Failed) until
// Next() gives nothing; then Result() says what became of the table.
class OnlineCopy {
public:
    struct Settings {
        // Threads_running above this, the copy waits between chunks.
        int activeSessionsMax = 25;
        // How long a chunk may hold the tables. A MyISAM source is locked whole while a chunk
        // reads it, and so is a MyISAM target while a chunk writes it, where every write's
        // trigger waits: either way a chunk holds the application's writes for its time, so it
        // takes a few tens of milliseconds and the next one leaves room for the writes waiting.
        std::int64_t chunkMs = 20;
        std::int64_t firstChunkRows = 1000;
        std::int64_t maxChunkRows = 200000;
        // The rename's wait for the table, and how many times it is tried.
        int lockWaitSeconds = 3;
        int swapAttempts = 3;
        // The server-side wait while the server is busy.
        int pauseMs = 100;
        // A chunk that met a lock wait timeout or a deadlock is tried again this many times.
        int chunkRetries = 3;
        // How often Threads_running is looked at between chunks.
        std::int64_t lookEveryMs = 500;
    };
    static Settings SettingsFor(int activeSessionsMax);

    enum class Outcome {
        Running,
        Converted,
        Refused,   // left as it was, with the reason
        Stopped,   // a stop asked for before the swap: left as it was
        NotOnline, // cannot go online (the reason says why); nothing was made
    };

    OnlineCopy(QString database, QString table, QString engine, Settings settings,
               const RunClock& clock);

    // The next statement to send; nothing once the conversion has ended.
    std::optional<OnlineStatement> Next();
    // The answer to the statement Next() gave last: its rows when they were wanted, else null.
    void Answered(const kovra::RecordsetRef& rows);
    void Failed(const kovra::ComError& error);
    // Taken up before the next chunk: what was made is removed and the table left as it was.
    void Stop();

    Outcome Result() const { return outcome_; }
    // Why it was refused or cannot go online, and the server's code when it said so.
    const QString& Reason() const { return reason_; }
    int Code() const { return code_; }
    // Something of ours may have stayed on the server: a statement that removes it failed.
    bool LeftBehind() const { return leftBehind_; }
    // What removes all of ours before the swap, whatever was made, for another session to send
    // when this one's was lost.
    QStringList CleanupStatements() const;
    // After the swap: what did not go as it should and changed nothing of the result.
    const QStringList& Notes() const { return notes_; }
    // What a killed run had left beside this table, removed before it started.
    int LeftoversRemoved() const { return leftoversRemoved_; }
    // The rows copied so far, and the catalogue's estimate of all of them (-1 while unknown).
    std::int64_t RowsCopied() const { return rowsCopied_; }
    std::int64_t EstimatedRows() const { return estimatedRows_; }
    std::int64_t ChunkRows() const { return chunkRows_; }
    bool Swapped() const { return swapped_; }
    const OnlineNames& Names() const { return names_; }

private:
    using Handler = std::function<void(const kovra::RecordsetRef&)>;
    struct Step {
        OnlineStatement statement;
        Handler then;
    };

    void push(OnlineStatement::Kind kind, QString text, bool rows, Handler then = {});
    QString qualified(const QString& name) const;
    void inspect();
    void takeColumns(const kovra::RecordsetRef& rows);
    void takeKeys(const kovra::RecordsetRef& rows);
    void takeTriggers(const kovra::RecordsetRef& rows);
    void takeTables(const kovra::RecordsetRef& rows);
    void takeStatus(const kovra::RecordsetRef& rows);
    void prepare();
    void pushTriggers();
    // lookAgain: Threads_running is looked at whenever it was last.
    void nextChunk(bool lookAgain = false);
    void startCopy();
    void rangeChunk();
    void pushBound();
    QString lowerVariable() const;
    QString upperVariable() const;
    void copyChunk(bool last);
    void swap();
    bool myisamTarget() const;
    // How a chunk's rows go in: skipping those the triggers brought over first, or not.
    QString copyVerb() const;
    // How long the next chunk should hold the tables.
    std::int64_t chunkBudgetMs() const;
    void refuse(const QString& reason, int code);
    void notOnline(const QString& reason);
    // After a failure or a stop before the swap: removes what was made, then ends with outcome.
    void undo(Outcome outcome);
    QString triggers() const;
    QString insertTrigger() const;
    QString updateTrigger() const;
    QString deleteTrigger() const;
    // The key's columns compared in key order with the session's variables of that prefix.
    QString above(const QString& variable) const;
    QString notAbove(const QString& variable) const;
    // The key's columns against @variable1, @variable2…: the last by lastColumn (">", "<="), the
    // earlier ones strictly by earlierColumn.
    QString keyCompared(const QString& variable, const QString& lastColumn,
                        const QString& earlierColumn) const;
    QString keyList(const QString& prefix) const;
    QString matchOld(const QString& row) const;

    QString database_;
    QString table_;
    QString engine_;
    Settings settings_;
    const RunClock& clock_;
    OnlineNames names_;

    std::deque<Step> steps_;
    std::optional<Step> current_;
    Outcome outcome_ = Outcome::Running;
    QString reason_;
    int code_ = 0;
    QStringList notes_;
    bool leftBehind_ = false;
    bool stopAsked_ = false;
    bool cleaning_ = false;

    QStringList columns_;
    QStringList integerColumns_;
    // An integer key's values when the copy was set out, and the next chunk's first.
    struct Range {
        std::int64_t low;
        std::int64_t high;
        std::int64_t next;
    };
    std::optional<Range> range_;
    QStringList key_;
    QString keyName_;
    bool galera_ = false;
    QStringList userTriggers_;
    QStringList ourTriggers_;
    QStringList ourTables_;
    int leftoversRemoved_ = 0;
    std::optional<QString> autoIncrement_;
    std::int64_t estimatedRows_ = -1;

    bool created_ = false; // the new table may exist
    int triggersMade_ = 0;
    std::int64_t chunks_ = 0; // copied, but the last
    std::optional<std::int64_t> lastLookMs_;
    std::int64_t chunkRows_ = 0;
    std::int64_t rowsCopied_ = 0;
    std::int64_t chunkStartMs_ = 0;
    int chunkTries_ = 0;
    int swapTries_ = 0;
    bool swapped_ = false;
    OnlineKeys plainKeys_; // an InnoDB target's, put off until the rows are in
    bool keysBuilt_ = false;
};

} // namespace velmora
