#include "run/VerdictPass.h"

#include "base/Error.h"
#include "db/Database.h"
#include "run/RunPlan.h"
#include "run/VerdictChecks.h"
#include "support/SupportClasses.h"

#include <QStringList>

#include <functional>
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
    const std::uint64_t listing = plan_.Listing();
    const std::int32_t total = plan_.Size();
    std::vector<kovra::Verdict> verdicts(static_cast<std::size_t>(total));
    std::vector<kovra::CatalogueFacts> facts(static_cast<std::size_t>(total));
    std::int32_t decided = 0;
    VerdictWait wait(observer_, [&] { return plan_.Listing() == listing && observer_.Wanted(); });

    auto settle = [&](std::int32_t index) {
        const auto at = static_cast<std::size_t>(index);
        plan_.Decide(index, facts[at], verdicts[at]);
        observer_.Decided(index);
    };
    try {
        // Opened without the wait: a listing started during the request would otherwise run with
        // this wait on the BasesDD and be given up in its place.
        kovra::ConnectionRef cn;
        bases_.AbrirBdD(cn);
        if (!cn)
            throw kovra::ComError(kovra::ErrorNumber::Database,
                                  QStringLiteral("no se abrió la sesión de la comprobación"));
        kovra::VerdictChecks checks(*cn, wait);
        const kovra::ServerFacts server = checks.Server();
        const auto catalogue = checks.Catalogue(target);
        for (std::int32_t i = 0; i < total; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const auto found = catalogue.find({plan_.Database(i), plan_.Table(i)});
            if (found != catalogue.end())
                facts[at] = found->second;
            verdicts[at] = kovra::CatalogueVerdict(target, facts[at], server);
        }
        const QString noCopies = checks.PrepareCopies();
        for (; decided < total; ++decided) {
            observer_.Progress(decided, total);
            const auto at = static_cast<std::size_t>(decided);
            kovra::Verdict& verdict = verdicts[at];
            if (kovra::CopyTells(verdict, facts[at]))
                verdict = noCopies.isEmpty()
                              ? kovra::WithCopy(verdict, checks.Copy({plan_.Database(decided),
                                                                      plan_.Table(decided)},
                                                                     target, facts[at]))
                              : kovra::WithoutCopy(verdict, noCopies);
            else if (facts[at].partitioned)
                verdict = kovra::WithoutCopy(
                    verdict, QStringLiteral("una tabla particionada no admite copia temporal"));
            settle(decided);
        }
    } catch (const Superseded&) {
        // The plan belongs to another listing now, which works out its own.
        return false;
    } catch (const kovra::ComError& error) {
        for (; decided < total; ++decided) {
            verdicts[static_cast<std::size_t>(decided)] = kovra::WithoutCopy(
                verdicts[static_cast<std::size_t>(decided)],
                QStringLiteral("la comprobación se interrumpió: ") + error.Description());
            settle(decided);
        }
    }
    plan_.SetVerdictsKnown();
    return true;
}

QString MarkedForecastLines(const RunPlan& plan) {
    std::int32_t refused = 0;
    std::int32_t warned = 0;
    std::int32_t unchecked = 0;
    if (!plan.VerdictsKnown())
        return QString();
    for (std::int32_t i = 0; i < plan.Size(); ++i) {
        if (!plan.Marked(i))
            continue;
        switch (plan.ForecastOf(i)) {
        case kovra::Forecast::Refuses:
            ++refused;
            break;
        case kovra::Forecast::ConvertsWithWarnings:
            ++warned;
            break;
        case kovra::Forecast::Unchecked:
            ++unchecked;
            break;
        case kovra::Forecast::Converts:
            break;
        }
    }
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
    if (lines.isEmpty())
        return QString();
    lines << QStringLiteral("El detalle está en la nota de cada fila.");
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace velmora
