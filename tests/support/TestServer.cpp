#include "TestServer.h"

#include "support/SupportClasses.h"
#include "text/TextHelpers.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <mysql.h>

#include <functional>
#include <stdexcept>

namespace testing_support {

namespace {

using Lookup = std::function<QString(const QString&)>;

std::optional<ServerParams> ParamsFrom(const Lookup& value) {
    if (value(QStringLiteral("VELMORA_TEST_PORT")).isEmpty())
        return std::nullopt;
    ServerParams params;
    params.host = value(QStringLiteral("VELMORA_TEST_HOST"));
    if (params.host.isEmpty())
        params.host = QStringLiteral("127.0.0.1");
    params.port = value(QStringLiteral("VELMORA_TEST_PORT")).toInt();
    params.user = value(QStringLiteral("VELMORA_TEST_USER"));
    params.password = value(QStringLiteral("VELMORA_TEST_PASSWORD"));
    params.socket = value(QStringLiteral("VELMORA_TEST_SOCKET"));
    params.caFile = value(QStringLiteral("VELMORA_TEST_CA"));
    params.sandboxScript = value(QStringLiteral("VELMORA_SANDBOX_SCRIPT"));
    return params;
}

// The id of the "servers" resource that ctest allocated to this test, empty without one.
QString AllocatedServerId() {
    const int groups = qEnvironmentVariableIntValue("CTEST_RESOURCE_GROUP_COUNT");
    for (int group = 0; group < groups; ++group) {
        const QByteArray prefix = "CTEST_RESOURCE_GROUP_" + QByteArray::number(group);
        if (qEnvironmentVariable(prefix.constData()) != QLatin1String("servers"))
            continue;
        // "id:s0,slots:1"
        for (const QString& field :
             qEnvironmentVariable((prefix + "_SERVERS").constData()).split(QLatin1Char(',')))
            if (field.startsWith(QLatin1String("id:")))
                return field.mid(3);
    }
    return QString();
}

// sandbox-server's env file: one line "export NAME=value NAME=value ...".
QHash<QString, QString> ReadEnvFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the allocated server's %s: %s", qPrintable(path),
               qPrintable(file.errorString()));
    QHash<QString, QString> values;
    const QStringList words =
        QString::fromUtf8(file.readAll())
            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(word.left(equals), word.mid(equals + 1));
    }
    return values;
}

} // namespace

std::optional<ServerParams> TestServerParams() {
    const QString id = AllocatedServerId();
    if (id.isEmpty())
        return ParamsFrom(
            [](const QString& name) { return qEnvironmentVariable(qPrintable(name)); });
    const QString pool = qEnvironmentVariable("VELMORA_TEST_POOL");
    if (pool.isEmpty())
        qFatal("ctest allocated server %s, but VELMORA_TEST_POOL is not set", qPrintable(id));
    const QHash<QString, QString> values =
        ReadEnvFile(pool + QLatin1Char('/') + id + QStringLiteral("/env"));
    auto params = ParamsFrom([&](const QString& name) { return values.value(name); });
    if (!params)
        qFatal("the env file of allocated server %s names no port", qPrintable(id));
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
            cells << (row[i] ? kovra::ExactUtf8(row[i], static_cast<qsizetype>(lengths[i]))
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
