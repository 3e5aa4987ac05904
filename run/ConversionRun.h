#pragma once

#include "run/RunOutcome.h"
#include "run/RunSessions.h"
#include "run/SessionGrowth.h"
#include "run/StatementProgress.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class RunJournal;
class OnlineCopy;
class OnlinePlan;
class RunObserver;
class RunPlan;

// One conversion run over a plan: its marked entries, in the plan's order, each sent one engine
// change that names its table in full, over whichever of the run's sessions is free (several at
// once with more than one session, as many as raise the rate: SessionGrowth), every refusal told
// and none stopping the run. The observer is told what happens as it happens; the outcome says
// what became of every entry.
//
// Each step of a row is guarded on its own: a step that fails is told (a database error) or not,
// and the run goes on with the next step. When no session is open and one cannot be had, the
// row is refused, and so are the rest of its database's rows without asking again: the next
// database's first row asks anew.
class ConversionRun {
public:
    // stopRequested is asked before each statement: once it says so, no further statement is
    // sent, and the statements in flight finish.
    ConversionRun(kovra::BasesDD& bases, int sessions, const RunPlan& plan, RunObserver& observer,
                  std::function<bool()> stopRequested);
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Before Run: each marked table's definition is read and told to the journal before its
    // statement goes out, and each row as it ends.
    void SetJournal(RunJournal& journal) { journal_ = &journal; }
    // Converts the tables that can go online without blocking the application's writes for the
    // copy (OnlineCopy), the others with the plain change; before Run.
    // With verdicts, a table they say cannot go online gets the plain change at once.
    void SetOnline(bool enabled, int activeSessionsMax, const OnlinePlan* verdicts = nullptr);

    // Once per object.
    RunOutcome Run();

    // Below this size a table converts well within the second after which its stage would be
    // shown; one that takes longer still shows it, read from the process list.
    static constexpr std::int64_t kReportedBytes = 1 << 20;
    // Tables whose engine one question asks for, shortly before their statements.
    static constexpr std::size_t kEnginesAsked = 64;
    // How many marked entries ahead of the one at hand have their definition read over the
    // question session while the statements go on.
    static constexpr std::size_t kDefinitionsAhead = 8;

private:
    using Session = RunSessions::Session;

    void setUp();
    // Every marked entry is one that the catalogue gives as smaller than kReportedBytes: the
    // sessions go without the server's own progress reports. After markedRows_ is made.
    bool withoutReports() const;

    void processRow();
    // A stop asked for takes effect before the next statement: the marked entries from `from` on
    // stay unprocessed.
    bool stopsAt(std::int32_t from);
    // With one session, a marked entry goes out over the idle session before the row's own
    // steps, which then overlap its statement instead of standing between two.
    Session* startEarly();
    void showRow();
    // Before a marked row: serves the statements in flight until a session is free, or none is
    // open or on its way.
    void awaitSession();
    // The row's session: an idle one, else a new one when none is open; null when none can be had.
    Session* sessionForRow();
    void changeEngine(Session* session, bool startedEarly);
    // The engines of the marked entries from the ordinal-th on, kEnginesAsked of them in one
    // question over the session (null: not now), unless that one's is asked already.
    void askEngines(Session* session, std::size_t ordinal);
    // The next entries' question sent ahead over an idle session; false when none was sent.
    bool askEnginesAhead();
    // The question for kEnginesAsked marked entries from the ordinal from on (fewer at the
    // end), which count as asked.
    QString enginesQuestion(std::size_t from);
    void takeEngines(const kovra::RecordsetRef& rows);
    void takeAnswer();
    // The server had the entry in the target engine when the run asked.
    bool alreadyInTarget(std::int32_t index) const;
    // The journal has the entry's definition before its statement goes out over session: read
    // ahead, waited for, or read now over session. False when session was lost meanwhile.
    bool keepDefinition(std::int32_t index, Session& session);
    // The next entries' definitions asked ahead over the question session, one at a time.
    void askDefinitionAhead();
    QString definitionQuestion(std::int32_t index) const;
    // Over the row's own session, under sql_mode '', whatever the server can set it with.
    kovra::RecordsetRef readDefinition(std::int32_t index, kovra::Connection& connection);
    static constexpr int kSyntaxError = 1064; // ER_PARSE_ERROR
    void takeDefinition(std::int32_t index, const kovra::RecordsetRef& rows);
    // The entry is done with: the journal keeps its row.
    void journalRow(std::int32_t index);
    // The sessions at work follow the growth: a further one asked for, or an idle surplus closed.
    void adjustSessions();
    // The growth is told of sessions opened, lost and refused.
    void trackSessions();
    bool isLong(std::int32_t index) const;
    // A statement of the entry went out, or ended: the growth's counts.
    void countSent(std::int32_t index);
    void countEnded(std::int32_t index);
    void finish();

    // The statements that ended: each row's outcome, and a converted table's warnings.
    void conclude();
    // After a converted table whose verdict foretold a damage that the server does not warn
    // of, or could not tell: the damage looked for, and told as the table's warnings.
    void checkDamage(Session& session, TableOutcome& table);
    // A converted table's stages teach how long the stages after a copy take.
    void learnStages(const Session& session);
    // Serves the statements in flight while waiting() holds.
    template <class Waiting> void serveWhile(Waiting&& waiting);
    // Runs a step; a failure is told (a database error) and recorded for the table, if any.
    enum class Step { Other, RequestConnection, ChangeEngine };
    template <class Body> void step(Step kind, TableOutcome* table, Session* session, Body&& body);
    QString statementFor(const QString& database, const QString& table) const;
    // The row's change goes out over the session: online when asked for, else plain.
    void startChange(Session& session);
    // An online row's end: a stop before its swap leaves it unprocessed, and what did not go as
    // it should after the swap is told with it.
    void concludeOnline(std::int32_t index, TableOutcome& table);
    void removeLeftBehind(const OnlineCopy& copy, TableOutcome& table);

    kovra::BasesDD& bases_;
    const RunPlan& plan_;
    RunObserver& observer_;
    std::function<bool()> stopRequested_;
    RunSessions sessions_;
    SessionGrowth growth_;
    StagePace pace_;
    int failedRequestsSeen_ = 0;
    int longRunning_ = 0; // statements in flight of tables at least SessionGrowth::kLongTableBytes
    RunOutcome outcome_;
    QString engine_;

    std::int32_t index_ = 0; // the entry at hand
    // The database of the last marked row; none before the first (a name may be empty).
    std::optional<QString> currentDatabase_;
    // No connection could be had for a row of currentDatabase_ (and why): the database's further
    // rows are refused without asking again.
    bool noConnection_ = false;
    QString noConnectionReason_;
    int noConnectionCode_ = 0;
    bool requestReportedForRow_ = false;
    // Each entry's place among the marked ones, from 1; 0 for the others and the rows not reached.
    std::int32_t place_ = 0;
    std::vector<std::int32_t> places_;
    // The marked entries in the plan's order; those before askedTo_ have had their engine
    // asked, those before questionTo_ by the question on its way.
    std::vector<std::int32_t> markedRows_;
    std::size_t askedTo_ = 0;
    std::size_t questionTo_ = 0;
    bool askAhead_ = true;
    bool stopped_ = false;

    RunJournal* journal_ = nullptr;
    // The entries whose definition the journal has; the marked ones before definedTo_ have been
    // asked ahead, and definitionAsked_'s is on its way.
    std::vector<bool> defined_;
    std::size_t definedTo_ = 0;
    std::optional<std::int32_t> definitionAsked_;
    // The server refused SET STATEMENT: each definition is read between two changes of the
    // session's sql_mode, over the row's session.
    bool withoutSetStatement_ = false;
    // Why the session was lost while a definition was read.
    QString lostReason_;
    int lostCode_ = 0;

    bool online_ = false;
    int activeSessionsMax_ = 0;
    const OnlinePlan* onlineVerdicts_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<OnlineCopy>> onlineCopies_;
    // Why a marked table got the plain change in an online run.
    std::map<std::int32_t, QString> blockedWhy_;
};

} // namespace velmora
