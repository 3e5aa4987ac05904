// The verdicts of a listing: what the server will do to each row, worked out after the grid is
// painted, while the window stays usable.
#include "ui/frmPrincipal.h"

#include "app/modComun.h"
#include "base/Error.h"
#include "db/MariaDb.h"
#include "run/VerdictChecks.h"
#include "ui/GridRows.h"
#include "ui/RowNotes.h"
#include "widgets/FlexGrid.h"
#include "widgets/GridModel.h"

#include <QLabel>
#include <QMetaObject>

namespace velmora {

using namespace GridRows;

namespace {

// Thrown from the wait when the listing that the verdicts are for has been replaced.
struct Superseded {};

// Keeps the window alive while the checks wait on the server, and abandons the work by exception
// once its listing is no longer the current one.
class VerdictWait final : public kovra::ServerWait {
public:
    VerdictWait(kovra::UserInterface& ui, std::function<bool()> current)
        : ui_(ui), current_(std::move(current)) {}
    // Events are handled before the test because they are what can replace the listing or begin
    // unloading. The throw unwinds out of whichever check was waiting, up to the Superseded
    // handler in WorkOutVerdicts.
    void Pending() override {
        ui_.DoEvents();
        if (!current_())
            throw Superseded{};
    }
    void Progress(const kovra::ServerProgress&) override {}

private:
    kovra::UserInterface& ui_;
    // Asked again after every round of events; returning false ends the wait.
    std::function<bool()> current_;
};

// Unchecked shares the Caution cue with conversions that warn, so a row that could not be fully
// checked is not shown like one that converts without trouble.
kovra::RowCue cueOf(kovra::Forecast forecast) {
    switch (forecast) {
    case kovra::Forecast::Refuses:
        return kovra::RowCue::Refusal;
    case kovra::Forecast::ConvertsWithWarnings:
    case kovra::Forecast::Unchecked:
        return kovra::RowCue::Caution;
    case kovra::Forecast::Converts:
        return kovra::RowCue::None;
    }
    // Reached only by a value outside the enumerators handled above.
    return kovra::RowCue::None;
}

} // namespace

// Queues the work instead of doing it here, so the caller returns to the event loop first. A grid
// with one row or none has only its header and nothing to judge.
void frmPrincipal::StartVerdicts(kovra::TargetEngine target) {
    // Only the real server can answer; over a stand-in the listing has no verdicts.
    if (!context_.comun.oBases->ReadsServerCatalogue() || mfgReja->Rows() <= 1)
        return;
    verdictsPending_ = true;
    // Copied by value into the queued call, so that WorkOutVerdicts can tell whether listing_ has
    // moved on by the time it runs.
    const std::uint64_t listing = listing_;
    QMetaObject::invokeMethod(
        this, [this, listing, target] { Guarded([&] { WorkOutVerdicts(listing, target); }); },
        Qt::QueuedConnection);
}

// Shows progress only while a proceed request is held back until the verdicts are ready. The count
// is of rows already finished: with 5 tables it runs from 0 to 4.
void frmPrincipal::ShowVerdictProgress(std::int32_t done, std::int32_t total) {
    if (!proceedWaiting_)
        return;
    // On the label's two lines: on one it ran past the label's edge.
    Label4->setText(QStringLiteral("Comprobando lo que hará el servidor:\r\n%1 de %2 tablas. La "
                                   "pregunta sigue al terminar.")
                        .arg(done)
                        .arg(total));
    Label4->setVisible(true);
}

// Works in two passes: a first verdict for every row from the catalogue, then a refinement by
// temporary copy where that can tell more. Results stay in local vectors until all rows are
// settled, so verdicts_ and facts_ are not replaced by a half-finished set.
void frmPrincipal::WorkOutVerdicts(std::uint64_t listing, kovra::TargetEngine target) {
    // The listing may have been replaced, or the window begun unloading, between queuing and
    // running.
    if (listing != listing_ || unloading_)
        return;
    kovra::BasesDD& bases = *context_.comun.oBases;
    const std::int32_t total = mfgReja->Rows() - 1;
    std::vector<kovra::Verdict> verdicts(static_cast<std::size_t>(total));
    std::vector<kovra::CatalogueFacts> facts(static_cast<std::size_t>(total));
    // Lives outside the try so the error handler can resume at the first row without a note.
    std::int32_t decided = 0;
    VerdictWait wait(context_.ui, [this, listing] { return listing == listing_ && !unloading_; });

    // Writes one row's note and cue from its current verdict. Grid row 0 is the header, so index 0
    // belongs to row 1.
    auto settle = [&](std::int32_t index) {
        const std::int32_t row = index + 1;
        const kovra::Verdict& verdict = verdicts[static_cast<std::size_t>(index)];
        mfgReja->SetRowNote(row,
                            VerdictToolTip(mfgReja->TextMatrix(row, kDatabaseColumn),
                                           mfgReja->TextMatrix(row, kTableColumn),
                                           facts[static_cast<std::size_t>(index)], verdict),
                            cueOf(verdict.forecast));
    };
    try {
        // Opened without the wait: a listing started during the request would otherwise run with
        // this wait on oBases and be given up in its place.
        kovra::ConnectionRef cn;
        bases.AbrirBdD(cn);
        // Borrowed from cn, which must outlive both this pointer and the checks built on it.
        auto* session = dynamic_cast<kovra::MariaConnection*>(cn.get());
        if (!session)
            throw kovra::ComError(kovra::ErrorNumber::Database,
                                  QStringLiteral("la conexión no admite la comprobación"));
        kovra::VerdictChecks checks(*session, wait);
        const kovra::ServerFacts server = checks.Server();
        const auto catalogue = checks.Catalogue(target);
        for (std::int32_t i = 0; i < total; ++i) {
            const kovra::TableKey key{mfgReja->TextMatrix(i + 1, kDatabaseColumn),
                                      mfgReja->TextMatrix(i + 1, kTableColumn)};
            const auto found = catalogue.find(key);
            // A table absent from the catalogue keeps default facts and is still given a verdict
            // from them.
            if (found != catalogue.end())
                facts[static_cast<std::size_t>(i)] = found->second;
            verdicts[static_cast<std::size_t>(i)] =
                kovra::CatalogueVerdict(target, facts[static_cast<std::size_t>(i)], server);
        }
        // An empty text means copies can be made; otherwise it is the reason given to every row
        // that a copy would have helped.
        const QString noCopies = checks.PrepareCopies();
        for (; decided < total; ++decided) {
            ShowVerdictProgress(decided, total);
            const auto index = static_cast<std::size_t>(decided);
            kovra::Verdict& verdict = verdicts[index];
            const kovra::TableKey key{mfgReja->TextMatrix(decided + 1, kDatabaseColumn),
                                      mfgReja->TextMatrix(decided + 1, kTableColumn)};
            // The partition reason is used only when a copy would not be tried anyway. If Copy
            // throws, the assignment does not happen and the row keeps its catalogue verdict for
            // the handler below.
            if (kovra::CopyTells(verdict, facts[index]))
                verdict = noCopies.isEmpty()
                              ? kovra::WithCopy(verdict, checks.Copy(key, target, facts[index]))
                              : kovra::WithoutCopy(verdict, noCopies);
            else if (facts[index].partitioned)
                verdict = kovra::WithoutCopy(
                    verdict, QStringLiteral("una tabla particionada no admite copia temporal"));
            settle(decided);
        }
    } catch (const Superseded&) {
        // The grid belongs to another listing now, which works out its own.
        return;
    } catch (const kovra::ComError& error) {
        // Rows already settled keep their notes. With 5 tables and a failure at index 2, rows 1
        // and 2 stand and rows 3 to 5 get the interruption as their reason. A failure before the
        // loop marks them all.
        for (; decided < total; ++decided) {
            verdicts[static_cast<std::size_t>(decided)] = kovra::WithoutCopy(
                verdicts[static_cast<std::size_t>(decided)],
                QStringLiteral("la comprobación se interrumpió: ") + error.Description());
            settle(decided);
        }
    }
    // Element i still matches grid row i + 1, which VerdictLines relies on. settle reads the local
    // vectors, so it must not be called after this move.
    verdicts_ = std::move(verdicts);
    facts_ = std::move(facts);
    verdictsPending_ = false;
    // Resumes the held proceed request. Both flags are cleared first, so the click handler finds
    // the verdicts stored and no wait outstanding.
    if (proceedWaiting_) {
        proceedWaiting_ = false;
        Label4->setVisible(false);
        cmdProceder_Click();
    }
}

// Summarises the verdicts of the marked rows only, one line per kind of trouble. Two marked
// refusals and one marked clean conversion give the refusal line with 2, then the closing line
// about the notes.
QString frmPrincipal::VerdictLines() const {
    std::int32_t refused = 0;
    std::int32_t warned = 0;
    std::int32_t unchecked = 0;
    for (std::size_t i = 0; i < verdicts_.size(); ++i) {
        if (mfgReja->TextMatrix(static_cast<std::int32_t>(i) + 1, kMarkColumn) != kMarked)
            continue;
        switch (verdicts_[i].forecast) {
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
    // With no trouble among the marked rows the result is empty, without the closing line.
    if (lines.isEmpty())
        return QString();
    lines << QStringLiteral("El detalle está en la nota de cada fila.");
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace velmora
