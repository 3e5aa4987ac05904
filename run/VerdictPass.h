#pragma once

#include "run/VerdictRules.h"

#include <QString>

#include <cstdint>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class RunPlan;

// What a verdict pass tells whoever drives it.
class VerdictObserver {
public:
    virtual ~VerdictObserver() = default;
    // While the pass waits for the server: the driver's turn for its own events, which may
    // replace the listing.
    virtual void Waiting() = 0;
    // Whether the pass is still wanted (the driver has not gone, say); a new listing of the plan
    // supersedes it anyway.
    virtual bool Wanted() const = 0;
    // Once the catalogue's verdicts are in, and after each empty copy's: done of total entries
    // have their verdict.
    virtual void Progress(std::int32_t done, std::int32_t total) = 0;
    // The entry at index has its verdict in the plan.
    virtual void Decided(std::int32_t index) = 0;
};

// Works out what the server will do to each entry of a plan: the catalogue's views read once
// for the whole listing, side by side, what they decide taken from them, then an empty copy of
// each table that only a copy can tell about, spread over the pass's own sessions (as many as the
// run may have, at least two). Nothing of it changes a user's table or a mark. Each verdict goes
// into the plan as it is decided; a failure of the checks leaves the entries not yet decided
// "sin comprobar", saying why.
class VerdictPass {
public:
    // sessions: as many as the run may have (Sesiones simultáneas).
    VerdictPass(kovra::BasesDD& bases, RunPlan& plan, VerdictObserver& observer,
                std::int32_t sessions = 1)
        : bases_(bases), plan_(plan), observer_(observer), sessions_(sessions) {}

    // True when every entry has its verdict; false when a new listing or the observer gave the
    // pass up, the plan then left to the new listing.
    bool Run(kovra::TargetEngine target);

private:
    kovra::BasesDD& bases_;
    RunPlan& plan_;
    VerdictObserver& observer_;
    std::int32_t sessions_;
};

// The confirmation's lines about the verdicts of the plan's marked entries: how many the server
// will refuse, how many will lose something, how many could not be checked; empty when there is
// nothing to say or no verdicts. Lines separated by CR LF.
QString MarkedForecastLines(const RunPlan& plan);

} // namespace velmora
