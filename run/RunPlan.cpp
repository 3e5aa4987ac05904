/*
 * Keeps the listed tables with their marks, catalogue facts and verdicts in a compact form. Add
 * fills the list, Decide packs facts and verdict into flag bits, a few numbers and an optional
 * Detail, and VerdictOf and FactsOf unpack them again. Entries refer to details by index, so the
 * two vectors must be cleared together. The marked count is kept in step with the flags by every
 * method that changes a mark.
 */
#include "run/RunPlan.h"

namespace velmora {

// Starts a new listing but leaves target_ as it was, since the target is not part of what a
// listing found.
void RunPlan::Clear() {
    entries_.clear();
    // clear() alone keeps the capacity; this asks for the memory of a large listing to be given
    // back.
    entries_.shrink_to_fit();
    details_.clear();
    markedCount_ = 0;
    // Lets a holder of results from the earlier listing notice that its indexes now refer to other
    // entries.
    ++listing_;
    verdictsKnown_ = false;
    outcome_.reset();
}

void RunPlan::Add(const QString& database, const QString& table) {
    Entry entry;
    // A listing gives a database's tables one after another; one buffer serves them all.
    entry.database = !entries_.empty() && entries_.back().database == database
                         ? entries_.back().database
                         : database;
    entry.table = table;
    entries_.push_back(std::move(entry));
    // A new entry's flags start as kMarked, so the count must rise with it.
    ++markedCount_;
}

void RunPlan::SetMarked(std::int32_t index, bool marked) {
    Entry& entry = at(index);
    // Setting a mark that is already as asked must not reach the count below, or markedCount_
    // would drift from the flags.
    if (bool(entry.flags & kMarked) == marked)
        return;
    entry.flags = marked ? entry.flags | kMarked : entry.flags & ~kMarked;
    markedCount_ += marked ? 1 : -1;
}

void RunPlan::MarkAll(bool marked) {
    for (Entry& entry : entries_)
        entry.flags = marked ? entry.flags | kMarked : entry.flags & ~kMarked;
    markedCount_ = marked ? Size() : 0;
}

// Replaces whatever was decided before for this entry, apart from its mark. It does not set
// verdictsKnown_; that is a separate call for when the whole pass is over.
void RunPlan::Decide(std::int32_t index, const kovra::CatalogueFacts& facts,
                     const kovra::Verdict& verdict) {
    Entry& entry = at(index);
    // The mark is the user's and must outlive the verdict, while the other bits are rebuilt from
    // nothing. A marked, partitioned table ends with 1 + 2 + 32 = 35; an unmarked one with 34.
    const std::uint8_t kept = entry.flags & kMarked;
    entry.flags = kept | kDecided | (facts.foreignKeyParent ? kForeignKeyParent : 0) |
                  (facts.foreignKeyChild ? kForeignKeyChild : 0) |
                  (facts.systemVersioned ? kSystemVersioned : 0) |
                  (facts.partitioned ? kPartitioned : 0) |
                  (facts.indexDirectory ? kIndexDirectory : 0);
    entry.rows = facts.rows;
    entry.bytes = facts.bytes;
    entry.forecast = verdict.forecast;
    entry.code = verdict.code;
    const bool detailed = !facts.fulltextKeys.isEmpty() || !facts.hashKeys.isEmpty() ||
                          !facts.mergeTables.isEmpty() || !verdict.reasons.isEmpty();
    if (!detailed) {
        // A detail once given stays unused; a table is decided once a listing.
        entry.detail = -1;
        return;
    }
    // An entry that already has a detail overwrites its slot, so deciding it again with details
    // does not lengthen details_.
    if (entry.detail < 0) {
        entry.detail = static_cast<std::int32_t>(details_.size());
        details_.emplace_back();
    }
    // Reached by index because emplace_back may have moved the vector's elements.
    details_[static_cast<std::size_t>(entry.detail)] = {facts.fulltextKeys, facts.hashKeys,
                                                        facts.mergeTables, verdict.reasons};
}

kovra::Verdict RunPlan::VerdictOf(std::int32_t index) const {
    const Entry& entry = at(index);
    kovra::Verdict verdict;
    verdict.forecast = entry.forecast;
    verdict.code = entry.code;
    // No detail means empty reasons, as Decide stores one whenever there are any.
    if (entry.detail >= 0)
        verdict.reasons = details_[static_cast<std::size_t>(entry.detail)].reasons;
    return verdict;
}

// The inverse of Decide for the facts. An undecided entry gives false for every flag, -1 for rows
// and bytes, and empty lists.
kovra::CatalogueFacts RunPlan::FactsOf(std::int32_t index) const {
    const Entry& entry = at(index);
    kovra::CatalogueFacts facts;
    facts.foreignKeyParent = entry.flags & kForeignKeyParent;
    facts.foreignKeyChild = entry.flags & kForeignKeyChild;
    facts.systemVersioned = entry.flags & kSystemVersioned;
    facts.partitioned = entry.flags & kPartitioned;
    facts.indexDirectory = entry.flags & kIndexDirectory;
    facts.rows = entry.rows;
    facts.bytes = entry.bytes;
    if (entry.detail >= 0) {
        const Detail& detail = details_[static_cast<std::size_t>(entry.detail)];
        facts.fulltextKeys = detail.fulltextKeys;
        facts.hashKeys = detail.hashKeys;
        facts.mergeTables = detail.mergeTables;
    }
    return facts;
}

RunPlan::ForecastCounts RunPlan::MarkedForecasts() const {
    ForecastCounts counts;
    // Undecided entries carry the default forecast Converts, so counting before the pass is over
    // would give totals that are too low.
    if (!verdictsKnown_)
        return counts;
    for (const Entry& entry : entries_) {
        if (!(entry.flags & kMarked))
            continue;
        switch (entry.forecast) {
        case kovra::Forecast::Refuses:
            ++counts.refused;
            break;
        case kovra::Forecast::ConvertsWithWarnings:
            ++counts.losing;
            break;
        case kovra::Forecast::Unchecked:
            ++counts.unchecked;
            break;
        // Tables expected to convert cleanly have no counter; they are what remains of the marked
        // count after the other three.
        case kovra::Forecast::Converts:
            break;
        }
    }
    return counts;
}

} // namespace velmora
