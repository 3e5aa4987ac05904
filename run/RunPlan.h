#pragma once

#include "run/RunOutcome.h"
#include "run/VerdictRules.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// What a listing found, one entry for each listed table in the listing's order: its database and
// table exactly as the server gave them, its mark, what the catalogue says of it and what the
// server will do to it (once the verdicts have decided it), and after a run what became of it.
// The window's grid is a view of it; the run and the report read it. Indexes run from 0.
//
// An entry is a few dozen bytes beyond its names; what few tables have (foreign keys' and MERGE
// tables' details, a verdict's reasons) is kept apart.
class RunPlan {
public:
    // A new listing: every entry goes, and with them the verdicts and the outcome.
    void Clear();
    // Appends a marked entry.
    void Add(const QString& database, const QString& table);

    std::int32_t Size() const { return static_cast<std::int32_t>(entries_.size()); }
    bool Empty() const { return entries_.empty(); }
    // Changes with every Clear: what was worked out for one listing is not taken for another.
    std::uint64_t Listing() const { return listing_; }

    const QString& Database(std::int32_t index) const { return at(index).database; }
    const QString& Table(std::int32_t index) const { return at(index).table; }

    bool Marked(std::int32_t index) const { return at(index).flags & kMarked; }
    void SetMarked(std::int32_t index, bool marked);
    void MarkAll(bool marked);
    std::int32_t MarkedCount() const { return markedCount_; }

    kovra::TargetEngine Target() const { return target_; }
    void SetTarget(kovra::TargetEngine target) { target_ = target; }

    // The verdict of an entry, as soon as it is decided.
    void Decide(std::int32_t index, const kovra::CatalogueFacts& facts,
                const kovra::Verdict& verdict);
    bool Decided(std::int32_t index) const { return at(index).flags & kDecided; }
    // Of an entry not decided: the defaults (converts, nothing known).
    kovra::Verdict VerdictOf(std::int32_t index) const;
    kovra::Forecast ForecastOf(std::int32_t index) const { return at(index).forecast; }
    kovra::CatalogueFacts FactsOf(std::int32_t index) const;
    // The catalogue's size of the table, data and indexes; -1 unknown.
    std::int64_t BytesOf(std::int32_t index) const { return at(index).bytes; }
    // Every entry has its verdict: the verdict pass is over. Never over a stand-in for the
    // server, which has no catalogue.
    bool VerdictsKnown() const { return verdictsKnown_; }
    void SetVerdictsKnown() { verdictsKnown_ = true; }

    // Of the marked entries, how many the verdicts foresee refused, losing something, or not
    // wholly checked; all 0 before the verdicts are known.
    struct ForecastCounts {
        std::int32_t refused = 0;
        std::int32_t losing = 0;
        std::int32_t unchecked = 0;
    };
    ForecastCounts MarkedForecasts() const;

    // What the last run over this listing did, by entry; none before a run.
    const RunOutcome* Outcome() const { return outcome_ ? &*outcome_ : nullptr; }
    void SetOutcome(RunOutcome outcome) { outcome_ = std::move(outcome); }

private:
    enum Flag : std::uint8_t {
        kMarked = 1,
        kDecided = 2,
        kForeignKeyParent = 4,
        kForeignKeyChild = 8,
        kSystemVersioned = 16,
        kPartitioned = 32,
        kIndexDirectory = 64,
    };
    struct Entry {
        QString database; // shares its buffer with the entry before it when they are equal
        QString table;
        std::int64_t rows = -1;
        std::int64_t bytes = -1;
        std::int32_t detail = -1; // into details_
        std::int32_t code = 0;    // the verdict's
        std::uint8_t flags = kMarked;
        kovra::Forecast forecast = kovra::Forecast::Converts;
    };
    struct Detail {
        QStringList fulltextKeys;
        QStringList hashKeys;
        QStringList mergeTables;
        QStringList reasons;
    };

    const Entry& at(std::int32_t index) const { return entries_[static_cast<std::size_t>(index)]; }
    Entry& at(std::int32_t index) { return entries_[static_cast<std::size_t>(index)]; }

    std::vector<Entry> entries_;
    std::vector<Detail> details_;
    std::int32_t markedCount_ = 0;
    std::uint64_t listing_ = 0;
    kovra::TargetEngine target_ = kovra::TargetEngine::InnoDb;
    bool verdictsKnown_ = false;
    std::optional<RunOutcome> outcome_;
};

} // namespace velmora
