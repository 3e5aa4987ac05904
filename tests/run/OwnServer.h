#pragma once

// A throwaway server of the test's own, started and stopped with tools/sandbox-server, for tests
// that stop it or cut it off.

#include "TestServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

namespace run_tests {

// A server of the test's own, which the test may stop.
class OwnServer {
public:
    explicit OwnServer(QString script) : script_(std::move(script)) {}
    ~OwnServer() {
        if (dir_.isValid())
            control(QStringLiteral("stop"));
    }

    bool start() {
        if (!control(QStringLiteral("start")))
            return false;
        QFile env(dir_.filePath(QStringLiteral("env")));
        if (!env.open(QIODevice::ReadOnly))
            return false;
        const QString text = QString::fromUtf8(env.readAll());
        auto value = [&](const char* name) {
            const QRegularExpression pattern(QString::fromLatin1(name) +
                                             QStringLiteral("=([^ \\n]*)"));
            return pattern.match(text).captured(1);
        };
        params.host = value("VELMORA_TEST_HOST");
        params.port = value("VELMORA_TEST_PORT").toInt();
        params.user = value("VELMORA_TEST_USER");
        params.password = value("VELMORA_TEST_PASSWORD");
        params.socket = value("VELMORA_TEST_SOCKET");
        return params.port > 0;
    }
    bool stop() { return control(QStringLiteral("stop")); }

    testing_support::ServerParams params;

private:
    bool control(const QString& command) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(script_, {command, dir_.path()});
        return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QString script_;
    // Short, for the server's socket path.
    QTemporaryDir dir_{QStringLiteral("/tmp/vrun-XXXXXX")};
};

} // namespace run_tests
