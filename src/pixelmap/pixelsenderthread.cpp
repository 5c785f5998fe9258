/*
 * Runs sending passes on a thread of its own, which the constructor starts. run makes one pass at
 * once and then waits; requestPass and requestStop change the state that ends the wait.
 */
#include "pixelmap/pixelsenderthread.h"

#include <QCoreApplication>

#include "pixelmap/pixeldevicecontroller.h"
#include "pixelmap/pixelmappingviewstate.h"

PixelSenderThread::PixelSenderThread(const ViewStates &viewStates, const Controllers &controllers)
    : m_viewStates(viewStates), m_controllers(controllers)
{
    setObjectName(QStringLiteral("PxlSend"));
    setProperty("log_thread_name", QStringLiteral("PxlSend"));
    // Started last, once the fields that run reads are set up. The two containers are held by
    // reference, so they must outlive the thread.
    start(QThread::HighestPriority);
}

void PixelSenderThread::requestPass()
{
    QMutexLocker lock(&senderMutex);
    m_passPending = true;
    ++m_requested;
    frameReady.wakeAll();
}

bool PixelSenderThread::requestStop(int lockWaitMs)
{
    m_stopRequested = true;
    // A pass blocked in a controller holds the mutex; it sees the flag when
    // it returns and ends without waiting again.
    if (!senderMutex.tryLock(lockWaitMs))
        return false;
    frameReady.wakeAll();
    // Until the caller unlocks the mutex, the waiting thread cannot return from its wait and see
    // the flag.
    return true;
}

void PixelSenderThread::run()
{
    while (!m_stopRequested) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QMutexLocker lock(&senderMutex);
        const Controllers controllers = m_controllers;
        for (PixelDeviceController *c : controllers)
            c->beginFrame();
        const ViewStates states = m_viewStates;
        for (PixelMappingViewState *state : states) {
            state->takeNewSamples([](const QVector<QRgb> &samples, const PixelMappingElement &e) {
                if (e.controller && e.controller->acceptsElement(e) && !samples.isEmpty())
                    e.controller->writePixels(samples, e);
            });
        }
        for (PixelDeviceController *c : controllers)
            c->endFrame();
        ++m_finished;
        // Requests that come before the flag is cleared below merge into one pass.
        while (!m_passPending && !m_stopRequested)
            frameReady.wait(&senderMutex);
        m_passPending = false;
    }
}
