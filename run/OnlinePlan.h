#pragma once

#include "db/Database.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora {

class RunPlan;

// Which of a listing's tables can go online and why the others cannot, and what killed online
// conversions left beside them, read from the catalogue in a few questions for the whole listing.
class OnlinePlan {
public:
    // What a killed run left beside one table: our triggers on it and our tables by its name.
    struct Leftover {
        QString database;
        QString table; // the table it was converting, as our names give it
        QStringList triggers;
        QStringList tables;
    };

    // Over the listing's session; raises what the server raised.
    static OnlinePlan Read(kovra::Connection& session, kovra::ServerWait& wait,
                           const RunPlan& plan);
    // The same, each question waited for without turns for the caller.
    static OnlinePlan Read(kovra::Connection& session, const RunPlan& plan);
    // What killed runs left beside the listed tables alone, in two quick questions: for the
    // status line once a listing is shown.
    static std::vector<Leftover> ReadLeftovers(kovra::Connection& session, const RunPlan& plan);

    // Why the entry cannot go online; empty when it can (or is not in the listing read).
    QString WhyNot(std::int32_t index) const;
    // Of the marked entries: how many go online, and how many convert with their writes blocked.
    struct Counts {
        std::int32_t online = 0;
        std::int32_t blocked = 0;
    };
    Counts MarkedCounts(const RunPlan& plan) const;
    const std::vector<Leftover>& Leftovers() const { return leftovers_; }

private:
    static std::vector<Leftover> leftoversOf(kovra::Connection& session, kovra::ServerWait& wait,
                                             const RunPlan& plan, const QString& schemas);

    std::vector<QString> whyNot_;
    std::vector<Leftover> leftovers_;
};

// "12 tablas en línea, 3 con las escrituras bloqueadas" (the second part only when there are
// such), for the question before the run.
QString OnlineCountsText(const OnlinePlan::Counts& counts);

// For the status line and the closing message: what killed online conversions left, and that it
// goes before its table converts; empty when nothing was left.
QString LeftoversText(const std::vector<OnlinePlan::Leftover>& leftovers);

} // namespace velmora
