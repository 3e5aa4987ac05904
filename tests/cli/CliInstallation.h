#pragma once

// velmora-convertir as an administrator sets it up: a copy of the program in a folder of its
// own, its Velmora.ini beside it naming an Orbalis folder whose store velmora-config wrote, and
// a data folder of its own for the reports. The program runs as a child process, without a
// terminal.

#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace cli_tests {

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliInstallation {
public:
    // With password (or port) set, the store holds that one instead of the test account's.
    explicit CliInstallation(const testing_support::ServerParams& params,
                             const QString& password = QString(), int port = 0) {
        if (!folder_.isValid())
            throw std::runtime_error("no temporary folder");
        QDir root(folder_.path());
        root.mkpath(QStringLiteral("programa"));
        root.mkpath(QStringLiteral("orbalis"));
        root.mkpath(QStringLiteral("datos"));
        program_ = root.filePath(QStringLiteral("programa/velmora-convertir"));
        if (!QFile::copy(QStringLiteral(VELMORA_CONVERTIR), program_))
            throw std::runtime_error("cannot copy the program");
        QFile ini(root.filePath(QStringLiteral("programa/Velmora.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write Velmora.ini");
        ini.write(QStringLiteral("[Conexión]\r\nRuta de Orbalis=%1\r\n")
                      .arg(root.filePath(QStringLiteral("orbalis")))
                      .toUtf8());
        ini.close();

        QProcess config;
        config.start(QStringLiteral(VELMORA_CONFIG),
                     {QStringLiteral("--crear"), QStringLiteral("--servidor=") + params.host,
                      QStringLiteral("--puerto=%1").arg(port ? port : params.port),
                      QStringLiteral("--usuario=") + params.user, QStringLiteral("--password"),
                      root.filePath(QStringLiteral("orbalis"))});
        config.write((password.isEmpty() ? params.password : password).toUtf8() + '\n');
        config.closeWriteChannel();
        if (!config.waitForFinished(120000) || config.exitCode() != 0)
            throw std::runtime_error(
                ("velmora-config failed: " + config.readAllStandardError()).toStdString());
    }

    QString Folder() const { return folder_.path(); }
    QString DataHome() const { return QDir(folder_.path()).filePath(QStringLiteral("datos")); }
    QString ReportFolder() const {
        return QDir(DataHome()).filePath(QStringLiteral("velmora/informes"));
    }

    // Started, without a terminal: standard input reads nothing.
    std::unique_ptr<QProcess> Start(const QStringList& arguments) const {
        auto process = prepared();
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(program_, arguments);
        return process;
    }

    // Started on a terminal of its own, 120 columns wide (script(1) gives it one): standard input,
    // output and error are the terminal, which input is typed into and whose screen is read from
    // standard output.
    std::unique_ptr<QProcess> StartOnTerminal(const QStringList& arguments,
                                              const QByteArray& input) const {
        QStringList words{quoted(program_)};
        for (const QString& argument : arguments)
            words << quoted(argument);
        auto process = prepared();
        // script's terminal has no size, and the line in place is cut to the terminal's width.
        process->start(QStringLiteral("script"),
                       {QStringLiteral("-qec"),
                        QStringLiteral("stty cols 120 rows 40; ") + words.join(QLatin1Char(' ')),
                        QStringLiteral("/dev/null")});
        process->write(input);
        process->closeWriteChannel();
        return process;
    }

    // The same, to its end; err stays empty.
    Finished RunOnTerminal(const QStringList& arguments, const QByteArray& input) const {
        return Wait(*StartOnTerminal(arguments, input));
    }

    Finished Run(const QStringList& arguments) const {
        const std::unique_ptr<QProcess> process = Start(arguments);
        // Only a hung program takes this long: the bound is for failing, not for pacing.
        if (!process->waitForFinished(300000))
            throw std::runtime_error("velmora-convertir did not end");
        return Wait(*process);
    }

    static Finished Wait(QProcess& process) {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(300000))
            throw std::runtime_error("velmora-convertir did not end");
        Finished finished;
        finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        finished.out = QString::fromUtf8(process.readAllStandardOutput());
        finished.err = QString::fromUtf8(process.readAllStandardError());
        return finished;
    }

private:
    std::unique_ptr<QProcess> prepared() const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), DataHome());
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(folder_.path());
        return process;
    }
    // For the shell that script(1) starts.
    static QString quoted(QString word) {
        return QLatin1Char('\'') + word.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
               QLatin1Char('\'');
    }

    QTemporaryDir folder_;
    QString program_;
};

} // namespace cli_tests
