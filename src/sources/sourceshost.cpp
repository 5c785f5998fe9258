/*
 * Keeps one process-wide set of callbacks and wraps some of them in functions that supply a
 * default when the callback is unset. The wrappers look their callback up again on every call, so
 * a set installed later takes effect from the next call.
 */
#include "sources/sourceshost.h"

#include <QElapsedTimer>

namespace kovra {
namespace {
SourcesHost &hostStorage()
{
    static SourcesHost host;
    return host;
}
} // namespace

void setSourcesHost(const SourcesHost &host)
{
    // Replaces the whole set: a hook left empty in `host` clears the one installed before.
    hostStorage() = host;
}

const SourcesHost &sourcesHost()
{
    return hostStorage();
}

namespace {
// The stored value, or `fallback` when absent; 0 when it does not convert.
template <typename T>
T projectValue(const QString &key, T fallback, T (QVariant::*convert)(bool *) const)
{
    const auto &h = hostStorage();
    const QVariant v = h.projectProperty ? h.projectProperty(key) : QVariant();
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const T value = (v.*convert)(&ok);
    // A stored "abc" read as a number gives 0 even with a fallback of 5.
    return ok ? value : T(0);
}
} // namespace

double projectDouble(const QString &key, double fallback)
{
    return projectValue(key, fallback, &QVariant::toDouble);
}

int projectInt(const QString &key, int fallback)
{
    return projectValue(key, fallback, &QVariant::toInt);
}

int historyPosition()
{
    const auto &h = hostStorage();
    return h.historyPosition ? h.historyPosition() : 0;
}

QString agentKey()
{
    const auto &h = hostStorage();
    return h.agentKey ? h.agentKey() : QString();
}

bool contextBusy()
{
    const auto &h = hostStorage();
    return h.busy && h.busy();
}

bool showsTestPatterns()
{
    const auto &h = hostStorage();
    return h.testPatternMode && h.testPatternMode();
}

qint64 hostClockMs()
{
    const auto &h = hostStorage();
    if (h.clockMs)
        return h.clockMs();
    static QElapsedTimer clock;
    // Started by the first call, so the fallback clock counts from then.
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace kovra
