// The conversion run through the real window (a) against the same statements sent by one mariadb
// client session (b) and against mariadb-convert-table-format (c), on the server that
// bench/convert/run prepared. In every round (a) and (b) convert every listed table MyISAM →
// InnoDB and back, taking turns A B B A (B A A B every other round), and then (c) does the same.
// The figure is the median of the rounds' paired ratios a/b.
//
// With --command PATH, (e) velmora-convertir, run as an administrator runs it (--si, a report of
// its own, the connection from a client option file), converts every table each way after the
// other turns of every round, with one session and, with --parallel-client N, again with N; the
// medians of the paired ratios e/b and eN/d are printed before a/b's. Each run is timed whole:
// start-up, listing, verdict pass, statements and report; a run of --comprobar alone, after them,
// shows what the listing and the verdicts take by themselves.
//
// With --parallel-client N, (d) N client sessions at once, each given a consecutive share of the
// same statements, also convert every table each way in every round (A B D D B A), and the median
// of the paired ratios a/d is printed before a/b's.
//
// Before the rounds, untimed, the window reads the catalogue as a user's does after a listing,
// and converts the listed tables each way while one client session converts copies of them, and
// each table must then match its copy: the same engine, SHOW CREATE TABLE and CHECKSUM TABLE. A
// table that differs fails the benchmark.
//
// bench_convert --expect TABLES [--rounds N] [--large] [--settings FILE] [--client PATH]
//               [--client-tls | --client-plain] [--converter PATH] [--parallel-client N]
//               [--command PATH]
// --large: the tables are few and long to convert; (c) is left out, and the window is asked to
// repaint 60 times a second throughout, as a window moved over it would, to count how often it
// does while the statement runs.
// --client-tls, --client-plain: (b) told to use TLS, or not to; unless told, the client uses it
// whenever the server offers it, as the window does. (b)'s line says what its session used.
// --settings: a Velmora.ini whose [Conversión] entries the window is given, read as start-up
// reads them.
// The server comes from VELMORA_TEST_HOST, _PORT, _USER, _PASSWORD and _SOCKET.

#include "BenchHarness.h"
#include "EstimateRecorder.h"
#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "base/Error.h"
#include "support/MariaBasesDD.h"
#include "ui/QtUserInterface.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"
#include "widgets/TkcmLibrary.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using bench::Clock;
using bench::fail;
using bench::median;
using bench::msSince;

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The desktop of the real program, except that the question is answered Yes and the closing
// message is taken without being shown.
class AnsweringUserInterface : public velmora::QtUserInterface {
public:
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        if ((style & kovra::MsgBoxStyle::ButtonsMask) == kovra::MsgBoxStyle::YesNo)
            return kovra::MsgBoxResult::Yes;
        lastPrompt = prompt;
        lastTitle = title;
        return kovra::MsgBoxResult::Ok;
    }
    // The closing message comes with its details, which nobody reads here.
    int MsgBoxWithDetails(const QString& prompt, const QString& informative, const QString& details,
                          int style, const QString& title) override {
        static_cast<void>(details);
        lastInformative = informative;
        return MsgBox(prompt, style, title);
    }
    // Its offer to open the report is left alone.
    int MsgBoxWithAction(const QString& prompt, const QString& informative, const QString& details,
                         int style, const QString& title, const QString& action) override {
        static_cast<void>(action);
        return MsgBoxWithDetails(prompt, informative, details, style, title);
    }
    void Beep() override { ++beeps; }
    void DoEvents() override {
        const auto start = Clock::now();
        QtUserInterface::DoEvents();
        doEventsMs += msSince(start);
    }

    double doEventsMs = 0;
    QString lastPrompt;
    QString lastInformative;
    QString lastTitle;
    int beeps = 0;
};

// The real BasesDD, timing the connection requests.
class TimedBasesDD : public kovra::BasesDD {
public:
    explicit TimedBasesDD(std::shared_ptr<kovra::BasesDD> inner) : inner_(std::move(inner)) {}
    void AbrirBdD(kovra::ConnectionRef& cn) override {
        timed([&] { inner_->AbrirBdD(cn); });
    }
    void AbrirBdD(kovra::ConnectionRef& cn, QString& database) override {
        timed([&] { inner_->AbrirBdD(cn, database); });
    }
    void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                    const QString& fields) override {
        inner_->AbrirTabla(rs, cn, source, fields);
    }
    bool ReadsServerCatalogue() const override { return inner_->ReadsServerCatalogue(); }
    // Driven by the run's loop while its statements go on: counted, not timed.
    std::unique_ptr<kovra::PendingRequest> StartRequest(const QString& database) override {
        ++furtherRequests;
        inner_->SetWait(wait_);
        inner_->SetWithoutReports(withoutReports_);
        return inner_->StartRequest(database);
    }

    double requestMs = 0;
    int requests = 0;
    int furtherRequests = 0;

private:
    template <class Open> void timed(Open&& open) {
        const auto start = Clock::now();
        ++requests;
        // The run's wait, as the window's own BasesDD would have it.
        inner_->SetWait(wait_);
        inner_->SetWithoutReports(withoutReports_);
        open();
        requestMs += msSince(start);
    }

    std::shared_ptr<kovra::BasesDD> inner_;
};

// Counts the paints of a window.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { window->installEventFilter(this); }
    long long paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint)
            ++paints;
        return false;
    }

private:
    QWidget* window_;
};

QString quoted(QString name) {
    name.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + name + QLatin1Char('`');
}

QString sqlText(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// A listed table, and the database of the copy that the client converts in the check.
struct Listed {
    QString database;
    QString table;
    QString copyDatabase;
};

// What the check compares of a table, as the mariadb client prints it.
struct TableState {
    QString engine;
    QString definition; // SHOW CREATE TABLE, without the table's name before it
    QString checksum;   // CHECKSUM TABLE, without the qualified name before it
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does before its threads start: a session that checks no certificate loads
    // none (the system's store costs about 30 ms a connection).
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--settings") == 0)
            velmora::PrepareConnections(QString::fromLocal8Bit(argv[i + 1]));
    QApplication app(argc, argv);

    int rounds = 7;
    int expect = -1;
    int parallelClients = 0;
    bool large = false;
    // What (b) is told of TLS; as it comes, the client uses it whenever the server offers it.
    QStringList clientTransport;
    QString settings;
    QString client = QStringLiteral("mariadb");
    QString converter = QStringLiteral("mariadb-convert-table-format");
    QString command;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--large")) {
            large = true;
            continue;
        }
        if (args[i] == QLatin1String("--client-tls") ||
            args[i] == QLatin1String("--client-plain")) {
            clientTransport = {args[i] == QLatin1String("--client-tls")
                                   ? QStringLiteral("--ssl")
                                   : QStringLiteral("--skip-ssl")};
            continue;
        }
        if (i + 1 >= args.size())
            fail(QStringLiteral("falta el valor de %1").arg(args[i]));
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--expect"))
            expect = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--settings"))
            settings = args[i + 1];
        else if (args[i] == QLatin1String("--client"))
            client = args[i + 1];
        else if (args[i] == QLatin1String("--converter"))
            converter = args[i + 1];
        else if (args[i] == QLatin1String("--parallel-client"))
            parallelClients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--command"))
            command = args[i + 1];
        else
            fail(QStringLiteral("argumento desconocido %1").arg(args[i]));
        ++i;
    }
    if (rounds < 1)
        fail(QStringLiteral("--rounds ha de ser 1 o más"));
    if (parallelClients < 0)
        fail(QStringLiteral("--parallel-client ha de ser 1 o más"));

    const bench::Server server;
    const auto bases = server.bases();
    const auto timedBases = std::make_shared<TimedBasesDD>(bases);
    bench::Window<AnsweringUserInterface> harness(*bases, timedBases);
    AnsweringUserInterface& ui = harness.ui;
    velmora::frmPrincipal& window = *harness.form;
    kovra::FlexGrid& grid = *window.mfgReja;
    if (!settings.isEmpty()) {
        kovra::TkcmLibrary lib;
        try {
            harness.comun.nSesionesSimultaneas = velmora::LeeSesionesSimultaneas(lib, settings);
        } catch (const kovra::ComError& error) {
            fail(error.Description());
        }
    }

    // The user's listing "MyISAM a InnoDB"; its rows serve every round of every side.
    window.optTipo[1]->setChecked(true);
    window.optTipo_Click(1);
    QApplication::processEvents();
    // As a user's window does, it reads the catalogue before the first run; untimed.
    while (window.VerdictsPending())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const int rows = grid.Rows() - 1;
    if (expect >= 0 && rows != expect)
        fail(QStringLiteral("la ventana listó %1 tablas, se esperaban %2").arg(rows).arg(expect));

    QStringList databases;
    std::vector<Listed> listed;
    int databaseChanges = 0;
    for (int row = 1; row <= rows; ++row) {
        const QString database = grid.TextMatrix(row, 1);
        if (!databases.contains(database))
            databases << database;
        if (row == 1 || database != listed.back().database)
            ++databaseChanges;
        listed.push_back({database, grid.TextMatrix(row, 2), QStringLiteral("copia_") + database});
    }
    // The statements the window sends, in its order: USE wherever it asks for a new connection.
    auto conversionScript = [&](const QString& engine, QString Listed::*database,
                                std::size_t from = 0, std::size_t to = SIZE_MAX) {
        QStringList statements;
        to = std::min(to, listed.size());
        for (std::size_t i = from; i < to; ++i) {
            if (i == from || listed[i].*database != listed[i - 1].*database)
                statements << QStringLiteral("USE ") + quoted(listed[i].*database) +
                                  QLatin1Char(';');
            statements << QStringLiteral("ALTER TABLE ") + quoted(listed[i].table) +
                              QStringLiteral(" ENGINE=") + engine + QLatin1Char(';');
        }
        return statements.join(QLatin1Char('\n')).toUtf8();
    };
    const QByteArray forwardScript = conversionScript(QStringLiteral("INNODB"), &Listed::database);
    const QByteArray backScript = conversionScript(QStringLiteral("MYISAM"), &Listed::database);
    // (d)'s shares: consecutive runs of the listing, as even as they come.
    std::vector<QByteArray> forwardShares, backShares;
    for (int share = 0; share < parallelClients; ++share) {
        const std::size_t from = listed.size() * static_cast<std::size_t>(share) /
                                 static_cast<std::size_t>(parallelClients);
        const std::size_t to = listed.size() * static_cast<std::size_t>(share + 1) /
                               static_cast<std::size_t>(parallelClients);
        forwardShares.push_back(
            conversionScript(QStringLiteral("INNODB"), &Listed::database, from, to));
        backShares.push_back(
            conversionScript(QStringLiteral("MYISAM"), &Listed::database, from, to));
    }
    const QByteArray copyForwardScript =
        conversionScript(QStringLiteral("INNODB"), &Listed::copyDatabase);
    const QByteArray copyBackScript =
        conversionScript(QStringLiteral("MYISAM"), &Listed::copyDatabase);

    const QProcessEnvironment clientEnvironment = server.clientEnvironment();
    auto runProcess = [&](const QString& program, const QStringList& arguments,
                          const QByteArray& input, QByteArray* output = nullptr) {
        QProcess process;
        process.setProcessEnvironment(clientEnvironment);
        if (!output)
            process.setStandardOutputFile(QProcess::nullDevice());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!input.isEmpty())
            process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            fail(QStringLiteral("%1 falló").arg(program));
        if (output)
            *output = process.readAllStandardOutput();
    };
    const QStringList connectArguments{QStringLiteral("--host=") + server.host,
                                       QStringLiteral("--port=") + server.port,
                                       QStringLiteral("--user=") + server.user};
    // One client session running the script; what it prints, when asked for.
    auto runClient = [&](const QByteArray& script, QByteArray* output = nullptr) {
        runProcess(client,
                   QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--protocol=tcp"),
                               QStringLiteral("--batch"), QStringLiteral("--skip-column-names")} +
                       clientTransport + connectArguments,
                   script, output);
    };
    // Asked of the client itself, not assumed from its options.
    QByteArray clientCipher;
    runClient("SHOW SESSION STATUS LIKE 'Ssl_cipher';", &clientCipher);
    clientCipher = clientCipher.trimmed().split('\t').value(1);

    // How many of the listed tables have the engine, counted on the window's connection.
    auto countEngine = [&](const QString& engine) {
        kovra::RecordsetRef rs;
        QString source = QStringLiteral("information_schema.tables WHERE engine='") + engine +
                         QStringLiteral("' AND table_schema IN (");
        QStringList names;
        for (const QString& database : databases)
            names << QLatin1Char('\'') + database + QLatin1Char('\'');
        source += names.join(QLatin1Char(',')) + QLatin1Char(')');
        bases->AbrirTabla(rs, window.cnConexion, source, QStringLiteral("COUNT(*)"));
        return rs->Fields(0).Value.toInt();
    };
    auto expectAll = [&](const QString& engine, const char* after) {
        const int count = countEngine(engine);
        if (count != rows)
            fail(QStringLiteral("tras %1: %2 de %3 tablas en %4")
                     .arg(QLatin1String(after))
                     .arg(count)
                     .arg(rows)
                     .arg(engine));
    };

    // Something over the window that keeps asking it to repaint.
    PaintCounter painted(&window);
    QTimer exposer;
    exposer.setInterval(16);
    QObject::connect(&exposer, &QTimer::timeout, &window, [&] { window.update(); });
    if (large)
        exposer.start();
    // Each direction's estimates against what each statement had left.
    bench::EstimateRecorder estimates(window.Label4);
    std::vector<bench::EstimateRecorder::Reading> estimateReadings[2];

    // (a): one direction through the window: the button clicked, the run up to its closing message.
    // The process's own CPU time is the window's share of it; the rest is waiting for the server.
    struct WindowRound {
        double cpuMs = 0, eventsMs = 0, requestsMs = 0, ms = 0;
        long long paints = 0;
    };
    WindowRound windowRound;
    auto byWindow = [&](bool toInnoDB) {
        const int option = toInnoDB ? 1 : 0;
        window.optTipo[option]->setChecked(true);
        ui.doEventsMs = 0;
        timedBases->requestMs = 0;
        timedBases->requests = 0;
        timedBases->furtherRequests = 0;
        const long long paintsBefore = painted.paints;
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        estimates.Start();
        window.cmdProceder_Click();
        const double ms = msSince(start);
        if (large) {
            const auto readings = estimates.Readings();
            estimateReadings[option].insert(estimateReadings[option].end(), readings.cbegin(),
                                            readings.cend());
        }
        windowRound.cpuMs += cpuMs() - cpuStart;
        windowRound.paints += painted.paints - paintsBefore;
        windowRound.eventsMs += ui.doEventsMs;
        windowRound.requestsMs += timedBases->requestMs;
        windowRound.ms += ms;
        if (ui.lastPrompt != QLatin1String("Proceso terminado") || ui.beeps != 0)
            fail(QStringLiteral("la ventana no convirtió todo: %1 %2")
                     .arg(ui.lastPrompt, ui.lastInformative));
        expectAll(toInnoDB ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"),
                  toInnoDB ? "(a) a InnoDB" : "(a) a MyISAM");
        return ms;
    };
    // (b): one client session for one direction.
    auto byClient = [&](bool toInnoDB) {
        const auto start = Clock::now();
        runClient(toInnoDB ? forwardScript : backScript);
        const double ms = msSince(start);
        expectAll(toInnoDB ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"),
                  toInnoDB ? "(b) a InnoDB" : "(b) a MyISAM");
        return ms;
    };
    // (d): every share's client session started at once; timed until the last one ends. Each
    // reads its share from a file: input written through a pipe would wait for the one process
    // being waited for, and the sessions would take turns.
    QTemporaryDir shareFolder;
    if (!shareFolder.isValid())
        fail(QStringLiteral("no hay carpeta temporal para las partes de (d)"));
    auto shareFile = [&](bool toInnoDB, std::size_t share) {
        return shareFolder.filePath(
            QStringLiteral("%1-%2.sql").arg(toInnoDB ? "innodb" : "myisam").arg(share));
    };
    for (std::size_t share = 0; share < forwardShares.size(); ++share)
        for (const bool toInnoDB : {true, false}) {
            QFile file(shareFile(toInnoDB, share));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(toInnoDB ? forwardShares[share] : backShares[share]) < 0)
                fail(QStringLiteral("no pudo escribirse %1").arg(file.fileName()));
        }
    auto byParallelClients = [&](bool toInnoDB) {
        std::vector<std::unique_ptr<QProcess>> processes;
        const auto start = Clock::now();
        for (std::size_t share = 0; share < forwardShares.size(); ++share) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(clientEnvironment);
            process->setStandardInputFile(shareFile(toInnoDB, share));
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(client, QStringList{QStringLiteral("--no-defaults"),
                                               QStringLiteral("--protocol=tcp"),
                                               QStringLiteral("--batch")} +
                                       clientTransport + connectArguments);
            processes.push_back(std::move(process));
        }
        for (const auto& process : processes)
            if (!process->waitForFinished(-1) || process->exitStatus() != QProcess::NormalExit ||
                process->exitCode() != 0)
                fail(QStringLiteral("%1 falló").arg(client));
        const double ms = msSince(start);
        expectAll(toInnoDB ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"),
                  toInnoDB ? "(d) a InnoDB" : "(d) a MyISAM");
        return ms;
    };
    // (e): the command, for one direction, with its progress and messages kept in a file.
    QTemporaryDir commandFolder;
    if (!commandFolder.isValid())
        fail(QStringLiteral("no hay carpeta temporal para (e)"));
    const QString optionFile = commandFolder.filePath(QStringLiteral("cliente.cnf"));
    {
        QFile file(optionFile);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(QStringLiteral("[client]\nhost=%1\nport=%2\nuser=%3\npassword=%4\n")
                           .arg(server.host, server.port, server.user, server.password)
                           .toUtf8()) < 0)
            fail(QStringLiteral("no puede escribirse %1").arg(optionFile));
    }
    int commandRuns = 0;
    // With check, --comprobar alone: the listing and the verdict pass that each run does first.
    auto byCommand = [&](bool toInnoDB, int sessions, bool check = false) {
        const QString log = commandFolder.filePath(QStringLiteral("convertir.log"));
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(log);
        const auto start = Clock::now();
        process.start(
            command,
            {QStringLiteral("--defaults-file=") + optionFile,
             toInnoDB ? QStringLiteral("--a-innodb") : QStringLiteral("--a-myisam"),
             QStringLiteral("--base=bench_conv_*"), QStringLiteral("--si"),
             QStringLiteral("--sesiones=%1").arg(sessions),
             QStringLiteral("--informe=") +
                 commandFolder.filePath(QStringLiteral("informe-%1.csv").arg(++commandRuns))});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            QFile said(log);
            said.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "%s", said.readAll().right(4000).constData());
            fail(QStringLiteral("%1 falló (%2)").arg(command).arg(process.exitCode()));
        }
        const double ms = msSince(start);
        if (!check)
            expectAll(toInnoDB ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"),
                      toInnoDB ? "(e) a InnoDB" : "(e) a MyISAM");
        return ms;
    };
    // (c): the reference tool, once per database and direction.
    auto byConverter = [&] {
        double total = 0;
        for (const QString& engine : {QStringLiteral("INNODB"), QStringLiteral("MYISAM")}) {
            const auto start = Clock::now();
            for (const QString& database : databases)
                runProcess(converter,
                           connectArguments +
                               QStringList{QStringLiteral("--engine=") + engine, database},
                           QByteArray());
            total += msSince(start);
            expectAll(engine == QLatin1String("INNODB") ? QStringLiteral("InnoDB")
                                                        : QStringLiteral("MyISAM"),
                      engine == QLatin1String("INNODB") ? "(c) a InnoDB" : "(c) a MyISAM");
        }
        return total;
    };

    // Each listed table's state in database, or in its copy's.
    auto states = [&](QString Listed::*database) {
        QStringList statements;
        for (const Listed& t : listed) {
            const QString name = quoted(t.*database) + QLatin1Char('.') + quoted(t.table);
            statements << QStringLiteral("SELECT engine FROM information_schema.tables WHERE "
                                         "table_schema = %1 AND table_name = %2;")
                              .arg(sqlText(t.*database), sqlText(t.table))
                       << QStringLiteral("SHOW CREATE TABLE ") + name + QLatin1Char(';')
                       << QStringLiteral("CHECKSUM TABLE ") + name + QLatin1Char(';');
        }
        QByteArray output;
        runClient(statements.join(QLatin1Char('\n')).toUtf8(), &output);
        // --batch writes a tab or a line break inside a value as \t or \n: one line a statement.
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        if (lines.size() != 3 * static_cast<qsizetype>(listed.size()) + 1)
            fail(QStringLiteral("el cliente dio %1 líneas del estado de %2 tablas")
                     .arg(lines.size() - 1)
                     .arg(listed.size()));
        std::vector<TableState> result;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const QString& definition = lines[static_cast<qsizetype>(3 * i + 1)];
            const QString& checksum = lines[static_cast<qsizetype>(3 * i + 2)];
            result.push_back({lines[static_cast<qsizetype>(3 * i)],
                              definition.mid(definition.indexOf(QLatin1Char('\t')) + 1),
                              checksum.mid(checksum.lastIndexOf(QLatin1Char('\t')) + 1)});
        }
        return result;
    };
    // The window's tables against the client's copies, both meant to be in engine.
    auto compareWithCopies = [&](const QString& engine, const QString& when) {
        const std::vector<TableState> byWindowSide = states(&Listed::database);
        const std::vector<TableState> byClientSide = states(&Listed::copyDatabase);
        int differing = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const TableState& w = byWindowSide[i];
            const TableState& c = byClientSide[i];
            QStringList what;
            if (w.engine != engine || c.engine != engine)
                what << QStringLiteral("motor %1 / %2").arg(w.engine, c.engine);
            if (w.definition != c.definition)
                what << QStringLiteral("SHOW CREATE TABLE\n  ventana: %1\n  cliente: %2")
                            .arg(w.definition, c.definition);
            if (w.checksum != c.checksum)
                what << QStringLiteral("CHECKSUM TABLE %1 / %2").arg(w.checksum, c.checksum);
            if (what.isEmpty())
                continue;
            if (++differing <= 10)
                std::fprintf(stderr, "%s: %s.%s (ventana) y %s.%s (cliente) difieren: %s\n",
                             qPrintable(when), qPrintable(listed[i].database),
                             qPrintable(listed[i].table), qPrintable(listed[i].copyDatabase),
                             qPrintable(listed[i].table),
                             qPrintable(what.join(QStringLiteral("; "))));
        }
        if (differing)
            fail(QStringLiteral("%1, %2 de %3 tablas de la ventana difieren de sus copias del "
                                "cliente")
                     .arg(when)
                     .arg(differing)
                     .arg(listed.size()));
    };

    // The check: copies made by the client after the listing, which the window therefore never
    // touches, converted by one client session while the window converts the tables themselves.
    // Being untimed, it also warms the server's caches and files for every side.
    QStringList copyDatabases;
    QStringList copy;
    for (const Listed& t : listed) {
        if (!copyDatabases.contains(t.copyDatabase)) {
            copyDatabases << t.copyDatabase;
            copy << QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1;")
                        .arg(quoted(t.copyDatabase));
        }
        const QString from = quoted(t.database) + QLatin1Char('.') + quoted(t.table);
        const QString to = quoted(t.copyDatabase) + QLatin1Char('.') + quoted(t.table);
        copy << QStringLiteral("CREATE TABLE %1 LIKE %2; INSERT INTO %1 SELECT * FROM %2;")
                    .arg(to, from);
    }
    runClient(copy.join(QLatin1Char('\n')).toUtf8());
    compareWithCopies(QStringLiteral("MyISAM"), QStringLiteral("recién copiadas"));
    byWindow(true);
    runClient(copyForwardScript);
    compareWithCopies(QStringLiteral("InnoDB"), QStringLiteral("tras convertirlas a InnoDB"));
    byWindow(false);
    runClient(copyBackScript);
    compareWithCopies(QStringLiteral("MyISAM"), QStringLiteral("tras devolverlas a MyISAM"));
    QStringList drop;
    for (const QString& database : copyDatabases)
        drop << QStringLiteral("DROP DATABASE %1;").arg(quoted(database));
    runClient(drop.join(QLatin1Char('\n')).toUtf8());

    // Within a round the window and the client take turns in the order A B B A, each converting
    // once each way, so that a load that grows or fades during the round weighs on both alike;
    // every other round the client goes first.
    std::vector<double> windowMs, clientMs, converterMs, parallelMs, commandMs, commandParallelMs,
        commandCheckMs;
    std::vector<double> windowCpuMs, windowEventsMs, windowRequestsMs, paintsPerSecond;
    for (int round = 0; round < rounds; ++round) {
        windowRound = WindowRound{};
        double clientTotal = 0;
        double parallelTotal = 0;
        const bool windowFirst = round % 2 == 0;
        // A B B A, or A B D D B A with (d): each side converts each way once, the first and the
        // last turn the window's or the client's by turns.
        const int turns = parallelClients > 0 ? 6 : 4;
        for (int turn = 0; turn < turns; ++turn) {
            const bool toInnoDB = turn % 2 == 0;
            const bool outer = turn == 0 || turn == turns - 1;
            if (parallelClients > 0 && (turn == 2 || turn == 3))
                parallelTotal += byParallelClients(toInnoDB);
            else if (outer == windowFirst)
                byWindow(toInnoDB);
            else
                clientTotal += byClient(toInnoDB);
        }
        if (parallelClients > 0)
            parallelMs.push_back(parallelTotal);
        windowMs.push_back(windowRound.ms);
        clientMs.push_back(clientTotal);
        windowCpuMs.push_back(windowRound.cpuMs);
        windowEventsMs.push_back(windowRound.eventsMs);
        windowRequestsMs.push_back(windowRound.requestsMs);
        paintsPerSecond.push_back(static_cast<double>(windowRound.paints) * 1000.0 /
                                  windowRound.ms);
        // (e) after the turns, where they leave the server, and before (c), after which the
        // first to come opens every table anew.
        if (!command.isEmpty()) {
            commandMs.push_back(byCommand(true, 1) + byCommand(false, 1));
            std::fprintf(stderr, "ronda %d: (e) %.0f ms, e/b %.4f\n", round + 1, commandMs.back(),
                         commandMs.back() / clientTotal);
            if (parallelClients > 0) {
                commandParallelMs.push_back(byCommand(true, parallelClients) +
                                            byCommand(false, parallelClients));
                std::fprintf(stderr, "ronda %d: (e%d) %.0f ms, e%d/d %.4f\n", round + 1,
                             parallelClients, commandParallelMs.back(), parallelClients,
                             commandParallelMs.back() / parallelTotal);
            }
            // Of the tables as they are between rounds, MyISAM: towards InnoDB.
            commandCheckMs.push_back(byCommand(true, 1, true));
        }
        if (!large)
            converterMs.push_back(byConverter());
        if (parallelClients > 0)
            std::fprintf(stderr, "ronda %d: (d) %.0f ms, a/d %.4f\n", round + 1, parallelMs.back(),
                         windowRound.ms / parallelMs.back());
        if (large)
            std::fprintf(stderr, "ronda %d: (a) %.0f ms, (b) %.0f ms, a/b %.4f, %.1f pinturas/s\n",
                         round + 1, windowMs.back(), clientMs.back(),
                         windowMs.back() / clientMs.back(), paintsPerSecond.back());
        else
            std::fprintf(stderr, "ronda %d: (a) %.0f ms, (b) %.0f ms, (c) %.0f ms, a/b %.4f\n",
                         round + 1, windowMs.back(), clientMs.back(), converterMs.back(),
                         windowMs.back() / clientMs.back());
    }

    std::vector<double> ratios, parallelRatios;
    for (int round = 0; round < rounds; ++round)
        ratios.push_back(windowMs[round] / clientMs[round]);
    for (std::size_t round = 0; round < parallelMs.size(); ++round)
        parallelRatios.push_back(windowMs[round] / parallelMs[round]);
    const double a = median(windowMs);
    const double b = median(clientMs);
    std::printf("tablas: %d en %lld bases de datos (%d cambios de base de datos por sentido), "
                "MyISAM → InnoDB y vuelta, %d rondas alternadas\n",
                rows, static_cast<long long>(databases.size()), databaseChanges, rounds);
    std::printf("sesiones simultáneas (Velmora.ini): %d\n", harness.comun.nSesionesSimultaneas);
    std::printf(
        "comprobado: cada tabla convertida por la ventana, en ambos sentidos, con el "
        "motor, SHOW CREATE TABLE y CHECKSUM TABLE de su copia convertida por el cliente\n");
    std::printf(
        "(a) la ventana: mediana %.1f ms (%.3f ms por sentencia; CPU del programa %.1f ms)\n", a,
        a / (2.0 * rows), median(windowCpuMs));
    std::printf("    de ello: DoEvents %.1f ms, peticiones de conexión %.1f ms\n",
                median(windowEventsMs), median(windowRequestsMs));
    std::printf("    sesiones pedidas en el último sentido: %d esperando, %d mientras seguían "
                "las otras\n",
                timedBases->requests, timedBases->furtherRequests);
    if (large)
        std::printf("    pinturas de la ventana por segundo durante las sentencias: mediana %.1f, "
                    "mínimo %.1f\n",
                    median(paintsPerSecond),
                    *std::min_element(paintsPerSecond.cbegin(), paintsPerSecond.cend()));
    // Beyond the words' rounding, and only where the statement had 3 s or more to go.
    if (large)
        for (const int option : {1, 0})
            for (const bool first : {true, false}) {
                std::vector<double> errors;
                for (const auto& reading : estimateReadings[option])
                    if (reading.firstTable == first && reading.truthMs >= 3000)
                        errors.push_back(reading.error);
                const char* which =
                    first ? "la primera tabla de la ejecución" : "las tablas siguientes";
                const char* direction = option == 1 ? "InnoDB" : "MyISAM";
                if (errors.empty()) {
                    std::printf("    estimación hacia %s, %s: ninguna con 3 s por delante\n",
                                direction, which);
                    continue;
                }
                std::sort(errors.begin(), errors.end());
                std::printf("    estimación hacia %s, %s, frente a lo que quedaba (3 s o más), más "
                            "allá del redondeo: "
                            "error mediano %.0f %%, percentil 90 %.0f %%, máximo %.0f %% (%zu "
                            "lecturas)\n",
                            direction, which, median(errors) * 100,
                            errors[errors.size() * 9 / 10] * 100, errors.back() * 100,
                            errors.size());
            }
    std::printf("(b) una sesión del cliente mariadb por sentido (%s): mediana %.1f ms (%.3f ms por "
                "sentencia)\n",
                clientCipher.isEmpty() ? "sin TLS" : ("TLS, " + clientCipher).constData(), b,
                b / (2.0 * rows));
    if (!large)
        std::printf("(c) mariadb-convert-table-format por base de datos: mediana %.1f ms\n",
                    median(converterMs));
    if (parallelClients > 0) {
        std::printf(
            "(d) %d sesiones del cliente a la vez, cada una con su parte: mediana %.1f ms\n",
            parallelClients, median(parallelMs));
        std::printf("a/d por ronda:");
        for (double ratio : parallelRatios)
            std::printf(" %.4f", ratio);
        std::printf("\nratio a/d %.4f\n", median(parallelRatios));
    }
    // The ratios of the round's pairs: (e) against (b), and (eN) against (d).
    const auto pairedRatios = [](const char* name, const std::vector<double>& of,
                                 const std::vector<double>& to) {
        std::vector<double> paired;
        for (std::size_t round = 0; round < of.size() && round < to.size(); ++round)
            paired.push_back(of[round] / to[round]);
        std::printf("%s por ronda:", name);
        for (double ratio : paired)
            std::printf(" %.4f", ratio);
        std::printf("\nratio %s %.4f\n", name, median(paired));
    };
    if (!commandMs.empty()) {
        std::printf(
            "(e) velmora-convertir --sesiones=1, un proceso entero por sentido, ambos: mediana "
            "%.1f ms\n",
            median(commandMs));
        // Not a share of (e): measured after (eN), when the server may have other work left.
        std::printf("    --comprobar solo (la lista y los veredictos), a InnoDB: mediana %.1f ms\n",
                    median(commandCheckMs));
        pairedRatios("e/b", commandMs, clientMs);
    }
    if (!commandParallelMs.empty()) {
        std::printf("(e%d) velmora-convertir --sesiones=%d: mediana %.1f ms\n", parallelClients,
                    parallelClients, median(commandParallelMs));
        pairedRatios(qPrintable(QStringLiteral("e%1/d").arg(parallelClients)), commandParallelMs,
                     parallelMs);
    }
    std::printf("a/b por ronda:");
    for (double ratio : ratios)
        std::printf(" %.4f", ratio);
    std::printf("\na/b mínimo %.4f, máximo %.4f\n",
                *std::min_element(ratios.cbegin(), ratios.cend()),
                *std::max_element(ratios.cbegin(), ratios.cend()));
    std::printf("ratio %.4f\n", median(ratios));
    std::fflush(stdout);
    // The window's objects need no orderly teardown for a measurement.
    std::_Exit(0);
}
