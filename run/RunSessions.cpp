/*
 * Drives several database statements at once from one thread, along with connection requests and
 * the run's own questions. A place goes from Idle to Connecting, Running or Asking; a statement
 * that is over leaves it Ended until the caller has taken it with TakeEnded and given it back with
 * Release. The caller sends work, calls Serve, and collects what came back before calling Serve
 * again. Serve polls the sockets and resumes whatever is ready, while Watch and Served let a wait
 * made elsewhere move the same places forward. The observer is kept on the running statement that
 * was started first.
 */
#include "run/RunSessions.h"

#include "base/Error.h"
#include "db/SocketPoll.h"
#include "run/RunClock.h"
#include "run/RunObserver.h"
#include "support/SupportClasses.h"

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

// A session that no process list row is read about (its number is 0).
class Unpolled final : public kovra::Connection {
public:
    void Execute(const QString&) override {}
};

int msUntil(std::chrono::steady_clock::time_point when) {
    // The cast drops fractions, so 0.9 ms left gives 0, and so does a moment already past. The
    // result is never negative.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

// Returns quietly when the statement ended well. The failure is kept until Release or the next
// launch, so a second call raises it again.
void RunSessions::Session::Finish() const {
    if (failure_)
        std::rethrow_exception(failure_);
}

RunSessions::RunSessions(int capacity, kovra::BasesDD& bases, RunObserver& observer)
    : bases_(bases), observer_(observer),
      capacity_(static_cast<std::size_t>(std::max(capacity, 1))) {
    // The places are held by pointer because asker_, ended_ and shown_ point at sessions, and
    // those must stay valid when RequestAsker makes the vector grow.
    for (std::size_t i = 0; i < capacity_; ++i)
        places_.push_back(std::make_unique<Session>());
}

RunSessions::~RunSessions() = default;

bool RunSessions::Running() const {
    return runningCount() > 0;
}

bool RunSessions::Busy() const {
    // Asked at every turn of the run's loop: no list is made for it.
    return std::any_of(places_.cbegin(), places_.cend(), [](const auto& place) {
        // Ended is left out: such a statement waits for the caller, not for the server.
        return place->state_ == Session::State::Running ||
               place->state_ == Session::State::Connecting ||
               place->state_ == Session::State::Asking;
    });
}

bool RunSessions::Asking() const {
    return std::any_of(places_.cbegin(), places_.cend(),
                       [](const auto& place) { return place->state_ == Session::State::Asking; });
}

void RunSessions::RequestAsker() {
    // Asked for once in a run: asker_ stays set even when its connection fails later, so further
    // calls do nothing.
    if (asker_)
        return;
    std::unique_ptr<kovra::PendingRequest> request;
    try {
        request = bases_.StartRequest(QString());
    } catch (const std::exception&) {
        return;
    }
    if (!request)
        return;
    // Added only once there is a request, and always after the first capacity_ places. That keeps
    // it out of statementPlaces(), so no engine change is given to the asker.
    places_.push_back(std::make_unique<Session>());
    asker_ = places_.back().get();
    asker_->request_ = std::move(request);
    asker_->state_ = Session::State::Connecting;
}

bool RunSessions::askable(const Session& session) {
    return session.state_ == Session::State::Idle && session.connection_ && session.drivable_;
}

// The state alone is not enough: launch marks a place Running before its statement_ exists, and a
// statement run inline never has one.
bool RunSessions::carriesStatement(const Session& session) {
    return (session.state_ == Session::State::Running ||
            session.state_ == Session::State::Asking) &&
           session.statement_;
}

bool RunSessions::CanAskAside() const {
    return asker_ && askable(*asker_);
}

bool RunSessions::Ask(Session* idle, const QString& query) {
    // The asker goes first, which leaves the idle session free for an engine change.
    Session* const taker = CanAskAside() ? asker_ : idle;
    if (!taker || !askable(*taker))
        return false;
    Session& session = *taker;
    try {
        session.statement_ = session.connection_->Start(query, true);
    } catch (...) {
        // A question that could not be sent counts as taken, and its failure is the answer. The
        // caller thus has one path for both, and the session stays Idle.
        answer_ = Answer{nullptr, std::current_exception()};
        return true;
    }
    session.state_ = Session::State::Asking;
    // An answer that is already there is taken now, since no later socket event need come for it.
    if (session.statement_->Done())
        answered(session, nullptr);
    return true;
}

std::optional<RunSessions::Answer> RunSessions::TakeAnswer() {
    // The exchange empties answer_, where a plain move would leave the optional set. Serve returns
    // at once while an answer is held, so it has to be taken before waiting again.
    return std::exchange(answer_, std::nullopt);
}

void RunSessions::answered(Session& session, std::exception_ptr failure) {
    Answer answer{nullptr, std::move(failure)};
    // With a failure given, the statement is not finished: resume has already dropped it along
    // with its session.
    if (!answer.failure && session.statement_) {
        try {
            answer.rows = session.statement_->Finish();
        } catch (...) {
            answer.failure = std::current_exception();
        }
    }
    // The statement goes before the place turns Idle, so that Idle() never offers a session that
    // still carries one.
    session.statement_.reset();
    session.state_ = Session::State::Idle;
    answer_ = std::move(answer);
}

std::int32_t RunSessions::runningCount() const {
    return static_cast<std::int32_t>(
        std::count_if(statementPlaces().begin(), statementPlaces().end(),
                      [](const auto& place) { return place->state_ == Session::State::Running; }));
}

RunSessions::Session* RunSessions::Idle() {
    // An empty place is in state Idle as well; the connection tells an open session from a place
    // still to be filled, which is what emptyPlace looks for.
    for (const auto& place : statementPlaces())
        if (place->state_ == Session::State::Idle && place->connection_)
            return place.get();
    return nullptr;
}

// With no session open or on its way the answer is false, since waiting would free nothing.
bool RunSessions::NoneFree() {
    return !Idle() && OpenCount() + ConnectingCount() > 0;
}

int RunSessions::OpenCount() const {
    return static_cast<int>(std::count_if(statementPlaces().begin(), statementPlaces().end(),
                                          [](const auto& place) { return place->connection_; }));
}

int RunSessions::ConnectingCount() const {
    return static_cast<int>(
        std::count_if(statementPlaces().begin(), statementPlaces().end(), [](const auto& place) {
            return place->state_ == Session::State::Connecting;
        }));
}

RunSessions::Session* RunSessions::emptyPlace() {
    for (const auto& place : statementPlaces())
        if (place->state_ == Session::State::Idle && !place->connection_)
            return place.get();
    return nullptr;
}

RunSessions::Session& RunSessions::Request() {
    Session* place = emptyPlace();
    if (!place)
        throw kovra::ComError(kovra::ErrorNumber::Internal,
                              QStringLiteral("Todas las sesiones de la conversión están ocupadas"));
    // The connection arrives in a local variable, so a request that throws leaves the place as it
    // was, empty.
    kovra::ConnectionRef connection;
    bases_.AbrirBdD(connection);
    if (!connection)
        throw kovra::ComError(kovra::ErrorNumber::Database,
                              QStringLiteral("sin conexión con el servidor"));
    place->connection_ = std::move(connection);
    // Kept in the place because it decides how launch runs a statement: driven by Serve, or to its
    // end within the call.
    place->drivable_ = place->connection_->Drivable();
    return *place;
}

bool RunSessions::RequestFurther() {
    Session* place = emptyPlace();
    if (!place)
        return false;
    std::unique_ptr<kovra::PendingRequest> request;
    try {
        request = bases_.StartRequest(QString());
    } catch (const std::exception&) {
        // A request that could not be sent is told by the result alone; failedRequests_ counts
        // those that fail after being sent.
        return false;
    }
    if (!request)
        return false;
    place->request_ = std::move(request);
    place->state_ = Session::State::Connecting;
    return true;
}

bool RunSessions::CloseIdle() {
    Session* idle = Idle();
    if (!idle)
        return false;
    // Lose leaves the state at Idle without a connection, so the place is empty and a later
    // request can fill it.
    Lose(*idle);
    return true;
}

void RunSessions::giveUp(Session& place) {
    place.request_.reset();
    place.state_ = Session::State::Idle;
}

void RunSessions::GiveUpRequests() {
    // Goes through places_, so the asker's request is given up as well.
    for (const auto& place : places_)
        if (place->state_ == Session::State::Connecting)
            giveUp(*place);
}

void RunSessions::StartRow() {
    rowStartMs_ = observer_.Clock().NowMs();
    // The count doubles as the current row's ticket, which showRunning compares with the ticket of
    // the statement it shows.
    ++rowsStarted_;
}

void RunSessions::ShowLongest() {
    const Session* first = longest();
    // Sent even when the followed statement has not changed, a case in which follow() would tell
    // the observer nothing about its time.
    if (first)
        observer_.StatementFollowed(first->startMs_, first->progress_);
    showRunning(first);
}

void RunSessions::Start(Session& session, std::int32_t row, std::int32_t place,
                        const QString& statement, const QString& name) {
    // Timed from the row's start, not from now, so whatever the row did before sending is
    // included.
    launch(session, row, place, statement, name, rowsStarted_, rowStartMs_);
}

bool RunSessions::StartNext(Session& session, std::int32_t row, std::int32_t place,
                            const QString& statement, const QString& name) {
    if (!session.drivable_)
        return false;
    // Takes the ticket that the next StartRow will reach. With 3 rows started the statement gets
    // 4; once StartRow counts to 4 it is that row's own.
    launch(session, row, place, statement, name, rowsStarted_ + 1, observer_.Clock().NowMs());
    return true;
}

bool RunSessions::StartDriven(Session& session, std::int32_t row, std::int32_t place,
                              const std::function<std::unique_ptr<kovra::PendingStatement>()>& make,
                              const QString& name) {
    if (!session.drivable_)
        return false;
    // make() runs before launch is entered, so if it throws, the session is still idle and
    // unchanged.
    launch(session, row, place, QString(), name, rowsStarted_, rowStartMs_, make());
    return true;
}

void RunSessions::launch(Session& session, std::int32_t row, std::int32_t place,
                         const QString& statement, const QString& name, std::uint64_t rowTicket,
                         std::int64_t startMs, std::unique_ptr<kovra::PendingStatement> driven) {
    session.state_ = Session::State::Running;
    session.row_ = row;
    session.place_ = place;
    session.name_ = name;
    // Grows with each launch, so the smallest value among the running ones marks the oldest,
    // whatever place it is in.
    session.started_ = ++started_;
    session.rowTicket_ = rowTicket;
    session.startMs_ = startMs;
    session.progress_ = StatementProgress();
    session.progress_.SetAfterCopyRatio(afterCopyRatio_);
    session.failure_ = nullptr;
    session.timer_.start();
    // The first turn comes as soon as the statement is on its way, so that the window's work
    // overlaps the server's.
    lastPending_ = Clock::now() - std::chrono::milliseconds(kSliceMs);
    // Kept, since a lost session no longer knows its number by the time the statement ends.
    session.sessionId_ = session.connection_->SessionId();
    // The observer gets the number kept in the session; end() passes the same one to
    // StatementEnded and then clears it.
    observer_.StatementSent(session.sessionId_);
    if (!session.drivable_) {
        // A session that cannot be driven from a loop runs its statement here and now.
        follow();
        // Progress() passes reports on only while this is set, which limits them to those that
        // arrive during this Execute.
        inline_ = true;
        try {
            session.connection_->Execute(statement, *this);
        } catch (...) {
            session.failure_ = std::current_exception();
        }
        inline_ = false;
        end(session);
        return;
    }
    session.ownProgress_ = driven != nullptr;
    try {
        session.statement_ =
            driven ? std::move(driven) : session.connection_->Start(statement, false);
    } catch (...) {
        // There is no statement_ at this point, so end() has nothing to finish and keeps this
        // failure. The caller finds it through TakeEnded like any other ended statement.
        session.failure_ = std::current_exception();
        end(session);
        return;
    }
    follow();
    // A statement may be over as soon as it is sent; it is then ended here without a turn of
    // Serve.
    if (session.statement_->Done())
        end(session);
}

void RunSessions::Serve() {
    const auto slice = std::chrono::milliseconds(kSliceMs);
    std::vector<WatchedSocket> sockets;
    std::vector<Session*> watched;
    // Nothing is served while an ended statement or an answer is still to be collected, so a
    // caller that leaves one behind gets an immediate return.
    while (ended_.empty() && !answer_ && Busy()) {
        // Returns even when the request failed, so that the caller can use the new session or
        // decide what to do without it.
        if (settleRequests())
            return;
        if (Clock::now() - lastPending_ >= slice) {
            try {
                Pending();
            } catch (...) {
                // It ends what it interrupted: the statement shown, else the requests, as it
                // would have ended a waited one.
                if (Session* first = longest())
                    abandon(*first, std::current_exception());
                else
                    GiveUpRequests();
            }
            // Set after the call, so a slow turn of the window does not make the next one due at
            // once. The loop's conditions are then tested again, because that turn may have ended
            // something.
            lastPending_ = Clock::now();
            continue;
        }
        // The wait lasts at most until the next Pending. A shorter limit of a client cuts it down:
        // with 20 ms left and a client asking for 5, it is 5. A negative limit means none and
        // changes nothing.
        int timeoutMs = msUntil(lastPending_ + slice);
        sockets.clear();
        watched.clear();
        for (const auto& place : places_) {
            int left = -1;
            if (carriesStatement(*place)) {
                left = place->statement_->TimeoutMs();
                sockets.push_back(place->statement_->Watched());
            } else if (place->state_ == Session::State::Connecting && !place->request_->Done()) {
                left = place->request_->TimeoutMs();
                sockets.push_back(place->request_->Watched());
            } else {
                continue;
            }
            if (left >= 0)
                timeoutMs = std::min(timeoutMs, left);
            // No socket to wait on: it may go on at once.
            if (sockets.back().fd < 0)
                timeoutMs = 0;
            watched.push_back(place.get());
        }
        // The observer adds its sockets behind these, so the first `own` entries still match
        // `watched` index by index.
        const std::size_t own = sockets.size();
        observer_.Watch(sockets);
        if (!kovra::PollSockets(sockets, timeoutMs)) {
            // Every call is tried again, and tells what is wrong.
            for (WatchedSocket& socket : sockets)
                socket.ready = socket.wanted;
        }
        for (std::size_t i = 0; i < own; ++i) {
            // The state is looked at again rather than remembered, since resuming an earlier
            // session in this loop may have changed this one.
            Session& session = *watched[i];
            // A socket already closed, or a client's own time limit, goes to the client to say.
            const bool due = sockets[i].ready != 0 || sockets[i].fd < 0;
            if (carriesStatement(session) && (due || session.statement_->TimeoutMs() == 0))
                resume(session, sockets[i].ready);
            else if (session.state_ == Session::State::Connecting &&
                     (due || session.request_->TimeoutMs() == 0))
                resumeRequest(session, sockets[i].ready);
        }
        if (sockets.size() > own) {
            // The observer gets back only the sockets it added, and only when at least one of them
            // is ready.
            const std::vector<WatchedSocket> others(
                sockets.begin() + static_cast<std::ptrdiff_t>(own), sockets.end());
            if (std::any_of(others.cbegin(), others.cend(),
                            [](const WatchedSocket& socket) { return socket.ready != 0; }))
                observer_.Served(others);
        }
    }
}

RunSessions::Session* RunSessions::TakeEnded() {
    if (ended_.empty())
        return nullptr;
    // The session stays Ended after this, so Idle() does not offer it until Release is called.
    Session* session = ended_.front();
    ended_.pop_front();
    return session;
}

void RunSessions::Release(Session& session) {
    // A session that was lost has no connection, so this turns its place into an empty one; any
    // other becomes free for the next statement.
    session.state_ = Session::State::Idle;
    session.failure_ = nullptr;
}

// The statement goes before the connection it runs over. The state is left alone, because callers
// set it themselves: end() to Ended, answered() to Idle.
void RunSessions::Lose(Session& session) {
    session.statement_.reset();
    session.connection_.reset();
    session.drivable_ = false;
}

void RunSessions::Pending() {
    // Taken first, so the observer's turn has the latest reports.
    takeProgress();
    observer_.Pending();
}

void RunSessions::Progress(const kovra::ServerProgress& progress) {
    if (inline_)
        observer_.Progress(progress);
}

// Of a place at work, the socket it waits on; none for the others.
std::optional<RunSessions::WatchedSocket> RunSessions::watchedOf(const Session& session) {
    if (carriesStatement(session))
        return session.statement_->Watched();
    if (session.state_ == Session::State::Connecting && !session.request_->Done())
        return session.request_->Watched();
    return std::nullopt;
}

// Called by waits made through this object. Adding the sockets of the places at work lets their
// statements go on during a wait for something else.
void RunSessions::Watch(std::vector<WatchedSocket>& sockets) {
    observer_.Watch(sockets);
    for (const auto& place : places_) {
        const std::optional<WatchedSocket> socket = watchedOf(*place);
        // A place without a socket, or with nothing to wait for on it, is left out here; Serve
        // deals with it on its next turn.
        if (socket && socket->fd >= 0 && socket->wanted != 0)
            sockets.push_back(*socket);
    }
}

void RunSessions::Served(const std::vector<WatchedSocket>& sockets) {
    for (const auto& place : places_) {
        // Worked out anew for each place, since resuming one before it may have changed what this
        // one waits on.
        const std::optional<WatchedSocket> watched = watchedOf(*place);
        if (!watched || watched->fd < 0)
            continue;
        const int fd = watched->fd;
        // Matched by descriptor, as the list also holds the sockets of others and its order says
        // nothing about the places.
        const auto socket =
            std::find_if(sockets.cbegin(), sockets.cend(), [fd](const WatchedSocket& each) {
                return each.fd == fd && each.ready != 0;
            });
        if (socket == sockets.cend())
            continue;
        if (place->state_ == Session::State::Connecting)
            resumeRequest(*place, socket->ready);
        else
            resume(*place, socket->ready);
    }
    // The whole list is passed on, so the observer has to pick out its own sockets.
    observer_.Served(sockets);
}

void RunSessions::resume(Session& session, int ready) {
    const bool asking = session.state_ == Session::State::Asking;
    try {
        session.statement_->Resume(ready);
    } catch (...) {
        if (!asking) {
            // A statement whose wait failed is still concluded through ended_, with the failure
            // inside; the exception does not leave this call.
            abandon(session, std::current_exception());
            return;
        }
        // Nobody will finish the call it broke off in: the session goes.
        const std::exception_ptr failure = std::current_exception();
        // The failure is captured before this, and dropping the statement here keeps answered()
        // from finishing it.
        Lose(session);
        answered(session, failure);
        return;
    }
    if (asking) {
        if (session.statement_->Done())
            answered(session, nullptr);
        return;
    }
    // Has to come before end(), which drops the statement that may hold the last report.
    takeProgress(session);
    if (session.statement_->Done())
        end(session);
}

void RunSessions::resumeRequest(Session& session, int ready) {
    try {
        session.request_->Resume(ready);
    } catch (const std::exception&) {
        ++failedRequests_;
        giveUp(session);
    }
}

// Not from inside a wait: preparing the new session waits through this object.
bool RunSessions::settleRequests() {
    bool settled = false;
    for (const auto& place : places_) {
        if (place->state_ != Session::State::Connecting || !place->request_->Done())
            continue;
        settled = true;
        // The request is moved out and the state set to Idle before Finish, which may wait through
        // this object. Left at Connecting, the place would lead watchedOf to a null request_.
        const std::unique_ptr<kovra::PendingRequest> request = std::move(place->request_);
        place->state_ = Session::State::Idle;
        try {
            kovra::ConnectionRef connection = request->Finish();
            // Without a connection this is false, so the place cannot pass for one that Serve can
            // drive.
            place->drivable_ = connection && connection->Drivable();
            place->connection_ = std::move(connection);
        } catch (const std::exception&) {
            place->connection_.reset();
        }
        // The asker's refusal says nothing of the statements' sessions.
        if (!place->connection_ && place.get() != asker_)
            ++failedRequests_;
    }
    return settled;
}

void RunSessions::end(Session& session) {
    // From nanoseconds to seconds: 2500000000 gives 2.5. Read before Finish, whose own time is
    // thus not counted.
    session.seconds_ = static_cast<double>(session.timer_.nsecsElapsed()) / 1e9;
    // Without a statement, because it ran inline, was never sent or was abandoned, the failure_
    // set earlier stands.
    if (session.statement_) {
        try {
            session.statement_->Finish();
        } catch (...) {
            session.failure_ = std::current_exception();
        }
        session.statement_.reset();
    }
    session.state_ = Session::State::Ended;
    ended_.push_back(&session);
    observer_.StatementEnded(std::exchange(session.sessionId_, 0));
    // Comes after the state is Ended, so longest() passes over this session and the observer moves
    // on to the next oldest, or to none.
    follow();
}

void RunSessions::abandon(Session& session, std::exception_ptr failure) {
    // Done first, so that end() finds no statement to finish and cannot replace the failure set
    // below.
    Lose(session);
    session.failure_ = std::move(failure);
    end(session);
}

void RunSessions::takeProgress() {
    // Sessions that cannot be driven are skipped: their reports come through Progress() while they
    // run.
    for (const auto& place : statementPlaces())
        if (place->state_ == Session::State::Running && place->drivable_)
            takeProgress(*place);
}

void RunSessions::takeProgress(Session& session) {
    std::optional<kovra::ServerProgress> report = session.connection_->TakeProgress();
    // A statement that tells its own progress replaces the connection's report, even when it has
    // nothing new to tell.
    if (session.ownProgress_ && session.statement_)
        report = session.statement_->TakeProgress();
    if (report) {
        // Each statement collects its own reports, shown or not. When the one shown ends, the next
        // is presented with the progress it has already made.
        session.progress_.Report(*report, observer_.Clock().NowMs());
        if (&session == shown_)
            observer_.Progress(*report);
    }
}

RunSessions::Session* RunSessions::longest() const {
    Session* first = nullptr;
    // Looks at the statements' places alone, so the asker is never followed.
    for (const auto& place : statementPlaces())
        if (place->state_ == Session::State::Running &&
            (!first || place->started_ < first->started_))
            first = place.get();
    return first;
}

void RunSessions::showRunning(const Session* first) {
    // The row's own statement goes unnamed: the caption names it.
    const bool another = first && first->rowTicket_ != rowsStarted_;
    observer_.RunningChanged(runningCount(), another ? first->name_ : QString(),
                             another ? first->place_ : 0);
}

void RunSessions::follow() {
    const Session* first = longest();
    // Called even when the same statement stays in front, since the number of running ones may
    // have changed.
    showRunning(first);
    if (first == shown_)
        return;
    // Set before the observer is told, and takeProgress(session) compares against it to pass on
    // this statement's reports alone.
    shown_ = first;
    if (!first) {
        observer_.Unfollow();
        return;
    }
    // The process list knows only the statement of the moment of one that tells its own.
    static const Unpolled unpolled;
    const kovra::Connection& followed = *first->connection_;
    observer_.Follow(first->ownProgress_ ? unpolled : followed);
    observer_.StatementFollowed(first->startMs_, first->progress_);
}

} // namespace velmora
