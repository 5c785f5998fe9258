#pragma once
#include <QByteArray>
#include <QMutex>
#include <QSize>
#include <QVector>
#include <QWaitCondition>
#include <cstdint>
#include <memory>

namespace kovra::platform {

// The NDI runtime's calls the editor makes, as the runtime's version-2
// structures carry them. Handles are opaque; null means none.
using NdiHandle = void *;

constexpr uint32_t ndiFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kNdiFourCCBGRA = ndiFourCC('B', 'G', 'R', 'A');
constexpr uint32_t kNdiFourCCUYVY = ndiFourCC('U', 'Y', 'V', 'Y');
constexpr int64_t kNdiTimecodeSynthesize = INT64_MAX;
constexpr int kNdiFrameFormatProgressive = 1;
constexpr int kNdiRecvColorBGRXBGRA = 0;
constexpr int kNdiRecvBandwidthHighest = 100;

struct NdiVideoFrame
{
    int xres = 0;
    int yres = 0;
    uint32_t fourcc = kNdiFourCCUYVY;
    int frameRateN = 30000;
    int frameRateD = 1001;
    float aspect = 0.f;
    int frameFormat = kNdiFrameFormatProgressive;
    int64_t timecode = kNdiTimecodeSynthesize;
    uint8_t *data = nullptr;
    int lineStride = 0;
    const char *metadata = nullptr;
    int64_t timestamp = 0;
};

struct NdiAudioFrame
{
    int sampleRate = 48000;
    int channels = 2;
    int samples = 0;
    float *data = nullptr;
};

struct NdiMetadataFrame
{
    int length = 0;
    int64_t timecode = 0;
    char *data = nullptr;
};

struct NdiSenderEntry
{
    QByteArray name;
    QByteArray address;
};

enum class NdiFrameType { None = 0, Video = 1, Audio = 2, Metadata = 3, Error = 4 };

class NdiRuntime
{
public:
    virtual ~NdiRuntime() = default;
    virtual bool initialize() = 0;
    virtual bool isSupportedCpu() = 0;

    virtual NdiHandle sendCreate(const QByteArray &name, const QByteArray &groups, bool clockVideo,
                                 bool clockAudio) = 0;
    virtual void sendAddConnectionMetadata(NdiHandle sender, const NdiMetadataFrame &metadata) = 0;
    virtual int sendGetNoConnections(NdiHandle sender, uint32_t timeoutMs) = 0;
    // The runtime keeps reading frame.data until the next send on `sender`.
    virtual void sendVideoAsyncV2(NdiHandle sender, const NdiVideoFrame &frame) = 0;
    virtual int sendGetTally(NdiHandle sender, uint32_t timeoutMs) = 0;
    virtual void sendDestroy(NdiHandle sender) = 0;

    virtual NdiHandle findCreate2(bool showLocalSources, const QByteArray &groups, const QByteArray &extraIps) = 0;
    // False when the runtime returned no list at all.
    virtual bool findGetSources(NdiHandle finder, uint32_t timeoutMs, QVector<NdiSenderEntry> &sources) = 0;

    virtual NdiHandle recvCreate2(const NdiSenderEntry &sender, int colorFormat, int bandwidth,
                                  bool allowVideoFields) = 0;
    virtual NdiFrameType recvCapture(NdiHandle receiver, NdiVideoFrame *video, NdiAudioFrame *audio,
                                     NdiMetadataFrame *metadata, uint32_t timeoutMs) = 0;
    virtual void recvFreeVideo(NdiHandle receiver, const NdiVideoFrame &frame) = 0;
    virtual void recvFreeAudio(NdiHandle receiver, const NdiAudioFrame &frame) = 0;
    virtual void recvFreeMetadata(NdiHandle receiver, const NdiMetadataFrame &frame) = 0;
    virtual void recvDestroy(NdiHandle receiver) = 0;
};

// The process's runtime: the system's unless one was installed.
NdiRuntime *ndiRuntime();
// Replaces the process's runtime (null: back to the system's).
void installNdiRuntime(std::shared_ptr<NdiRuntime> runtime);
// There is no NDI runtime on this system: initialisation fails and says
// once in the log that the runtime is not installed; every other call
// returns none.
std::shared_ptr<NdiRuntime> createSystemNdiRuntime();

// An in-process loopback: keeps copies of the frames sent, reports a chosen
// number of receivers and serves frames of chosen sizes to its receivers.
class FakeNdiRuntime : public NdiRuntime
{
public:
    struct SentFrame
    {
        NdiVideoFrame frame;
        QByteArray pixels;
    };

    bool initialize() override;
    bool isSupportedCpu() override { return true; }
    NdiHandle sendCreate(const QByteArray &name, const QByteArray &groups, bool clockVideo, bool clockAudio) override;
    void sendAddConnectionMetadata(NdiHandle sender, const NdiMetadataFrame &metadata) override;
    int sendGetNoConnections(NdiHandle sender, uint32_t timeoutMs) override;
    void sendVideoAsyncV2(NdiHandle sender, const NdiVideoFrame &frame) override;
    int sendGetTally(NdiHandle sender, uint32_t timeoutMs) override;
    void sendDestroy(NdiHandle sender) override;
    NdiHandle findCreate2(bool showLocalSources, const QByteArray &groups, const QByteArray &extraIps) override;
    bool findGetSources(NdiHandle finder, uint32_t timeoutMs, QVector<NdiSenderEntry> &sources) override;
    NdiHandle recvCreate2(const NdiSenderEntry &sender, int colorFormat, int bandwidth, bool allowVideoFields) override;
    NdiFrameType recvCapture(NdiHandle receiver, NdiVideoFrame *video, NdiAudioFrame *audio,
                             NdiMetadataFrame *metadata, uint32_t timeoutMs) override;
    void recvFreeVideo(NdiHandle receiver, const NdiVideoFrame &frame) override;
    void recvFreeAudio(NdiHandle receiver, const NdiAudioFrame &frame) override;
    void recvFreeMetadata(NdiHandle receiver, const NdiMetadataFrame &frame) override;
    void recvDestroy(NdiHandle receiver) override;

    // Thread-safe views and settings for the tests.
    QVector<SentFrame> sentFrames() const;
    QByteArray senderName() const;
    QByteArray connectionMetadata() const;
    bool senderAlive() const;
    void setConnections(int count);
    void setSources(const QVector<NdiSenderEntry> &sources);
    // The size of the frames a receiver captures from now on (BGRA, each
    // pixel holding its frame's number).
    void setServedFrameSize(QSize size);
    QByteArray receiverSenderName() const;
    int tallies() const;
    // Held, a capture overruns its time-out until released, as a stalled
    // runtime does.
    void holdCaptures(bool hold);
    int heldCaptures() const;
    bool initializeResult = true;

private:
    mutable QMutex m_mutex;
    QVector<SentFrame> m_sent;
    QByteArray m_senderName;
    QByteArray m_metadata;
    bool m_sender = false;
    int m_connections = 0;
    int m_tallies = 0;
    QVector<NdiSenderEntry> m_sources;
    QSize m_served{0, 0};
    QByteArray m_receiverName;
    uint8_t m_frameNumber = 0;
    bool m_hold = false;
    int m_held = 0;
    QWaitCondition m_released;
    char m_token = 0; // the handles point here
};

} // namespace kovra::platform
