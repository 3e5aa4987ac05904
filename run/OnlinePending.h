#pragma once

#include "base/Error.h"
#include "db/Database.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class OnlineCopy;

// An online conversion as one statement for the run's loop: each of the copy's statements goes
// out over the session in turn, driven by whoever drives this one, and its progress is the rows
// copied against the catalogue's estimate. A table that cannot go online gets the plain engine
// change instead. It fails with the reason of a refusal; a stop asked for before the swap ends it
// with the table left as it was (the copy's Result says so).
class OnlinePending final : public kovra::PendingStatement {
public:
    // The stage name of its progress reports.
    static constexpr const char* kStageName = "online copy";

    OnlinePending(kovra::Connection& session, std::shared_ptr<OnlineCopy> copy,
                  QString plainStatement, std::function<bool()> stopRequested);
    ~OnlinePending() override;
    OnlinePending(const OnlinePending&) = delete;
    OnlinePending& operator=(const OnlinePending&) = delete;

    bool Done() const noexcept override { return done_; }
    kovra::ServerWait::WatchedSocket Watched() const noexcept override;
    int TimeoutMs() const noexcept override;
    void Resume(int ready) override;
    bool Complete(int timeoutMs) override;
    kovra::RecordsetRef Finish() override;
    std::optional<kovra::ServerProgress> TakeProgress() override;

    const OnlineCopy& Copy() const { return *copy_; }
    // The table could not go online and got the plain change.
    bool Plain() const { return plain_; }

private:
    // While the statement on its way is done: its answer to the copy, and the next one out.
    void advance();
    void startNext();
    void conclude();

    kovra::Connection& session_;
    std::shared_ptr<OnlineCopy> copy_;
    QString plainStatement_;
    std::function<bool()> stopRequested_;
    std::unique_ptr<kovra::PendingStatement> inner_;
    std::optional<kovra::ComError> failure_;
    std::int64_t reportedRows_ = -1;
    bool plain_ = false;
    bool stopTold_ = false;
    bool done_ = false;
};

} // namespace velmora
