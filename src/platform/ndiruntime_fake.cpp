/*
 * Stands in for the NDI runtime inside the process. What is sent is recorded for sentFrames and
 * the other getters, while captures produce generated frames of the size given to
 * setServedFrameSize; sent frames are not passed on to receivers. There is one set of state under
 * one mutex, so all senders share it, as do all receivers. initializeResult is read without the
 * mutex and should be set before other threads start.
 */
#include "platform/ndiruntime.h"

#include <cstring>

namespace kovra::platform {

bool FakeNdiRuntime::initialize() { return initializeResult; }

NdiHandle FakeNdiRuntime::sendCreate(const QByteArray &name, const QByteArray &, bool, bool)
{
    QMutexLocker lock(&m_mutex);
    m_senderName = name;
    m_sender = true;
    // Every handle is this same address. It only has to be non-null, since the methods ignore the
    // handles they get.
    return &m_token;
}

void FakeNdiRuntime::sendAddConnectionMetadata(NdiHandle, const NdiMetadataFrame &metadata)
{
    QMutexLocker lock(&m_mutex);
    m_metadata = QByteArray(metadata.data, metadata.length);
}

int FakeNdiRuntime::sendGetNoConnections(NdiHandle, uint32_t)
{
    QMutexLocker lock(&m_mutex);
    // The chosen number counts only between sendCreate and sendDestroy.
    return m_sender ? m_connections : 0;
}

void FakeNdiRuntime::sendVideoAsyncV2(NdiHandle, const NdiVideoFrame &frame)
{
    QMutexLocker lock(&m_mutex);
    // Copies the pixels at once: a stride of 16 with 2 rows takes 32 bytes. The caller may then
    // reuse its buffer, so the stored frame drops the pointer and pixels holds the picture.
    SentFrame sent{frame, QByteArray(reinterpret_cast<const char *>(frame.data), frame.lineStride * frame.yres)};
    sent.frame.data = nullptr;
    m_sent.append(sent);
}

int FakeNdiRuntime::sendGetTally(NdiHandle, uint32_t)
{
    QMutexLocker lock(&m_mutex);
    ++m_tallies;
    return 0;
}

void FakeNdiRuntime::sendDestroy(NdiHandle)
{
    QMutexLocker lock(&m_mutex);
    m_sender = false;
}

NdiHandle FakeNdiRuntime::findCreate2(bool, const QByteArray &, const QByteArray &) { return &m_token; }

bool FakeNdiRuntime::findGetSources(NdiHandle, uint32_t, QVector<NdiSenderEntry> &sources)
{
    QMutexLocker lock(&m_mutex);
    sources = m_sources;
    return true;
}

NdiHandle FakeNdiRuntime::recvCreate2(const NdiSenderEntry &sender, int, int, bool)
{
    QMutexLocker lock(&m_mutex);
    m_receiverName = sender.name;
    return &m_token;
}

NdiFrameType FakeNdiRuntime::recvCapture(NdiHandle, NdiVideoFrame *video, NdiAudioFrame *, NdiMetadataFrame *,
                                         uint32_t)
{
    QMutexLocker lock(&m_mutex);
    // m_held counts captures that met a hold and does not fall on release. Waiting frees the mutex
    // for holdCaptures(false).
    if (m_hold) {
        ++m_held;
        while (m_hold)
            m_released.wait(&m_mutex);
    }
    if (!video || m_served.isEmpty())
        return NdiFrameType::None;
    const int stride = m_served.width() * 4;
    // The buffer passes to the caller, who gives it back through recvFreeVideo.
    auto *data = new uint8_t[size_t(stride) * m_served.height()];
    // The number is raised before use, so the first frame is filled with 1; after 255 the 8-bit
    // counter wraps to 0. Alpha bytes get the number too.
    std::memset(data, ++m_frameNumber, size_t(stride) * m_served.height());
    *video = NdiVideoFrame{};
    video->xres = m_served.width();
    video->yres = m_served.height();
    video->fourcc = kNdiFourCCBGRA;
    video->data = data;
    video->lineStride = stride;
    return NdiFrameType::Video;
}

// Pairs with the new[] in recvCapture; a frame with null data is harmless here.
void FakeNdiRuntime::recvFreeVideo(NdiHandle, const NdiVideoFrame &frame) { delete[] frame.data; }
void FakeNdiRuntime::recvFreeAudio(NdiHandle, const NdiAudioFrame &) {}
void FakeNdiRuntime::recvFreeMetadata(NdiHandle, const NdiMetadataFrame &) {}

void FakeNdiRuntime::recvDestroy(NdiHandle)
{
    QMutexLocker lock(&m_mutex);
    m_receiverName.clear();
}

QVector<FakeNdiRuntime::SentFrame> FakeNdiRuntime::sentFrames() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

QByteArray FakeNdiRuntime::senderName() const
{
    QMutexLocker lock(&m_mutex);
    return m_senderName;
}

QByteArray FakeNdiRuntime::connectionMetadata() const
{
    QMutexLocker lock(&m_mutex);
    return m_metadata;
}

bool FakeNdiRuntime::senderAlive() const
{
    QMutexLocker lock(&m_mutex);
    return m_sender;
}

void FakeNdiRuntime::setConnections(int count)
{
    QMutexLocker lock(&m_mutex);
    m_connections = count;
}

void FakeNdiRuntime::setSources(const QVector<NdiSenderEntry> &sources)
{
    QMutexLocker lock(&m_mutex);
    m_sources = sources;
}

void FakeNdiRuntime::setServedFrameSize(QSize size)
{
    QMutexLocker lock(&m_mutex);
    m_served = size;
}

QByteArray FakeNdiRuntime::receiverSenderName() const
{
    QMutexLocker lock(&m_mutex);
    return m_receiverName;
}

void FakeNdiRuntime::holdCaptures(bool hold)
{
    QMutexLocker lock(&m_mutex);
    // The flag changes before the wake-up, as woken captures test it again and would otherwise go
    // back to waiting.
    m_hold = hold;
    if (!hold)
        m_released.wakeAll();
}

int FakeNdiRuntime::heldCaptures() const
{
    QMutexLocker lock(&m_mutex);
    return m_held;
}

int FakeNdiRuntime::tallies() const
{
    QMutexLocker lock(&m_mutex);
    return m_tallies;
}

} // namespace kovra::platform
