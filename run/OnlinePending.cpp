/*
 * Runs a whole online conversion as one pending operation on a session. Each statement the copy
 * gives is started and held in inner_; once it is done, its answer or failure goes back to the
 * copy, which then gives the next. When the copy has no more, its outcome decides between ending,
 * failing and sending the plain statement instead.
 */
#include "run/OnlinePending.h"

#include "base/Error.h"
#include "run/OnlineCopy.h"

#include <algorithm>
#include <utility>

namespace velmora {

OnlinePending::OnlinePending(kovra::Connection& session, std::shared_ptr<OnlineCopy> copy,
                             QString plainStatement, std::function<bool()> stopRequested)
    : session_(session), copy_(std::move(copy)), plainStatement_(std::move(plainStatement)),
      stopRequested_(std::move(stopRequested)) {
    startNext();
    // The first statement may already be done, with nothing left to wait for.
    advance();
}

OnlinePending::~OnlinePending() = default;

kovra::ServerWait::WatchedSocket OnlinePending::Watched() const noexcept {
    return inner_ ? inner_->Watched() : kovra::ServerWait::WatchedSocket{};
}

int OnlinePending::TimeoutMs() const noexcept {
    return inner_ ? inner_->TimeoutMs() : 0;
}

void OnlinePending::Resume(int ready) {
    if (inner_)
        inner_->Resume(ready);
    advance();
}

bool OnlinePending::Complete(int timeoutMs) {
    while (!done_) {
        if (inner_ && !inner_->Complete(timeoutMs))
            return false;
        advance();
    }
    return true;
}

// A stopped conversion throws nothing here, just like a converted one: the copy's Result() tells
// them apart.
kovra::RecordsetRef OnlinePending::Finish() {
    if (failure_)
        throw *failure_;
    return nullptr;
}

std::optional<kovra::ServerProgress> OnlinePending::TakeProgress() {
    const std::int64_t estimate = copy_->EstimatedRows();
    // An estimate of -1 or 0 gives no percentage, and an unchanged row count is not reported
    // twice.
    if (plain_ || estimate <= 0 || copy_->RowsCopied() == reportedRows_)
        return std::nullopt;
    reportedRows_ = copy_->RowsCopied();
    const double percent =
        std::min(100.0, 100.0 * static_cast<double>(reportedRows_) / static_cast<double>(estimate));
    return kovra::ServerProgress{1, 1, percent, QString::fromLatin1(kStageName)};
}

void OnlinePending::advance() {
    while (inner_ && inner_->Done()) {
        kovra::RecordsetRef rows;
        std::optional<kovra::ComError> failed;
        try {
            rows = inner_->Finish();
        } catch (const kovra::ComError& error) {
            failed = error;
        }
        inner_.reset();
        // The plain statement is not the copy's, so its result ends the operation directly.
        if (plain_) {
            failure_ = failed;
            done_ = true;
            return;
        }
        if (failed)
            copy_->Failed(*failed);
        else
            copy_->Answered(rows);
        // Asked only between statements, and passed on once. The loop goes on afterwards, because
        // the copy still has its cleanup statements to give.
        if (!stopTold_ && stopRequested_ && stopRequested_()) {
            stopTold_ = true;
            copy_->Stop();
        }
        startNext();
    }
}

void OnlinePending::startNext() {
    for (;;) {
        const std::optional<OnlineStatement> next = copy_->Next();
        if (!next) {
            conclude();
            return;
        }
        try {
            inner_ = session_.Start(next->text, next->rows);
            return;
        } catch (const kovra::ComError& error) {
            // A statement that could not be started counts as a failed one, so the copy chooses
            // what follows, such as a retry or cleanup.
            copy_->Failed(error);
        }
    }
}

void OnlinePending::conclude() {
    switch (copy_->Result()) {
    case OnlineCopy::Outcome::NotOnline:
        // Set before the start, so that advance() keeps this statement's result from the copy.
        // done_ stays false until it has finished.
        plain_ = true;
        try {
            inner_ = session_.Start(plainStatement_, false);
            return;
        } catch (const kovra::ComError& error) {
            failure_ = error;
        }
        break;
    case OnlineCopy::Outcome::Refused:
        failure_ = kovra::ComError(kovra::ErrorNumber::Database, copy_->Reason(), copy_->Code());
        break;
    case OnlineCopy::Outcome::Running:
    case OnlineCopy::Outcome::Converted:
    case OnlineCopy::Outcome::Stopped:
        break;
    }
    done_ = true;
}

} // namespace velmora
