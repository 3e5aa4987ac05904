#pragma once

// Connections and recordsets over MariaDB Connector/C. The client library's types stay out of
// this header so that its users need not see mysql.h.

#include "base/Error.h"
#include "db/ConnectionSecurity.h"
#include "db/Database.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct st_mysql;
struct st_mysql_res;

namespace kovra {

class ConnectSecurity;

// Deleters for the client library's handles, defined where its header is seen.
struct SessionCloser {
    void operator()(st_mysql* mysql) const noexcept;
};
struct ResultFreer {
    void operator()(st_mysql_res* result) const noexcept;
};

// TCP keepalive of a session. A peer that vanished (host down, network cut, a firewall that
// dropped the session) is noticed after idle + interval × probes seconds without an answer, even
// while the client waits on an hour-long statement, which a read timeout would cut.
struct KeepAlive {
    int idleSeconds = 60;
    int intervalSeconds = 10;
    int probes = 6;
};

// Whether a failure with this code left its session dead: the server killed it (1927), or the
// client lost it or gave up on it (its own errors, 2000 to 2999: gone, lost, a broken TLS stream).
constexpr bool SessionLostBy(int code) noexcept {
    return code == 1927 || (code >= 2000 && code <= 2999);
}

// What a new session is opened with. host and database are handed to the client library as they
// are; an empty database means no default database.
struct ConnectionParameters {
    QString host;
    unsigned port = 0;
    QString user;
    QString password;
    QString database;
    unsigned connectTimeoutSeconds = 0;
    ConnectionSecurity security;
    KeepAlive keepAlive;
    // A client option file that the client library reads at each connect (its [client] group,
    // then optionGroup), for the host, port, user, password and TLS entries it holds; host, port,
    // user and password above are then not used.
    QString optionFile;
    QString optionGroup;
};

// A whole result, read into client memory at once, so it outlives the connection it came from.
class MariaRecordset final : public Recordset {
public:
    // Takes ownership of a result from mysql_store_result; null stands for a result without rows.
    explicit MariaRecordset(st_mysql_res* result);
    ~MariaRecordset() override;
    MariaRecordset(const MariaRecordset&) = delete;
    MariaRecordset& operator=(const MariaRecordset&) = delete;

    std::int32_t RecordCount() const override;
    bool Eof() const override;
    // The text of the column, or a null QVariant for SQL NULL. Raises BadArgument for a column
    // that does not exist or when there is no current row.
    Field Fields(std::int16_t index) const override;
    // Raises BadArgument when already past the last row.
    void MoveNext() override;

private:
    void fetch();

    std::unique_ptr<st_mysql_res, ResultFreer> result_;
    char** row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    unsigned fieldCount_ = 0;
};

class MariaConnection;

// A statement on a MariaConnection, driven by its caller (PendingStatement).
class MariaStatement final : public PendingStatement {
public:
    ~MariaStatement() override;
    MariaStatement(const MariaStatement&) = delete;
    MariaStatement& operator=(const MariaStatement&) = delete;

    bool Done() const noexcept override { return done_; }
    ServerWait::WatchedSocket Watched() const noexcept override;
    int TimeoutMs() const noexcept override;
    void Resume(int ready) override;
    bool Complete(int timeoutMs) override;
    RecordsetRef Finish() override;

private:
    friend class MariaConnection;
    enum class Phase { Send, Store, Next };
    MariaStatement(MariaConnection& connection, const QString& statement, bool keepRows);
    void begin();
    void await(int status);
    void settle();
    void fail();

    MariaConnection& connection_;
    QByteArray text_;
    bool keepRows_;
    Phase phase_ = Phase::Send;
    int status_ = 0;
    bool done_ = false;
    std::chrono::steady_clock::time_point deadline_;
    bool timed_ = false;
    int failed_ = 0;
    int next_ = 0;
    st_mysql_res* result_ = nullptr;
    bool haveRows_ = false;
    std::unique_ptr<st_mysql_res, ResultFreer> rows_;
    std::optional<ComError> failure_;
};

// A connection request for a caller that drives several sessions from one loop, as it drives a
// PendingStatement. Destroyed before its end, it gives the request up and closes its socket.
class PendingConnection {
public:
    // Sends the request; raises only when no session can be made at all.
    explicit PendingConnection(const ConnectionParameters& parameters);
    ~PendingConnection();
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;

    bool Done() const noexcept { return done_; }
    // The socket and what the client waits for; a socket below 0 means the client may go on.
    ServerWait::WatchedSocket Watched() const noexcept;
    // How long the client may still wait for the server, -1 for no limit.
    int TimeoutMs() const noexcept;
    // ready: the SocketEvent bits that became ready, or none when TimeoutMs passed.
    void Resume(int ready);
    // Once done: the new session, as the constructor of MariaConnection leaves it; raises what
    // the request failed with.
    std::shared_ptr<MariaConnection> Finish();

private:
    void await(int status);
    void settle();

    // Declared first, so that it goes last: the login's settings point into its handle.
    std::shared_ptr<MariaConnection> connection_;
    std::unique_ptr<ConnectSecurity> security_;
    KeepAlive keepAlive_;
    QByteArray host_;
    QByteArray user_;
    QByteArray password_;
    QByteArray database_;
    bool fromOptionFile_ = false;
    st_mysql* connected_ = nullptr;
    int status_ = 0;
    bool done_ = false;
    bool timed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::optional<ComError> failure_;
};

// One session with the server over TCP, closed when the object goes or Close is called. Every
// failure of the server or of the connection raises ComError with ErrorNumber::Database, the
// client's or server's own message and its error code.
class MariaConnection final : public Connection {
public:
    // Connects and raises on failure; with a wait, the request waits through it instead of
    // blocking. Automatic reconnection stays off: a session that silently came back would have
    // lost its default database and session settings. TLS and the allowed authentication
    // methods are MariaSecurity.h's.
    explicit MariaConnection(const ConnectionParameters& parameters, ServerWait* wait = nullptr);
    ~MariaConnection() override;
    MariaConnection(const MariaConnection&) = delete;
    MariaConnection& operator=(const MariaConnection&) = delete;

    // Runs the statement; every result it produces is read and released at once.
    void Execute(const QString& statement) override;
    // The same without blocking: the socket is watched while wait gets its turns, and the
    // server's progress reports reach it. A failure of wait itself closes the session.
    void Execute(const QString& statement, ServerWait& wait) override;
    // Runs a statement that produces rows and keeps its first result whole; it blocks.
    RecordsetRef OpenRecordset(const QString& statement);
    // The same, waiting through wait.
    RecordsetRef OpenRecordset(const QString& statement, ServerWait& wait) override;
    // Asks the server only when the last statement left any.
    std::vector<ServerMessage> Warnings(ServerWait& wait) override;

    bool Drivable() const noexcept override { return true; }
    std::unique_ptr<PendingStatement> Start(const QString& statement, bool keepRows) override;
    unsigned long SessionId() const noexcept override;
    std::optional<ServerProgress> TakeProgress() override;

    // Ends the session; from then on every call raises ErrorNumber::Database.
    void Close() noexcept;
    bool IsOpen() const noexcept override { return mysql_ != nullptr; }
    int Socket() const noexcept override;

private:
    friend class MariaStatement;
    friend class PendingConnection;
    struct Unconnected {};
    // A handle with every option set, not connected yet.
    MariaConnection(const ConnectionParameters& parameters, Unconnected);
    // Every option of the session, set before it connects.
    void applyOptions(const ConnectionParameters& parameters);
    void connect(const ConnectionParameters& parameters, ServerWait* wait,
                 const ConnectSecurity& security);
    void keepSocketNonBlocking();
    void setKeepAlive(const KeepAlive& keepAlive);
    std::unique_ptr<MariaStatement> startStatement(const QString& statement, bool keepRows);
    void send(const QString& statement);
    void drainResults();
    // Drives one call of the client's non-blocking interface to its end.
    template <class Begin, class Continue>
    void drive(ServerWait& wait, Begin&& start, Continue&& resume);
    // Drives a statement to its end; a failure of wait closes the session, as nobody will
    // finish the call.
    void serve(MariaStatement& statement, ServerWait& wait);
    // Waits until the socket is ready for what status asks, or its timeout passed; returns what
    // happened, in the client's terms. The wait's other sockets are served meanwhile.
    int waitForSocket(int status, ServerWait& wait);
    void forwardProgress(ServerWait& wait);
    [[noreturn]] void raise() const;

    static void onProgress(const st_mysql* mysql, unsigned stage, unsigned stages, double percent,
                           const char* name, unsigned length);

    std::unique_ptr<st_mysql, SessionCloser> mysql_;
    // The last report of the server that wait has not had yet.
    std::optional<ServerProgress> progress_;
    std::chrono::steady_clock::time_point lastPending_;
};

} // namespace kovra
