#pragma once
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <atomic>

class QMLEditorSource2;
class QMLRenderThread;
class QOpenGLFramebufferObject;
class QQmlComponent;
class QQmlContext;
class QQuickItem;
class QQuickRenderControl;
class WorkContext;

// The off-screen window that hosts one scene's root item.
class MyQuickWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit MyQuickWindow(QQuickRenderControl *control);
    bool event(QEvent *e) override;
};

// Reports the window as activated, so that it takes keyboard focus.
void activateWindow(QWindow *window);

// The live scene of one scene source: loads its file into the shared
// engine, renders it on the QML render thread into the source's hand-off
// buffers and publishes each frame.
class QMLInstance : public QObject
{
    Q_OBJECT
public:
    QMLInstance(QMLRenderThread *thread, QObject *owner);
    ~QMLInstance() override;

    bool create();
    void release();
    bool isReady() const;
    bool isCreated() const { return m_created; }
    bool isLoaded() const { return m_loaded; }
    bool isLoading() const { return m_loading; }
    bool isSuspended() const { return m_suspended; }
    bool isSynced() const { return m_synced; }
    void suspendRendering();
    void resumeRendering();
    void requestResize(int w, int h);
    QString sourceText() const;
    uint sceneTexture(int slot) const;
    MyQuickWindow *quickWindow() const { return m_window; }
    QRect uiRect() const;
    QRect outputRect() const;
    bool outputRectFromItem() const { return m_outputRectFromItem; }
    QSize renderSize() const;
    QQuickItem *rootItem() const { return m_rootItem; }
    QQmlComponent *component() const { return m_component; }
    // The owner's scene file; empty without an owner.
    QString scenePath() const;
    // Its first run was interrupted: it is stopped like the others named.
    bool wasInterruptedLoading() const { return m_interruptedLoading; }
    // Main thread: the scene goes (items, context, component) and waits for
    // an explicit reload, as after an error.
    void stopScene();
    // A scene item's rectangle in frame-buffer pixels, measured from the bottom.
    static QRect itemRect(QQuickItem *item, QQuickItem *root, qreal ratio);
    static qreal sanePixelRatio(qreal ratio);

signals:
    void initCompleted();
    void renderSizeChanged();
    void qmlLoaded();

public slots:
    void resizeRender(int w, int h);
    void update();
    void loadQml();
    void resetQML();
    void resizedQMLRootItem();
    void resizedUIItem();
    void releaseBuffers();
    bool renderQuick();
    bool sync();
    void polishItems();
    void loadQMLComponent();
    void initGLContext();
    void statusChanged(QQuickView::Status status);
    void saveQMLSource(const QString &s);

private:
    QMLEditorSource2 *source() const;
    qreal pixelRatio() const;
    void updateRects(bool connectItems);

    std::atomic_bool m_created{false};
    QMLRenderThread *m_thread;
    QPointer<QObject> m_owner;
    WorkContext *m_workContext;
    QSize m_renderSize{16, 16};
    QRect m_outputRect{0, 0, 640, 480};
    QRect m_uiRect;
    std::atomic_bool m_uiRectFromItem{false};
    std::atomic_bool m_outputRectFromItem{false};
    std::atomic_bool m_glReady{false};
    std::atomic_bool m_loaded{false};
    std::atomic_bool m_synced{false};
    std::atomic_bool m_suspended{false};
    std::atomic_bool m_loading{false};
    bool m_interruptedLoading = false;
    QQuickRenderControl *m_renderControl = nullptr;
    MyQuickWindow *m_window = nullptr;
    QQmlComponent *m_component = nullptr;
    QQmlContext *m_context = nullptr;
    QQuickItem *m_rootItem = nullptr;
    QOpenGLFramebufferObject *m_sceneBuffers[3] = {nullptr, nullptr, nullptr};
    QOpenGLFramebufferObject *m_outputBuffers[3] = {nullptr, nullptr, nullptr};
    QDateTime m_fileTime;
    // The sizes the render thread reads while the main thread resizes.
    mutable QMutex m_rectLock;
};
