#include "app/style/callafterhere.h"

#include <QCoreApplication>
#include <QTimerEvent>

namespace kovra {

CallAfterHere::CallAfterHere(int delayMs, std::function<void()> function)
    : function_(std::move(function)), delayMs_(delayMs)
{
    // The timer must belong to the main thread's event loop, whatever thread
    // built us; the queued start runs there.
    moveToThread(QCoreApplication::instance()->thread());
    QMetaObject::invokeMethod(this, "startTimerSlot", Qt::QueuedConnection);
}

void CallAfterHere::startTimerSlot()
{
    timer_.start(delayMs_, Qt::CoarseTimer, this);
}

void CallAfterHere::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    timer_.stop();
    if (function_)
        function_();
    deleteLater();
}

} // namespace kovra
