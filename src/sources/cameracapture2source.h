#pragma once
#include <QAbstractVideoSurface>
#include <QByteArray>
#include <QMap>
#include <QThread>
#include <atomic>

#include "sources/areasource.h"

class CameraCapture2Source;
class QOffscreenSurface;

// Uploads each camera frame into the write texture of its source's frame
// hand-off and publishes it. Runs on the reading thread, whose context is
// current there.
class CameraFrameBuffer : public QAbstractVideoSurface
{
public:
    CameraFrameBuffer(WorkContext *context, CameraCapture2Source *source, QObject *parent = nullptr);

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool isFormatSupported(const QVideoSurfaceFormat &format) const override;
    QVideoSurfaceFormat nearestFormat(const QVideoSurfaceFormat &format) const override;
    bool start(const QVideoSurfaceFormat &format) override;
    bool present(const QVideoFrame &frame) override;

    // Uploads a mapped frame into the bound texture with its own bytes per
    // line; false for a format or a layout it cannot take.
    static bool uploadMapped(const QVideoFrame &frame);

private:
    WorkContext *m_context;
    CameraCapture2Source *m_source;
    int m_direction = 0;
};

// The thread that runs the camera ("Cptr") with a context of its own.
class ReadFrameThread2 : public QThread
{
public:
    ReadFrameThread2(QOpenGLContext *share, CameraCapture2Source *source);
    ~ReadFrameThread2() override;

    bool isReading() const { return m_running.load(); }
    // Asks the loop to end; true when it ended within the wait.
    bool finish(unsigned long waitMs);

protected:
    void run() override;

private:
    QOpenGLContext *m_share;
    CameraCapture2Source *m_source;
    QOffscreenSurface *m_surface = nullptr;
    QOpenGLContext *m_ownContext = nullptr;
    std::atomic<bool> m_running{false};
};

// A camera of Qt Multimedia; its device id travels Base64-encoded as the
// source id.
class CameraCapture2Source : public AreaSource
{
public:
    static constexpr int kSourceType = 5;
    static constexpr unsigned long kThreadWaitMs = 8000;

    CameraCapture2Source(WorkContext *context, const QString &name, const QString &id);
    ~CameraCapture2Source() override;

    // description -> device id, in description order; rebuilds the camera
    // directory on the way.
    static QMap<QString, QByteArray> availableCameras();
    // Replaces Qt Multimedia's camera list (tests); an empty function
    // restores it.
    using CameraLister = std::function<QList<QPair<QByteArray, QString>>()>;
    static void setCameraLister(CameraLister lister);
    static QString directoryDescription(const QByteArray &deviceId);

    QByteArray deviceId() const { return m_deviceId; }
    QString description() const { return m_description; }
    ReadFrameThread2 *readingThread() const { return m_thread; }

    void load() override;
    bool isLoaded() const override { return m_thread != nullptr; }
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override { return playbackParameters(); }
    QString infoText() const override;
    QString displayName() const override { return QStringLiteral("Camera: ") + m_description; }
    QString typeName() const override { return QStringLiteral("Camera capture (internal)"); }
    void start(ActionReason::Type reason) override;
    void stop(ActionReason::Type reason) override;
    bool isPlaying() const override;

    // The textures and hand-off on the current context, without a camera
    // thread (the thread's set-up and the tests).
    bool createTextures();

private:
    void endThread();

    QByteArray m_deviceId;
    QString m_description;
    uint m_textures[3] = {0, 0, 0};
    std::atomic<bool> m_started{false};
    ReadFrameThread2 *m_thread = nullptr;
};
