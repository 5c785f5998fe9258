/*
 * Starts the NDI runtime and lists the senders on the network. The two start functions share a
 * mutex but keep separate results, so a failed discovery doesn't use up the output's single try.
 * findSources() runs the chain: start the runtime, get the finder, ask it for senders.
 */
#include "sources/ndidiscovery.h"

#include "core/msglog.h"
#include "platform/ndiruntime.h"

#include <QMutex>

namespace kovra::ndi {
namespace {

QMutex startMutex;

bool start()
{
    platform::NdiRuntime *runtime = platform::ndiRuntime();
    if (runtime->initialize())
        return true;
    kWarn() << "Cannot run NDI.";
    if (!runtime->isSupportedCpu())
        kWarn() << "Your CPU is not sufficient for NDI run";
    return false;
}

} // namespace

bool startRuntimeOnce()
{
    QMutexLocker lock(&startMutex);
    static bool tried = false;
    static bool result = false;
    if (!tried) {
        // Set before the attempt, so a failure counts as the one try.
        tried = true;
        result = start();
    }
    return result;
}

bool startRuntimeForDiscovery()
{
    QMutexLocker lock(&startMutex);
    static bool started = false;
    // Only success is kept; after a failure the next call tries again.
    if (!started)
        started = start();
    return started;
}

void *finder(bool *created)
{
    static void *handle = nullptr;
    if (created)
        *created = false;
    // A failed creation leaves the handle null, so the next call tries again.
    if (!handle) {
        handle = platform::ndiRuntime()->findCreate2(true, QByteArray(), QByteArray());
        if (created)
            *created = handle != nullptr;
    }
    return handle;
}

QStringList findSources()
{
    if (!startRuntimeForDiscovery())
        return {};
    bool created = false;
    void *found = finder(&created);
    if (!found)
        return {};
    QVector<platform::NdiSenderEntry> senders;
    // A finder made by this very call is given 3000, one kept from earlier 0. On failure the list
    // is emptied, so no partial result gets out.
    if (!platform::ndiRuntime()->findGetSources(found, created ? 3000 : 0, senders))
        senders.clear();
    kInfo() << "Network sources found:" << senders.size();
    QStringList names;
    for (const platform::NdiSenderEntry &s : senders)
        names << QString::fromLocal8Bit(s.name);
    return names;
}

} // namespace kovra::ndi
