#include "db/MariaDb.h"

#include "base/Error.h"
#include "db/MariaSecurity.h"
#include "db/SocketPoll.h"
#include "text/TextHelpers.h"

#include <errmsg.h>
#include <mysql.h>
#include <openssl/err.h>

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace kovra {

namespace {

// The client's text for its own error, a password never among it: neither the client library
// nor the server puts the password in a message.
//
// The client's TLS leaves the failure's record in the thread's OpenSSL error queue, where the
// next session's read that merely has to wait for data would take it for its own and give up
// with "Lost connection": with several sessions on one thread, one lost session would take the
// others with it. Each failure is read here, so the queue is emptied here.
ComError DatabaseError(MYSQL* mysql) {
    ERR_clear_error();
    return ComError(ErrorNumber::Database, QString::fromUtf8(mysql_error(mysql)),
                    static_cast<int>(mysql_errno(mysql)));
}

ComError ClosedConnectionError() {
    return ComError(ErrorNumber::Database,
                    QStringLiteral("La conexión con el servidor está cerrada"),
                    CR_SERVER_GONE_ERROR);
}

} // namespace

void SessionCloser::operator()(st_mysql* mysql) const noexcept {
    mysql_close(mysql);
    // Closing a broken TLS session records its failure too (see DatabaseError).
    ERR_clear_error();
}

void ResultFreer::operator()(st_mysql_res* result) const noexcept {
    mysql_free_result(result);
}

// ---- MariaRecordset

MariaRecordset::MariaRecordset(st_mysql_res* result) : result_(result) {
    if (result_) {
        fieldCount_ = mysql_num_fields(result_.get());
        fetch();
    }
}

MariaRecordset::~MariaRecordset() = default;

void MariaRecordset::fetch() {
    row_ = mysql_fetch_row(result_.get());
    lengths_ = row_ ? mysql_fetch_lengths(result_.get()) : nullptr;
}

std::int32_t MariaRecordset::RecordCount() const {
    if (!result_)
        return 0;
    const my_ulonglong rows = mysql_num_rows(result_.get());
    constexpr auto largest = static_cast<my_ulonglong>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(rows < largest ? rows : largest);
}

bool MariaRecordset::Eof() const {
    return row_ == nullptr;
}

Field MariaRecordset::Fields(std::int16_t index) const {
    if (!row_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("No hay registro actual: el recordset está al final"));
    if (index < 0 || static_cast<unsigned>(index) >= fieldCount_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("El recordset no tiene la columna %1; tiene %2")
                           .arg(index)
                           .arg(fieldCount_));
    const char* value = row_[index];
    if (!value)
        return Field{QVariant()};
    return Field{kovra::ExactUtf8(value, static_cast<qsizetype>(lengths_[index]))};
}

void MariaRecordset::MoveNext() {
    if (!row_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("No hay registro siguiente: el recordset está al final"));
    fetch();
}

// ---- MariaConnection

namespace {

// The key under which a session keeps its MariaConnection, for the progress callback.
char kOwnerKey[] = "kovra.MariaConnection";

using Clock = std::chrono::steady_clock;

int msUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

MariaConnection::MariaConnection(const ConnectionParameters& parameters, Unconnected)
    : mysql_(mysql_init(nullptr)) {
    if (!mysql_)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No hay memoria para una conexión con el servidor"),
                       CR_OUT_OF_MEMORY);
    applyOptions(parameters);
}

MariaConnection::MariaConnection(const ConnectionParameters& parameters, ServerWait* wait)
    : MariaConnection(parameters, Unconnected{}) {
    // A failure below leaves the constructor, and the handle closes the session.
    const ConnectSecurity security(mysql_.get(), parameters.security, parameters.host,
                                   parameters.port, parameters.optionFile);
    connect(parameters, wait, security);
    security.CheckEstablished();
    setKeepAlive(parameters.keepAlive);
    keepSocketNonBlocking();
}

void MariaConnection::applyOptions(const ConnectionParameters& parameters) {
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned timeout = parameters.connectTimeoutSeconds;
    const my_bool reconnect = 0;
    mysql_optionsv(mysql_.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (timeout > 0)
        mysql_optionsv(mysql_.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql_.get(), MYSQL_OPT_RECONNECT, &reconnect);
    if (!parameters.optionFile.isEmpty()) {
        const QByteArray file = QFile::encodeName(parameters.optionFile);
        const QByteArray group = parameters.optionGroup.toUtf8();
        mysql_optionsv(mysql_.get(), MYSQL_READ_DEFAULT_FILE, file.constData());
        mysql_optionsv(mysql_.get(), MYSQL_READ_DEFAULT_GROUP, group.constData());
    }
    // Blocking and non-blocking calls mix freely on a session that allows the latter; it has to
    // be allowed before connecting.
    if (mysql_optionsv(mysql_.get(), MYSQL_OPT_NONBLOCK, nullptr) != 0 ||
        mysql_optionsv(mysql_.get(), MARIADB_OPT_USERDATA, kOwnerKey, static_cast<void*>(this)) !=
            0 ||
        mysql_optionsv(mysql_.get(), MYSQL_PROGRESS_CALLBACK,
                       reinterpret_cast<void*>(&onProgress)) != 0)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No hay memoria para una conexión con el servidor"),
                       CR_OUT_OF_MEMORY);
}

void MariaConnection::connect(const ConnectionParameters& parameters, ServerWait* wait,
                              const ConnectSecurity& security) {
    const QByteArray host = parameters.host.toUtf8();
    const QByteArray user = parameters.user.toUtf8();
    const QByteArray password = parameters.password.toUtf8();
    const QByteArray database = parameters.database.toUtf8();
    // Host, user and password never as null pointers: for those the client library would fall
    // back on the environment. No database is a null one.
    const char* const schema = database.isEmpty() ? nullptr : database.constData();
    // From an option file: empty host and user and a null password take the file's.
    const bool fromFile = !parameters.optionFile.isEmpty();
    const char* const secret = fromFile ? nullptr : password.constData();
    MYSQL* connected = nullptr;
    if (wait) {
        // A failure leaves the handle open for the constructor's unwinding to close, after the
        // login's security settings that point into it are gone.
        drive(
            *wait,
            [&] {
                return mysql_real_connect_start(&connected, mysql_.get(),
                                                fromFile ? "" : host.constData(),
                                                fromFile ? "" : user.constData(), secret, schema,
                                                fromFile ? 0 : parameters.port, nullptr, 0);
            },
            [&](int ready) { return mysql_real_connect_cont(&connected, mysql_.get(), ready); });
    } else {
        connected = mysql_real_connect(mysql_.get(), fromFile ? "" : host.constData(),
                                       fromFile ? "" : user.constData(), secret, schema,
                                       fromFile ? 0 : parameters.port, nullptr, 0);
    }
    if (!connected)
        throw security.Failure();
}

// The client library leaves the socket blocking after a TLS handshake, and a blocking TLS read
// would hold a waited statement inside the library until the server answers. Its own reads
// handle a socket that is not ready, so the flag is safe for blocking calls too.
void MariaConnection::keepSocketNonBlocking() {
    const int fd = Socket();
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No puede prepararse la conexión con el servidor: %1")
                           .arg(SystemReason(errno)),
                       CR_UNKNOWN_ERROR);
}

void MariaConnection::setKeepAlive(const KeepAlive& keepAlive) {
    const int fd = Socket();
    // A local socket, which a client option file may name, has no network to vanish across.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.ss_family == AF_UNIX)
        return;
    const int on = 1;
    // Data that the peer never acknowledges is given up after as long as a silent peer is.
    const unsigned userTimeoutMs = static_cast<unsigned>(
        (keepAlive.idleSeconds + keepAlive.intervalSeconds * keepAlive.probes) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive.idleSeconds,
                   sizeof keepAlive.idleSeconds) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive.intervalSeconds,
                   sizeof keepAlive.intervalSeconds) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive.probes, sizeof keepAlive.probes) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) != 0)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No puede vigilarse la conexión con el servidor: %1")
                           .arg(SystemReason(errno)),
                       CR_UNKNOWN_ERROR);
}

MariaConnection::~MariaConnection() {
    Close();
}

void MariaConnection::Close() noexcept {
    mysql_.reset();
}

int MariaConnection::Socket() const noexcept {
    return mysql_ ? static_cast<int>(mysql_get_socket(mysql_.get())) : -1;
}

[[noreturn]] void MariaConnection::raise() const {
    throw DatabaseError(mysql_.get());
}

// Runs inside the client library, on the stack of its non-blocking call: nothing may throw from
// here, so the report is only kept for the wait to forward.
void MariaConnection::onProgress(const MYSQL* mysql, unsigned stage, unsigned stages,
                                 double percent, const char* name, unsigned length) {
    void* owner = nullptr;
    if (mysql_get_optionv(const_cast<MYSQL*>(mysql), MARIADB_OPT_USERDATA, kOwnerKey, &owner) !=
            0 ||
        !owner)
        return;
    try {
        static_cast<MariaConnection*>(owner)->progress_ = ServerProgress{
            stage, stages, percent, QString::fromUtf8(name, static_cast<qsizetype>(length))};
    } catch (...) {
        // A report lost for want of memory is no reason to disturb the statement.
    }
}

std::optional<ServerProgress> MariaConnection::TakeProgress() {
    return std::exchange(progress_, std::nullopt);
}

void MariaConnection::forwardProgress(ServerWait& wait) {
    if (std::optional<ServerProgress> report = TakeProgress())
        wait.Progress(*report);
}

template <class Begin, class Continue>
void MariaConnection::drive(ServerWait& wait, Begin&& start, Continue&& resume) {
    progress_.reset();
    // The first turn comes as soon as the request is on its way, so that the caller's work
    // overlaps the server's.
    lastPending_ = Clock::now() - std::chrono::milliseconds(ServerWait::kSliceMs);
    int status = start();
    while (status != 0) {
        const int ready = waitForSocket(status, wait);
        status = resume(ready);
    }
    forwardProgress(wait);
}

void MariaConnection::serve(MariaStatement& statement, ServerWait& wait) {
    try {
        lastPending_ = Clock::now() - std::chrono::milliseconds(ServerWait::kSliceMs);
        while (!statement.Done())
            statement.Resume(waitForSocket(statement.status_, wait));
        forwardProgress(wait);
    } catch (...) {
        // The session is in the middle of a call that nobody will finish.
        Close();
        throw;
    }
}

// The client's wait bits go to SocketPoll as they are.
static_assert(MYSQL_WAIT_READ == ServerWait::Readable && MYSQL_WAIT_WRITE == ServerWait::Writable &&
              MYSQL_WAIT_EXCEPT == ServerWait::Exceptional);

int MariaConnection::waitForSocket(int status, ServerWait& wait) {
    const bool timed = (status & MYSQL_WAIT_TIMEOUT) != 0;
    const Clock::time_point deadline =
        timed ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql_.get()))
              : Clock::time_point::max();
    const int wanted = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    const int fd = static_cast<int>(mysql_get_socket(mysql_.get()));
    const auto slice = std::chrono::milliseconds(ServerWait::kSliceMs);
    std::vector<ServerWait::WatchedSocket> sockets;

    for (;;) {
        forwardProgress(wait);
        if (Clock::now() - lastPending_ >= slice) {
            wait.Pending();
            lastPending_ = Clock::now();
        }
        int timeoutMs = msUntil(lastPending_ + slice);
        if (timed)
            timeoutMs = std::min(timeoutMs, msUntil(deadline));
        // Ours first, then the wait's own. Without a socket yet there is nothing of ours to
        // watch (the poll passes it over); the library is told it may go on.
        sockets.assign(1, {fd, wanted, 0});
        wait.Watch(sockets);
        if (!PollSockets(sockets, timeoutMs))
            return wanted;
        const auto others = sockets.cbegin() + 1;
        if (std::any_of(others, sockets.cend(),
                        [](const ServerWait::WatchedSocket& other) { return other.ready != 0; }))
            wait.Served(std::vector<ServerWait::WatchedSocket>(others, sockets.cend()));
        if (fd < 0)
            return wanted;
        if (sockets.front().ready != 0)
            return sockets.front().ready;
        if (timed && Clock::now() >= deadline)
            return MYSQL_WAIT_TIMEOUT;
    }
}

void MariaConnection::send(const QString& statement) {
    if (!mysql_)
        throw ClosedConnectionError();
    const QByteArray text = statement.toUtf8();
    if (mysql_real_query(mysql_.get(), text.constData(), static_cast<unsigned long>(text.size())) !=
        0)
        raise();
}

// Reads and frees every result still pending, so the session is ready for the next statement;
// a statement that fails part-way (a procedure, say) raises its error.
void MariaConnection::drainResults() {
    for (;;) {
        if (MYSQL_RES* result = mysql_store_result(mysql_.get()))
            mysql_free_result(result);
        else if (mysql_field_count(mysql_.get()) != 0)
            raise();
        if (!mysql_more_results(mysql_.get()))
            return;
        const int next = mysql_next_result(mysql_.get());
        if (next < 0)
            return;
        if (next > 0)
            raise();
    }
}

void MariaConnection::Execute(const QString& statement) {
    send(statement);
    drainResults();
}

void MariaConnection::Execute(const QString& statement, ServerWait& wait) {
    const std::unique_ptr<MariaStatement> pending = startStatement(statement, false);
    serve(*pending, wait);
    pending->Finish();
}

RecordsetRef MariaConnection::OpenRecordset(const QString& statement) {
    send(statement);
    MYSQL_RES* result = mysql_store_result(mysql_.get());
    if (!result && mysql_field_count(mysql_.get()) != 0)
        raise();
    auto recordset = std::make_shared<MariaRecordset>(result);
    if (mysql_more_results(mysql_.get())) {
        const int next = mysql_next_result(mysql_.get());
        if (next > 0)
            raise();
        if (next == 0)
            drainResults();
    }
    return recordset;
}

RecordsetRef MariaConnection::OpenRecordset(const QString& statement, ServerWait& wait) {
    const std::unique_ptr<MariaStatement> pending = startStatement(statement, true);
    serve(*pending, wait);
    return pending->Finish();
}

std::unique_ptr<PendingStatement> MariaConnection::Start(const QString& statement, bool keepRows) {
    return startStatement(statement, keepRows);
}

std::unique_ptr<MariaStatement> MariaConnection::startStatement(const QString& statement,
                                                                bool keepRows) {
    if (!mysql_)
        throw ClosedConnectionError();
    progress_.reset();
    std::unique_ptr<MariaStatement> pending(new MariaStatement(*this, statement, keepRows));
    pending->begin();
    return pending;
}

unsigned long MariaConnection::SessionId() const noexcept {
    return mysql_ ? mysql_thread_id(mysql_.get()) : 0;
}

// ---- MariaStatement

MariaStatement::MariaStatement(MariaConnection& connection, const QString& statement, bool keepRows)
    : connection_(connection), text_(statement.toUtf8()), keepRows_(keepRows) {}

MariaStatement::~MariaStatement() {
    if (!done_)
        connection_.Close();
    if (result_)
        mysql_free_result(result_);
}

void MariaStatement::await(int status) {
    status_ = status;
    timed_ = (status & MYSQL_WAIT_TIMEOUT) != 0;
    if (timed_)
        deadline_ = Clock::now() +
                    std::chrono::milliseconds(mysql_get_timeout_value_ms(connection_.mysql_.get()));
}

void MariaStatement::begin() {
    phase_ = Phase::Send;
    await(mysql_real_query_start(&failed_, connection_.mysql_.get(), text_.constData(),
                                 static_cast<unsigned long>(text_.size())));
    settle();
}

ServerWait::WatchedSocket MariaStatement::Watched() const noexcept {
    return {connection_.Socket(),
            done_ ? 0 : status_ & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT), 0};
}

int MariaStatement::TimeoutMs() const noexcept {
    return done_ || !timed_ ? -1 : msUntil(deadline_);
}

bool MariaStatement::Complete(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done_) {
        const ServerWait::WatchedSocket watched = Watched();
        int waitMs = msUntil(deadline);
        if (waitMs == 0 || watched.fd < 0)
            return false;
        if (timed_)
            waitMs = std::min(waitMs, msUntil(deadline_));
        std::vector<ServerWait::WatchedSocket> socket{watched};
        if (!PollSockets(socket, waitMs))
            return false;
        const int ready = socket.front().ready;
        if (ready != 0 || (timed_ && Clock::now() >= deadline_))
            Resume(ready);
    }
    return true;
}

void MariaStatement::Resume(int ready) {
    if (done_)
        return;
    MYSQL* mysql = connection_.mysql_.get();
    if (!mysql) {
        // Closed under it: the statement's fate is unknown.
        failure_ = ClosedConnectionError();
        done_ = true;
        return;
    }
    if (ready == 0)
        ready = MYSQL_WAIT_TIMEOUT;
    switch (phase_) {
    case Phase::Send:
        await(mysql_real_query_cont(&failed_, mysql, ready));
        break;
    case Phase::Store:
        await(mysql_store_result_cont(&result_, mysql, ready));
        break;
    case Phase::Next:
        await(mysql_next_result_cont(&next_, mysql, ready));
        break;
    }
    settle();
}

// Moves on from every call that has ended to the next, until one waits for the server or the
// statement is done. Only the first result is kept, for a caller that wants rows; the rest are
// read and freed, so the session is ready for the next statement.
void MariaStatement::settle() {
    MYSQL* mysql = connection_.mysql_.get();
    while (status_ == 0 && !done_) {
        switch (phase_) {
        case Phase::Send:
            if (failed_ != 0)
                return fail();
            phase_ = Phase::Store;
            await(mysql_store_result_start(&result_, mysql));
            break;
        case Phase::Store: {
            MYSQL_RES* result = std::exchange(result_, nullptr);
            if (!result && mysql_field_count(mysql) != 0)
                return fail();
            if (keepRows_ && !haveRows_) {
                rows_.reset(result);
                haveRows_ = true;
            } else if (result) {
                mysql_free_result(result);
            }
            if (!mysql_more_results(mysql)) {
                done_ = true;
                return;
            }
            phase_ = Phase::Next;
            await(mysql_next_result_start(&next_, mysql));
            break;
        }
        case Phase::Next:
            if (next_ > 0)
                return fail();
            if (next_ < 0) {
                done_ = true;
                return;
            }
            phase_ = Phase::Store;
            await(mysql_store_result_start(&result_, mysql));
            break;
        }
    }
}

void MariaStatement::fail() {
    failure_ = DatabaseError(connection_.mysql_.get());
    done_ = true;
}

RecordsetRef MariaStatement::Finish() {
    if (!done_)
        throw ComError(
            ErrorNumber::Internal,
            QStringLiteral("La sentencia no ha terminado: %1").arg(QString::fromUtf8(text_)));
    if (failure_)
        throw *failure_;
    if (!keepRows_)
        return nullptr;
    return std::make_shared<MariaRecordset>(rows_.release());
}

PendingConnection::PendingConnection(const ConnectionParameters& parameters)
    : connection_(std::shared_ptr<MariaConnection>(
          new MariaConnection(parameters, MariaConnection::Unconnected{}))),
      security_(std::make_unique<ConnectSecurity>(connection_->mysql_.get(), parameters.security,
                                                  parameters.host, parameters.port,
                                                  parameters.optionFile)),
      keepAlive_(parameters.keepAlive), host_(parameters.host.toUtf8()),
      user_(parameters.user.toUtf8()), password_(parameters.password.toUtf8()),
      database_(parameters.database.toUtf8()), fromOptionFile_(!parameters.optionFile.isEmpty()) {
    // As MariaConnection::connect: never null pointers but for an option file's password, and no
    // database is a null one.
    await(mysql_real_connect_start(
        &connected_, connection_->mysql_.get(), fromOptionFile_ ? "" : host_.constData(),
        fromOptionFile_ ? "" : user_.constData(), fromOptionFile_ ? nullptr : password_.constData(),
        database_.isEmpty() ? nullptr : database_.constData(),
        fromOptionFile_ ? 0 : parameters.port, nullptr, 0));
    settle();
}

PendingConnection::~PendingConnection() = default;

void PendingConnection::await(int status) {
    status_ = status;
    timed_ = (status & MYSQL_WAIT_TIMEOUT) != 0;
    if (timed_)
        deadline_ = Clock::now() + std::chrono::milliseconds(
                                       mysql_get_timeout_value_ms(connection_->mysql_.get()));
}

ServerWait::WatchedSocket PendingConnection::Watched() const noexcept {
    if (done_)
        return {-1, 0, 0};
    return {connection_->Socket(),
            status_ & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT), 0};
}

int PendingConnection::TimeoutMs() const noexcept {
    return done_ || !timed_ ? -1 : msUntil(deadline_);
}

void PendingConnection::Resume(int ready) {
    if (done_)
        return;
    if (ready == 0) {
        // Without a socket yet the client is told that it may go on, as a waited connect is.
        const ServerWait::WatchedSocket watched = Watched();
        ready = watched.fd < 0 ? watched.wanted : MYSQL_WAIT_TIMEOUT;
    }
    await(mysql_real_connect_cont(&connected_, connection_->mysql_.get(), ready));
    settle();
}

// Once the client is done, the session gets what the constructor of MariaConnection gives its
// own; the login's settings go before a failed session's handle does.
void PendingConnection::settle() {
    if (status_ != 0)
        return;
    done_ = true;
    try {
        if (!connected_)
            throw security_->Failure();
        security_->CheckEstablished();
        connection_->setKeepAlive(keepAlive_);
        connection_->keepSocketNonBlocking();
    } catch (const ComError& error) {
        failure_ = error;
    }
    security_.reset();
    if (failure_)
        connection_.reset();
}

std::shared_ptr<MariaConnection> PendingConnection::Finish() {
    if (!done_)
        throw ComError(ErrorNumber::Internal,
                       QStringLiteral("La petición de conexión no ha terminado"));
    if (failure_)
        throw *failure_;
    return std::exchange(connection_, nullptr);
}

std::vector<ServerMessage> MariaConnection::Warnings(ServerWait& wait) {
    if (!mysql_)
        throw ClosedConnectionError();
    // Most statements leave none, and a round trip per table would slow a long run of small ones.
    if (mysql_warning_count(mysql_.get()) == 0)
        return {};
    const auto rows = OpenRecordset(QStringLiteral("SHOW WARNINGS"), wait);
    std::vector<ServerMessage> messages;
    for (; !rows->Eof(); rows->MoveNext())
        messages.push_back({rows->Fields(0).Value.toString(), rows->Fields(1).Value.toInt(),
                            rows->Fields(2).Value.toString()});
    return messages;
}

} // namespace kovra
