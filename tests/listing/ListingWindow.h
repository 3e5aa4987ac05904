#pragma once

// The window with scripted desktop answers, a recording percentage bar and a BasesDD of the
// test's choosing, laid out as the load handler lays out the grid. Everything the listing does
// that can be seen from outside goes, in order, into one trail.

#include "Standins.h"
#include "fixtures/WindowFixture.h"
#include "ui/GridRows.h"
#include "ui/frmPrincipal.h"
#include "widgets/FlexGrid.h"
#include "widgets/GridModel.h"
#include "widgets/PictureBox.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace listing_tests {

// Enter as the settings library does it (13 becomes 0), recording every code it is given.
class StubTkcm : public kovra::libTKCM {
public:
    QString LeeIni(const QString&, const QString&, QString&) override { return {}; }
    void EscribeIni(const QString&, const QString&, const QString&, QString&) override {}
    double tkVal(const QString&) override { return 0; }
    void Enter(std::int16_t& keyCode) override {
        entered.push_back(keyCode);
        if (keyCode == 13)
            keyCode = 0;
    }
    std::vector<int> entered;
};

class TrailUi : public testing_support::ScriptedUserInterface {
public:
    void SetMousePointer(int pointer) override {
        ScriptedUserInterface::SetMousePointer(pointer);
        if (onPointer)
            onPointer(pointer);
    }
    std::function<void(int)> onPointer;
};

class TrailBar : public testing_support::RecordingDeControles {
public:
    TrailBar(std::vector<int>* log, std::function<void(kovra::PictureBox*, int)> onDraw,
             std::function<void()> onRelease)
        : RecordingDeControles(log), onDraw_(std::move(onDraw)), onRelease_(std::move(onRelease)) {}
    ~TrailBar() override { onRelease_(); }
    void BarraPorcentaje(kovra::PictureBox* picture, std::int16_t percent) override {
        RecordingDeControles::BarraPorcentaje(picture, percent);
        onDraw_(picture, percent);
    }

private:
    std::function<void(kovra::PictureBox*, int)> onDraw_;
    std::function<void()> onRelease_;
};

// Records hide and show events of the watched controls under their object names.
class VisibilityWatcher : public QObject {
public:
    explicit VisibilityWatcher(QStringList* trail) : trail_(trail) {}
    void watch(QWidget* widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            *trail_ << QStringLiteral("hide:") + watched->objectName();
        else if (event->type() == QEvent::Show)
            *trail_ << QStringLiteral("show:") + watched->objectName();
        return false;
    }

private:
    QStringList* trail_;
};

class ListingWindow : public testing_support::WindowFixture<TrailUi> {
public:
    explicit ListingWindow(std::shared_ptr<kovra::BasesDD> bases)
        : WindowFixture(std::move(bases)), watcher(&trail) {
        comun.oLib = tkcm;
        factory.Register(QString::fromLatin1(kovra::ProgId::DeControles), [this] {
            ++barsCreated;
            auto bar = std::make_shared<TrailBar>(
                &percentages,
                [this](kovra::PictureBox* picture, int percent) {
                    if (picture != form->Picture1)
                        trail << QStringLiteral("bar on another picture box");
                    trail
                        << QStringLiteral("bar:%1@rows%2").arg(percent).arg(form->mfgReja->Rows());
                },
                [this] { trail << QStringLiteral("released"); });
            return bar;
        });

        velmora::frmPrincipal::LayOutGrid(*form->mfgReja);
        form->mfgReja->setDispId23(2);

        ui.onPointer = [this](int pointer) {
            trail << QStringLiteral("pointer:%1").arg(pointer);
            if (pointer == kovra::MousePointer::Default && gridHasFocus())
                trail << QStringLiteral("grid has the focus");
        };
        for (QWidget* control :
             std::initializer_list<QWidget*>{form->cmdProceder, form->cmdMarcar, form->cmdDesmarcar,
                                             form->Label1, form->mfgReja, form->Picture1})
            watcher.watch(control);
    }
    // The window goes first, while the trail that its controls report to still exists.
    ~ListingWindow() { form.reset(); }

    // Shown and active, so hide/show and focus behave as on screen.
    bool showActive() {
        form->show();
        QApplication::setActiveWindow(form.get());
        return QTest::qWaitForWindowActive(form.get());
    }

    bool gridHasFocus() const {
        const QWidget* focused = QApplication::focusWidget();
        return focused && (focused == form->mfgReja || form->mfgReja->isAncestorOf(focused));
    }

    // Data rows with the given marks, shown in the grid as a listing leaves them: only a mark
    // of exactly "Sí" marks a row.
    void fill(const QStringList& marks) {
        kovra::FlexGrid& grid = *form->mfgReja;
        velmora::RunPlan& plan = form->Plan();
        grid.setVisible(false);
        plan.Clear();
        grid.RowsReset();
        int number = 1;
        for (const QString& mark : marks) {
            plan.Add(QStringLiteral("base"), QStringLiteral("tabla%1").arg(number));
            if (mark != velmora::GridRows::kMarked)
                plan.SetMarked(plan.Size() - 1, false);
            ++number;
        }
        grid.setVisible(true);
    }

    void setCurrentRow(int row) {
        kovra::FlexGrid& grid = *form->mfgReja;
        grid.SetRow(row);
    }

    QStringList column(int col) const {
        QStringList cells;
        for (int row = 1; row < form->mfgReja->Rows(); ++row)
            cells << form->mfgReja->TextMatrix(row, col);
        return cells;
    }

    std::shared_ptr<StubTkcm> tkcm = std::make_shared<StubTkcm>();
    std::vector<int> percentages;
    int barsCreated = 0;
    QStringList trail;
    VisibilityWatcher watcher;
};

using Rows = std::vector<std::vector<QVariant>>;

// n rows of one database, tables t1..tn.
inline Rows tables(int n, const QString& database = QStringLiteral("base")) {
    Rows rows;
    rows.reserve(n);
    for (int i = 1; i <= n; ++i)
        rows.push_back({database, QStringLiteral("t%1").arg(i)});
    return rows;
}

} // namespace listing_tests
