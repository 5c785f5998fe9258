/*
 * Keeps the card threads in step with the registry's records. update() makes a thread for each
 * record that is new or flagged as changed; a replaced or dropped thread is cancelled and parked
 * in m_retiring, so the main thread need not wait for it. A record handed to disposeRecord is
 * freed only once no parked thread uses it. stopSenders does wait for all threads, and after it
 * update() does nothing until startSenders is called.
 */
#include "devices/pixelpusher/scenethread.h"

#include "core/msglog.h"
#include "devices/pixelpusher/cardthread.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "devices/pixelpusher/pixelpusher.h"

SceneThread::SceneThread(DeviceRegistry *registry) : QObject(registry), m_registry(registry) {}

SceneThread::~SceneThread()
{
    // Normally gone through stopSenders already.
    for (CardThread *t : qAsConst(m_senders)) {
        t->cancel();
        finish(t, 1000);
    }
    finishRetiring();
}

void SceneThread::retire(CardThread *thread, PixelPusher *record)
{
    m_retiring.insert(thread, record);
    // Queued to this (the main) thread: the thread has left run() when
    // it comes, so the wait in retired() is a formality.
    connect(thread, &QThread::finished, this, [this, thread] { retired(thread); }, Qt::QueuedConnection);
    thread->cancel();
    // A thread that is not running may never send finished, so a queued call stands in for it.
    // Should both come, the second finds no entry in m_retiring and leaves the freed pointer
    // alone.
    if (!thread->isRunning())
        QMetaObject::invokeMethod(this, [this, thread] { retired(thread); }, Qt::QueuedConnection);
}

void SceneThread::retired(CardThread *thread)
{
    auto it = m_retiring.find(thread);
    if (it == m_retiring.end())
        return;
    PixelPusher *record = it.value();
    m_retiring.erase(it);
    thread->wait();
    delete thread;
    // One record can have several retiring threads, when its sender was replaced again before the
    // first had ended; the last one to go frees it.
    bool stillUsed = false;
    for (PixelPusher *r : qAsConst(m_retiring))
        stillUsed = stillUsed || r == record;
    if (!stillUsed && m_disposeAfterRetiring.remove(record))
        delete record;
}

void SceneThread::finishRetiring()
{
    // A copy of the keys, since retired() erases from the map while the loop runs.
    const QList<CardThread *> threads = m_retiring.keys();
    for (CardThread *t : threads)
        retired(t);
}

void SceneThread::disposeRecord(PixelPusher *record)
{
    // Looks at retiring threads only: a card thread still in m_senders must go through dropDevice
    // first, or it would use a freed record.
    for (PixelPusher *r : qAsConst(m_retiring))
        if (r == record) {
            m_disposeAfterRetiring.insert(record);
            return;
        }
    delete record;
}

void SceneThread::finish(CardThread *thread, unsigned long ms)
{
    if (!thread->wait(ms)) {
        qCWarning(lcMsg) << "PixelPusher sending thread still busy, waiting for it to end";
        thread->wait();
    }
    delete thread;
}

void SceneThread::update()
{
    if (m_stopping)
        return;
    QMap<QString, PixelPusher *> incoming, candidates;
    {
        QMutexLocker lock(&m_registry->updateLock);
        incoming = m_registry->pushersByMac;
        candidates = incoming;
    }
    for (auto it = incoming.constBegin(); it != incoming.constEnd(); ++it) {
        if (!m_senderDevices.contains(it.key()))
            continue;
        PixelPusher *record = it.value();
        // A changed record loses its thread but stays among the candidates, so the loop below
        // makes it a new one; an unchanged one is taken out and keeps its thread.
        if (record->changedFlag) {
            dropDevice(record);
            record->changedFlag = false;
        } else {
            candidates.remove(it.key());
        }
    }
    for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
        auto *thread = new CardThread(it.value(), PixelPusher::kFallbackPort, m_registry);
        if (m_started) {
            thread->setAddedPause(m_pauseAddition);
            it.value()->autothrottle = m_autothrottle;
            thread->start(QThread::InheritPriority);
        }
        m_senderDevices.insert(it.key(), it.value());
        if (CardThread *old = m_senders.take(it.key()))
            retire(old, it.value());
        m_senders.insert(it.key(), thread);
    }
}

void SceneThread::dropDevice(PixelPusher *record)
{
    const QString mac = record->macText();
    CardThread *thread = m_senders.take(mac);
    m_senderDevices.remove(mac);
    if (thread)
        retire(thread, record);
}

void SceneThread::startSenders()
{
    m_stopping = false;
    m_started = true;
    for (CardThread *t : qAsConst(m_senders))
        if (!t->isRunning() && !t->isFinished())
            t->start(QThread::InheritPriority);
}

void SceneThread::stopSenders()
{
    m_stopping = true;
    // All are cancelled before the first wait, so they end side by side and the waits do not add
    // up.
    for (CardThread *t : qAsConst(m_senders))
        t->cancel();
    for (CardThread *t : qAsConst(m_senders))
        finish(t, 1000);
    m_senders.clear();
    finishRetiring();
    m_started = false;
}

void SceneThread::setAutothrottle(bool on)
{
    m_autothrottle = on;
    for (PixelPusher *p : qAsConst(m_senderDevices))
        p->autothrottle = on;
}

void SceneThread::setPauseAddition(int ms)
{
    m_pauseAddition = ms;
    for (CardThread *t : qAsConst(m_senders))
        t->setAddedPause(ms);
}
