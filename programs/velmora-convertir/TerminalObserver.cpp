/*
 * Turns the events of a run into terminal output and carries the stop signals to it. The row and
 * statement callbacks record what is in progress, StatusLine composes a line from that and the
 * forecast, and draw rewrites it in place. Lines meant to stay go through say, which clears the
 * status line, prints and draws it again. StatementSent and StatementEnded keep the set of
 * sessions that checkSignals hands to cancel_ at the second signal.
 */
#include "velmora-convertir/TerminalObserver.h"

#include "base/Error.h"
#include "db/ProgressPoll.h"
#include "run/RunClock.h"
#include "text/VisibleText.h"
#include "velmora-convertir/StopSignals.h"
#include "velmora-convertir/Terminal.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velmora {

namespace {

QString shownName(const QString& database, const QString& table) {
    return kovra::VisibleText(database) + QLatin1Char('.') + kovra::VisibleText(table);
}

} // namespace

// The signals are checked first, so the user is told of the stop before the run acts on it.
bool TerminalObserver::StopRequested() {
    checkSignals();
    return StopSignals::Count() > 0;
}

// Both tests use one reading of the count: two signals that arrive between turns give both
// messages and the cancellation in the same call. The flags keep later turns from repeating them.
void TerminalObserver::checkSignals() {
    const int count = StopSignals::Count();
    if (count >= 1 && !stopTold_) {
        stopTold_ = true;
        say(QStringLiteral("Detenido: las tablas en curso terminan y no empieza ninguna otra. "
                           "Un segundo Ctrl+C cancela las sentencias en curso."));
    }
    if (count >= 2 && !cancelled_) {
        cancelled_ = true;
        say(QStringLiteral("Cancelando las sentencias en curso con KILL QUERY: el servidor "
                           "deshace el cambio de cada una."));
        if (cancel_ && !inFlight_.empty())
            cancel_(inFlight_);
    }
}

void TerminalObserver::RunStarted(std::int32_t marked, const std::vector<std::int64_t>& bytes) {
    marked_ = marked;
    forecast_.Start(bytes, clock_.NowMs());
}

void TerminalObserver::RowStarted(const QString& database, const QString& table,
                                  std::int32_t place) {
    // A refusal still waiting here belongs to no row that has ended, so it is printed before the
    // new row takes over the status line.
    flushRefusal();
    // Place 0 leaves the status line on the last marked row.
    if (place == 0)
        return;
    place_ = place;
    name_ = shownName(database, table);
    // Kept by place because several tables may be in progress at once and need not end in the
    // order they started; RowEnded takes the entry out.
    names_.insert(place, name_);
}

void TerminalObserver::RowShown() {
    checkSignals();
    draw();
}

void TerminalObserver::RunningChanged(std::int32_t count, const QString& longest,
                                      std::int32_t longestPlace) {
    running_ = count;
    longest_ = longest;
    statementPlace_ = longestPlace > 0 ? longestPlace : place_;
}

void TerminalObserver::StatementFollowed(std::int64_t startMs, const StatementProgress& progress) {
    statementStartMs_ = startMs;
    progress_ = progress;
}

void TerminalObserver::Follow(const kovra::Connection& session) {
    if (poll_)
        poll_->Follow(session.SessionId(), clock_.NowMs());
}

void TerminalObserver::Unfollow() {
    statementStartMs_.reset();
    if (poll_)
        poll_->Follow(0, clock_.NowMs());
}

void TerminalObserver::StatementSent(unsigned long sessionId) {
    // Session 0 is left out, so it is not among those handed to cancel_.
    if (sessionId != 0)
        inFlight_.insert(sessionId);
}

void TerminalObserver::StatementEnded(unsigned long sessionId) {
    inFlight_.erase(sessionId);
}

// A refused statement's row ends right after its refusal, and the two make one line; a refused
// connection request may end no row, and gets a line of its own.
void TerminalObserver::Refused(const kovra::ComError& error) {
    // Only one refusal is held at a time; an earlier one goes out on its own line and is not
    // overwritten.
    flushRefusal();
    refusal_ = kovra::VisibleText(error.Description());
}

void TerminalObserver::flushRefusal() {
    if (!refusal_.isEmpty())
        say(QStringLiteral("  ") + std::exchange(refusal_, QString()));
}

void TerminalObserver::RowEnded(std::int32_t place, TableResult result) {
    const bool converted =
        result == TableResult::Converted || result == TableResult::ConvertedWithWarnings;
    const bool already = result == TableResult::AlreadyConverted;
    // Places count from 1 and the forecast's entries from 0, so place 1 is entry 0. A place of 0
    // would wrap round to a huge index.
    forecast_.Finished(static_cast<std::size_t>(place - 1), converted);
    // A success must not carry the text of a refusal, so one still held is printed before it.
    if (converted || already)
        flushRefusal();
    // Both texts go into a single arg call, so a table name that happens to contain "%4" is not
    // itself replaced.
    QString line = QStringLiteral("tabla %1 de %2: %3: %4")
                       .arg(place)
                       .arg(marked_)
                       .arg(names_.value(place), already     ? ResultWord(result)
                                                 : converted ? QStringLiteral("cambiada")
                                                             : QStringLiteral("rechazada"));
    if (!converted && !already && !refusal_.isEmpty())
        line += QStringLiteral(": ") + std::exchange(refusal_, QString());
    // On a terminal the line in place tells the converted ones; a refusal stays in sight.
    if (!terminal_ || !(converted || already))
        say(line);
    names_.remove(place);
}

void TerminalObserver::RunEnded() {
    // In this order because printing a refusal draws the status line again, which clearLine then
    // removes for good.
    flushRefusal();
    clearLine();
}

void TerminalObserver::Pending() {
    checkSignals();
    if (poll_) {
        // The poll takes its turn before draw, so a stage it has just read shows in this same
        // turn.
        poll_->Turn(clock_.NowMs());
        if (std::optional<kovra::ServerProgress> report = poll_->TakeReport())
            Progress(*report);
    }
    draw();
}

void TerminalObserver::Progress(const kovra::ServerProgress& progress) {
    progress_.Report(progress, clock_.NowMs());
}

void TerminalObserver::Watch(std::vector<WatchedSocket>& sockets) {
    if (poll_)
        poll_->Watch(sockets);
}

void TerminalObserver::Served(const std::vector<WatchedSocket>& sockets) {
    if (!poll_)
        return;
    poll_->Served(sockets);
    if (std::optional<kovra::ServerProgress> report = poll_->TakeReport())
        Progress(*report);
}

QString TerminalObserver::StatusLine() const {
    if (place_ == 0)
        return QString();
    QString line;
    if (running_ > 1)
        line = QStringLiteral("%1 en curso, ").arg(running_);
    // The place and names are those of the table whose time and progress follow them.
    const bool another = !longest_.isEmpty() && statementStartMs_;
    // longest_ is stored as received and made visible here, whereas name_ already went through
    // shownName.
    line += QStringLiteral("tabla %1 de %2: %3")
                .arg(another ? statementPlace_ : place_)
                .arg(marked_)
                .arg(another ? kovra::VisibleText(longest_) : name_);
    if (!statementStartMs_)
        return line;
    const std::int64_t now = clock_.NowMs();
    QStringList statement;
    // The first second stays quiet, as in the window: most tables take less.
    if (const QString elapsed = ElapsedText(now - *statementStartMs_); !elapsed.isEmpty()) {
        statement << elapsed;
        if (const QString stage = progress_.StageText(); !stage.isEmpty())
            statement << stage;
        if (const QString estimate = progress_.EstimateText(now); !estimate.isEmpty())
            statement << estimate;
    }
    // Before any statement has a place, statementPlace_ is 0; max turns that into entry 0 where
    // the subtraction would otherwise give -1.
    if (const std::optional<std::int64_t> left = forecast_.RemainingMs(
            static_cast<std::size_t>(std::max(statementPlace_, 1) - 1), progress_.Done(now), now))
        statement << QStringLiteral("en total quedan ") + RemainingText(*left);
    if (!statement.isEmpty())
        line += QStringLiteral(" · ") + statement.join(QStringLiteral(", "));
    return line;
}

void TerminalObserver::draw() {
    if (!terminal_)
        return;
    QString line = StatusLine();
    // One column stays free so that the line does not wrap, since a carriage return would then go
    // back only to the start of its last row. With 80 columns, room is 79 and a line of 100
    // characters is cut to 78 plus the ellipsis.
    const int room = Terminal::Columns() - 1;
    if (line.size() > room)
        line = line.left(std::max(room - 1, 0)) + QChar(0x2026);
    // An unchanged line is not written again, which spares the terminal a write at every turn.
    if (line == drawn_)
        return;
    drawn_ = line;
    // Goes back to the first column and erases to the end of the line, so a shorter text leaves
    // nothing of a longer one behind.
    std::fputs((QStringLiteral("\r\x1b[K") + line).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void TerminalObserver::clearLine() {
    if (!terminal_ || drawn_.isEmpty())
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    // Forgetting the text makes the next draw write it even if it has not changed; otherwise the
    // status line would stay missing after say.
    drawn_.clear();
}

void TerminalObserver::say(const QString& line) {
    clearLine();
    Terminal::Message(line);
    draw();
}

} // namespace velmora
