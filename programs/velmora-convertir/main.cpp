// velmora-convertir: the window's run from a terminal, for scripts, cron and ssh. The same
// connection, listing, verdicts, run and report as the window, on the engine alone.

#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "base/ComponentFactory.h"
#include "base/Error.h"
#include "db/MariaSecurity.h"
#include "db/OptionFile.h"
#include "db/ProgressPoll.h"
#include "library/CoreSupportLibrary.h"
#include "run/ConversionRun.h"
#include "run/CsvReport.h"
#include "run/Listing.h"
#include "run/OnlinePlan.h"
#include "run/ReportFiles.h"
#include "run/ReportReader.h"
#include "run/RunClock.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"
#include "run/RunReport.h"
#include "run/TableEngines.h"
#include "run/UndoPlan.h"
#include "run/VerdictPass.h"
#include "support/SupportClasses.h"
#include "text/VisibleText.h"
#include "velmora-convertir/CheckOutput.h"
#include "velmora-convertir/CommandLine.h"
#include "velmora-convertir/ConsoleUserInterface.h"
#include "velmora-convertir/StopSignals.h"
#include "velmora-convertir/Terminal.h"
#include "velmora-convertir/TerminalObserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace velmora {

namespace {

// These values are what a calling script sees, so renumbering one changes the program's contract.
// kNotAll is wider than a failed table: it also answers a declined question, an unreadable table
// list and, with --comprobar, a foreseen refusal.
enum ExitCode { kDone = 0, kNotAll = 1, kUsage = 2, kNoConnection = 3, kSignalled = 4 };

// The same group goes to OptionFileChecks in main() and to BasesDD in connectFromOptionFile(), so
// the checks and the connections read the same part of the option file.
constexpr const char* kOptionGroup = "velmora-convertir";

void message(const QString& text) {
    Terminal::Message(Terminal::Lines(text));
}

// The verdict pass on standard error: how far it is, rewritten in place on a terminal.
class CheckProgress final : public VerdictObserver {
public:
    explicit CheckProgress(bool terminal) : terminal_(terminal) {}
    // Erases the half-written line, and only if one was drawn. In run() the object lives in the
    // verdict pass's own block, so the line is gone before the check's output or the question
    // appears.
    ~CheckProgress() override {
        if (shown_)
            std::fputs("\r\x1b[K", stderr);
    }
    void Waiting() override {}
    // The pass is unwanted from the first signal on. run() reads the same count after a pass that
    // returns false, to tell a stop from another failure.
    bool Wanted() const override { return StopSignals::Count() == 0; }
    void Progress(std::int32_t done, std::int32_t total) override {
        if (!terminal_)
            return;
        shown_ = true;
        // The carriage return and the erase sequence clear the previous text first, so a shorter
        // line leaves no remains of a longer one.
        std::fputs(QStringLiteral("\r\x1b[KComprobando lo que hará el servidor: %1 de %2 tablas")
                       .arg(done)
                       .arg(total)
                       .toUtf8()
                       .constData(),
                   stderr);
        std::fflush(stderr);
    }
    // The console shows only the counts that Progress gets, so which table was decided is of no
    // use here.
    void Decided(std::int32_t index) override { static_cast<void>(index); }

private:
    const bool terminal_;
    bool shown_ = false;
};

// Only the target is stored, and the source follows from it: a MyISAM target means the tables come
// from InnoDB, and any other target reads as the opposite direction.
QString directionWords(kovra::TargetEngine target) {
    return target == kovra::TargetEngine::MyIsam ? QStringLiteral("de InnoDB a MyISAM")
                                                 : QStringLiteral("de MyISAM a InnoDB");
}

QString tables(std::int32_t count) {
    return count == 1 ? QStringLiteral("1 tabla") : QStringLiteral("%1 tablas").arg(count);
}

// What the question weighs: how many marked tables go, and what the verdicts foresee of them.
QString PlanCounts(const RunPlan& plan) {
    // With three marked tables and InnoDB as the target this begins "3 tablas de MyISAM a
    // InnoDB.".
    QString text = tables(plan.MarkedCount()) + QLatin1Char(' ') + directionWords(plan.Target()) +
                   QLatin1Char('.');
    // Without verdicts there are no forecasts to count, and saying so keeps zeros from reading as
    // good news.
    if (!plan.VerdictsKnown())
        return text + QStringLiteral("\nLo que hará el servidor no pudo comprobarse.");
    const RunPlan::ForecastCounts counts = plan.MarkedForecasts();
    text += QStringLiteral("\nEl servidor rechazará %1; %2 perderán algo; %3 sin comprobar. "
                           "El detalle, con --comprobar.")
                .arg(counts.refused)
                .arg(counts.losing)
                .arg(counts.unchecked);
    return text;
}

// The answer to "¿Continuar? [s/N]" from the terminal: yes only when it says so.
bool confirmed() {
    // The question goes to standard error, like the other messages, and leaves standard output to
    // the data.
    std::fputs("¿Continuar? [s/N] ", stderr);
    std::fflush(stderr);
    char buffer[64] = {};
    // No retry on EINTR: a Ctrl+C at the question is a no.
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
    // Zero is the end of the input, such as Ctrl+D, and a negative value is a failed or
    // interrupted read. Both mean no, and the newline closes the question's line.
    if (got <= 0) {
        std::fputs("\n", stderr);
        return false;
    }
    // Trimming drops the newline that the terminal delivers with the answer, and lowering the case
    // lets "S" count as "s". "Sí" and Enter becomes "sí", a yes; Enter alone becomes an empty
    // text, a no.
    const QString answer = QString::fromUtf8(buffer, got).trimmed().toLower();
    return answer == QLatin1String("s") || answer == QLatin1String("si") ||
           answer == QStringLiteral("sí");
}

// Each statement in flight is cancelled from a session of its own: the run's sessions are busy
// waiting for theirs.
void cancelStatements(kovra::BasesDD& bases, const std::set<unsigned long>& sessionIds) {
    try {
        kovra::ConnectionRef killer;
        bases.AbrirBdD(killer);
        for (const unsigned long id : sessionIds) {
            // Each cancellation has its own try, so one that fails is told and the rest are still
            // sent. The outer catch is for the connection itself, without which none can be.
            try {
                // KILL QUERY ends the statement and leaves its session open, whereas a plain KILL
                // would close the connection too.
                killer->Execute(QStringLiteral("KILL QUERY %1").arg(id));
            } catch (const kovra::ComError& error) {
                // One that ended meanwhile is no longer there to cancel.
                message(QStringLiteral("  ") + error.Description());
            }
        }
    } catch (const kovra::ComError& error) {
        message(QStringLiteral("No pudieron cancelarse las sentencias en curso: ") +
                error.Description());
    }
}

// Everything that may weigh on the answer is printed before the question, and no table is changed
// until the question and the signal check are both passed. The listing's connection is lent to the
// progress poll for the run, and the plan receives the outcome.
int convert(const Options& options, modComun& comun, kovra::ConnectionRef& listing, RunPlan& plan) {
    // The number given on the command line wins over the one from the settings.
    const int sessions = options.sessions.value_or(comun.nSesionesSimultaneas);
    message(PlanCounts(plan));
    // Either source is enough, so the option can turn the online mode on but not off when the
    // settings have it on.
    const bool online = options.online || comun.enLinea.enabled;
    // Stays empty when the mode is off or the reading below fails. ConversionRun then gets a null
    // pointer and, if online, tries each table that way instead of leaving out those known to be
    // unfit.
    std::optional<OnlinePlan> onlinePlan;
    if (online) {
        try {
            onlinePlan = OnlinePlan::Read(*listing, plan);
            message(OnlineCountsText(onlinePlan->MarkedCounts(plan)));
            // An empty WhyNot means that nothing speaks against converting the table online, so
            // only marked tables with a reason are listed.
            for (std::int32_t index = 0; index < plan.Size(); ++index)
                if (plan.Marked(index) && !onlinePlan->WhyNot(index).isEmpty())
                    message(QStringLiteral("  %1.%2: %3")
                                .arg(kovra::VisibleText(plan.Database(index)),
                                     kovra::VisibleText(plan.Table(index)),
                                     onlinePlan->WhyNot(index)));
            if (const QString left = LeftoversText(onlinePlan->Leftovers()); !left.isEmpty())
                message(left);
        } catch (const kovra::ComError& error) {
            // The run still finds, table by table, which can go online.
            message(QStringLiteral("No pudo saberse de antemano qué tablas pueden convertirse en "
                                   "línea: ") +
                    error.Description());
        }
    }
    if (!options.yes) {
        // Both ends are needed, because the question is written to standard error and the answer
        // read from standard input. With standard error redirected to a file nobody would see what
        // is being asked.
        if (!Terminal::InputIsTerminal() || !Terminal::ErrorIsTerminal()) {
            message(QStringLiteral("velmora-convertir: sin un terminal que pueda responder, la "
                                   "conversión necesita --si."));
            return kUsage;
        }
        // A Ctrl+C at the question also comes back as a no, and the signal count tells it from a
        // typed one.
        if (!confirmed())
            return StopSignals::Count() > 0 ? kSignalled : kNotAll;
    }
    // With --si no question is asked, so this is where a signal that came during the preparations
    // is noticed, before any statement goes out.
    if (StopSignals::Count() > 0)
        return kSignalled;

    const SteadyRunClock clock;
    kovra::BasesDD& bases = *comun.oBases;
    TerminalObserver observer(
        clock, Terminal::ErrorIsTerminal(),
        [&bases](const std::set<unsigned long>& ids) { cancelStatements(bases, ids); });
    // The listing's session is idle during the run; it reads the statements' stage.
    kovra::ProgressPoll poll(listing);
    observer.SetPoll(poll);
    // The run asks this before each row. A stop leaves the remaining marked tables unprocessed,
    // but statements already sent are waited for.
    ConversionRun run(bases, sessions, plan, observer,
                      [&observer] { return observer.StopRequested(); });
    // Created before the run because it is also the journal: the run hands it each table's
    // definition before changing it, and each result as it ends. It has to outlive Run(), and
    // Finish() below completes it.
    ReportFiles files(plan, kovra::ReportFolder(), QDateTime::currentDateTime());
    run.SetJournal(files);
    run.SetOnline(online, comun.enLinea.activeSessionsMax, onlinePlan ? &*onlinePlan : nullptr);
    RunOutcome outcome = run.Run();
    // Read as soon as the run returns, so a signal that arrives while the report is being written
    // does not alter the exit code.
    const bool signalled = StopSignals::Count() > 0;
    // The outcome is moved into the plan, and done refers to the plan's copy, so the plan must not
    // be given another outcome while done is in use.
    plan.SetOutcome(std::move(outcome));
    const RunOutcome& done = *plan.Outcome();
    // The run is done whatever becomes of its report.
    const RunSummary summary = SummaryOf(
        done,
        files.Finish(done, ServerFacts(bases, done.target, sessions), options.reportFile).lines);
    message(summary.prompt);
    if (!summary.details.isEmpty())
        message(summary.details);
    message(summary.informative);
    if (onlinePlan)
        if (const QString left = LeftoversText(onlinePlan->Leftovers()); !left.isEmpty())
            message(left);
    // A signal decides the code whatever the counts say, even if every table had been converted by
    // then.
    if (signalled)
        return kSignalled;
    // Warnings and tables already in the target engine do not count against success. Nine
    // converted and one refused give kNotAll; ten converted, some with warnings, give kDone.
    return done.Count(TableResult::Refused) + done.Count(TableResult::Unprocessed) > 0 ? kNotAll
                                                                                       : kDone;
}

// --defaults-file: the server and the account from a client option file, as the server's own
// clients take them; Velmora.ini, if there, still gives the number of sessions.
void connectFromOptionFile(const Options& options, const kovra::ComponentFactory& factory,
                           modComun& comun, const kovra::ConnectionSecurity& checks,
                           const QString& programFolder) {
    comun.oLib = factory.CreateObject<kovra::libTKCM>(QString::fromLatin1(kovra::ProgId::libTKCM));
    comun.oBases =
        factory.CreateObject<kovra::BasesDD>(QString::fromLatin1(kovra::ProgId::BasesDD));
    // The file, its group and the checks are set before run() opens the first connection, which
    // needs them.
    comun.oBases->optionFile = options.defaultsFile;
    comun.oBases->optionGroup = QString::fromLatin1(kOptionGroup);
    comun.oBases->security = checks;
    QString settingsFile = SettingsFile(programFolder);
    if (QFileInfo::exists(settingsFile))
        comun.nSesionesSimultaneas = LeeSesionesSimultaneas(*comun.oLib, settingsFile);
}

QString qualifiedName(const QString& database, const QString& table) {
    return kovra::VisibleText(database) + QLatin1Char('.') + kovra::VisibleText(table);
}

// --deshacer: the report read and taken apart before any connection; the exit code when it is
// not one of ours or there is nothing in it to undo.
std::optional<int> readUndo(const Options& options, std::optional<UndoPlan>& undo) {
    QFile file(options.undoReport);
    if (!file.open(QIODevice::ReadOnly)) {
        message(QStringLiteral("velmora-convertir: no puede leerse el informe «%1»: %2")
                    .arg(options.undoReport, file.errorString()));
        return kUsage;
    }
    // Read to a bound, not by the size it claims: a pipe or a device claims none.
    const QByteArray document = file.read(kLargestReport + 1);
    if (document.size() > kLargestReport) {
        message(QStringLiteral("velmora-convertir: «%1» es demasiado grande para ser un informe de "
                               "Velmora")
                    .arg(options.undoReport));
        return kUsage;
    }
    try {
        // If the reading throws, undo stays empty. The selection narrows the report to the tables
        // asked for.
        undo.emplace(ReadReport(document), &options.selection);
    } catch (const ReportFormatError& error) {
        message(QStringLiteral("velmora-convertir: «%1» no es un informe de Velmora, %2")
                    .arg(options.undoReport, error.Text()));
        return kUsage;
    }
    // The report was valid and there is simply no work, which is a success and not a usage error.
    if (undo->Empty()) {
        message(QStringLiteral("El informe no da por cambiada ninguna tabla de la selección: no "
                               "hay nada que deshacer."));
        return kDone;
    }
    // No code means that undo is filled and the caller goes on to connect.
    return std::nullopt;
}

// The plan of the undo: the report's changed tables that are still where the run left them, each
// going back; says which are skipped and what none of them gets back. The exit code when there is
// nothing to go on with.
std::optional<int> planUndo(const Options& options, const UndoPlan& undo, kovra::BasesDD& bases,
                            kovra::ConnectionRef& listing, RunPlan& plan, bool& skippedAny) {
    TableEngines engines;
    try {
        // The engines are read once, and the lookup given to Fill below answers from this copy
        // instead of asking the server for each table.
        engines = TableEngines::Read(bases, listing);
    } catch (const kovra::ComError& error) {
        message(QStringLiteral("velmora-convertir: no pudo leerse la lista de tablas: ") +
                error.Description());
        return kNotAll;
    }
    const UndoPlan::Filled filled =
        undo.Fill(plan, [&engines](const QString& database, const QString& table) {
            return engines.Of(database, table);
        });
    // Counts every table the undo took from the report, including the ones listed as skipped right
    // after. If five were changed and two have moved on since, it says five and then names the
    // two.
    message(QStringLiteral("Deshacer «%1»: %2 que cambió vuelven a %3.")
                .arg(options.undoReport, tables(static_cast<std::int32_t>(undo.Tables().size())),
                     kovra::EngineName(undo.Target())));
    for (const SkippedTable& skipped : filled.skipped)
        message(QStringLiteral("  Omitida %1: %2")
                    .arg(qualifiedName(skipped.database, skipped.table), skipped.why));
    for (const UndoTable& losing : filled.losing)
        message(QStringLiteral("  %1 no recupera lo que perdió para siempre: %2")
                    .arg(qualifiedName(losing.database, losing.table),
                         kovra::VisibleText(losing.losses.join(QStringLiteral("; ")))));
    // Kept for run(), which lowers an otherwise complete success to kNotAll when a table was left
    // out.
    skippedAny = !filled.skipped.empty();
    // Unlike an empty report, this is not a success: there were tables to undo, and none is where
    // the run left it.
    if (plan.Empty()) {
        message(QStringLiteral("Ninguna tabla del informe sigue en %1: no hay nada que deshacer.")
                    .arg(undo.LeftIn()));
        return kNotAll;
    }
    return std::nullopt;
}

// A report to undo or a fresh listing fills the same plan, and from there both share the verdict
// pass, the check and the conversion. Each stage that cannot go on returns its own exit code.
int run(const Options& options, const QString& programFolder,
        const kovra::ConnectionSecurity& optionFileChecks) {
    kovra::ComponentFactory factory;
    // The classes are registered before anything asks the factory for an object.
    kovra::RegisterCoreSupportLibrary(factory);
    ConsoleUserInterface ui;
    modComun comun(factory, ui, programFolder);
    QString settingsFile = SettingsFile(programFolder);
    std::optional<UndoPlan> undo;
    if (!options.undoReport.isEmpty())
        if (const std::optional<int> code = readUndo(options, undo))
            return *code;
    kovra::ConnectionRef listing;
    try {
        if (!options.defaultsFile.isEmpty()) {
            connectFromOptionFile(options, factory, comun, optionFileChecks, programFolder);
        } else if (!comun.Inicializar(settingsFile)) {
            return kNoConnection;
        }
        // Once: the record is renamed as it is told.
        for (const QString& line : TakeInterruptedRuns(kovra::ReportFolder()))
            message(line);
        // This one connection serves the whole program: it reads the table list and the online
        // plan, and later follows the progress of the run, whose statements use sessions of their
        // own.
        comun.oBases->AbrirBdD(listing);
    } catch (const kovra::ComError& error) {
        message(QStringLiteral("velmora-convertir: ") + error.Description());
        return kNoConnection;
    }

    RunPlan plan;
    bool skippedAny = false;
    if (undo) {
        if (const std::optional<int> code =
                planUndo(options, *undo, *comun.oBases, listing, plan, skippedAny))
            return *code;
    } else {
        try {
            LoadListing(*comun.oBases, listing, *options.target, plan, &options.selection);
        } catch (const kovra::ComError& error) {
            message(QStringLiteral("velmora-convertir: no pudo leerse la lista de tablas: ") +
                    error.Description());
            return kNotAll;
        }
        // An empty selection is a success, so a scheduled run with nothing left to convert does
        // not report a failure.
        if (plan.Empty()) {
            message(QStringLiteral("Ninguna tabla de %1 coincide con la selección.")
                        .arg(SourceEngine(*options.target)));
            return kDone;
        }
    }

    // Where the catalogue cannot be read the pass is left out. The plan then goes on without
    // verdicts, and the question says that they could not be checked.
    if (comun.oBases->ReadsServerCatalogue()) {
        CheckProgress progress(Terminal::ErrorIsTerminal());
        VerdictPass pass(*comun.oBases, plan, progress,
                         options.sessions.value_or(comun.nSesionesSimultaneas));
        if (!pass.Run(*options.target)) {
            // A false result does not say why the pass ended, so the signal count decides between
            // a stop and a failure.
            if (StopSignals::Count() > 0) {
                message(QStringLiteral("Detenido antes de convertir ninguna tabla."));
                return kSignalled;
            }
            return kNotAll;
        }
    }

    // The check ends here, before convert(), so it never alters a table.
    if (options.check) {
        // An explicit format wins. Otherwise a person at a terminal gets the table, and a pipe or
        // a file gets CSV.
        const Options::Format format = options.format.value_or(
            Terminal::OutputIsTerminal() ? Options::Format::Table : Options::Format::Csv);
        Terminal::Data(CheckOutput(plan, format));
        return AnyRefusalForeseen(plan) || skippedAny ? kNotAll : kDone;
    }
    const int code = convert(options, comun, listing, plan);
    // Only a full success is lowered. With one table skipped, kDone becomes kNotAll, while
    // kSignalled or kUsage from convert() keeps its more exact meaning.
    return code == kDone && skippedAny ? kNotAll : code;
}

} // namespace

} // namespace velmora

// The order matters: arguments first, then the answers that need no server, then the environment,
// and only then Qt's application object, the signal handling and the work.
int main(int argc, char* argv[]) {
    using namespace velmora;
    QStringList arguments;
    // Skips the program's own name. The arguments are converted by hand because no
    // QCoreApplication exists yet to offer them.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    try {
        options = ParseCommandLine(arguments);
    } catch (const UsageError& error) {
        message(QStringLiteral("velmora-convertir: %1\nPruebe «velmora-convertir --ayuda».")
                    .arg(error.message));
        return kUsage;
    }
    // Start-up makes the program's folder the current one: a relative name means the caller's.
    for (QString* path : {&options.reportFile, &options.undoReport, &options.defaultsFile})
        if (!path->isEmpty())
            *path = QFileInfo(*path).absoluteFilePath();
    // Answered before any settings or option file is read, so help and version work even where
    // those are missing or broken.
    if (options.help) {
        Terminal::Data(QByteArray(kHelpText));
        return kDone;
    }
    if (options.version) {
        Terminal::Data(
            QStringLiteral("velmora-convertir %1\n").arg(QStringLiteral(VELMORA_VERSION)).toUtf8());
        return kDone;
    }

    // As the window does: before QCoreApplication starts threads that may read the environment
    // that preparing the connections sets.
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    // Keeps its default value without --defaults-file. run() still receives it, but uses it only
    // on the option file's path.
    kovra::ConnectionSecurity optionFileChecks;
    if (options.defaultsFile.isEmpty()) {
        PrepareConnections(SettingsFile(programFolder));
    } else {
        // The password comes from the file alone, never from the environment.
        unsetenv("MYSQL_PWD");
        try {
            // Read once and used twice: for preparing the environment here and for the connections
            // that run() opens. A file that cannot be used counts as a usage error, since no
            // connection was tried.
            optionFileChecks =
                kovra::OptionFileChecks(options.defaultsFile, QString::fromLatin1(kOptionGroup));
        } catch (const kovra::ComError& error) {
            message(QStringLiteral("velmora-convertir: ") + error.Description());
            return kUsage;
        }
        kovra::PrepareConnections(optionFileChecks);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-convertir"));
    // Installed before run(), so that from the first connection on a signal is counted and looked
    // at between steps instead of ending the process at once.
    StopSignals::Install();
    const int code = run(options, programFolder, optionFileChecks);
    std::fflush(nullptr);
    return code;
}
