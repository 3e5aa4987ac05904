#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kovra {

// One field of the current row: a text, or a null QVariant for SQL NULL.
struct Field {
    QVariant Value;
};

// A forward-only result kept whole on the client, so RecordCount is exact.
class Recordset {
public:
    virtual ~Recordset() = default;
    virtual std::int32_t RecordCount() const = 0;
    // EOF is a macro of the C library, hence the spelling.
    virtual bool Eof() const = 0;
    virtual Field Fields(std::int16_t index) const = 0;
    virtual void MoveNext() = 0;
};

// What the server says about a long statement: the stage it is in (from 1) of how many, the
// share of that stage done (0 to 100) and the stage's name in the server's own words.
struct ServerProgress {
    unsigned stage = 0;
    unsigned stages = 0;
    double percent = 0;
    QString stageName;
};

// How a caller waits for the server without giving up its own events: a statement or a
// connection request that is waited for calls Pending as soon as the server has it and then
// whenever it has waited kSliceMs since the last call, and Progress with every report of the
// server. Both run between two looks at the socket, never inside the client library; what they
// throw ends the wait and the session.
//
// A caller with other sessions at work names their sockets in Watch; a reply on any of them ends
// the wait's sleep as one on the statement's own does, and Served hands them back with what
// became ready, for the caller to drive its own calls on.
class ServerWait {
public:
    static constexpr int kSliceMs = 20;

    // One socket watched beside the statement's: what is waited for and what became ready, in
    // the SocketEvent bits.
    struct WatchedSocket {
        int fd = -1;
        int wanted = 0;
        int ready = 0;
    };
    enum SocketEvent { Readable = 1, Writable = 2, Exceptional = 4 };

    virtual ~ServerWait() = default;
    virtual void Pending() = 0;
    virtual void Progress(const ServerProgress& progress) = 0;
    virtual void Watch(std::vector<WatchedSocket>& sockets) { static_cast<void>(sockets); }
    virtual void Served(const std::vector<WatchedSocket>& sockets) { static_cast<void>(sockets); }
};

// A note, warning or error that the server kept with the last statement, as SHOW WARNINGS
// gives it.
struct ServerMessage {
    QString level; // "Note", "Warning" or "Error", in the server's words
    int code = 0;
    QString text;
};

using RecordsetRef = std::shared_ptr<Recordset>;

// A statement sent on a session and not yet answered, for a caller that drives several sessions
// from one loop: it watches Watched() and hands what became ready to Resume until Done. Destroyed
// before its end, it closes its session, which is in the middle of a call that nobody will finish.
class PendingStatement {
public:
    virtual ~PendingStatement() = default;
    virtual bool Done() const noexcept = 0;
    // The session's socket and what the client waits for; ready is empty.
    virtual ServerWait::WatchedSocket Watched() const noexcept = 0;
    // How long the client may still wait before it gives up on the server, -1 for no limit.
    virtual int TimeoutMs() const noexcept = 0;
    // ready: the SocketEvent bits that became ready, or none when TimeoutMs passed.
    virtual void Resume(int ready) = 0;
    // Drives the statement to its end here, for at most timeoutMs; false when it is not done.
    virtual bool Complete(int timeoutMs) = 0;
    // Once done: the statement's first result when it was started for its rows (an empty one
    // for a statement without rows), null otherwise; raises what the statement failed with.
    virtual RecordsetRef Finish() = 0;
    // A statement made of several of the server's, which tells how far it is itself rather than
    // through the server's reports: its report not handed on yet.
    virtual std::optional<ServerProgress> TakeProgress() { return std::nullopt; }
};

// An open session with the server. Every failure raises ComError with ErrorNumber::Database.
class Connection {
public:
    virtual ~Connection() = default;
    // Runs the statement synchronously; any result set is released at once.
    virtual void Execute(const QString& statement) = 0;
    // The same, waiting through wait for the server's answer. Where there is nothing to wait on,
    // it blocks as the other does.
    virtual void Execute(const QString& statement, ServerWait& wait) {
        static_cast<void>(wait);
        Execute(statement);
    }
    // What the server kept of the last statement's notes and warnings; none where the layer
    // cannot tell.
    virtual std::vector<ServerMessage> Warnings(ServerWait& wait) {
        static_cast<void>(wait);
        return {};
    }
    // Runs a statement that produces rows and keeps its first result whole, waiting through
    // wait; raises where the layer cannot read rows.
    virtual RecordsetRef OpenRecordset(const QString& statement, ServerWait& wait);

    // Whether Start can send statements for a caller that drives them from its own loop.
    virtual bool Drivable() const noexcept { return false; }
    // Sends the statement and returns at once; the caller drives the answer. Raises when the
    // session is closed, or where it is not Drivable.
    virtual std::unique_ptr<PendingStatement> Start(const QString& statement, bool keepRows);
    // The server's number for the session, as its process list shows it; 0 where unknown or
    // once closed.
    virtual unsigned long SessionId() const noexcept { return 0; }
    // The server's progress report that has not been handed on yet, if any.
    virtual std::optional<ServerProgress> TakeProgress() { return std::nullopt; }
    // Whether the session can still be used; a failure may have closed it.
    virtual bool IsOpen() const noexcept { return true; }
    // The session's socket, -1 where there is none or once closed.
    virtual int Socket() const noexcept { return -1; }
};

// An empty reference stands for "no connection".
using ConnectionRef = std::shared_ptr<Connection>;

// A request for a new connection that its caller drives from a loop serving other sockets: it
// watches Watched() and hands what became ready to Resume (none once TimeoutMs passed) until
// Done. Destroyed before its end, the request is given up.
class PendingRequest {
public:
    virtual ~PendingRequest() = default;
    virtual bool Done() const = 0;
    // A socket below 0 means the request may go on at once.
    virtual ServerWait::WatchedSocket Watched() const = 0;
    // -1 for no limit.
    virtual int TimeoutMs() const = 0;
    virtual void Resume(int ready) = 0;
    // Once done: the connection, ready as the layer's own request leaves it; raises what the
    // request failed with.
    virtual ConnectionRef Finish() = 0;
};

} // namespace kovra
