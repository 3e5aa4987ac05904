/*
 * Carries a callable inside a custom low-priority event: Post queues it, and Deliver, called from
 * the receiver's event(), recognises it by type and runs it.
 */
#include "ui/AfterPaint.h"

#include <QCoreApplication>

#include <utility>

namespace velmora {

AfterPaint::AfterPaint(std::function<void()> call) : QEvent(Kind()), call_(std::move(call)) {}

QEvent::Type AfterPaint::Kind() {
    // Registered at the first call and kept, because each registerEventType() returns a different
    // number.
    static const auto kind = static_cast<Type>(registerEventType());
    return kind;
}

void AfterPaint::Post(QObject& receiver, std::function<void()> call) {
    // The event queue owns the event from here and deletes it after delivery.
    QCoreApplication::postEvent(&receiver, new AfterPaint(std::move(call)), Qt::LowEventPriority);
}

bool AfterPaint::Deliver(QEvent* event) {
    if (event->type() != Kind())
        return false;
    static_cast<AfterPaint*>(event)->call_();
    return true;
}

} // namespace velmora
