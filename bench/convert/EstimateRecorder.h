#pragma once

// How far the status line's estimate of the statement in progress ("quedan unos 40 s") was from
// what that statement in fact had left: every paint of the label is read with its time, and each
// table's end is the first paint that names another table (or the run's end).

#include "BenchHarness.h"

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace bench {

class EstimateRecorder : public QObject {
public:
    explicit EstimateRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }

    void Start() {
        seen_.clear();
        start_ = Clock::now();
    }

    struct Reading {
        bool firstTable; // the run's first: nothing learnt yet
        double truthMs;  // what the statement in fact had left
        double error;    // |estimate − truth|, less the words' rounding, / truth
    };
    // Every paint that showed an estimate since Start, the run having ended now.
    std::vector<Reading> Readings() const {
        const double endMs = msSince(start_);
        std::vector<Reading> readings;
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            if (!seen_[i].estimateMs)
                continue;
            double tableEndMs = endMs;
            for (std::size_t j = i + 1; j < seen_.size(); ++j)
                if (seen_[j].table != seen_[i].table) {
                    tableEndMs = seen_[j].atMs;
                    break;
                }
            const double truth = tableEndMs - seen_[i].atMs;
            // The words round to 5 s, or to the minute: what lies within that is no error.
            const double estimate = *seen_[i].estimateMs;
            const double rounding = estimate < 60000 ? 2500 : 30000;
            const double error = std::max(std::abs(estimate - truth) - rounding, 0.0);
            if (truth > 0)
                readings.push_back(
                    {seen_[i].table.contains(QStringLiteral("tabla 1 de ")), truth, error / truth});
        }
        return readings;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint) {
            const QString text = label_->text();
            seen_.push_back({msSince(start_), text.section(QStringLiteral("\r\n"), 0, 0),
                             estimateOf(text.section(QStringLiteral("\r\n"), 1))});
        }
        return false;
    }

private:
    struct Seen {
        double atMs;
        QString table; // the first line
        std::optional<double> estimateMs;
    };

    // The statement's own estimate, not the whole run's ("en total quedan …").
    static std::optional<double> estimateOf(const QString& line) {
        static const QRegularExpression estimate(QStringLiteral(
            "(en total )?quedan (?:unos )?(?:(\\d+) h ?)?(?:(\\d+) min)?(?:(\\d+) s)?"));
        for (auto it = estimate.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (!match.captured(1).isEmpty())
                continue;
            return (match.captured(2).toDouble() * 3600 + match.captured(3).toDouble() * 60 +
                    match.captured(4).toDouble()) *
                   1000;
        }
        return std::nullopt;
    }

    QLabel* label_;
    Clock::time_point start_ = Clock::now();
    std::vector<Seen> seen_;
};

} // namespace bench
