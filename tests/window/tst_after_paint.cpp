// A call posted behind the paints asked for: it runs once the widget is painted, even when the
// paint was asked for before a queued call that runs first, and never once its receiver is gone.
#include "ui/AfterPaint.h"

#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Records its paints and the calls delivered to it, in order.
class Recorder final : public QWidget {
public:
    explicit Recorder(std::vector<QString>& log) : log_(log) {}

protected:
    bool event(QEvent* event) override {
        return velmora::AfterPaint::Deliver(event) || QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override { log_.push_back(QStringLiteral("paint")); }

private:
    std::vector<QString>& log_;
};

} // namespace

class TstAfterPaint : public QObject {
    Q_OBJECT
private slots:
    void runsAfterThePaintAskedFor();
    void droppedWithItsReceiver();
};

void TstAfterPaint::runsAfterThePaintAskedFor() {
    std::vector<QString> log;
    Recorder widget(log);
    widget.resize(120, 80);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QTRY_VERIFY(!log.empty());
    log.clear();

    widget.update();
    // The same turn of the event loop, as the listing leaves it.
    QMetaObject::invokeMethod(
        &widget, [&] { log.push_back(QStringLiteral("queued")); }, Qt::QueuedConnection);
    velmora::AfterPaint::Post(widget, [&] { log.push_back(QStringLiteral("after paint")); });
    QTRY_COMPARE(log.size(), std::size_t{3});
    const std::vector<QString> expected{QStringLiteral("queued"), QStringLiteral("paint"),
                                        QStringLiteral("after paint")};
    QCOMPARE(log, expected);
}

void TstAfterPaint::droppedWithItsReceiver() {
    std::vector<QString> log;
    auto widget = std::make_unique<Recorder>(log);
    bool ran = false;
    velmora::AfterPaint::Post(*widget, [&] { ran = true; });
    widget.reset();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

QTEST_MAIN(TstAfterPaint)
#include "tst_after_paint.moc"
