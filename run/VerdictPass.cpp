/*
 * Settles a forecast for each entry in one listing of a plan, and words the totals of the marked
 * ones for a confirmation. Run opens one session, reads the server's facts, spreads the catalogue
 * reads over several sessions, joins them into one map and settles what that map can answer. The
 * entries left over go to empty copies, shared out among the sessions through an atomic counter.
 * Results enter the plan through one lambda, which also tallies what is settled. An exception from
 * the wait abandons the pass, while a server error closes the undecided entries without a copy's
 * answer.
 */
#include "run/VerdictPass.h"

#include "base/Error.h"
#include "db/Database.h"
#include "run/CheckSessions.h"
#include "run/RunPlan.h"
#include "run/VerdictChecks.h"
#include "support/SupportClasses.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Thrown from the wait when the listing that the verdicts are for has been replaced.
struct Superseded {};

class VerdictWait final : public kovra::ServerWait {
public:
    VerdictWait(VerdictObserver& observer, std::function<bool()> current)
        : observer_(observer), current_(std::move(current)) {}
    // The observer has its turn first because that turn may replace the listing; testing
    // afterwards catches the change before the query waits any longer. The exception leaves
    // through whichever query is waiting and ends in Run's own handler.
    void Pending() override {
        observer_.Waiting();
        if (!current_())
            throw Superseded{};
    }
    void Progress(const kovra::ServerProgress&) override {}

private:
    VerdictObserver& observer_;
    std::function<bool()> current_;
};

} // namespace

bool VerdictPass::Run(kovra::TargetEngine target) {
    // Taken before the first wait, so that a later difference from plan_.Listing() means the
    // entries' indexes no longer belong to this pass.
    const std::uint64_t listing = plan_.Listing();
    const std::int32_t total = plan_.Size();
    VerdictWait wait(observer_, [&] { return plan_.Listing() == listing && observer_.Wanted(); });
    kovra::ServerFacts server;
    std::map<kovra::TableKey, kovra::CatalogueFacts> catalogue;
    std::vector<bool> settled(static_cast<std::size_t>(total), false);
    std::int32_t decided = 0;
    // A table absent from the catalogue gets default facts. The same happens to all of them when a
    // failure comes before the catalogue is filled, so the error handler can call this at any
    // point.
    auto factsOf = [&](std::int32_t index) {
        const auto found = catalogue.find({plan_.Database(index), plan_.Table(index)});
        return found != catalogue.end() ? found->second : kovra::CatalogueFacts{};
    };
    // The one place where a verdict enters the plan. It marks the entry as settled so that the
    // error handler skips it, and it changes settled and decided without a lock.
    auto settle = [&](std::int32_t index, const kovra::CatalogueFacts& facts,
                      const kovra::Verdict& verdict) {
        plan_.Decide(index, facts, verdict);
        settled[static_cast<std::size_t>(index)] = true;
        ++decided;
        observer_.Decided(index);
    };
    // What only an empty copy can tell; the entry's own data, as the plan may be replaced while
    // the copies run.
    struct Copy {
        std::int32_t index;
        kovra::TableKey table;
        kovra::CatalogueFacts facts;
        // The catalogue's verdict, which the copy's answer can add to but not lighten.
        kovra::Verdict verdict;
    };
    try {
        // Opened without the wait: a listing started during the request would otherwise run with
        // this wait on the BasesDD and be given up in its place.
        std::vector<kovra::ConnectionRef> connections(1);
        bases_.AbrirBdD(connections.front());
        // Raised as a ComError so that a null session ends like a failed query, with a reason on
        // each entry, instead of being dereferenced below.
        if (!connections.front())
            throw kovra::ComError(kovra::ErrorNumber::Database,
                                  QStringLiteral("no se abrió la sesión de la comprobación"));
        server = kovra::VerdictChecks(*connections.front(), wait).Server();
        // As many as the work at hand can use, up to the run's sessions (at least two); an
        // account held to fewer connections checks with those it has.
        const std::size_t most = static_cast<std::size_t>(std::max(2, sessions_));
        // Shared by both calls of openUpTo: after one failed attempt, the copies do not try again
        // for a session that the reads could not get.
        bool roomForMore = true;
        // Grows the pool and keeps what is already open. With sessions_ at 1, most is 2, so asking
        // for 3 sessions stops at 2.
        auto openUpTo = [&](std::size_t wanted) {
            while (roomForMore && connections.size() < std::min(wanted, most)) {
                kovra::ConnectionRef another;
                try {
                    bases_.AbrirBdD(another);
                } catch (const kovra::ComError&) {
                    roomForMore = false;
                    break;
                }
                if (!another) {
                    roomForMore = false;
                    break;
                }
                connections.push_back(std::move(another));
            }
        };

        std::map<kovra::TableKey, kovra::CatalogueFacts> tables;
        std::map<kovra::TableKey, kovra::TableShape> shapes;
        std::vector<std::pair<kovra::TableKey, kovra::TableKey>> foreignKeys;
        // The largest reads first; towards InnoDB no foreign key can involve a MyISAM table.
        std::vector<std::function<void(kovra::VerdictChecks&)>> reads{
            [&](kovra::VerdictChecks& checks) { shapes = checks.Shapes(); },
            [&](kovra::VerdictChecks& checks) { tables = checks.Tables(target); }};
        if (target == kovra::TargetEngine::MyIsam)
            reads.push_back(
                [&](kovra::VerdictChecks& checks) { foreignKeys = checks.ForeignKeys(); });
        openUpTo(reads.size());
        kovra::CheckSessions readers(connections);
        readers.RunOnEach(
            [&](std::size_t session, kovra::VerdictChecks& checks) {
                // A fixed stride gives each read to one session. With three reads and two
                // sessions, session 0 takes the shapes and then the foreign keys, and session 1
                // the tables. Each read fills its own variable, so the sessions do not write to
                // the same one.
                for (std::size_t each = session; each < reads.size(); each += readers.Size())
                    reads[each](checks);
            },
            wait);
        kovra::VerdictChecks::Combine(tables, std::move(shapes), foreignKeys);
        // The other tables' shapes are not wanted while the copies go on.
        shapes.clear();
        // Filled only once the parts are joined, so a failure during the reads leaves it empty
        // rather than half complete.
        catalogue = std::move(tables);

        std::vector<Copy> copies;
        for (std::int32_t index = 0; index < total; ++index) {
            const kovra::CatalogueFacts facts = factsOf(index);
            kovra::Verdict verdict = kovra::CatalogueVerdict(target, facts, server);
            // From cheapest to dearest: a verdict that a copy could not change is settled at once,
            // then one that the catalogue's shapes can answer, and a copy is queued only for the
            // rest.
            if (kovra::CopyTells(verdict, facts)) {
                if (const auto answer = kovra::AnswerFromCatalogue(target, facts, server))
                    settle(index, facts, kovra::WithCopy(verdict, *answer));
                else
                    copies.push_back(
                        {index, {plan_.Database(index), plan_.Table(index)}, facts, verdict});
            } else if (facts.partitioned) {
                // Reached also by a partitioned table that the catalogue already refuses;
                // WithoutCopy leaves that refusal as it is.
                settle(index, facts,
                       kovra::WithoutCopy(
                           verdict,
                           QStringLiteral("una tabla particionada no admite copia temporal")));
            } else {
                settle(index, facts, verdict);
            }
        }
        observer_.Progress(decided, total);
        if (copies.empty()) {
            plan_.SetVerdictsKnown();
            return true;
        }

        openUpTo(copies.size());
        // Built anew because openUpTo may have added sessions since the readers were set up.
        kovra::CheckSessions copiers(connections);
        std::atomic<std::size_t> next{0};
        copiers.RunOnEach(
            [&](std::size_t, kovra::VerdictChecks& checks) {
                // Asked once per session, before its first copy. A session that cannot make copies
                // still takes entries from the queue, and settles them with its reason instead of
                // leaving them undecided.
                const QString noCopies = checks.PrepareCopies();
                // The increment is atomic, so no two sessions get the same entry, and a session
                // slowed by one table does not hold back the rest. Each stops when it draws a
                // number past the end.
                for (std::size_t each = next++; each < copies.size(); each = next++) {
                    const Copy& copy = copies[each];
                    const kovra::Verdict verdict =
                        noCopies.isEmpty()
                            ? kovra::WithCopy(copy.verdict,
                                              checks.Copy(copy.table, target, copy.facts))
                            : kovra::WithoutCopy(copy.verdict, noCopies);
                    // Posted rather than settled here, since settle touches the plan and the tally
                    // without a lock. The number and the verdict are captured by value because
                    // they change or end with this turn of the loop.
                    copiers.Post([&, each, verdict] {
                        settle(copies[each].index, copies[each].facts, verdict);
                        observer_.Progress(decided, total);
                    });
                }
            },
            wait);
    } catch (const Superseded&) {
        // The plan belongs to another listing now, which works out its own.
        return false;
    } catch (const kovra::ComError& error) {
        // Entries settled before the failure keep their verdicts. The others are worked out again
        // from whatever facts had arrived, so a refusal that the catalogue proves still stands.
        for (std::int32_t index = 0; index < total; ++index) {
            if (settled[static_cast<std::size_t>(index)])
                continue;
            const kovra::CatalogueFacts facts = factsOf(index);
            settle(index, facts,
                   kovra::WithoutCopy(kovra::CatalogueVerdict(target, facts, server),
                                      QStringLiteral("la comprobación se interrumpió: ") +
                                          error.Description()));
        }
    }
    // Also reached after a failure, as each entry has a verdict by then; a superseded pass returns
    // earlier and leaves the plan alone.
    plan_.SetVerdictsKnown();
    return true;
}

QString MarkedForecastLines(const RunPlan& plan) {
    const auto [refused, warned, unchecked] = plan.MarkedForecasts();
    QStringList lines;
    if (refused > 0)
        lines << (refused == 1 ? QStringLiteral("El servidor rechazará 1 de las tablas marcadas.")
                               : QStringLiteral("El servidor rechazará %1 de las tablas marcadas.")
                                     .arg(refused));
    if (warned > 0)
        lines << (warned == 1
                      ? QStringLiteral(
                            "1 de las tablas marcadas cambiará con avisos (perderá algo).")
                      : QStringLiteral("%1 de las tablas marcadas cambiarán con avisos (perderán "
                                       "algo).")
                            .arg(warned));
    if (unchecked > 0)
        lines << (unchecked == 1
                      ? QStringLiteral("De 1 de las tablas marcadas no pudo comprobarse todo.")
                      : QStringLiteral("De %1 de las tablas marcadas no pudo comprobarse todo.")
                            .arg(unchecked));
    // Tested before the closing line is added, so that the pointer to the rows' notes does not
    // appear on its own.
    if (lines.isEmpty())
        return QString();
    lines << QStringLiteral("El detalle está en la nota de cada fila.");
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace velmora
