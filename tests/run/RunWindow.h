#pragma once

// The window with scripted desktop answers and a BasesDD of the test's choosing, for driving
// cmdProceder_Click as the button would.

#include "RunStatements.h"
#include "Standins.h"
#include "fixtures/WindowFixture.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"

#include "run/RunClock.h"
#include "ui/GridRows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace run_tests {

// A run's clock that moves only when the test moves it.
class ManualClock : public velmora::RunClock {
public:
    std::int64_t NowMs() const override { return nowMs_; }
    void advance(std::int64_t ms) { nowMs_ += ms; }

private:
    std::int64_t nowMs_ = 0;
};

// Records the text of a label each time it is painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QLabel* label) : label_(label) { label->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint)
            texts << label_->text();
        return false;
    }

private:
    QLabel* label_;
};

// Records, for each paint of a window, when it happened and what a label read then.
class WindowPaints : public QObject {
public:
    WindowPaints(QWidget* window, QLabel* label) : window_(window), label_(label) {
        clock_.start();
        window->installEventFilter(this);
    }
    struct Paint {
        qint64 atMs;
        QString label;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint)
            paints.push_back({clock_.elapsed(), label_->text()});
        return false;
    }

private:
    QWidget* window_;
    QLabel* label_;
    QElapsedTimer clock_;
};

struct GridRow {
    QString database;
    QString table;
    QString mark = QStringLiteral("Sí");
};

class RunWindow : public testing_support::WindowFixture<testing_support::ScriptedUserInterface> {
public:
    // The run takes its time from clock, or from the system's without one, and converts as many
    // tables at once as sessions says.
    explicit RunWindow(std::shared_ptr<kovra::BasesDD> bases,
                       const velmora::RunClock* clock = nullptr, int sessions = 1)
        : WindowFixture(std::move(bases), noProgramFolder(), throwProgramEnded, clock, sessions) {
        form->show();
        QCoreApplication::processEvents();
        label4Paints = std::make_unique<PaintRecorder>(form->Label4);
    }

    // As a listing would have left them; only a mark of exactly "Sí" marks a row.
    void fill(const QList<GridRow>& rows) {
        velmora::RunPlan& plan = form->Plan();
        for (const GridRow& row : rows) {
            plan.Add(row.database, row.table);
            if (row.mark != velmora::GridRows::kMarked)
                plan.SetMarked(plan.Size() - 1, false);
        }
        form->PlanChanged();
    }

    // -1: neither option selected.
    void selectDirection(int index) {
        for (QRadioButton* option : form->optTipo) {
            option->setAutoExclusive(false);
            option->setChecked(false);
            option->setAutoExclusive(true);
        }
        if (index >= 0)
            form->optTipo[index]->setChecked(true);
    }

    // Clicks Proceder and answers the question.
    void proceed(int answer = kovra::MsgBoxResult::Yes) {
        ui.answers.push_back(answer);
        form->cmdProceder_Click();
    }

    const testing_support::ScriptedUserInterface::Message& lastMessage() const {
        return ui.messages.back();
    }

    // Between rows the label is painted only when a failure is shown.
    std::unique_ptr<PaintRecorder> label4Paints;
};

using testing_support::alter;
using testing_support::altersTable;

} // namespace run_tests
