#pragma once

#include <QEvent>

#include <functional>

class QObject;

namespace velmora {

// A call that waits behind the paints already asked for. Qt posts its paint requests at low
// priority, so a queued call runs before the window is painted however early it was queued; this
// one is posted at low priority too, after them. The receiver's event() hands it to Deliver; it
// is dropped with the receiver.
class AfterPaint final : public QEvent {
public:
    static void Post(QObject& receiver, std::function<void()> call);
    // Runs the call when the event is one of these; says whether it was.
    static bool Deliver(QEvent* event);

private:
    explicit AfterPaint(std::function<void()> call);
    static Type Kind();

    std::function<void()> call_;
};

} // namespace velmora
