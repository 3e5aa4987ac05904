// The conversion run: cmdProceder_Click, ConvertirTablas and the closing message.
#include "ui/frmPrincipal.h"

#include "app/modComun.h"
#include "base/Error.h"
#include "db/MariaDb.h"
#include "db/ProgressPoll.h"
#include "run/CsvReport.h"
#include "run/RunReport.h"
#include "ui/RunSessions.h"
#include "support/SupportClasses.h"
#include "text/TextHelpers.h"
#include "text/VisibleText.h"
#include "ui/GridRows.h"
#include "ui/LabelText.h"
#include "ui/RowNotes.h"
#include "ui/RunStatus.h"
#include "ui/RunWait.h"
#include "widgets/FlexGrid.h"
#include "widgets/GridModel.h"

#include <QDateTime>
#include <QLabel>
#include <QRadioButton>
#include <QSet>
#include <QStringList>

#include <exception>
#include <vector>

namespace velmora {

using namespace GridRows;

namespace {

// The run's steps in their order. A failing step is signalled (or not) and the run resumes at the
// next one, so each is guarded on its own.
enum class RunStep {
    ChooseEngine = 1,
    ClearDatabase,
    ShowStatus,
    SetUpLoop,
    ReadDatabase,
    ReadTable,
    ReadMark,
    ShowRow,
    ProcessEvents,
    SkipUnmarked,
    CompareDatabase,
    SetDatabase,
    RequestConnection,
    ChangeEngine,
    NextRow, // the loop's own increment
    HideStatus,
};

QString engineStatement(const QString& table, const QString& engine) {
    return QStringLiteral("ALTER TABLE ") + kovra::QuotedIdentifier(table) +
           QStringLiteral(" ENGINE=") + engine;
}

// A table as the status line names it while its statement runs.
QString shownName(const QString& database, const QString& table) {
    return kovra::VisibleText(database) + QLatin1Char('.') + kovra::VisibleText(table);
}

// A converted table's notes and warnings. The change is made whatever happens here: a session
// lost right after it leaves the table converted, with a line saying that nothing more is known.
void readWarnings(kovra::Connection& connection, kovra::ServerWait& wait, TableOutcome& outcome) {
    try {
        outcome.messages = connection.Warnings(wait);
    } catch (const kovra::ComError& error) {
        outcome.messages = {
            {QStringLiteral("Warning"), error.NativeCode(),
             QStringLiteral("no pudieron leerse los avisos: ") + error.Description()}};
    }
    if (!outcome.messages.empty())
        outcome.result = TableResult::ConvertedWithWarnings;
}

// Of a row: the database of the first marked row after it that belongs to another one (empty
// for none), and how many marked rows of its own database come before that one.
struct NextDatabase {
    QString database;
    std::int32_t before = 0;
};

// By row, from 1, as the grid holds them when the run starts.
std::vector<NextDatabase> nextDatabases(const std::vector<QString>& databases,
                                        const std::vector<bool>& marked) {
    std::vector<NextDatabase> next(databases.size());
    std::size_t following = 0; // the first marked row after the one at hand
    for (std::size_t row = databases.size(); row-- > 1;) {
        if (following != 0)
            next[row] = databases[following] != databases[row]
                            ? NextDatabase{databases[following], 0}
                            : NextDatabase{next[following].database, next[following].before + 1};
        if (marked[row])
            following = row;
    }
    return next;
}

// Below this size a table converts well within the second after which the status line would
// show its stage; one that takes longer still shows it, read from the process list.
constexpr std::int64_t kReportedBytes = 1 << 20;

// The databases each of whose marked rows the catalogue gives as smaller than that: their sessions
// go without the server's own progress reports, one of which arrives in the middle of every
// engine change and wakes the run for nothing. None without a catalogue. By row, as
// nextDatabases; facts by data row.
QSet<QString> databasesWithoutReports(const std::vector<QString>& databases,
                                      const std::vector<bool>& marked,
                                      const std::vector<kovra::CatalogueFacts>& facts) {
    QSet<QString> small;
    QSet<QString> reported;
    if (facts.empty())
        return small;
    for (std::size_t row = 1; row < databases.size(); ++row) {
        if (!marked[row])
            continue;
        const std::int64_t bytes = row - 1 < facts.size() ? facts[row - 1].bytes : -1;
        (bytes >= 0 && bytes < kReportedBytes ? small : reported).insert(databases[row]);
    }
    return small.subtract(reported);
}

// The run's connection requests wait as its statements do, and its small databases' sessions go
// without progress reports, for the run's duration only.
class WaitingRequests {
public:
    WaitingRequests(kovra::BasesDD& bases, kovra::ServerWait& wait) : bases_(bases) {
        bases_.SetWait(&wait);
    }
    ~WaitingRequests() {
        bases_.SetWait(nullptr);
        bases_.SetDatabasesWithoutReports({});
    }
    WaitingRequests(const WaitingRequests&) = delete;
    WaitingRequests& operator=(const WaitingRequests&) = delete;

private:
    kovra::BasesDD& bases_;
};

} // namespace

void frmPrincipal::cmdProceder_Click() {
    kovra::UserInterface& ui = context_.ui;
    if (mfgReja->Rows() == 1) {
        ui.Beep();
        return;
    }
    if (verdictsPending_) {
        // The question follows the verdicts; the status label tells how far they are.
        proceedWaiting_ = true;
        ShowVerdictProgress(0, mfgReja->Rows() - 1);
        return;
    }
    QString direction = optTipo[0]->isChecked() ? optTipo[0]->text() : optTipo[1]->text();
    direction.remove(QLatin1Char('&'));
    QString question = QStringLiteral("¿Desea cambiar el motor de almacenamiento de ") + direction +
                       QStringLiteral("?");
    const QString verdictLines = VerdictLines();
    if (!verdictLines.isEmpty())
        question += QStringLiteral("\r\n\r\n") + verdictLines;
    const int answer = ui.MsgBox(question,
                                 kovra::MsgBoxStyle::YesNo | kovra::MsgBoxStyle::Question |
                                     kovra::MsgBoxStyle::DefaultButton2,
                                 QStringLiteral("Exportar"));
    if (answer != kovra::MsgBoxResult::Yes)
        return;

    setEnabled(false);
    running_ = true;
    stopRequested_ = false;
    const RunOutcome outcome = ConvertirTablas();
    running_ = false;
    setEnabled(true);
    ShowOutcomes(outcome);
    ShowRunSummary(outcome, WriteRunReport(outcome));
    if (outcome.stopped) {
        // The user asked to close the window: it closes as it would have without a run.
        std::int16_t cancel = 0;
        Form_Unload(cancel);
    }
}

void frmPrincipal::AskToStop() {
    askingToStop_ = true;
    const int answer = context_.ui.MsgBox(
        context_.comun.nSesionesSimultaneas > 1
            ? QStringLiteral("¿Detener la conversión al terminar las tablas en curso?")
            : QStringLiteral("¿Detener la conversión al terminar la tabla actual?"),
        kovra::MsgBoxStyle::YesNo | kovra::MsgBoxStyle::Question |
            kovra::MsgBoxStyle::DefaultButton2,
        QStringLiteral("Detener"));
    askingToStop_ = false;
    if (answer == kovra::MsgBoxResult::Yes)
        stopRequested_ = true;
}

RunOutcome frmPrincipal::ConvertirTablas() {
    kovra::UserInterface& ui = context_.ui;
    RunOutcome outcome;
    RunStatus status;
    const SteadyRunClock steadyClock;
    // The window's own session is idle during a run; it reads the statements' progress.
    kovra::ProgressPoll poll(cnConexion);
    const RunClock& clock = context_.runClock ? *context_.runClock : steadyClock;
    RunWait wait(ui, *Label4, status, clock);
    wait.SetPoll(poll, [this] {
        context_.comun.oBases->AbrirBdD(cnConexion);
        return cnConexion;
    });
    // The statements in flight; whatever else the run waits for waits through them, so that they
    // go on meanwhile.
    RunSessions sessions(context_.comun.nSesionesSimultaneas, *context_.comun.oBases, wait, status,
                         clock);
    const WaitingRequests waitingRequests(*context_.comun.oBases, sessions);

    QString engine;
    QString currentDatabase;
    // As wide as the grid's row count: a grid of more than 32,767 rows is walked to its end.
    std::int32_t row = 1;
    std::int32_t lastRow = 0;
    QString rowDatabase;
    QString rowTable;
    bool rowMarked = false;
    // No connection can be had for currentDatabase: its request failed (and why), or no row has
    // asked for one yet. Its rows are refused, none sent over another database's session.
    bool noConnection = true;
    QString noConnectionReason;
    int noConnectionCode = 0;
    // The row's place among the marked rows, from 1, and each processed row's, by row.
    std::int32_t place = 0;
    std::vector<std::int32_t> places;
    // Where each row's database gives way to another, for the session asked for ahead.
    std::vector<NextDatabase> nextDatabase;
    // The outcome of the row being processed.
    TableOutcome* rowOutcome = nullptr;
    bool requestReportedForRow = false;

    // One handler for every numbered step: a failure is signalled (or not) and the run goes on
    // with the next step. A statement's step names its row's outcome and the session it went
    // over, since rows go on while it runs.
    auto stepFor = [&](RunStep number, TableOutcome* table, RunSessions::Session* session,
                       auto&& body) {
        std::int32_t errorNumber = kovra::ErrorNumber::Internal;
        QString message;
        int code = 0;
        try {
            body();
            return;
        } catch (const kovra::ComError& error) {
            errorNumber = error.Number();
            message = error.Description();
            code = error.NativeCode();
        } catch (const std::exception& error) {
            message = QString::fromLocal8Bit(error.what());
        }
        if (number == RunStep::RequestConnection) {
            // Whatever the failed request left behind belonged to another database, and is gone.
            noConnection = true;
            noConnectionReason = message;
            noConnectionCode = code;
        }
        // Only a statement that went out can have lost its session, and the next row of its
        // database asks for a new one; a row refused for want of a connection asks for none.
        if (number == RunStep::ChangeEngine && session && kovra::SessionLostBy(code))
            sessions.Lose(*session);
        if (errorNumber != kovra::ErrorNumber::Database)
            return;
        ui.Beep();
        status.AddFailure(QStringLiteral("No puede cambiarse el tipo de motor"));
        Label4->setText(status.Text());
        wait.Reveal();
        Label4->repaint();
        if ((number == RunStep::RequestConnection || number == RunStep::ChangeEngine) && table) {
            table->result = TableResult::Refused;
            table->messages = {{QStringLiteral("Error"), code, message}};
            if (session)
                table->seconds = session->Seconds();
            if (number == RunStep::RequestConnection)
                requestReportedForRow = true;
        }
    };
    auto step = [&](RunStep number, auto&& body) {
        stepFor(number, rowOutcome, nullptr, std::forward<decltype(body)>(body));
    };
    // The second half of ChangeEngine, once a statement ended: its row's outcome, and a converted
    // table's warnings, read on its own session.
    auto conclude = [&] {
        while (RunSessions::Session* ended = sessions.TakeEnded()) {
            TableOutcome& table = outcome.tables[static_cast<std::size_t>(ended->Row() - 1)];
            stepFor(RunStep::ChangeEngine, &table, ended, [&] {
                ended->Finish();
                table.seconds = ended->Seconds();
                table.result = TableResult::Converted;
                readWarnings(*ended->Connection(), sessions, table);
            });
            status.EndRow(places[static_cast<std::size_t>(ended->Row())],
                          table.result == TableResult::Converted ||
                              table.result == TableResult::ConvertedWithWarnings);
            sessions.Release(*ended);
        }
    };
    // Serves the statements in flight while the run has to wait for them.
    auto serveWhile = [&](auto&& waiting) {
        for (conclude(); waiting() && sessions.Busy(); conclude())
            sessions.Serve();
    };

    step(RunStep::ChooseEngine, [&] {
        engine = optTipo[0]->isChecked() ? QStringLiteral("MYISAM") : QStringLiteral("INNODB");
        outcome.target =
            optTipo[0]->isChecked() ? kovra::TargetEngine::MyIsam : kovra::TargetEngine::InnoDb;
    });
    step(RunStep::ClearDatabase, [&] { currentDatabase.clear(); });
    step(RunStep::ShowStatus, [&] {
        Label4->setVisible(true);
        status.SetRoom(Label4->fontMetrics(), TextRect(*Label4).width());
    });
    step(RunStep::SetUpLoop, [&] {
        lastRow = mfgReja->Rows() - 1;
        row = 1;
        outcome.tables.resize(static_cast<std::size_t>(std::max(lastRow, 0)));
        places.assign(static_cast<std::size_t>(std::max(lastRow, 0)) + 1, 0);
        // The marked rows' sizes, for the whole run's estimate; over a stand-in the listing has
        // no catalogue.
        std::int32_t marked = 0;
        std::vector<std::int64_t> bytes;
        std::vector<QString> databases(places.size());
        std::vector<bool> marks(places.size(), false);
        for (std::int32_t each = 1; each <= lastRow; ++each) {
            databases[static_cast<std::size_t>(each)] = mfgReja->TextMatrix(each, kDatabaseColumn);
            if (mfgReja->TextMatrix(each, kMarkColumn) != kMarked)
                continue;
            marks[static_cast<std::size_t>(each)] = true;
            ++marked;
            if (!facts_.empty())
                bytes.push_back(static_cast<std::size_t>(each - 1) < facts_.size()
                                    ? facts_[static_cast<std::size_t>(each - 1)].bytes
                                    : -1);
        }
        status.StartRun(marked, std::move(bytes), clock.NowMs());
        nextDatabase = nextDatabases(databases, marks);
        context_.comun.oBases->SetDatabasesWithoutReports(
            databasesWithoutReports(databases, marks, facts_));
    });
    // A stop asked for during the run takes effect before the next statement: the rows from
    // this one on that are marked stay unprocessed.
    auto stopsAt = [&](std::int32_t from) {
        if (!stopRequested_)
            return false;
        outcome.stopped = true;
        for (std::int32_t left = from; left <= lastRow; ++left) {
            TableOutcome& table = outcome.tables[static_cast<std::size_t>(left - 1)];
            table.database = mfgReja->TextMatrix(left, kDatabaseColumn);
            table.table = mfgReja->TextMatrix(left, kTableColumn);
            if (mfgReja->TextMatrix(left, kMarkColumn) == kMarked) {
                table.result = TableResult::Unprocessed;
                ++outcome.leftUnprocessed;
            }
        }
        return true;
    };
    // With one session, a marked row of the database at hand goes out over its idle session
    // before the row's own steps, which then overlap its statement instead of standing between
    // two: for tables of a millisecond they are a good part of the run. The steps would decide
    // the same, since the grid does not change during a run.
    auto startEarly = [&]() -> RunSessions::Session* {
        if (!sessions.OneAtATime() || noConnection ||
            mfgReja->TextMatrix(row, kMarkColumn) != kMarked)
            return nullptr;
        const QString database = mfgReja->TextMatrix(row, kDatabaseColumn);
        RunSessions::Session* const session =
            database == currentDatabase ? sessions.Idle(database) : nullptr;
        if (!session)
            return nullptr;
        const QString table = mfgReja->TextMatrix(row, kTableColumn);
        return sessions.StartNext(*session, row, engineStatement(table, engine),
                                  shownName(database, table))
                   ? session
                   : nullptr;
    };
    for (; row <= lastRow; ++row) {
        // A place for the row's statement: with every session at work, the first to end frees one.
        serveWhile([&] { return sessions.Full(); });
        if (stopsAt(row))
            break;
        RunSessions::Session* const started = startEarly();
        requestReportedForRow = false;
        rowOutcome = &outcome.tables[static_cast<std::size_t>(row - 1)];
        step(RunStep::ReadDatabase,
             [&] { rowDatabase = mfgReja->TextMatrix(row, kDatabaseColumn); });
        step(RunStep::ReadTable, [&] { rowTable = mfgReja->TextMatrix(row, kTableColumn); });
        step(RunStep::ReadMark,
             [&] { rowMarked = mfgReja->TextMatrix(row, kMarkColumn) == kMarked; });
        rowOutcome->database = rowDatabase;
        rowOutcome->table = rowTable;
        rowOutcome->result = rowMarked ? TableResult::Unprocessed : TableResult::NotMarked;
        sessions.StartRow(rowMarked);
        if (rowMarked)
            places[static_cast<std::size_t>(row)] = ++place;
        step(RunStep::ShowRow, [&] {
            // Names as the grid shows them: a line break in a name cannot fake a line below.
            status.StartRow(kovra::VisibleText(rowDatabase), kovra::VisibleText(rowTable),
                            rowMarked ? place : 0, clock.NowMs());
            // The time and progress shown stay those of the table in progress longest.
            sessions.ShowLongest();
            Label4->setText(status.Text());
        });
        step(RunStep::ProcessEvents, [&] { ui.DoEvents(); });

        bool skipRow = false;
        step(RunStep::SkipUnmarked, [&] { skipRow = !rowMarked; });
        if (skipRow)
            continue;
        bool sameDatabase = false;
        step(RunStep::CompareDatabase, [&] { sameDatabase = rowDatabase == currentDatabase; });
        if (!sameDatabase) {
            step(RunStep::SetDatabase, [&] { currentDatabase = rowDatabase; });
            noConnection = false;
        }
        // The row's session: an idle one of its database, else a new one. A failed request for
        // another session of a database that has one at work refuses nothing: the row waits for
        // that one.
        RunSessions::Session* session = started;
        while (!started && !noConnection && !(session = sessions.Idle(rowDatabase))) {
            if (sessions.AheadConnecting(rowDatabase)) {
                // The session asked for ahead is on its way: the row takes it once it comes.
                serveWhile([&] { return sessions.AheadConnecting(rowDatabase); });
                continue;
            }
            // A further session of a database that has one is asked for without holding up the
            // others' statements: the row takes whichever session of its database is free first.
            if (sessions.Open(rowDatabase) &&
                (sessions.Connecting(rowDatabase) || sessions.RequestFurther(rowDatabase))) {
                serveWhile([&] {
                    return !sessions.Idle(rowDatabase) &&
                           (sessions.Open(rowDatabase) || sessions.Connecting(rowDatabase));
                });
                continue;
            }
            bool waitForOwn = false;
            step(RunStep::RequestConnection, [&] {
                QString database = rowDatabase;
                try {
                    session = &sessions.Request(database);
                } catch (const std::exception&) {
                    if (!sessions.Open(rowDatabase))
                        throw;
                    waitForOwn = true;
                }
                noConnectionReason.clear();
            });
            if (!waitForOwn)
                break;
            serveWhile([&] { return sessions.Open(rowDatabase) && !sessions.Idle(rowDatabase); });
        }
        // A stop asked for meanwhile lets the statement that went out already finish.
        if (stopsAt(started ? row + 1 : row))
            break;
        step(RunStep::ChangeEngine, [&] {
            if (started)
                return;
            if (!session) {
                // The row's own failed request has been signalled already; later rows of that
                // database are refused here, so none of them goes over another connection.
                if (requestReportedForRow)
                    return;
                throw kovra::ComError(
                    kovra::ErrorNumber::Database,
                    noConnectionReason.isEmpty()
                        ? QStringLiteral("sin conexión con la base de datos «%1»").arg(rowDatabase)
                        : noConnectionReason,
                    noConnectionCode);
            }
            sessions.Start(*session, row, engineStatement(rowTable, engine),
                           shownName(rowDatabase, rowTable));
        });
        // The next database's handshake overlaps this one's last statements.
        const std::size_t at = static_cast<std::size_t>(row);
        if (session && at < nextDatabase.size() && !nextDatabase[at].database.isEmpty())
            sessions.RequestAhead(nextDatabase[at].database, nextDatabase[at].before);
    }
    // The statements in flight finish, whatever stopped the rows; no session is wanted any more.
    sessions.GiveUpRequests();
    serveWhile([] { return true; });
    // Asked for during the last tables, with nothing left to stop.
    outcome.stopped = outcome.stopped || stopRequested_;
    wait.Reveal();
    step(RunStep::HideStatus, [&] { Label4->setVisible(false); });
    return outcome;
}

void frmPrincipal::ShowRunSummary(const RunOutcome& outcome, const QString& reportLine) {
    const RunSummary summary = SummaryOf(outcome, reportLine);
    context_.ui.MsgBoxWithDetails(summary.prompt, summary.informative, summary.details,
                                  summary.style, QStringLiteral("Fin"));
}

void frmPrincipal::ShowOutcomes(const RunOutcome& outcome) {
    for (std::size_t i = 0; i < outcome.tables.size(); ++i) {
        const TableOutcome& table = outcome.tables[i];
        if (table.result == TableResult::NotMarked)
            continue;
        const auto row = static_cast<std::int32_t>(i) + 1;
        const kovra::Verdict verdict = i < verdicts_.size() ? verdicts_[i] : kovra::Verdict{};
        const kovra::CatalogueFacts facts = i < facts_.size() ? facts_[i] : kovra::CatalogueFacts{};
        QString tip = i < verdicts_.size()
                          ? VerdictToolTip(table.database, table.table, facts, verdict)
                          : QStringLiteral("Base de datos: ") + kovra::VisibleText(table.database) +
                                QStringLiteral("\nTabla: ") + kovra::VisibleText(table.table);
        tip += QLatin1Char('\n') + OutcomeLines(table);
        const kovra::RowCue cue = table.result == TableResult::Refused     ? kovra::RowCue::Refusal
                                  : table.result == TableResult::Converted ? kovra::RowCue::Done
                                                                           : kovra::RowCue::Caution;
        mfgReja->SetRowNote(row, tip, cue);
    }
}

QString frmPrincipal::WriteRunReport(const RunOutcome& outcome) const {
    try {
        const QString path = kovra::WriteReport(
            kovra::ReportFolder(), QDateTime::currentDateTime(),
            kovra::CsvDocument(ReportHeader(), ReportRows(outcome, verdicts_, outcome.target)));
        return QStringLiteral("Informe: ") + path;
    } catch (const kovra::ComError& error) {
        // The run is done whatever becomes of its report.
        return QStringLiteral("No pudo escribirse el informe: ") + error.Description();
    }
}

} // namespace velmora
