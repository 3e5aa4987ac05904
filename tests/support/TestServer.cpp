#include "TestServer.h"

#include "SupportClasses.h"

#include <mysql.h>

#include <stdexcept>

namespace testing_support {

std::optional<ServerParams> TestServerParams() {
    if (!qEnvironmentVariableIsSet("VELMORA_TEST_PORT"))
        return std::nullopt;
    ServerParams params;
    params.host = qEnvironmentVariable("VELMORA_TEST_HOST", QStringLiteral("127.0.0.1"));
    params.port = qEnvironmentVariableIntValue("VELMORA_TEST_PORT");
    params.user = qEnvironmentVariable("VELMORA_TEST_USER");
    params.password = qEnvironmentVariable("VELMORA_TEST_PASSWORD");
    params.socket = qEnvironmentVariable("VELMORA_TEST_SOCKET");
    params.caFile = qEnvironmentVariable("VELMORA_TEST_CA");
    params.sandboxScript = qEnvironmentVariable("VELMORA_SANDBOX_SCRIPT");
    return params;
}

void PointAtServer(kovra::BasesDD& bases, const ServerParams& params, const QString& user,
                   const QString& password) {
    bases.cRuta = params.host;
    bases.cPuerto = QString::number(params.port);
    bases.cUsuario = user.isEmpty() ? params.user : user;
    bases.cPassword = user.isEmpty() ? params.password : password;
}

AdminSession::AdminSession(const ServerParams& params) : mysql_(mysql_init(nullptr)) {
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const QByteArray socket = params.socket.toUtf8();
    if (!mysql_real_connect(mysql_, "localhost", "root", nullptr, nullptr, 0,
                            socket.isEmpty() ? nullptr : socket.constData(), 0)) {
        const std::string message = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error("admin connection failed: " + message);
    }
}

AdminSession::~AdminSession() {
    mysql_close(mysql_);
}

void AdminSession::exec(const QString& sql) {
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql_, text.constData(), text.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(mysql_)) + " in: " + text.toStdString());
    do {
        if (MYSQL_RES* result = mysql_store_result(mysql_))
            mysql_free_result(result);
    } while (mysql_next_result(mysql_) == 0);
}

QList<QStringList> AdminSession::query(const QString& sql) {
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql_, text.constData(), text.size()) != 0)
        throw std::runtime_error(std::string(mysql_error(mysql_)) + " in: " + text.toStdString());
    QList<QStringList> rows;
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (!result)
        return rows;
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        QStringList cells;
        for (unsigned i = 0; i < fields; ++i)
            cells << (row[i] ? QString::fromUtf8(row[i], static_cast<qsizetype>(lengths[i]))
                             : QString());
        rows << cells;
    }
    mysql_free_result(result);
    return rows;
}

QString AdminSession::engineOf(const QString& db, const QString& table) {
    auto escape = [](QString text) {
        return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    };
    const auto rows = query(QStringLiteral("SELECT ENGINE FROM information_schema.tables WHERE "
                                           "table_schema='%1' AND table_name='%2'")
                                .arg(escape(db), escape(table)));
    return rows.isEmpty() ? QString() : rows.first().value(0);
}

QString quoteIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

} // namespace testing_support
