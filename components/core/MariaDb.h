#pragma once

// Connections and recordsets over MariaDB Connector/C. The client library's types stay out of
// this header so that its users need not see mysql.h.

#include "ConnectionSecurity.h"
#include "Database.h"

#include <QString>

#include <cstdint>
#include <memory>

struct st_mysql;
struct st_mysql_res;

namespace kovra {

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

    st_mysql_res* result_;
    char** row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    unsigned fieldCount_ = 0;
};

// One session with the server over TCP, closed when the object goes or Close is called. Every
// failure of the server or of the connection raises ComError with ErrorNumber::Database, the
// client's or server's own message and its error code.
class MariaConnection final : public Connection {
public:
    // Connects and raises on failure. Automatic reconnection stays off: a session that silently
    // came back would have lost its default database and session settings. TLS and the allowed
    // authentication methods are MariaSecurity.h's.
    explicit MariaConnection(const ConnectionParameters& parameters);
    ~MariaConnection() override;
    MariaConnection(const MariaConnection&) = delete;
    MariaConnection& operator=(const MariaConnection&) = delete;

    // Runs the statement synchronously; every result it produces is read and released at once.
    void Execute(const QString& statement) override;
    // Runs a statement that produces rows and keeps its first result whole.
    std::shared_ptr<MariaRecordset> OpenRecordset(const QString& statement);

    // Ends the session; from then on every call raises ErrorNumber::Database.
    void Close() noexcept;
    bool IsOpen() const noexcept { return mysql_ != nullptr; }

private:
    st_mysql* open() const;
    void send(const QString& statement);
    void drainResults();
    [[noreturn]] void raise() const;

    st_mysql* mysql_;
};

} // namespace kovra
