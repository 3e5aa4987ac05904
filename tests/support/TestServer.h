#pragma once

// A throwaway server that tools/sandbox-server started, described by VELMORA_TEST_HOST,
// VELMORA_TEST_PORT, VELMORA_TEST_USER, VELMORA_TEST_PASSWORD (a TCP account with every privilege
// and a non-empty password), VELMORA_TEST_SOCKET (root over the socket), VELMORA_TEST_CA (the CA
// that signed the server's certificate, made for 127.0.0.1 only) and VELMORA_SANDBOX_SCRIPT
// (tools/sandbox-server, for tests that need a server of their own).
//
// Under tools/test, ctest hands each server test one server of a pool for the whole run
// (CTEST_RESOURCE_GROUP_<n> "servers" with its id), so the test may change the server's globals
// and sees no other test's tables; those variables are then read from the server's env file in
// VELMORA_TEST_POOL/<id>/. Without an allocation they are read from the environment itself.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <optional>

struct st_mysql;

namespace kovra {
class BasesDD;
} // namespace kovra

namespace testing_support {

struct ServerParams {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString socket;
    QString caFile;
    QString sandboxScript;
};

// The server given to this test, nullopt when there is none. An allocated server whose env file
// cannot be read ends the test with a message: it must never fall back to another one.
std::optional<ServerParams> TestServerParams();

// Gives bases the server's TCP account, or user with password on the same server. The port goes
// as text, as the settings store gives it.
void PointAtServer(kovra::BasesDD& bases, const ServerParams& params,
                   const QString& user = QString(), const QString& password = QString());

// Administration over the socket as root, with the client library directly, so fixtures do not
// depend on the code under test.
class AdminSession {
public:
    explicit AdminSession(const ServerParams& params);
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    void exec(const QString& sql); // QFAIL-style: throws std::runtime_error with the server's text
    QList<QStringList> query(const QString& sql);
    // The engine of db.table as information_schema reports it, empty when there is no such table.
    QString engineOf(const QString& db, const QString& table);

private:
    st_mysql* mysql_;
};

// Backtick-quotes an identifier for fixtures.
QString quoteIdentifier(const QString& name);

} // namespace testing_support

// In a test function: binds `params` to the server, or fails (under CI) / skips (elsewhere) with
// a message when tools/test did not start one.
#define REQUIRE_TEST_SERVER(params)                                                                \
    const auto params##_opt = ::testing_support::TestServerParams();                               \
    if (!params##_opt) {                                                                           \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            QFAIL("no test server: run the tests through tools/test");                             \
        QSKIP("no test server: run the tests through tools/test");                                 \
    }                                                                                              \
    const ::testing_support::ServerParams& params = *params##_opt
