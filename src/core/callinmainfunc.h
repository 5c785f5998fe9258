#pragma once
#include <QMetaType>
#include <functional>

// A function that travels to the main thread through a queued invocation.
// Declared once here for every library that queues such work.
using CallInMainFunc = std::function<void()>;
Q_DECLARE_METATYPE(CallInMainFunc)

class QObject;

// Queues `func` to the receiver's "callInMainThreadSlot(CallInMainFunc)" (the
// work context's); it runs later in the receiver's thread, also when the
// caller is that thread. Without a receiver it is queued to the application.
bool callInMainThread(QObject *receiver, const CallInMainFunc &func);
