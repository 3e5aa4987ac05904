#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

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

// An open session with the server. Every failure raises ComError with ErrorNumber::Database.
class Connection {
public:
    virtual ~Connection() = default;
    // Runs the statement synchronously; any result set is released at once.
    virtual void Execute(const QString& statement) = 0;
};

// Empty references stand for "no connection" and "no recordset".
using ConnectionRef = std::shared_ptr<Connection>;
using RecordsetRef = std::shared_ptr<Recordset>;

} // namespace kovra
