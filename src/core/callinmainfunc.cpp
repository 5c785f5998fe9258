/*
 * Hands a function to a thread's event loop; true means that it was queued, not that it ran.
 */
#include "core/callinmainfunc.h"

#include <QCoreApplication>
#include <QMetaObject>

bool callInMainThread(QObject *receiver, const CallInMainFunc &func)
{
    // A queued call needs the argument type registered by name; the static does it once.
    static const int registered = qRegisterMetaType<CallInMainFunc>("CallInMainFunc");
    Q_UNUSED(registered);
    if (!func)
        return false;
    if (!receiver) {
        QCoreApplication *app = QCoreApplication::instance();
        return app && QMetaObject::invokeMethod(app, func, Qt::QueuedConnection);
    }
    return QMetaObject::invokeMethod(receiver, "callInMainThreadSlot", Qt::QueuedConnection,
                                     Q_ARG(CallInMainFunc, func));
}
