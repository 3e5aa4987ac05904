#include "run/VerdictPass.h"

#include "base/Error.h"
#include "db/Database.h"
#include "run/RunPlan.h"
#include "run/VerdictChecks.h"
#include "support/SupportClasses.h"

#include <QStringList>

#include <functional>
#include <map>
#include <utility>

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
    VerdictWait wait(observer_, [&] { return plan_.Listing() == listing && observer_.Wanted(); });
    // Read once for the whole listing; each entry's part is taken as its turn comes, so that
    // nothing more is kept for each entry than what the plan keeps.
    kovra::ServerFacts server;
    std::map<kovra::TableKey, kovra::CatalogueFacts> catalogue;
    std::int32_t decided = 0;
    auto factsOf = [&](std::int32_t index) {
        const auto found = catalogue.find({plan_.Database(index), plan_.Table(index)});
        return found != catalogue.end() ? found->second : kovra::CatalogueFacts{};
    };
    auto settle = [&](std::int32_t index, const kovra::CatalogueFacts& facts,
                      const kovra::Verdict& verdict) {
        plan_.Decide(index, facts, verdict);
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
        server = checks.Server();
        catalogue = checks.Catalogue(target);
        const QString noCopies = checks.PrepareCopies();
        for (; decided < total; ++decided) {
            observer_.Progress(decided, total);
            const kovra::CatalogueFacts facts = factsOf(decided);
            kovra::Verdict verdict = kovra::CatalogueVerdict(target, facts, server);
            if (kovra::CopyTells(verdict, facts))
                verdict = noCopies.isEmpty()
                              ? kovra::WithCopy(verdict, checks.Copy({plan_.Database(decided),
                                                                      plan_.Table(decided)},
                                                                     target, facts))
                              : kovra::WithoutCopy(verdict, noCopies);
            else if (facts.partitioned)
                verdict = kovra::WithoutCopy(
                    verdict, QStringLiteral("una tabla particionada no admite copia temporal"));
            settle(decided, facts, verdict);
        }
    } catch (const Superseded&) {
        // The plan belongs to another listing now, which works out its own.
        return false;
    } catch (const kovra::ComError& error) {
        for (; decided < total; ++decided) {
            const kovra::CatalogueFacts facts = factsOf(decided);
            settle(decided, facts,
                   kovra::WithoutCopy(kovra::CatalogueVerdict(target, facts, server),
                                      QStringLiteral("la comprobación se interrumpió: ") +
                                          error.Description()));
        }
    }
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
    if (lines.isEmpty())
        return QString();
    lines << QStringLiteral("El detalle está en la nota de cada fila.");
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace velmora
