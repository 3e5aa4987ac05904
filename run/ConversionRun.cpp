#include "run/ConversionRun.h"

#include "base/Error.h"
#include "db/MariaDb.h"
#include "run/OnlineCopy.h"
#include "run/OnlinePending.h"
#include "run/OnlinePlan.h"
#include "run/RunClock.h"
#include "run/RunJournal.h"
#include "run/RunObserver.h"
#include "run/RunPlan.h"
#include "run/SilentDamage.h"
#include "support/SupportClasses.h"
#include "text/TextHelpers.h"
#include "text/VisibleText.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

namespace velmora {

namespace {

// A table as the status line names it while its statement runs.
QString shownName(const QString& database, const QString& table) {
    return kovra::VisibleText(database) + QLatin1Char('.') + kovra::VisibleText(table);
}

// A converted table's notes and warnings. The change is made whatever happens here: a session
// lost right after it leaves the table converted, with a line saying that nothing more is known.
void readWarnings(kovra::Connection& connection, kovra::ServerWait& wait, TableOutcome& outcome) {
    try {
        outcome.messages = connection.Warnings(wait);
    } catch (const kovra::ComError& error) {
        outcome.messages = {
            {QStringLiteral("Warning"), error.NativeCode(),
             QStringLiteral("no pudieron leerse los avisos: ") + error.Description()}};
    }
    if (!outcome.messages.empty())
        outcome.result = TableResult::ConvertedWithWarnings;
}

// The run's connection requests wait as its statements do, and a run of small tables goes
// without progress reports, for the run's duration only.
class WaitingRequests {
public:
    WaitingRequests(kovra::BasesDD& bases, kovra::ServerWait& wait) : bases_(bases) {
        bases_.SetWait(&wait);
    }
    ~WaitingRequests() {
        bases_.SetWait(nullptr);
        bases_.SetWithoutReports(false);
    }
    WaitingRequests(const WaitingRequests&) = delete;
    WaitingRequests& operator=(const WaitingRequests&) = delete;

private:
    kovra::BasesDD& bases_;
};

} // namespace

ConversionRun::ConversionRun(kovra::BasesDD& bases, int sessions, const RunPlan& plan,
                             RunObserver& observer, std::function<bool()> stopRequested)
    : bases_(bases), plan_(plan), observer_(observer), stopRequested_(std::move(stopRequested)),
      sessions_(sessions, bases, observer), growth_(sessions) {}

QString ConversionRun::statementFor(const QString& database, const QString& table) const {
    // The sessions have no default database: the statement alone says which table it changes.
    return QStringLiteral("ALTER TABLE ") + kovra::QualifiedName(database, table) +
           QStringLiteral(" ENGINE=") + engine_;
}

template <class Body>
void ConversionRun::step(Step kind, TableOutcome* table, Session* session, Body&& body) {
    std::int32_t errorNumber = kovra::ErrorNumber::Internal;
    QString message;
    int code = 0;
    try {
        body();
        return;
    } catch (const kovra::ComError& error) {
        errorNumber = error.Number();
        message = error.Description();
        code = error.NativeCode();
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    }
    if (kind == Step::RequestConnection) {
        noConnection_ = true;
        noConnectionReason_ = message;
        noConnectionCode_ = code;
    }
    // Only a statement that went out can have lost its session, and the next row asks for a new
    // one; a row refused for want of a connection asks for none.
    if (kind == Step::ChangeEngine && session && kovra::SessionLostBy(code))
        sessions_.Lose(*session);
    if (errorNumber != kovra::ErrorNumber::Database)
        return;
    const kovra::ComError told(errorNumber, message, code);
    try {
        observer_.Refused(told);
    } catch (const std::exception&) {
        // What the observer makes of a refusal is no reason to stop the run.
    }
    if ((kind == Step::RequestConnection || kind == Step::ChangeEngine) && table) {
        table->result = TableResult::Refused;
        table->messages = {{QStringLiteral("Error"), code, message}};
        if (session)
            table->seconds = session->Seconds();
        if (kind == Step::RequestConnection)
            requestReportedForRow_ = true;
    }
}

void ConversionRun::conclude() {
    takeAnswer();
    while (Session* ended = sessions_.TakeEnded()) {
        const auto index = static_cast<std::size_t>(ended->Row());
        TableOutcome& table = outcome_.tables[index];
        step(Step::ChangeEngine, &table, ended, [&] {
            ended->Finish();
            learnStages(*ended);
            table.seconds = ended->Seconds();
            table.result = TableResult::Converted;
            readWarnings(*ended->Connection(), sessions_, table);
            checkDamage(*ended, table);
        });
        concludeOnline(ended->Row(), table);
        observer_.RowEnded(places_[index], table.result);
        journalRow(ended->Row());
        sessions_.Release(*ended);
        countEnded(ended->Row());
    }
    trackSessions();
    askDefinitionAhead();
}

void ConversionRun::journalRow(std::int32_t index) {
    if (!journal_)
        return;
    try {
        journal_->RowEnded(index, outcome_.tables[static_cast<std::size_t>(index)]);
    } catch (const std::exception&) {
        // What becomes of the record is no reason to stop the run.
    }
}

QString ConversionRun::definitionQuestion(std::int32_t index) const {
    // SHOW CREATE TABLE quotes names and prints the table's options as sql_mode says
    // (ANSI_QUOTES, NO_TABLE_OPTIONS, NO_KEY_OPTIONS): it is read under the default mode,
    // whatever the server's global one, without changing the session's for the statement.
    return QStringLiteral("SET STATEMENT sql_mode = '', sql_quote_show_create = 1 FOR SHOW CREATE "
                          "TABLE ") +
           kovra::QualifiedName(plan_.Database(index), plan_.Table(index));
}

void ConversionRun::takeDefinition(std::int32_t index, const kovra::RecordsetRef& rows) {
    const auto at = static_cast<std::size_t>(index);
    defined_[at] = true;
    try {
        if (rows && !rows->Eof())
            journal_->DefinitionRead(index, plan_.Database(index), plan_.Table(index),
                                     rows->Fields(1).Value.toString());
        else
            journal_->DefinitionUnread(index, plan_.Database(index), plan_.Table(index),
                                       QStringLiteral("el servidor no la dio"));
    } catch (const std::exception&) {
        // As journalRow.
    }
}

void ConversionRun::askDefinitionAhead() {
    if (!journal_ || stopped_ || withoutSetStatement_ || sessions_.Asking() ||
        !sessions_.CanAskAside())
        return;
    // The engines' question goes first: its rows need it sooner.
    if (askEnginesAhead())
        return;
    const auto ordinal = static_cast<std::size_t>(place_);
    while (definedTo_ < markedRows_.size() && definedTo_ < ordinal + kDefinitionsAhead) {
        const std::int32_t index = markedRows_[definedTo_++];
        if (defined_[static_cast<std::size_t>(index)] || alreadyInTarget(index))
            continue;
        if (!sessions_.Ask(nullptr, definitionQuestion(index)))
            return;
        definitionAsked_ = index;
        // A question that failed at once has its answer already.
        takeAnswer();
        return;
    }
}

kovra::RecordsetRef ConversionRun::readDefinition(std::int32_t index,
                                                  kovra::Connection& connection) {
    if (!withoutSetStatement_) {
        try {
            return connection.OpenRecordset(definitionQuestion(index), sessions_);
        } catch (const kovra::ComError& error) {
            if (error.NativeCode() != kSyntaxError)
                throw;
            // A server without SET STATEMENT (MySQL): the session's mode is set around the
            // question instead, and put back for the statement.
            withoutSetStatement_ = true;
        }
    }
    connection.Execute(QStringLiteral("SET @velmora_sql_mode = @@SESSION.sql_mode, SESSION "
                                      "sql_mode = '', SESSION sql_quote_show_create = 1"),
                       sessions_);
    kovra::RecordsetRef rows;
    try {
        rows = connection.OpenRecordset(
            QStringLiteral("SHOW CREATE TABLE ") +
                kovra::QualifiedName(plan_.Database(index), plan_.Table(index)),
            sessions_);
    } catch (const kovra::ComError&) {
        connection.Execute(QStringLiteral("SET SESSION sql_mode = @velmora_sql_mode"), sessions_);
        throw;
    }
    connection.Execute(QStringLiteral("SET SESSION sql_mode = @velmora_sql_mode"), sessions_);
    return rows;
}

bool ConversionRun::keepDefinition(std::int32_t index, Session& session) {
    if (!journal_)
        return true;
    const auto at = static_cast<std::size_t>(index);
    if (!defined_[at] && definitionAsked_ == index)
        serveWhile([&] { return definitionAsked_ == index; });
    if (!defined_[at]) {
        try {
            takeDefinition(index, readDefinition(index, *session.Connection()));
        } catch (const kovra::ComError& error) {
            if (kovra::SessionLostBy(error.NativeCode())) {
                sessions_.Lose(session);
                lostReason_ = error.Description();
                lostCode_ = error.NativeCode();
                return false;
            }
            defined_[at] = true;
            try {
                journal_->DefinitionUnread(index, plan_.Database(index), plan_.Table(index),
                                           error.Description());
            } catch (const std::exception&) {
                // As journalRow.
            }
        }
    }
    try {
        journal_->DefinitionDue(index);
    } catch (const std::exception&) {
        // As journalRow.
    }
    return true;
}

void ConversionRun::learnStages(const Session& session) {
    if (const std::optional<StageTimes> times =
            session.Progress().TimesAt(observer_.Clock().NowMs())) {
        pace_.Learn(*times);
        sessions_.SetAfterCopyRatio(pace_.AfterCopyRatio());
    }
}

void ConversionRun::checkDamage(Session& session, TableOutcome& table) {
    const std::int32_t row = session.Row();
    if (!plan_.VerdictsKnown() || !session.Connection() ||
        plan_.ForecastOf(row) == kovra::Forecast::Converts ||
        plan_.ForecastOf(row) == kovra::Forecast::Refuses)
        return;
    const kovra::CatalogueFacts facts = plan_.FactsOf(row);
    if (!SilentDamage::Foretold(plan_.Target(), plan_.ForecastOf(row), facts))
        return;
    std::vector<kovra::ServerMessage> found =
        SilentDamage::Find(*session.Connection(), sessions_, plan_.Target(), plan_.Database(row),
                           plan_.Table(row), facts);
    if (found.empty())
        return;
    table.messages.insert(table.messages.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    table.result = TableResult::ConvertedWithWarnings;
}

bool ConversionRun::isLong(std::int32_t index) const {
    return plan_.VerdictsKnown() && plan_.BytesOf(index) >= SessionGrowth::kLongTableBytes;
}

void ConversionRun::countSent(std::int32_t index) {
    if (isLong(index))
        growth_.LongRunning(++longRunning_, observer_.Clock().NowMs());
}

void ConversionRun::countEnded(std::int32_t index) {
    const std::int64_t nowMs = observer_.Clock().NowMs();
    if (isLong(index))
        growth_.LongRunning(--longRunning_, nowMs);
    else
        growth_.Ended(plan_.VerdictsKnown() ? plan_.BytesOf(index) : -1, nowMs);
}

void ConversionRun::trackSessions() {
    if (sessions_.FailedRequests() != failedRequestsSeen_) {
        // Whatever refused it (the account's or the server's limit, most often) refuses the next.
        failedRequestsSeen_ = sessions_.FailedRequests();
        growth_.Refused(sessions_.OpenCount());
    }
    growth_.AtWork(sessions_.OpenCount(), observer_.Clock().NowMs());
    // A surplus closes as soon as it is idle, before another session might be asked for.
    while (sessions_.OpenCount() > growth_.Kept() && sessions_.CloseIdle())
        growth_.AtWork(sessions_.OpenCount(), observer_.Clock().NowMs());
}

void ConversionRun::adjustSessions() {
    trackSessions();
    // The first session, and a lost one's replacement when none is left, is the row's to ask for
    // (sessionForRow): its failure refuses the row.
    if (sessions_.OpenCount() > 0 &&
        sessions_.OpenCount() + sessions_.ConnectingCount() < growth_.Wanted() &&
        !sessions_.RequestFurther() && sessions_.ConnectingCount() == 0)
        growth_.Refused(sessions_.OpenCount());
}

template <class Waiting> void ConversionRun::serveWhile(Waiting&& waiting) {
    for (conclude(); waiting() && sessions_.Busy(); conclude())
        sessions_.Serve();
}

RunOutcome ConversionRun::Run() {
    // The statements in flight; whatever else the run waits for waits through them, so that they
    // go on meanwhile.
    const WaitingRequests waitingRequests(bases_, sessions_);
    setUp();
    for (index_ = 0; index_ < plan_.Size(); ++index_) {
        // A session for the row's statement: with every one at work, the first to end frees one.
        if (plan_.Marked(index_))
            awaitSession();
        else
            // The status line keeps the statement in progress in sight instead of racing
            // through unmarked rows.
            serveWhile([&] { return sessions_.NoneFree(); });
        if (stopsAt(index_))
            break;
        processRow();
        if (stopped_)
            break;
    }
    finish();
    return std::move(outcome_);
}

void ConversionRun::setUp() {
    outcome_.target = plan_.Target();
    engine_ = kovra::EngineName(plan_.Target()).toUpper();
    currentDatabase_.reset();
    noConnection_ = false;
    const auto size = static_cast<std::size_t>(plan_.Size());
    outcome_.tables.resize(size);
    places_.assign(size, 0);
    defined_.assign(size, false);
    definedTo_ = 0;
    definitionAsked_.reset();
    withoutSetStatement_ = false;
    // The marked entries, and their sizes for the whole run's estimate; a plan without verdicts
    // has no catalogue.
    markedRows_.clear();
    std::vector<std::int64_t> bytes;
    for (std::int32_t each = 0; each < plan_.Size(); ++each) {
        if (!plan_.Marked(each))
            continue;
        markedRows_.push_back(each);
        if (plan_.VerdictsKnown())
            bytes.push_back(plan_.BytesOf(each));
    }
    step(Step::Other, nullptr, nullptr,
         [&] { observer_.RunStarted(plan_.MarkedCount(), std::move(bytes)); });
    bases_.SetWithoutReports(withoutReports());
}

bool ConversionRun::withoutReports() const {
    return plan_.VerdictsKnown() && !markedRows_.empty() &&
           std::all_of(markedRows_.cbegin(), markedRows_.cend(), [&](std::int32_t each) {
               const std::int64_t bytes = plan_.BytesOf(each);
               return bytes >= 0 && bytes < kReportedBytes;
           });
}

bool ConversionRun::stopsAt(std::int32_t from) {
    if (!stopRequested_ || !stopRequested_())
        return false;
    outcome_.stopped = true;
    for (std::int32_t left = from; left < plan_.Size(); ++left) {
        TableOutcome& table = outcome_.tables[static_cast<std::size_t>(left)];
        table.database = plan_.Database(left);
        table.table = plan_.Table(left);
        if (plan_.Marked(left)) {
            table.result = TableResult::Unprocessed;
            ++outcome_.leftUnprocessed;
        }
    }
    stopped_ = true;
    return true;
}

void ConversionRun::SetOnline(bool enabled, int activeSessionsMax, const OnlinePlan* verdicts) {
    online_ = enabled;
    activeSessionsMax_ = activeSessionsMax;
    onlineVerdicts_ = verdicts;
}

void ConversionRun::startChange(Session& session) {
    const QString& database = plan_.Database(index_);
    const QString& table = plan_.Table(index_);
    const QString whyNot = online_ && onlineVerdicts_ ? onlineVerdicts_->WhyNot(index_) : QString();
    if (!whyNot.isEmpty())
        blockedWhy_[index_] = whyNot;
    if (online_ && whyNot.isEmpty()) {
        auto copy = std::make_shared<OnlineCopy>(database, table, engine_,
                                                 OnlineCopy::SettingsFor(activeSessionsMax_),
                                                 observer_.Clock());
        const kovra::ConnectionRef connection = session.Connection();
        const std::int32_t place = places_[static_cast<std::size_t>(index_)];
        const bool sent = sessions_.StartDriven(
            session, index_, place,
            [&]() -> std::unique_ptr<kovra::PendingStatement> {
                return std::make_unique<OnlinePending>(
                    *connection, copy, statementFor(database, table), stopRequested_);
            },
            shownName(database, table));
        if (sent) {
            onlineCopies_[index_] = std::move(copy);
            return;
        }
    }
    sessions_.Start(session, index_, places_[static_cast<std::size_t>(index_)],
                    statementFor(database, table), shownName(database, table));
}

void ConversionRun::concludeOnline(std::int32_t index, TableOutcome& table) {
    const bool converted = table.result == TableResult::Converted ||
                           table.result == TableResult::ConvertedWithWarnings;
    // Told in the report, without counting as a warning: the table converted as it would have.
    const auto blocked = [&](const QString& why) {
        if (converted)
            table.messages.push_back(
                {QStringLiteral("Note"), 0,
                 QStringLiteral("se cambió con las escrituras bloqueadas: ") + why});
    };
    if (const auto found = blockedWhy_.find(index); found != blockedWhy_.end()) {
        blocked(found->second);
        blockedWhy_.erase(found);
        return;
    }
    const auto found = onlineCopies_.find(index);
    if (found == onlineCopies_.end())
        return;
    const std::shared_ptr<OnlineCopy> copy = found->second;
    onlineCopies_.erase(found);
    if (copy->LeftBehind() && !copy->Swapped())
        removeLeftBehind(*copy, table);
    if (copy->Result() == OnlineCopy::Outcome::NotOnline)
        return blocked(copy->Reason());
    if (copy->Result() == OnlineCopy::Outcome::Stopped) {
        table.result = TableResult::Unprocessed;
        ++outcome_.leftUnprocessed;
        outcome_.stopped = true;
        return;
    }
    if (!converted)
        return;
    for (const QString& note : copy->Notes())
        table.messages.push_back({QStringLiteral("Warning"), 0, note});
    if (copy->LeftoversRemoved() > 0)
        table.messages.push_back(
            {QStringLiteral("Note"), 0,
             QStringLiteral("se quitó lo que dejó junto a la tabla una conversión en línea "
                            "interrumpida")});
    if (!table.messages.empty())
        table.result = TableResult::ConvertedWithWarnings;
}

void ConversionRun::removeLeftBehind(const OnlineCopy& copy, TableOutcome& table) {
    // The copy's own session was lost with the triggers still on the table: another one removes
    // them, or the report says what stayed.
    try {
        kovra::ConnectionRef session;
        bases_.AbrirBdD(session);
        if (!session)
            throw kovra::ComError(kovra::ErrorNumber::Database,
                                  QStringLiteral("sin conexión con el servidor"));
        for (const QString& statement : copy.CleanupStatements())
            session->Execute(statement, sessions_);
    } catch (const kovra::ComError& error) {
        table.messages.push_back(
            {QStringLiteral("Warning"), error.NativeCode(),
             QStringLiteral("quedaron junto a la tabla disparadores o tablas de la conversión en "
                            "línea (se quitan al convertirla de nuevo): ") +
                 error.Description()});
    }
}

ConversionRun::Session* ConversionRun::startEarly() {
    // An online change is a series of statements of its own, started with its row.
    if (online_ || !sessions_.OneAtATime() || !plan_.Marked(index_))
        return nullptr;
    const QString& database = plan_.Database(index_);
    if (database == currentDatabase_ && noConnection_)
        return nullptr;
    Session* const session = sessions_.Idle();
    if (!session)
        return nullptr;
    const QString& table = plan_.Table(index_);
    if (!keepDefinition(index_, *session))
        return nullptr;
    if (!sessions_.StartNext(*session, index_, place_ + 1, statementFor(database, table),
                             shownName(database, table)))
        return nullptr;
    countSent(index_);
    return session;
}

bool ConversionRun::alreadyInTarget(std::int32_t index) const {
    const std::optional<QString>& engine =
        outcome_.tables[static_cast<std::size_t>(index)].engineFound;
    return engine && engine->compare(engine_, Qt::CaseInsensitive) == 0;
}

QString ConversionRun::enginesQuestion(std::size_t from) {
    const std::size_t to = std::min(from + kEnginesAsked, markedRows_.size());
    // Each part looks its table up by both names, which the server answers from that table's
    // definition alone, however many tables the server holds.
    QStringList parts;
    for (std::size_t ordinal = from; ordinal < to; ++ordinal) {
        const std::int32_t each = markedRows_[ordinal];
        parts << QStringLiteral("SELECT %1, engine FROM information_schema.tables WHERE "
                                "table_schema = %2 AND table_name = %3")
                     .arg(each)
                     .arg(kovra::HexLiteral(plan_.Database(each)),
                          kovra::HexLiteral(plan_.Table(each)));
        // Asked, whatever the answer: a table the server does not list meets its statement as
        // before, and so does each one when the question fails.
        outcome_.tables[static_cast<std::size_t>(each)].engineFound = QString();
    }
    askedTo_ = to;
    return parts.join(QStringLiteral(" UNION ALL "));
}

void ConversionRun::takeEngines(const kovra::RecordsetRef& rows) {
    for (; rows && !rows->Eof(); rows->MoveNext()) {
        const std::int32_t each = rows->Fields(0).Value.toInt();
        if (each >= 0 && each < plan_.Size())
            outcome_.tables[static_cast<std::size_t>(each)].engineFound =
                rows->Fields(1).Value.toString();
    }
}

void ConversionRun::askEngines(Session* session, std::size_t ordinal) {
    if (!session || ordinal < askedTo_ || ordinal >= markedRows_.size())
        return;
    const QString question = enginesQuestion(ordinal);
    try {
        takeEngines(session->Connection()->OpenRecordset(question, sessions_));
    } catch (const kovra::ComError& error) {
        if (kovra::SessionLostBy(error.NativeCode()))
            sessions_.Lose(*session);
    }
}

bool ConversionRun::askEnginesAhead() {
    const auto ordinal = static_cast<std::size_t>(place_);
    if (!askAhead_ || sessions_.Asking() || askedTo_ >= markedRows_.size() ||
        askedTo_ > ordinal + kEnginesAsked / 2)
        return false;
    // The question goes out while the statements go on, well before its tables come: over the
    // asker, else over a spare idle session when another can take the row.
    Session* spare = nullptr;
    if (!sessions_.CanAskAside()) {
        if (sessions_.OneAtATime() || sessions_.OpenCount() < 2 || !(spare = sessions_.Idle()))
            return false;
    }
    const std::size_t from = askedTo_;
    const QString question = enginesQuestion(from);
    if (!sessions_.Ask(spare, question)) {
        askAhead_ = false;
        askedTo_ = from; // asked now instead, when their rows come
        return false;
    }
    questionTo_ = askedTo_;
    return true;
}

void ConversionRun::takeAnswer() {
    if (std::optional<RunSessions::Answer> answer = sessions_.TakeAnswer()) {
        if (const std::optional<std::int32_t> index = std::exchange(definitionAsked_, {})) {
            // A failed one is read again over the row's session, which then says why.
            if (!answer->failure)
                takeDefinition(*index, answer->rows);
            return;
        }
        questionTo_ = 0;
        if (!answer->failure)
            takeEngines(answer->rows);
    }
}

void ConversionRun::processRow() {
    // Among the marked entries, before this one counts itself.
    const auto ordinal = static_cast<std::size_t>(place_);
    if (plan_.Marked(index_)) {
        // The question that covers this row, when on its way, is waited for.
        if (ordinal < questionTo_)
            serveWhile([&] { return sessions_.Asking(); });
        askEngines(sessions_.Idle(), ordinal);
    }
    Session* const started = alreadyInTarget(index_) ? nullptr : startEarly();
    requestReportedForRow_ = false;
    TableOutcome& outcome = outcome_.tables[static_cast<std::size_t>(index_)];
    const QString& database = plan_.Database(index_);
    const bool marked = plan_.Marked(index_);
    outcome.database = database;
    outcome.table = plan_.Table(index_);
    outcome.result = marked ? TableResult::Unprocessed : TableResult::NotMarked;
    sessions_.StartRow();
    if (marked)
        places_[static_cast<std::size_t>(index_)] = ++place_;
    showRow();
    if (!marked)
        return;
    if (database != currentDatabase_) {
        currentDatabase_ = database;
        noConnection_ = false;
    }
    Session* session = started;
    if (!session && !alreadyInTarget(index_)) {
        session = sessionForRow();
        // A row that had to ask for its session asks its table's engine over it first.
        askEngines(session, ordinal);
        // A run longer than one question asks the next ones over a session of their own.
        if (session && markedRows_.size() > kEnginesAsked)
            sessions_.RequestAsker();
        if (session && !session->Connection())
            session = sessionForRow();
    }
    // A second run over a listing, or another administrator, got there first: an engine change
    // to the same engine would copy the whole table for nothing.
    if (alreadyInTarget(index_)) {
        outcome.result = TableResult::AlreadyConverted;
        step(Step::Other, nullptr, nullptr, [&] {
            observer_.RowEnded(places_[static_cast<std::size_t>(index_)],
                               TableResult::AlreadyConverted);
        });
        journalRow(index_);
        return;
    }
    // A stop asked for meanwhile lets the statement that went out already finish.
    if (stopsAt(started ? index_ + 1 : index_))
        return;
    changeEngine(session, started != nullptr);
    askEnginesAhead();
}

void ConversionRun::showRow() {
    step(Step::Other, nullptr, nullptr, [&] {
        observer_.RowStarted(plan_.Database(index_), plan_.Table(index_),
                             places_[static_cast<std::size_t>(index_)]);
        // The time and progress shown stay those of the table in progress longest.
        sessions_.ShowLongest();
    });
    step(Step::Other, nullptr, nullptr, [&] { observer_.RowShown(); });
}

void ConversionRun::awaitSession() {
    growth_.LongTableNext(isLong(index_));
    // A failed request for a further session refuses nothing while another is open: the row
    // waits for whichever is free first, one at work or one on its way. Only a row without an
    // idle session asks for another.
    serveWhile([&] {
        // A question sent ahead over the idle session leaves the row to wait for another.
        if (sessions_.Idle() && (!askEnginesAhead() || sessions_.Idle()))
            return false;
        adjustSessions();
        return sessions_.NoneFree();
    });
}

ConversionRun::Session* ConversionRun::sessionForRow() {
    if (noConnection_)
        return nullptr;
    if (Session* idle = sessions_.Idle())
        return idle;
    // None is open: the row asks for one and waits for it.
    Session* session = nullptr;
    step(Step::RequestConnection, &outcome_.tables[static_cast<std::size_t>(index_)], nullptr, [&] {
        session = &sessions_.Request();
        noConnectionReason_.clear();
    });
    trackSessions();
    return session;
}

void ConversionRun::changeEngine(Session* session, bool startedEarly) {
    if (startedEarly)
        return;
    TableOutcome& outcome = outcome_.tables[static_cast<std::size_t>(index_)];
    step(Step::ChangeEngine, &outcome, nullptr, [&] {
        if (!session) {
            // The row's own failed request has been told already; later rows of that database
            // are refused here, so none of them goes over another connection.
            if (requestReportedForRow_)
                return;
            throw kovra::ComError(kovra::ErrorNumber::Database,
                                  noConnectionReason_.isEmpty()
                                      ? QStringLiteral("sin conexión con el servidor")
                                      : noConnectionReason_,
                                  noConnectionCode_);
        }
        if (!keepDefinition(index_, *session))
            throw kovra::ComError(kovra::ErrorNumber::Database, lostReason_, lostCode_);
        startChange(*session);
        countSent(index_);
    });
    // Refused before any statement went out: it ends here.
    if (outcome.result == TableResult::Refused)
        journalRow(index_);
}

void ConversionRun::finish() {
    // The statements in flight finish, whatever stopped the rows; no session is wanted any more.
    sessions_.GiveUpRequests();
    serveWhile([] { return true; });
    // Asked for during the last tables, with nothing left to stop.
    outcome_.stopped = outcome_.stopped || (stopRequested_ && stopRequested_());
    step(Step::Other, nullptr, nullptr, [&] { observer_.RunEnded(); });
}

} // namespace velmora
