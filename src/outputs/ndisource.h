#pragma once
#include <QByteArray>
#include <QThread>
#include <atomic>
#include <functional>

#include "platform/ndiruntime.h"
#include "sources/areasource.h"

class GLContextWithSurface;
class NDISource;
class QOpenGLContext;

// Receives the found sender's video on a thread of its own ("NDIRv") into
// the source's hand-off textures, in a context sharing the canvas's objects.
class ReadNDIFrameThread : public QThread
{
    Q_OBJECT
public:
    ReadNDIFrameThread(QOpenGLContext *canvasContext, NDISource *source);
    ~ReadNDIFrameThread() override;

    // On the calling (main) thread: searches the network for the sender.
    void findSource(const QString &senderName);

    std::atomic<bool> running{false};
    std::atomic<bool> paused{true};
    bool isFound() const { return m_found; }
    int frameWidth() const { return m_frameWidth; }
    int frameHeight() const { return m_frameHeight; }

protected:
    void run() override;

private:
    void createReceiver();
    void takeVideo(const kovra::platform::NdiVideoFrame &video);

    NDISource *m_source;
    GLContextWithSurface *m_context = nullptr;
    std::atomic<bool> m_needCreate{false};
    std::atomic<bool> m_found{false};
    kovra::platform::NdiHandle m_receiver = nullptr;
    std::atomic<int> m_frameWidth{1};
    std::atomic<int> m_frameHeight{1};
    kovra::platform::NdiVideoFrame m_video;
    kovra::platform::NdiAudioFrame m_audio;
    kovra::platform::NdiMetadataFrame m_metadata;
    QByteArray m_senderName; // up to 999 bytes
    QByteArray m_senderAddress; // up to 63 bytes
    int m_senderCount = 0;
};

// One NDI sender of the network as a source of slices; its id is the
// sender's name.
class NDISource : public AreaSource
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 16;
    static constexpr int kStopWaitMs = 8000;
    static void registerKind();
    // The senders on the network, in the runtime's order.
    static QStringList findSources();
    // The media console's preview update, run on the main thread when the
    // frame size changes.
    static void setPreviewUpdate(std::function<void(AreaSource *)> update);

    NDISource(WorkContext *context, const QString &name, const QString &id);
    ~NDISource() override;

    void load() override;
    bool isLoaded() const override { return m_loaded; }
    bool isLoading() const override { return false; }
    bool isLoadFailed() const override { return false; }
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override { return playbackParameters(); }
    QString infoText() const override;
    QString displayName() const override { return QStringLiteral("NDI: ") + m_senderName; }
    QString typeName() const override { return QStringLiteral("NDI"); }
    void start(ActionReason::Type reason) override;
    void stop(ActionReason::Type reason) override;
    bool isPlaying() const override;
    int agentId() const override { return 0; }
    bool isSeekable() const override { return false; }

    QString senderName() const { return m_senderName; }
    ReadNDIFrameThread *reader() const { return m_reader; }
    uint slotTextureName(int i) const { return m_textures[i]; }

private:
    friend class ReadNDIFrameThread;
    void deleteTextures();

    QString m_senderName;
    bool m_loaded = false;
    ReadNDIFrameThread *m_reader = nullptr;
    uint m_textures[3] = {0, 0, 0};
};
