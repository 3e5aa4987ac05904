#pragma once

#include "run/RunOutcome.h"
#include "run/RunSessions.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class RunObserver;
class RunPlan;

// One conversion run over a plan: its marked entries, in the plan's order, each sent one engine
// change over a session opened for its database (several at once with more than one session),
// every refusal told and none stopping the run. The observer is told what happens as it happens;
// the outcome says what became of every entry.
//
// Each step of a row is guarded on its own: a step that fails is told (a database error) or not,
// and the run goes on with the next step. A row's statement never reaches the server over a
// session opened for another database: when its database's request fails, its rows are refused.
class ConversionRun {
public:
    // stopRequested is asked before each statement: once it says so, no further statement is
    // sent, and the statements in flight finish.
    ConversionRun(kovra::BasesDD& bases, int sessions, const RunPlan& plan, RunObserver& observer,
                  std::function<bool()> stopRequested);
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Once per object.
    RunOutcome Run();

    // Below this size a table converts well within the second after which its stage would be
    // shown; one that takes longer still shows it, read from the process list.
    static constexpr std::int64_t kReportedBytes = 1 << 20;

private:
    using Session = RunSessions::Session;

    // Of an entry: the database of the first marked entry after it that belongs to another one
    // (empty for none), and how many marked entries of its own database come before that one.
    struct NextDatabase {
        QString database;
        std::int32_t before = 0;
    };

    void setUp();
    // The databases each of whose marked entries the catalogue gives as smaller than
    // kReportedBytes: their sessions go without the server's own progress reports.
    QSet<QString> databasesWithoutReports() const;
    std::vector<NextDatabase> nextDatabases() const;

    void processRow();
    // A stop asked for takes effect before the next statement: the marked entries from `from` on
    // stay unprocessed.
    bool stopsAt(std::int32_t from);
    // With one session, a marked entry of the database at hand goes out over its idle session
    // before the row's own steps, which then overlap its statement instead of standing between
    // two.
    Session* startEarly();
    void showRow();
    // The row's session: an idle one of its database, else a new one; null when none can be had.
    Session* sessionForRow();
    void changeEngine(Session* session, bool startedEarly);
    void requestAhead(const Session* session);
    void finish();

    // The statements that ended: each row's outcome, and a converted table's warnings.
    void conclude();
    // Serves the statements in flight while waiting() holds.
    template <class Waiting> void serveWhile(Waiting&& waiting);
    // Runs a step; a failure is told (a database error) and recorded for the table, if any.
    enum class Step { Other, RequestConnection, ChangeEngine };
    template <class Body> void step(Step kind, TableOutcome* table, Session* session, Body&& body);
    QString statementFor(const QString& table) const;

    kovra::BasesDD& bases_;
    const RunPlan& plan_;
    RunObserver& observer_;
    std::function<bool()> stopRequested_;
    RunSessions sessions_;
    RunOutcome outcome_;
    QString engine_;

    std::int32_t index_ = 0; // the entry at hand
    QString currentDatabase_;
    // No connection can be had for currentDatabase_: its request failed (and why), or no row has
    // asked for one yet. Its rows are refused, none sent over another database's session.
    bool noConnection_ = true;
    QString noConnectionReason_;
    int noConnectionCode_ = 0;
    bool requestReportedForRow_ = false;
    // Each entry's place among the marked ones, from 1; 0 for the others and the rows not reached.
    std::int32_t place_ = 0;
    std::vector<std::int32_t> places_;
    std::vector<NextDatabase> nextDatabase_;
    bool stopped_ = false;
};

} // namespace velmora
