/*
 * Moves whole messages through one shared window that holds a single chunk at a time. The sender
 * thread writes a chunk under the window's lock, then gives the turn away through SyncSupport and
 * waits for it; the receiver thread takes the turn, copies the chunk out and gives the turn back
 * on its next exchange. DataStreamSupport owns the threads and shares both blocks with them, so a
 * thread that outlives it still has valid memory. Stop flags are polled, so ending a thread takes
 * a short wait.
 */
#include "outputs/channel/datastreamsupport.h"

#include "core/msglog.h"
#include "outputs/channel/chunkheader.h"
#include "platform/sharedblock.h"

#include <QElapsedTimer>
#include <cstring>
#include <new>

using kovra::platform::SharedBlock;

namespace {

bool windowUsable(const SharedBlock &window)
{
    return window.isAttached() && window.size() >= ChunkHeader::kWindowSize;
}

} // namespace

SenderThread::SenderThread(std::shared_ptr<SyncSupport> sync, std::shared_ptr<SharedBlock> window, QObject *parent)
    : QThread(parent), m_sync(std::move(sync)), m_window(std::move(window))
{
    setProperty("log_thread_name", QStringLiteral("AgntSend"));
}

SenderThread::~SenderThread()
{
    requestStop();
    wait();
}

void SenderThread::requestStop()
{
    m_stop = true;
    // A thread holding the mutex is writing and checks the flag before it
    // waits again, so the wake is needed only while it waits.
    if (m_mutex.tryLock()) {
        m_wake.wakeAll();
        m_mutex.unlock();
    }
}

bool SenderThread::handOver(const QByteArray &message)
{
    // The worker holds this mutex except while it waits for work, so a failed tryLock means a
    // message is still being written.
    if (!m_mutex.tryLock())
        return false;
    m_pending = message;
    // Not idle from here on, so a waiter never mistakes the old state for delivery.
    m_idle = false;
    m_wake.wakeAll();
    m_mutex.unlock();
    return true;
}

void SenderThread::run()
{
    m_mutex.lock();
    // The first pass runs before any wait, so a message handed over before the thread got here is
    // sent although its wake was missed. With nothing pending, total is 0 and the loop goes
    // straight to waiting.
    while (!m_stop) {
        m_idle = false;
        const qint32 total = qint32(m_pending.size());
        m_position = 0;
        qint32 chunk = 0;
        while (m_position < total) {
            unsigned long pause = 20;
            if (windowUsable(*m_window) && m_window->lock()) {
                // A message of 2000000 bytes goes out as chunk 0 with 1048560 bytes and chunk 1
                // with 951440.
                const qint32 length = qMin(total - m_position, qint32(ChunkHeader::kMaxPayload));
                auto *bytes = static_cast<char *>(m_window->data());
                ChunkHeader{total, 0, chunk, length}.write(bytes);
                std::memcpy(bytes + ChunkHeader::kSize, m_pending.constData() + m_position, size_t(length));
                m_window->unlock();
                // The position moves only when the turn has come back, meaning the reader is done
                // with the window. Otherwise the same chunk is written again under the same index
                // on the next round.
                if (m_sync->exchangeTurn(m_stop)) {
                    m_position += length;
                    ++chunk;
                }
                pause = 2;
            }
            msleep(pause);
            if (m_stop)
                break;
        }
        m_idle = true;
        if (m_stop)
            break;
        // Waiting releases the mutex, which is what lets handOver in.
        m_wake.wait(&m_mutex);
    }
    m_mutex.unlock();
}

RecieverThread::RecieverThread(std::shared_ptr<SyncSupport> sync, std::shared_ptr<SharedBlock> window,
                               QObject *parent)
    : QThread(parent), m_sync(std::move(sync)), m_window(std::move(window))
{
    setProperty("log_thread_name", QStringLiteral("AgntRecv"));
}

RecieverThread::~RecieverThread()
{
    requestStop();
    wait();
}

bool RecieverThread::readMessage(QByteArray &buffer)
{
    // The assembly is local, so after a bad chunk the rest of that message is refused too, each
    // chunk with its own readFailed, until a chunk 0 arrives.
    ChunkAssembly assembly;
    while (!assembly.complete()) {
        if (m_stop)
            return false;
        // The turn gained here is kept until the next exchange, so the writer does not move on
        // while this chunk is being copied. A failed exchange leaves the assembly as it is and
        // tries again.
        if (!m_sync->exchangeTurn(m_stop)) {
            if (!m_stop)
                msleep(100);
            continue;
        }
        if (!windowUsable(*m_window) || !m_window->lock())
            continue;
        const auto *bytes = static_cast<const char *>(m_window->constData());
        const ChunkHeader header = ChunkHeader::read(bytes);
        bool ok = assembly.check(header) == ChunkAssembly::Accept;
        if (ok && header.index == 0 && buffer.size() != header.total) {
            // The total comes from the other process and may be more than can be allocated; the
            // message is then dropped like one with a bad chunk.
            try {
                buffer.resize(header.total);
            } catch (const std::bad_alloc &) {
                ok = false;
            }
        }
        if (ok) {
            std::memcpy(buffer.data() + assembly.received, bytes + ChunkHeader::kSize, size_t(header.length));
            assembly.advance(header);
        }
        m_window->unlock();
        if (!ok) {
            emit readFailed();
            return false;
        }
    }
    return true;
}

void RecieverThread::run()
{
    while (!m_stop) {
        QByteArray &buffer = m_buffers[m_writeIndex];
        if (readMessage(buffer) && !m_stop) {
            // The copy shares its data with the buffer. If a receiver still holds it when this
            // buffer's turn comes round again, writing through data() detaches first and leaves
            // the receiver's bytes alone.
            const QByteArray done = buffer;
            m_writeIndex = 1 - m_writeIndex;
            emit readComplete(done);
        }
        msleep(2);
    }
}

DataStreamSupport::DataStreamSupport(const QString &key, QObject *parent)
    : QObject(parent), m_name(key), m_window(std::make_shared<SharedBlock>(key + QStringLiteral("_DATA")))
{
    kMsg() << "DataStreamSupport creating...";
    m_sync = std::make_shared<SyncSupport>(key + QStringLiteral("_SYNC"));
    // A failed join is logged and leaves the object in place; isUsable then returns false.
    joinSharedBlock(*m_window, ChunkHeader::kWindowSize, nullptr, "DataStreamSupport dataWindow->create is failed:");
}

DataStreamSupport::~DataStreamSupport()
{
    if (m_sender)
        finishThread(m_sender);
    if (m_reader)
        finishThread(m_reader);
    m_sync->markAbsent();
    // A thread still finishing keeps its own references to the blocks.
    m_window.reset();
    m_sync.reset();
}

void DataStreamSupport::finishThread(QThread *thread, int waitMs)
{
    if (auto *sender = qobject_cast<SenderThread *>(thread))
        sender->requestStop();
    else if (auto *reader = qobject_cast<RecieverThread *>(thread))
        reader->requestStop();
    else
        thread->requestInterruption();
    // Cut before the wait, so a message completed while stopping is not announced.
    thread->disconnect();
    if (thread->wait(ulong(waitMs))) {
        delete thread;
        return;
    }
    kWarn() << "Thread" << thread->objectName() << "still running after" << waitMs << "ms; deleted once finished";
    // Without this the parent's destructor would delete the thread while it runs.
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may have ended before the connection was made, and its finished signal would then
    // be missed. A second deleteLater does no harm.
    if (thread->isFinished())
        thread->deleteLater();
}

bool DataStreamSupport::isUsable() const
{
    return windowUsable(*m_window);
}

void DataStreamSupport::startSender()
{
    if (m_sender)
        finishThread(m_sender);
    m_sender = new SenderThread(m_sync, m_window, this);
    m_sender->start(QThread::InheritPriority);
    // The role can follow the start because a new sender has nothing pending and does not exchange
    // turns yet.
    m_sync->setRole(SyncSupport::Writer);
    m_sync->markPresent();
}

bool DataStreamSupport::handOver(const QByteArray &message)
{
    return m_sender && m_sender->handOver(message);
}

bool DataStreamSupport::waitUntilIdle()
{
    if (!m_sender)
        return false;
    QElapsedTimer timer;
    timer.start();
    // A new sender counts as busy until its thread has made a first pass. The calling thread is
    // blocked throughout.
    while (!m_sender->isIdle()) {
        if (timer.elapsed() > kWaitMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

void DataStreamSupport::startReceiver()
{
    if (m_reader)
        finishThread(m_reader);
    m_reader = new RecieverThread(m_sync, m_window, this);
    connect(m_reader, &RecieverThread::readComplete, this, &DataStreamSupport::recievedData, Qt::QueuedConnection);
    // Role and presence must be set before the start, since the receiver exchanges turns at once
    // and would compare the turn with the wrong role.
    m_sync->setRole(SyncSupport::Reader);
    m_sync->markPresent();
    m_reader->start(QThread::InheritPriority);
}
