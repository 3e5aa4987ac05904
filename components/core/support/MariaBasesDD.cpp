#include "support/MariaBasesDD.h"

#include "base/Error.h"
#include "settings/StoreEntries.h"

#include <errmsg.h>

#include <QMetaType>

#include <algorithm>

namespace kovra {

namespace {

constexpr unsigned kUnknownSystemVariable = 1193; // ER_UNKNOWN_SYSTEM_VARIABLE

// The server's own texts in the user's language (a message keeps its error number, for looking
// it up). Each session refuses rather than silently misbehaves: without NO_ENGINE_SUBSTITUTION a
// server may answer an engine change with a warning and leave the table as it was; without InnoDB's
// strict mode a table too wide for InnoDB is converted and later refuses full-width rows.
void PrepareSession(MariaConnection& connection, ServerWait* wait, bool progressReports) {
    auto execute = [&](const QString& statement) {
        if (wait)
            connection.Execute(statement, *wait);
        else
            connection.Execute(statement);
    };
    execute(QStringLiteral("SET SESSION sql_mode = CONCAT_WS(',', "
                           "NULLIF(@@SESSION.sql_mode, ''), 'NO_ENGINE_SUBSTITUTION'), "
                           "SESSION lock_wait_timeout = %1, SESSION lc_messages = 'es_ES'")
                .arg(MariaBasesDD::kLockWaitSeconds));
    // A server without InnoDB has no such variable, and nothing to be strict about; one without
    // progress reports (MySQL) sends none anyway.
    auto executeWhereKnown = [&](const QString& statement) {
        try {
            execute(statement);
        } catch (const ComError& error) {
            if (error.NativeCode() != static_cast<int>(kUnknownSystemVariable))
                throw;
        }
    };
    executeWhereKnown(QStringLiteral("SET SESSION innodb_strict_mode = ON"));
    // A server's global limit is not the administrator's choice for an engine change, which
    // takes as long as its copy, nor for the catalogue queries of a large server: MariaDB's cuts
    // every statement, MySQL's every SELECT.
    executeWhereKnown(QStringLiteral("SET SESSION max_statement_time = 0"));
    executeWhereKnown(QStringLiteral("SET SESSION max_execution_time = 0"));
    // Every second rather than the server's default five (unless the server sends none): each
    // statement's stages are timed from them, and the estimates of those after it learnt.
    executeWhereKnown(progressReports ? QStringLiteral("SET SESSION progress_report_time = "
                                                       "LEAST(@@GLOBAL.progress_report_time, 1)")
                                      : QStringLiteral("SET SESSION progress_report_time = 0"));
}

} // namespace

unsigned MariaBasesDD::PortFrom(const QVariant& value) {
    return StoreEntries::ConnectionPort(value);
}

void MariaBasesDD::AbrirBdD(ConnectionRef& cn) {
    open(cn, QString());
}

void MariaBasesDD::AbrirBdD(ConnectionRef& cn, QString& database) {
    open(cn, database);
}

void MariaBasesDD::open(ConnectionRef& cn, const QString& database) {
    // The old session goes first, whatever happens next: after a failed request no statement may
    // reach the previous database through it.
    if (auto* previous = dynamic_cast<MariaConnection*>(cn.get()))
        previous->Close();
    cn.reset();

    auto connection = std::make_shared<MariaConnection>(parametersFor(database), wait_);
    PrepareSession(*connection, wait_, !withoutReports_);
    cn = std::move(connection);
}

ConnectionParameters MariaBasesDD::parametersFor(const QString& database) {
    ConnectionParameters parameters;
    // An option file names the server itself.
    if (optionFile.isEmpty()) {
        parameters.port = PortFrom(cPuerto);
        parameters.host = StoreEntries::ConnectionHost(cRuta);
    }
    parameters.user = cUsuario;
    parameters.password = cPassword;
    parameters.database = database;
    parameters.connectTimeoutSeconds = kConnectTimeoutSeconds;
    parameters.security = security;
    parameters.keepAlive = keepAlive;
    parameters.optionFile = optionFile;
    parameters.optionGroup = optionGroup;
    return parameters;
}

namespace {

// The connect driven by its caller, then the session's settings made as AbrirBdD makes them.
class PreparedRequest final : public PendingRequest {
public:
    PreparedRequest(const ConnectionParameters& parameters, ServerWait* wait, bool progressReports)
        : connect_(parameters), wait_(wait), progressReports_(progressReports) {}
    bool Done() const override { return connect_.Done(); }
    ServerWait::WatchedSocket Watched() const override { return connect_.Watched(); }
    int TimeoutMs() const override { return connect_.TimeoutMs(); }
    void Resume(int ready) override { connect_.Resume(ready); }
    ConnectionRef Finish() override {
        std::shared_ptr<MariaConnection> connection = connect_.Finish();
        PrepareSession(*connection, wait_, progressReports_);
        return connection;
    }

private:
    PendingConnection connect_;
    ServerWait* wait_;
    bool progressReports_;
};

} // namespace

std::unique_ptr<PendingRequest> MariaBasesDD::StartRequest(const QString& database) {
    return std::make_unique<PreparedRequest>(parametersFor(database), wait_, !withoutReports_);
}

void MariaBasesDD::AbrirTabla(RecordsetRef& rs, ConnectionRef& cn, const QString& source,
                              const QString& fields) {
    rs.reset();
    if (!cn)
        AbrirBdD(cn);
    auto* connection = dynamic_cast<MariaConnection*>(cn.get());
    if (!connection)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("La conexión no fue abierta por esta biblioteca"));
    const QString query = QStringLiteral("SELECT ") + fields + QStringLiteral(" FROM ") + source;
    try {
        rs = connection->OpenRecordset(query);
    } catch (const ComError& error) {
        // Over TLS a session that the server closed may end as a broken stream instead.
        const int code = error.NativeCode();
        if (code != CR_SERVER_GONE_ERROR && code != CR_SERVER_LOST &&
            code != CR_SSL_CONNECTION_ERROR)
            throw;
        AbrirBdD(cn);
        rs = static_cast<MariaConnection&>(*cn).OpenRecordset(query);
    }
}

} // namespace kovra
