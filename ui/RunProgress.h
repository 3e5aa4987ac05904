#pragma once

#include "run/RunObserver.h"

#include <cstdint>
#include <optional>
#include <vector>

class QProgressBar;

namespace kovra {
class FlexGrid;
} // namespace kovra

namespace velmora {

class RunPlan;

// The run's progress in the window beside the status line: the bar under the grid counts the
// tables done and, where the catalogue gives sizes, the data, and the grid keeps the row that
// comes up selected and in sight until the user moves the selection. Everything else goes to the
// observer it wraps.
class RunProgress final : public RunObserver {
public:
    // The grid is scrolled, and the bar painted, at most this often: quick tables would spend
    // more on either than on their statements.
    static constexpr int kScrollMs = 50;

    RunProgress(RunObserver& inner, const RunPlan& plan, QProgressBar& bar, kovra::FlexGrid& grid)
        : inner_(inner), plan_(plan), bar_(bar), grid_(grid) {}
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    // The bar's text: "3 de 40 tablas", then ", 1,2 MB de 5,0 MB" when sizes are known.
    static QString BarText(std::int32_t done, std::int32_t total, std::int64_t bytesDone,
                           std::int64_t bytesTotal);

    const RunClock& Clock() const override { return inner_.Clock(); }
    void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) override;
    void RowStarted(const QString& database, const QString& table, std::int32_t place) override;
    void RowShown() override;
    void RunningChanged(std::int32_t count, const QString& longest,
                        std::int32_t longestPlace) override {
        inner_.RunningChanged(count, longest, longestPlace);
    }
    void StatementFollowed(std::int64_t startMs, const StatementProgress& progress) override {
        inner_.StatementFollowed(startMs, progress);
    }
    void Follow(const kovra::Connection& session) override { inner_.Follow(session); }
    void Unfollow() override { inner_.Unfollow(); }
    void StatementSent(unsigned long sessionId) override { inner_.StatementSent(sessionId); }
    void StatementEnded(unsigned long sessionId) override { inner_.StatementEnded(sessionId); }
    void Refused(const kovra::ComError& error) override { inner_.Refused(error); }
    void RowEnded(std::int32_t place, TableResult result) override;
    void RunEnded() override;
    void Pending() override;
    void Progress(const kovra::ServerProgress& progress) override { inner_.Progress(progress); }
    void Watch(std::vector<WatchedSocket>& sockets) override { inner_.Watch(sockets); }
    void Served(const std::vector<WatchedSocket>& sockets) override { inner_.Served(sockets); }

private:
    void showBar();
    // The bar as it stands, unless it was painted too recently: painting it costs more than a
    // quick table's statement.
    void showBarSoon();
    // Selects the row that came up last, unless the user moved the selection or the last scroll
    // was too recent; a row left for later is selected at the next turn of the wait.
    void follow();

    RunObserver& inner_;
    const RunPlan& plan_;
    QProgressBar& bar_;
    kovra::FlexGrid& grid_;
    std::vector<std::int32_t> markedRows_; // grid rows, by place
    std::vector<std::int64_t> bytes_;      // by place; -1 unknown
    std::int32_t done_ = 0;
    std::int64_t bytesDone_ = 0;
    std::int64_t bytesTotal_ = 0; // of the rows whose size is known
    // The row the run selected last; the user moved the selection from it: left alone since.
    std::int32_t selectedRow_ = 0;
    std::int32_t comingRow_ = 0; // the row that came up last, not yet selected
    bool following_ = true;
    std::optional<std::int64_t> lastScrollMs_;
    std::optional<std::int64_t> lastBarMs_;
    bool barBehind_ = false; // tables ended since the bar was last shown
};

} // namespace velmora
