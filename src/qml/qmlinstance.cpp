/*
 * Loads a QML file into an off-screen Qt Quick window and draws it into frame buffers that the
 * owning source publishes. initGLContext() must come first, since it makes the window and render
 * control that create() ties to the render thread's GL context. loadQml() then builds the
 * component and loadQMLComponent() the items, after which sync() and renderQuick() can produce
 * frames. The rectangles and the render size are shared between threads under m_rectLock, the
 * buffers under the source's resource lock. release() gives up the GL side, while resetQML() drops
 * only the loaded scene.
 */
#include "qml/qmlinstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>
#include <cmath>

#include "core/msglog.h"
#include "core/performancetimer.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlrenderthread.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include "core/workcontext.h"
#include "sources/decksource.h"

namespace {

// Names the scene window as its own render window: Qt Quick then draws the
// window's logical size scaled by its device pixel ratio into the frame
// buffer, instead of one logical pixel per buffer pixel.
class SceneRenderControl : public QQuickRenderControl
{
public:
    QWindow *renderWindow(QPoint *offset) override
    {
        if (offset)
            *offset = QPoint();
        return window;
    }
    // A guarded pointer, so it reads as null once the window is deleted.
    QPointer<QWindow> window;
};

} // namespace

MyQuickWindow::MyQuickWindow(QQuickRenderControl *control)
    : QQuickWindow(control)
{
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    // renderQuick() clears the frame buffer itself, with an alpha that depends on the source; a
    // clear by Qt Quick would paint over that.
    setClearBeforeRendering(false);
    setColor(Qt::black);
}

bool MyQuickWindow::event(QEvent *e)
{
    return QQuickWindow::event(e);
}

void activateWindow(QWindow *window)
{
    // An off-screen window has no platform window to activate: the focus
    // event gives its content item the focus as an activation would.
    if (!window)
        return;
    QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(window, &focus);
}

QMLInstance::QMLInstance(QMLRenderThread *thread, QObject *owner)
    : m_thread(thread)
    , m_owner(owner)
    , m_workContext(thread ? thread->workContext() : nullptr)
{
    // The direct connection clears the pointer during the owner's destruction and not at some
    // later turn of the event loop. From then on source() returns null, which the methods here
    // test for.
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { m_owner = nullptr; }, Qt::DirectConnection);
}

QMLInstance::~QMLInstance()
{
    qDebug() << "QMLInstance::~QMLInstance()" << this;
    // GL resources go first, while the render control still exists. The items follow before the
    // context, because their bindings are evaluated in it.
    release();
    if (m_rootItem) {
        m_rootItem->setParentItem(nullptr);
        delete m_rootItem;
    }
    delete m_context;
    delete m_component;
    delete m_renderControl;
    delete m_window;
}

QMLEditorSource2 *QMLInstance::source() const
{
    return qobject_cast<QMLEditorSource2 *>(m_owner.data());
}

QRect QMLInstance::uiRect() const
{
    // The getters return copies taken under the lock, so a reader never sees a rectangle that
    // another thread has half written.
    QMutexLocker lock(&m_rectLock);
    return m_uiRect;
}

QRect QMLInstance::outputRect() const
{
    QMutexLocker lock(&m_rectLock);
    return m_outputRect;
}

QSize QMLInstance::renderSize() const
{
    QMutexLocker lock(&m_rectLock);
    return m_renderSize;
}

bool QMLInstance::create()
{
    qDebug() << "QMLInstance::create()" << this;
    // Fails without side effects until initGLContext() has run and the thread has a GL context, so
    // the caller can simply try again later.
    if (!m_glReady || !m_thread || !m_thread->glContext() || !m_renderControl)
        return false;
    GLContextWithSurface *context = m_thread->glContext();
    // Qt Quick records its render context in this property of the GL context. Emptying it lets a
    // new render control be initialised on a context that was used before.
    context->setProperty("_q_sgrendercontext", QVariant());
    m_renderControl->initialize(context);
    // Queued with the owner as context object, so the request runs in the owner's thread even if
    // the signal comes from another one.
    connect(m_renderControl, &QQuickRenderControl::sceneChanged, m_owner.data(), [this] {
        if (QMLEditorSource2 *s = source())
            s->updateQmlRequest();
    }, Qt::QueuedConnection);
    connect(m_renderControl, &QQuickRenderControl::renderRequested, m_thread, &QMLRenderThread::requestUpdate,
            Qt::DirectConnection);
    if (m_workContext) {
        QPointer<QObject> owner = m_owner;
        // The lambda holds a guarded pointer to the owner and not this instance, so it stays valid
        // if either is deleted before it runs.
        m_workContext->callInMainThread([owner] {
            if (auto *s = qobject_cast<QMLEditorSource2 *>(owner.data()))
                s->updateQmlRequest();
        });
    }
    m_created = true;
    return true;
}

bool QMLInstance::isReady() const
{
    return m_loaded && m_component && m_component->status() == QQmlComponent::Ready;
}

void QMLInstance::suspendRendering()
{
    // renderQuick() refuses to draw while this is set; the loaded scene stays in memory.
    m_suspended = true;
    if (QMLEditorSource2 *s = source())
        emit s->stateChanged();
}

void QMLInstance::resumeRendering()
{
    m_suspended = false;
    if (QMLEditorSource2 *s = source())
        emit s->stateChanged();
}

void QMLInstance::requestResize(int w, int h)
{
    // Runs resizeRender() in this object's own thread. The method is looked up by name and
    // argument types at run time, so renaming it or changing its parameters breaks this call
    // without a compile error.
    QMetaObject::invokeMethod(this, "resizeRender", Qt::QueuedConnection, Q_ARG(int, w), Q_ARG(int, h));
}

QString QMLInstance::sourceText() const
{
    QMLEditorSource2 *s = source();
    if (!s)
        return QString();
    // Text mode turns the platform's line ends into plain newlines. An empty result can mean no
    // source, an unreadable file or an empty one.
    QFile file(s->scenePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readAll();
}

uint QMLInstance::sceneTexture(int slot) const
{
    QMLEditorSource2 *s = source();
    if (!s)
        return 0;
    // release() deletes the buffers under the same lock. A slot outside 0 to 2, or one without a
    // buffer yet, falls back to the source's own texture.
    QMutexLocker lock(s->glResourceLock());
    if (slot >= 0 && slot < 3 && m_sceneBuffers[slot])
        return m_sceneBuffers[slot]->texture();
    return s->texture();
}

qreal QMLInstance::sanePixelRatio(qreal ratio)
{
    // NaN needs its own test, as every comparison with it is false. A ratio of -1 or 12 becomes 1,
    // while 2.5 and the bounds 0 and 10 are returned unchanged.
    if (std::isnan(ratio) || ratio < 0 || ratio > 10)
        return 1;
    return ratio;
}

qreal QMLInstance::pixelRatio() const
{
    return sanePixelRatio(m_window ? m_window->effectiveDevicePixelRatio() : 1.0);
}

// Converts an item's rectangle to frame buffer pixels, where y counts from the bottom. In a root
// 480 high, an item at (0, 0) of 640 x 100 gets the top 480 - 100 - 0 = 380; with ratio 1 the
// result is (0, 380), 640 x 100.
QRect QMLInstance::itemRect(QQuickItem *item, QQuickItem *root, qreal ratio)
{
    const QRectF bounds = item->boundingRect();
    // Mirrored or turned items can map their corners in swapped order; normalizing keeps width and
    // height from being negative.
    const QRectF r = QRectF(item->mapToScene(QPointF(0, 0)), item->mapToScene(QPointF(bounds.width(), bounds.height())))
                         .normalized();
    QRect rect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
    // setTop() moves only the upper edge and so changes the height, which is why the height is
    // kept here and put back afterwards.
    const int height = rect.height();
    rect.setTop(int(root->height() - rect.height() - rect.y()));
    rect.setHeight(height);
    ratio = sanePixelRatio(ratio);
    const int left = int(rect.left() * ratio);
    const int top = int(rect.top() * ratio);
    const int right = int(rect.right() * ratio);
    const int bottom = int(rect.bottom() * ratio);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Finds the items that mark the output and the UI part and stores their rectangles. Only a fresh
// load passes true: connecting the same items again on each resize would run the slots several
// times per change.
void QMLInstance::updateRects(bool connectItems)
{
    if (!m_rootItem)
        return;
    const qreal ratio = pixelRatio();
    auto *out = m_rootItem->findChild<QQuickItem *>(QStringLiteral("CONTENT_FOR_KOVRA_OUT"));
    auto *ui = m_rootItem->findChild<QQuickItem *>(QStringLiteral("CONTENT_FOR_KOVRA_UI"));
    if (connectItems) {
        for (auto pair : {std::make_pair(out, &QMLInstance::resizedQMLRootItem),
                          std::make_pair(ui, &QMLInstance::resizedUIItem)}) {
            if (!pair.first)
                continue;
            connect(pair.first, &QQuickItem::widthChanged, this, pair.second);
            connect(pair.first, &QQuickItem::heightChanged, this, pair.second);
            connect(pair.first, &QQuickItem::xChanged, this, pair.second);
            connect(pair.first, &QQuickItem::yChanged, this, pair.second);
        }
    }
    const QRect whole(0, 0, int(m_rootItem->width()), int(m_rootItem->height()));
    QMutexLocker lock(&m_rectLock);
    m_outputRect = out ? itemRect(out, m_rootItem, ratio) : whole;
    // renderQuick() reads this to decide whether the scene must be cropped into a second buffer.
    m_outputRectFromItem = out != nullptr;
    if (ui) {
        m_uiRect = itemRect(ui, m_rootItem, ratio);
        m_uiRectFromItem = true;
    } else {
        m_uiRect = whole;
    }
}

void QMLInstance::resizedQMLRootItem()
{
    if (m_outputRectFromItem && m_rootItem)
        if (auto *item = qobject_cast<QQuickItem *>(sender())) {
            const QRect r = itemRect(item, m_rootItem, pixelRatio());
            QMutexLocker lock(&m_rectLock);
            m_outputRect = r;
        }
}

void QMLInstance::resizedUIItem()
{
    if (m_rootItem)
        if (auto *item = qobject_cast<QQuickItem *>(sender())) {
            const QRect r = itemRect(item, m_rootItem, pixelRatio());
            QMutexLocker lock(&m_rectLock);
            m_uiRect = r;
        }
}

void QMLInstance::resizeRender(int w, int h)
{
    if (!m_created || !m_loaded || !m_rootItem)
        return;
    const qreal ratio = pixelRatio();
    {
        QMutexLocker lock(&m_rectLock);
        // The render size is in device pixels while the items below keep logical units: 640 x 480
        // with ratio 1.5 gives 960 x 720.
        m_renderSize = QSize(int(w * ratio), int(h * ratio));
    }
    m_rootItem->setWidth(w);
    m_rootItem->setHeight(h);
    m_window->setGeometry(0, 0, w, h);
    // Must follow the resizing of the root item, because itemRect() flips y with the root's
    // height.
    updateRects(false);
    emit renderSizeChanged();
}

void QMLInstance::update()
{
    if (m_thread)
        m_thread->polishQuick(this);
}

void QMLInstance::loadQml()
{
    qDebug() << "loadQml" << this;
    m_interruptedLoading = false;
    // Cleared before anything is deleted, so isReady() and renderQuick() report no scene during
    // the load.
    m_loaded = false;
    m_loading = true;
    m_outputRectFromItem = false;
    QMLEditorSource2 *s = source();
    const QString path = s ? s->scenePath() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        kWarn() << "Error! Scketch " + path + " not found!";
        m_loading = false;
        return;
    }
    if (m_rootItem) {
        m_rootItem->setParentItem(nullptr);
        delete m_rootItem;
        m_rootItem = nullptr;
    }
    delete m_component;
    m_component = nullptr;
    const QDateTime modified = info.lastModified();
    qDebug() << "Date modified:" << modified;
    // The engine keeps compiled components by URL, so an edited file would otherwise come back in
    // its old form. An unchanged time keeps the cache and makes the reload cheaper.
    if (modified != m_fileTime) {
        m_thread->engine()->clearComponentCache();
        m_fileTime = modified;
    }
    m_component = new QQmlComponent(m_thread->engine(), QUrl::fromLocalFile(info.absoluteFilePath()));
    // A component that is already finished sends no further status signal, so in that case the
    // next step is called directly.
    if (m_component->isLoading())
        connect(m_component, &QQmlComponent::statusChanged, this, &QMLInstance::loadQMLComponent);
    else
        loadQMLComponent();
}

void QMLInstance::loadQMLComponent()
{
    if (!m_created || !m_component)
        return;
    // Keeps later status changes of this component from building the scene a second time.
    disconnect(m_component, &QQmlComponent::statusChanged, this, &QMLInstance::loadQMLComponent);
    if (m_component->isError()) {
        m_thread->showErrors();
        return;
    }
    delete m_context;
    // Each load gets a fresh context below the engine's root context, so properties set for this
    // scene are not seen by others on the same engine.
    m_context = new QQmlContext(m_thread->engine()->rootContext());
    m_context->setContextProperty(QStringLiteral("KOVRASOURCE_PTR"), QVariant::fromValue<QObject *>(m_owner.data()));
    QObject *object = m_component->create(m_context);
    if (m_thread->isScriptInterrupted()) {
        // Its script never returned: what it made is thrown away, and the
        // watch's report stops the scene.
        delete object;
        m_interruptedLoading = true;
        return;
    }
    if (m_component->isError()) {
        delete object;
        m_thread->showErrors();
        return;
    }
    // A window is not a QQuickItem, so after this message the cast below gives null and the object
    // is deleted there.
    if (qobject_cast<QQuickWindow *>(object))
        m_thread->showError(QStringLiteral(
            "QML based on ApplicationWindow/Window element is not supported. Just try to replace it on <Item> "
            "element and remove properties: title, width, height."));
    m_rootItem = qobject_cast<QQuickItem *>(object);
    if (!m_rootItem) {
        kWarn() << "QML run: Not a QQuickItem";
        delete object;
        return;
    }
    // This sets only the visual parent and not the owner, so the places that drop the scene delete
    // the root item themselves.
    m_rootItem->setParentItem(m_window->contentItem());
    // The rectangles are filled in before m_loaded is set, since that flag lets renderQuick()
    // start using them.
    updateRects(true);
    m_loaded = true;
    m_loading = false;
    emit qmlLoaded();
}

// Needs a current GL context, which release() provides. The pointers are nulled, so a second call
// does no harm.
void QMLInstance::releaseBuffers()
{
    for (int i = 0; i < 3; ++i) {
        delete m_sceneBuffers[i];
        m_sceneBuffers[i] = nullptr;
        delete m_outputBuffers[i];
        m_outputBuffers[i] = nullptr;
    }
}

// Draws one frame with the GL context current. It returns false and leaves the last published
// frame alone if nothing is loaded, rendering is suspended, a size is empty or sync() has not yet
// succeeded.
bool QMLInstance::renderQuick()
{
    QMLEditorSource2 *s = source();
    const QSize size = renderSize();
    const QRect crop = outputRect();
    const bool cropped = m_outputRectFromItem;
    if (!m_loaded || m_suspended || !s || size.width() < 1 || size.height() < 1 ||
        (cropped && (crop.width() < 1 || crop.height() < 1)) || !m_synced)
        return false;
    // The source supplies the buffer from this instance's own three slots; a null result skips the
    // frame.
    QOpenGLFramebufferObject *scene = s->renderTarget(m_sceneBuffers, size, cropped);
    if (!scene)
        return false;
    m_window->setRenderTarget(scene);
    scene->bind();
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    gl->glViewport(0, 0, size.width(), size.height());
    // Alpha 0 lets what lies behind the scene show through; alpha 1 gives an opaque black ground.
    gl->glClearColor(0, 0, 0, s->transparentBackground() ? 0.0f : 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    m_renderControl->render();
    if (cropped) {
        QOpenGLFramebufferObject *out = s->renderTarget(m_outputBuffers, crop.size(), false);
        // The crop rectangle already counts y from the bottom, as a blit expects, so it can be
        // used directly. The output buffer is filled from its corner (0, 0).
        if (out)
            QOpenGLFramebufferObject::blitFramebuffer(out, QRect(QPoint(0, 0), out->size()), scene, crop,
                                                      GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    scene->release();
    s->publishFrame(0);
    if (DeckSource *deck = s->ownerDeck()) {
        const int index = deck->deckNumber();
        // Only decks 0 and 1 have a decode timer, so scenes on other decks are not measured.
        if ((index == 0 || index == 1) && m_workContext)
            m_workContext->timer(index == 0 ? WorkContext::Deck1Decode : WorkContext::Deck2Decode)
                ->finish(1000.0 / 60.0);
    }
    // Emitted after publishFrame(), so a view that repaints on this signal finds the new frame.
    emit s->frameUpdated();
    return true;
}

bool QMLInstance::sync()
{
    // The flag stays set after the first success. The result thus tells whether the scene has ever
    // been synchronised, not whether this call changed something.
    if (m_renderControl->sync())
        m_synced = true;
    return m_synced;
}

void QMLInstance::polishItems()
{
    // Lays out items before sync() copies their state to the scene graph, and belongs to the
    // thread the items live in.
    m_renderControl->polishItems();
}

void QMLInstance::initGLContext()
{
    // Window and render control live on the main thread, where the window
    // list and the items are; the render thread only initialises and draws.
    if (!m_renderControl) {
        // The window's constructor takes the control, so the control is made first and learns its
        // window afterwards.
        auto *control = new SceneRenderControl();
        m_renderControl = control;
        m_window = new MyQuickWindow(m_renderControl);
        control->window = m_window;
        // Qt requires this call on the main thread before the control is initialised on another
        // one, so it cannot move to create().
        if (m_thread)
            m_renderControl->prepareThread(m_thread);
    }
    m_glReady = true;
}

void QMLInstance::statusChanged(QQuickView::Status status)
{
    if (status == QQuickView::Ready) {
        if (m_workContext)
            m_workContext->toolsFocusChanged();
    } else if (status == QQuickView::Error) {
        m_thread->showErrors();
    }
}

// Does nothing unless create() has succeeded, so the destructor may call it after an earlier
// release. Window and control are kept, and create() can initialise them again.
void QMLInstance::release()
{
    if (!m_created)
        return;
    qDebug() << "QMLInstance::release()" << this;
    QMLEditorSource2 *s = source();
    QMutex *lock = s ? s->glResourceLock() : nullptr;
    if (lock)
        lock->lock();
    m_loaded = false;
    GLContextWithSurface *context = m_thread ? m_thread->glContext() : nullptr;
    // Buffers can be deleted only with the context current. The scene graph is invalidated only
    // when this already runs on the render thread, where its resources belong.
    if (context && context->makeCurrent()) {
        releaseBuffers();
        if (QThread::currentThread() == m_thread)
            m_renderControl->invalidate();
    }
    if (lock)
        lock->unlock();
    m_created = false;
}

QString QMLInstance::scenePath() const
{
    QMLEditorSource2 *s = source();
    return s ? s->scenePath() : QString();
}

void QMLInstance::stopScene()
{
    kWarn() << "The scene" << scenePath() << "is stopped until it is loaded again";
    // With the items gone and m_loaded false, renderQuick() returns false until loadQml() succeeds
    // again.
    resetQML();
    m_interruptedLoading = false;
    m_loading = true;
}

void QMLInstance::resetQML()
{
    // The whole teardown sits between lockRender() and unlockRender(), so no frame is drawn from
    // items that are being deleted. A return added in between would leave rendering locked.
    if (m_thread)
        m_thread->lockRender();
    m_loaded = false;
    if (m_rootItem) {
        m_rootItem->setParentItem(nullptr);
        delete m_rootItem;
        m_rootItem = nullptr;
    }
    delete m_context;
    m_context = nullptr;
    delete m_component;
    m_component = nullptr;
    if (m_thread)
        m_thread->unlockRender();
}

void QMLInstance::saveQMLSource(const QString &s)
{
    QMLEditorSource2 *src = source();
    if (!src)
        return;
    // Written beside the scene and renamed over it: a failure keeps the old file.
    QSaveFile file(src->scenePath());
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        QTextStream out(&file);
        out << s;
        // The stream buffers its output, so a write error shows in its status only after the
        // flush. commit() is reached only if that status is good, and without it the old file is
        // not replaced.
        out.flush();
        ok = out.status() == QTextStream::Ok && file.commit();
    }
    if (ok)
        return;
    const QString why = file.errorString();
    kWarn() << "QML file <" + src->scenePath() + "> saving is failed: " + why;
    QWidget *parent = m_workContext ? m_workContext->mainWindow() : nullptr;
    // The box blocks until it is answered and, being a widget, needs the main thread. A null
    // parent is allowed and gives a separate window.
    QMessageBox::warning(parent, QStringLiteral("Saving error"), QStringLiteral("QML file saving is failed:") + why,
                         QMessageBox::Ok);
}
