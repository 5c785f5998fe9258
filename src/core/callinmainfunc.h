#pragma once
#include <QMetaType>
#include <functional>

// A function that travels to the main thread through a queued invocation.
// Declared once here for every library that queues such work.
using CallInMainFunc = std::function<void()>;
Q_DECLARE_METATYPE(CallInMainFunc)
