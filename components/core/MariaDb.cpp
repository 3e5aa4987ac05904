#include "MariaDb.h"

#include "Error.h"
#include "MariaSecurity.h"

#include <errmsg.h>
#include <mysql.h>

#include <QByteArray>

#include <limits>

namespace kovra {

namespace {

// The client's text for its own error, a password never among it: neither the client library
// nor the server puts the password in a message.
ComError DatabaseError(MYSQL* mysql) {
    return ComError(ErrorNumber::Database, QString::fromUtf8(mysql_error(mysql)),
                    static_cast<int>(mysql_errno(mysql)));
}

ComError ClosedConnectionError() {
    return ComError(ErrorNumber::Database,
                    QStringLiteral("La conexión con el servidor está cerrada"),
                    CR_SERVER_GONE_ERROR);
}

struct MysqlCloser {
    void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};

} // namespace

// ---- MariaRecordset

MariaRecordset::MariaRecordset(st_mysql_res* result) : result_(result) {
    if (result_) {
        fieldCount_ = mysql_num_fields(result_);
        fetch();
    }
}

MariaRecordset::~MariaRecordset() {
    if (result_)
        mysql_free_result(result_);
}

void MariaRecordset::fetch() {
    row_ = mysql_fetch_row(result_);
    lengths_ = row_ ? mysql_fetch_lengths(result_) : nullptr;
}

std::int32_t MariaRecordset::RecordCount() const {
    if (!result_)
        return 0;
    const my_ulonglong rows = mysql_num_rows(result_);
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
    return Field{QString::fromUtf8(value, static_cast<qsizetype>(lengths_[index]))};
}

void MariaRecordset::MoveNext() {
    if (!row_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("No hay registro siguiente: el recordset está al final"));
    fetch();
}

// ---- MariaConnection

MariaConnection::MariaConnection(const ConnectionParameters& parameters)
    : mysql_(mysql_init(nullptr)) {
    if (!mysql_)
        throw ComError(ErrorNumber::Database,
                       QStringLiteral("No hay memoria para una conexión con el servidor"),
                       CR_OUT_OF_MEMORY);
    std::unique_ptr<MYSQL, MysqlCloser> guard(mysql_);

    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned timeout = parameters.connectTimeoutSeconds;
    const my_bool reconnect = 0;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (timeout > 0)
        mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_RECONNECT, &reconnect);
    const ConnectSecurity security(mysql_, parameters.security, parameters.host);

    const QByteArray host = parameters.host.toUtf8();
    const QByteArray user = parameters.user.toUtf8();
    const QByteArray password = parameters.password.toUtf8();
    const QByteArray database = parameters.database.toUtf8();
    // Never null pointers: for those the client library would fall back on the environment.
    if (!mysql_real_connect(mysql_, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(), parameters.port,
                            nullptr, 0)) {
        const ComError error = security.Failure();
        mysql_ = nullptr;
        throw error;
    }
    security.CheckEstablished();
    guard.release();
}

MariaConnection::~MariaConnection() {
    Close();
}

void MariaConnection::Close() noexcept {
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

[[noreturn]] void MariaConnection::raise() const {
    throw DatabaseError(mysql_);
}

void MariaConnection::send(const QString& statement) {
    if (!mysql_)
        throw ClosedConnectionError();
    const QByteArray text = statement.toUtf8();
    if (mysql_real_query(mysql_, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        raise();
}

// Reads and frees every result still pending, so the session is ready for the next statement;
// a statement that fails part-way (a procedure, say) raises its error.
void MariaConnection::drainResults() {
    for (;;) {
        if (MYSQL_RES* result = mysql_store_result(mysql_))
            mysql_free_result(result);
        else if (mysql_field_count(mysql_) != 0)
            raise();
        const int next = mysql_next_result(mysql_);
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

std::shared_ptr<MariaRecordset> MariaConnection::OpenRecordset(const QString& statement) {
    send(statement);
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (!result && mysql_field_count(mysql_) != 0)
        raise();
    auto recordset = std::make_shared<MariaRecordset>(result);
    if (mysql_more_results(mysql_)) {
        const int next = mysql_next_result(mysql_);
        if (next > 0)
            raise();
        if (next == 0)
            drainResults();
    }
    return recordset;
}

} // namespace kovra
