#pragma once
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QUuid>
#include <QVariant>
#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>

#include "outputs/displayrecords.h"
#include "render/masterrender.h"

class KovraOpenGLFunctions;
class MasterRender;
class Project;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QThread;
class WorkContext;
class ScreenWindow2;

// Swallows the system's close of the full-screen output; a framed window
// closes (hides) as usual.
class CloseEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit CloseEventFilter(ScreenWindow2 *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ScreenWindow2 *m_window;
};

// The editor's one output window. It lives on the main thread; the clock
// thread renders it every frame with its own context and renderer into an
// off-screen buffer of the project's output size, and stretches that over
// the window.
class ScreenWindow2 : public QWindow
{
    Q_OBJECT
public:
    using SettingsReader = std::function<QVariant(const QString &key, const QVariant &fallback)>;
    using NetworkStateSource = std::function<kovra::OutputNetworkState()>;
    using SnapshotSource = std::function<QUuid()>;

    static constexpr int kLabelHeight = 60;
    static constexpr Qt::WindowFlags::Int kFullScreenFlags = 0x42240800;
    static constexpr Qt::WindowFlags::Int kFramedFlags = 0x48203001;

    // The screen argument is not used: the window starts on the primary
    // screen. The context moves to `renderThread` when one is given.
    ScreenWindow2(WorkContext *context, QScreen *screen, QOpenGLContext *shareContext, bool verticalSync,
                  QThread *renderThread = nullptr);
    ~ScreenWindow2() override;

    // "MSAA" from the default settings store unless a reader is given.
    void setSettingsReader(SettingsReader reader);
    // Without a source the network counts as disabled.
    void setNetworkStateSource(NetworkStateSource source);
    // The project's current snapshot id; null (the base one) without a source.
    void setSnapshotSource(SnapshotSource source);
    // Main thread: the overlay graphics the next frames draw over the project.
    void setOverlayGraphics(const QVector<OverlayGraphic> &graphics);
    // Main thread: the cursor the next frames show (unit coordinates); none
    // until one is given.
    void setCursorPosition(const QPointF &point);
    // Main thread: the (element id, corner) markers the next frames highlight.
    void setHighlightedPoints(const QVector<QPair<int, int>> &points);

    // Clock thread, output context current, render mutex held.
    void renderFrame();
    // Clock thread: swaps when the window is exposed; false otherwise.
    bool present();
    // Clock thread: the output context current on the native window; false
    // while there is none.
    bool makeCurrentOnWindow();
    // False while a network master shows a snapshot other than the base one.
    bool destinationsReceiveFrames() const;

    void showOnScreen(int index);
    void showFullScreenOn(const QRect &rect);
    void closeOutput();
    void setWindowRect(const QRect &rect);

    bool isFullScreen() const { return m_fullScreen; }
    void setFullScreen(bool on) { m_fullScreen = on; }
    bool isRectMode() const { return m_rectMode; }
    void setRectMode(bool on) { m_rectMode = on; }
    bool msaaEnabled() const { return m_msaaEnabled; }
    bool isGLInitialized() const { return m_glInitialized; }
    bool isFlashRequested() const { return m_flashRequested; }
    bool isGeometryPending() const { return m_geometryPending; }
    QRect normalGeometry() const { return m_normalGeometry; }
    QRect fullScreenGeometry() const { return m_fullScreenGeometry; }
    QPoint lastPosition() const { return m_lastPosition; }
    QString labelText() const;
    QOpenGLContext *outputContext() const { return m_outputContext; }
    MasterRender *masterRender() const { return m_masterRender.get(); }
    // The buffer that holds the finished picture: the resolve buffer when
    // multisampling, else the screen buffer; null before the first frame.
    QOpenGLFramebufferObject *displayedBuffer() const;
    QOpenGLFramebufferObject *screenBuffer() const { return m_screenBuffer.get(); }

signals:
    // Hidden other than by recreateWindow: the output was closed.
    void justClosed();

public slots:
    void flash();
    void recreateWindow();
    void deinitializeGL();
    virtual void paintGL();
    virtual void initializeGL();
    void setScreenFlags();
    void activeChanged() {}
    void resolutionChanged();
    void updateWindowPosition();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Project *project() const;
    QMutex *renderMutex() const;
    void updateLabelText();
    void drawScene();
    void drawProject();
    unsigned labelTexture();
    void presentToWindow(QOpenGLFramebufferObject *buffer);
    void refreshCanvas();

    WorkContext *m_workContext;
    QString m_labelText; // written and read under the render mutex
    QString m_drawnLabelText;
    std::unique_ptr<QOpenGLFramebufferObject> m_screenBuffer;
    std::unique_ptr<QOpenGLFramebufferObject> m_resolveBuffer;
    std::unique_ptr<QOpenGLFramebufferObject> m_labelBuffer;
    QOpenGLContext *m_outputContext = nullptr;
    std::unique_ptr<MasterRender> m_masterRender;
    std::unique_ptr<KovraOpenGLFunctions> m_gl;
    SettingsReader m_settings;
    NetworkStateSource m_networkState;
    SnapshotSource m_snapshot;
    // Held while the native window is destroyed, made current or swapped.
    QMutex m_surfaceMutex;
    // Written on the main thread, copied by the clock thread each frame.
    QMutex m_overlayMutex;
    EditingOverlayState m_overlay;

    // Written on the main thread, read on the clock thread.
    std::atomic<bool> m_glInitialized{false};
    std::atomic<bool> m_msaaEnabled{false};
    std::atomic<bool> m_fullScreen{false};
    std::atomic<bool> m_rectMode{false};
    std::atomic<bool> m_flashRequested{false};
    std::atomic<bool> m_geometryPending{true};
    std::atomic<bool> m_positionQueued{false};
    std::atomic<bool> m_visible{false};
    std::atomic<bool> m_exposed{false};
    std::atomic<bool> m_screenBufferStale{false};
    std::atomic<bool> m_labelBufferStale{false};
    bool m_recreating = false;
    QRect m_normalGeometry;
    QRect m_fullScreenGeometry;
    QPoint m_lastPosition{-1, 1};
    // The window's size and pixel ratio as the clock thread uses them;
    // updated under the render mutex.
    QSize m_drawSize;
    qreal m_drawRatio = 1.0;
};
