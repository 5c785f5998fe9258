/*
 * Renders the project into an offscreen buffer of the project's target size and stretches that
 * picture over a native window, which is framed, full screen or fitted to a given rectangle.
 * renderFrame() leads through initializeGL(), paintGL(), drawScene() and presentToWindow();
 * present() swaps separately. The window's thread doesn't touch the buffers while frames run: it
 * leaves flags for stale buffers, new geometry or a flash, and the next frame picks them up.
 * Geometry goes the other way, since the frame queues updateWindowPosition() back to the window's
 * thread. The render mutex guards label and size, the surface mutex the native window.
 */
#include "outputs/screenwindow2.h"

#include "core/datastream.h"
#include "core/msglog.h"
#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "render/kovraopenglfunctions.h"
#include "render/masterrender.h"
#include "core/workcontext.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHostInfo>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace {

QVariant readDefaultStore(const QString &key, const QVariant &fallback) { return QSettings().value(key, fallback); }

// A recursive lock when there is a mutex, nothing otherwise.
struct OptionalLock
{
    explicit OptionalLock(QMutex *m) : mutex(m)
    {
        if (mutex)
            mutex->lock();
    }
    ~OptionalLock()
    {
        if (mutex)
            mutex->unlock();
    }
    QMutex *mutex;
};

// Draws from arrays on the stack, which works because glDrawArrays reads client memory before it
// returns. No buffer may be bound to GL_ARRAY_BUFFER, or the pointers would be taken as offsets.
// Texture row 0 is the bottom one, so `top` gets coordinate 1.
void drawQuad(KovraOpenGLFunctions *f, float w, float top, float bottom)
{
    const GLfloat vertices[] = {w, top, 0, top, 0, bottom, w, bottom};
    const GLfloat texCoords[] = {1, 1, 0, 1, 0, 0, 1, 0};
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glVertexPointer(2, GL_FLOAT, 0, vertices);
    f->glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    f->glDrawArrays(GL_QUADS, 0, 4);
    f->glDisableClientState(GL_VERTEX_ARRAY);
    f->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glPopClientAttrib();
}

// Turns off shaders for the fixed pipeline and makes one unit equal one pixel of `size`, with the
// origin at the bottom left.
void windowProjection(KovraOpenGLFunctions *f, const QSize &size)
{
    f->glUseProgram(0);
    f->glMatrixMode(GL_TEXTURE);
    f->glLoadIdentity();
    f->glMatrixMode(GL_PROJECTION);
    f->glLoadIdentity();
    f->glOrtho(0, size.width(), 0, size.height(), -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glLoadIdentity();
}

void bindLinear(KovraOpenGLFunctions *f, GLuint texture)
{
    f->glActiveTexture(GL_TEXTURE0);
    f->glEnable(GL_TEXTURE_2D);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texture is multiplied by the current colour, so white leaves it unchanged.
    f->glColor4f(1, 1, 1, 1);
}

} // namespace

CloseEventFilter::CloseEventFilter(ScreenWindow2 *window) : QObject(window), m_window(window) {}

// Refuses a close request while the window is full screen; returning true also keeps the event
// from the window itself. closeOutput() hides the window instead and so doesn't pass through here.
bool CloseEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_window->isFullScreen()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

ScreenWindow2::ScreenWindow2(WorkContext *context, QScreen *screen, QOpenGLContext *shareContext,
                             bool verticalSync, QThread *renderThread)
    : QWindow(static_cast<QScreen *>(nullptr)), m_workContext(context), m_settings(readDefaultStore)
{
    Q_UNUSED(screen)
    installEventFilter(new CloseEventFilter(this));
    setObjectName(QStringLiteral("ScreenWindow"));

    QSurfaceFormat format;
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setAlphaBufferSize(0);
    format.setSwapInterval(verticalSync ? 1 : 0);
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);

    // Has no parent because a QObject with a parent can't change threads; the destructor deletes
    // it. Sharing and format must be set before create() to take effect.
    m_outputContext = new QOpenGLContext;
    m_outputContext->setShareContext(shareContext);
    m_outputContext->setFormat(format);
    if (!m_outputContext->create())
        kWarn() << "Output window: no OpenGL context";
    // A context can be made current just in the thread it lives in, so it is handed over once it
    // has been created.
    if (renderThread)
        m_outputContext->moveToThread(renderThread);

    setScreenFlags();
    setTitle(QStringLiteral("Double-click to turn a full screen mode"));
    resize(640, 480);
    m_normalGeometry = geometry();
    m_drawSize = size();

    // recreateWindow() destroys the native window, so it runs from the event loop, 100 ms after
    // the queued signal, and not inside the platform's screen change.
    connect(this, &QWindow::screenChanged, this, [this] {
        QTimer::singleShot(100, this, &ScreenWindow2::recreateWindow);
    }, Qt::QueuedConnection);
    connect(this, &QWindow::visibleChanged, this, [this](bool visible) { m_visible = visible; });
    if (Project *p = project()) {
        connect(p, &Project::alwaysTopChanged, this, &ScreenWindow2::setScreenFlags);
        // Queued because resolutionChanged() waits for the render mutex; the code that emits the
        // signal doesn't have to wait with it.
        connect(p, &Project::targetSizeChanged, this, &ScreenWindow2::resolutionChanged, Qt::QueuedConnection);
        connect(p, &Project::networkNameChanged, this, &ScreenWindow2::resolutionChanged, Qt::QueuedConnection);
    }
    setCursor(Qt::BlankCursor);
    resolutionChanged();
}

ScreenWindow2::~ScreenWindow2()
{
    // Keeps the window's own signals from running the lambdas and slots above while its members
    // are being destroyed.
    disconnect(this, nullptr, this, nullptr);
    // The clock thread has ended (its owner stops it first); whatever GL
    // state is left goes with a context made current here.
    if (m_masterRender || m_screenBuffer || m_resolveBuffer || m_labelBuffer) {
        if (m_outputContext && m_outputContext->thread() == QThread::currentThread() &&
            m_outputContext->makeCurrent(this)) {
            m_masterRender.reset();
            m_labelBuffer.reset();
            m_screenBuffer.reset();
            m_resolveBuffer.reset();
            m_outputContext->doneCurrent();
        } else {
            // No context to free them in: let them go with the context.
            m_masterRender.release();
            m_labelBuffer.release();
            m_screenBuffer.release();
            m_resolveBuffer.release();
        }
    }
    delete m_outputContext;
}

// An empty reader restores the default store, so m_settings stays callable; paintGL() calls it
// without a test.
void ScreenWindow2::setSettingsReader(SettingsReader reader)
{
    m_settings = reader ? std::move(reader) : SettingsReader(readDefaultStore);
}

void ScreenWindow2::setNetworkStateSource(NetworkStateSource source) { m_networkState = std::move(source); }

void ScreenWindow2::setSnapshotSource(SnapshotSource source) { m_snapshot = std::move(source); }

// This setter and the two below write under m_overlayMutex, because the source installed in
// initializeGL() copies the whole overlay under it while a frame is drawn.
void ScreenWindow2::setOverlayGraphics(const QVector<OverlayGraphic> &graphics)
{
    QMutexLocker lock(&m_overlayMutex);
    m_overlay.graphics = graphics;
}

void ScreenWindow2::setCursorPosition(const QPointF &point)
{
    QMutexLocker lock(&m_overlayMutex);
    m_overlay.hasCursor = true;
    m_overlay.cursor = point;
}

void ScreenWindow2::setHighlightedPoints(const QVector<QPair<int, int>> &points)
{
    QMutexLocker lock(&m_overlayMutex);
    m_overlay.highlightedPoints = points;
}

Project *ScreenWindow2::project() const { return m_workContext ? m_workContext->project() : nullptr; }

QMutex *ScreenWindow2::renderMutex() const { return m_workContext ? m_workContext->renderMutex() : nullptr; }

QString ScreenWindow2::labelText() const
{
    OptionalLock lock(renderMutex());
    return m_labelText;
}

// A multisampled buffer can't be sampled as an ordinary texture, so its resolved copy is given
// out. Null until the first frame has created the buffer.
QOpenGLFramebufferObject *ScreenWindow2::displayedBuffer() const
{
    return m_msaaEnabled ? m_resolveBuffer.get() : m_screenBuffer.get();
}

// Chooses the flags from m_fullScreen, so callers change that member first. The project's
// stay-on-top choice is added in framed mode, and equal flags are not set again.
void ScreenWindow2::setScreenFlags()
{
    OptionalLock lock(renderMutex());
    Qt::WindowFlags flags;
    if (m_fullScreen) {
        flags = Qt::WindowFlags(kFullScreenFlags);
    } else {
        flags = Qt::WindowFlags(kFramedFlags);
        if (Project *p = project(); p && p->alwaysTop())
            flags |= Qt::WindowStaysOnTopHint;
    }
    if (flags != this->flags())
        setFlags(flags);
}

void ScreenWindow2::renderFrame()
{
    if (!m_workContext || !m_workContext->isOpenGLReady())
        return;
    // Window geometry belongs to the window's thread, so the move is queued there. The exchange
    // lets one call wait at a time, however many frames pass before it runs.
    if (m_geometryPending && !m_positionQueued.exchange(true))
        QMetaObject::invokeMethod(this, "updateWindowPosition", Qt::QueuedConnection);
    if (!m_glInitialized)
        initializeGL();
    const kovra::OutputNetworkState network = m_networkState ? m_networkState() : kovra::OutputNetworkState {};
    // Without a network source or a snapshot source, default values are used for the decision.
    // Returning here leaves the picture of the last painted frame in the buffer.
    if (!kovra::outputShownForNode(network, m_snapshot ? m_snapshot() : QUuid()))
        return;
    paintGL();
}

// Check and swap share one lock, so recreateWindow() can't destroy the native window between them.
// False means that nothing was swapped.
bool ScreenWindow2::present()
{
    QMutexLocker lock(&m_surfaceMutex);
    if (!m_exposed || !m_visible || !m_outputContext || !handle())
        return false;
    m_outputContext->swapBuffers(this);
    return true;
}

// Asks for a native window but not for an exposed one, because rendering goes on while the window
// is hidden.
bool ScreenWindow2::makeCurrentOnWindow()
{
    QMutexLocker lock(&m_surfaceMutex);
    return m_outputContext && handle() && m_outputContext->makeCurrent(this);
}

// False just for a network master whose snapshot source gives a non-null id. With the network off,
// on a slave or with a null id the destinations get their frames.
bool ScreenWindow2::destinationsReceiveFrames() const
{
    const kovra::OutputNetworkState network = m_networkState ? m_networkState() : kovra::OutputNetworkState {};
    return !(network.enabled && network.master && m_snapshot && !m_snapshot().isNull());
}

void ScreenWindow2::initializeGL()
{
    kInfo() << "Output screen initializeGL";
    // Set before anything can fail, so a failed setup isn't repeated each frame; paintGL() checks
    // the functions instead.
    m_glInitialized = true;
    m_gl = std::make_unique<KovraOpenGLFunctions>();
    if (!m_gl->initFramebufferFunctions(false))
        kWarn() << "Output window: framebuffer functions missing" << m_gl->missingEntryPoints();
    Project *p = project();
    m_masterRender = std::make_unique<MasterRender>(p, nullptr, m_settings);
    // Returns a copy, so the mutex is free again while the overlay is being drawn.
    m_masterRender->setOverlaySource([this] {
        QMutexLocker lock(&m_overlayMutex);
        return m_overlay;
    });
    m_masterRender->initializeGL(MasterRenderTarget::forSurface(m_outputContext, this));
}

// Needs the output context current, since the buffers free GL objects. Clearing the flag lets the
// next renderFrame() set everything up again.
void ScreenWindow2::deinitializeGL()
{
    m_masterRender.reset();
    m_labelBuffer.reset();
    m_screenBuffer.reset();
    m_resolveBuffer.reset();
    m_gl.reset();
    m_glInitialized = false;
}

void ScreenWindow2::paintGL()
{
    Project *p = project();
    if (!p || !m_gl || !m_gl->hasFramebufferFunctions())
        return;
    // Reads and clears the flag in one step, so a request that arrives later in this frame is kept
    // for the next one.
    if (m_screenBufferStale.exchange(false))
        m_screenBuffer.reset();
    if (m_labelBufferStale.exchange(false))
        m_labelBuffer.reset();
    const QSize output = p->targetSize();
    if (!output.isValid() || output.isEmpty())
        return;
    if (!m_screenBuffer || m_screenBuffer->size() != output) {
        const int msaa = m_settings(QStringLiteral("MSAA"), 0).toInt();
        // Setting 0 decides by the longer side: 1280x720 is multisampled, 1920x1080 is not, as
        // 1920 is not below 1909. 1 forces it on and other values turn it off. A changed setting
        // takes effect when the buffer is next rebuilt.
        m_msaaEnabled = msaa == 0 ? qMax(output.width(), output.height()) < 1909 : msaa == 1;
        kInfo() << "Create screen buffer:" << QStringLiteral("%1x%2").arg(output.width()).arg(output.height());
        m_screenBuffer.reset();
        m_labelBuffer.reset();
        if (m_msaaEnabled) {
            QOpenGLFramebufferObjectFormat format;
            format.setSamples(4);
            m_screenBuffer = std::make_unique<QOpenGLFramebufferObject>(output, format);
        } else {
            m_screenBuffer = std::make_unique<QOpenGLFramebufferObject>(output, GL_TEXTURE_2D);
        }
        m_masterRender->setTargetSize(output);
    }
    // Tied to the size alone, so this buffer survives a stale flag that leaves the target size
    // unchanged.
    if (m_msaaEnabled && (!m_resolveBuffer || m_resolveBuffer->size() != output))
        m_resolveBuffer = std::make_unique<QOpenGLFramebufferObject>(output, GL_TEXTURE_2D);
    drawScene();
    QOpenGLFramebufferObject *shown = m_screenBuffer.get();
    if (m_msaaEnabled) {
        // Resolves the four samples into one. Such a blit requires source and destination areas of
        // equal size, which the check above ensures.
        QOpenGLFramebufferObject::blitFramebuffer(m_resolveBuffer.get(), m_screenBuffer.get(), GL_COLOR_BUFFER_BIT,
                                                  GL_NEAREST);
        shown = m_resolveBuffer.get();
    }
    // A hidden window skips just this copy; the buffer has been filled anyway for
    // displayedBuffer().
    if (m_visible)
        presentToWindow(shown);
}

void ScreenWindow2::drawProject()
{
    m_masterRender->renderToScreen(m_screenBuffer->size(), m_screenBuffer->handle());
}

void ScreenWindow2::drawScene()
{
    Project *p = project();
    KovraOpenGLFunctions *f = m_gl.get();
    m_screenBuffer->bind();
    // The label belongs to editing: it needs show mode off, the info option on and a canvas that
    // is updating.
    if (!p->showMode() && p->showInfo() && p->canvasUpdating()) {
        drawProject();
        const GLuint label = labelTexture();
        // labelTexture() releases its own buffer after drawing, which binds the default
        // framebuffer, so the target has to be bound again.
        m_screenBuffer->bind();
        const QSize window = m_drawSize;
        // Window units over a viewport of the whole buffer give the label its intended size once
        // the picture is stretched to the window. With a 640x480 window and a 1920x1080 buffer one
        // unit covers 3 by 2.25 buffer pixels, which presentToWindow() shrinks back.
        windowProjection(f, window);
        f->glViewport(0, 0, m_screenBuffer->width(), m_screenBuffer->height());
        f->glEnable(GL_BLEND);
        // Keeps the picture's alpha where the driver can.
        if (f->glBlendFuncSeparate)
            f->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
        else
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        bindLinear(f, label);
        drawQuad(f, window.width(), window.height(), window.height() - kLabelHeight);
        f->glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        drawProject();
        m_screenBuffer->bind();
    }
    // The request is taken even in show mode, so a flash asked for there is dropped and not saved
    // for later. Otherwise white replaces the picture for one frame, and the clear colour goes
    // back to black for later clears.
    if (m_flashRequested.exchange(false) && !p->showMode()) {
        f->glClearColor(1, 1, 1, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glFinish();
        f->glClearColor(0, 0, 0, 1);
    }
    m_screenBuffer->release();
}

// Draws the label in device pixels to keep it sharp: at a ratio of 1.5 a 640 wide window gets a
// 960 wide buffer and a 27 pixel font. The text is painted again when it or the buffer size has
// changed.
unsigned ScreenWindow2::labelTexture()
{
    const int width = int(m_drawSize.width() * m_drawRatio);
    const int height = int(kLabelHeight * m_drawRatio);
    if (!m_labelBuffer || m_labelBuffer->width() != width || m_labelBuffer->height() != height) {
        m_labelBuffer.reset();
        m_labelBuffer = std::make_unique<QOpenGLFramebufferObject>(QSize(qMax(1, width), qMax(1, height)),
                                                                   GL_TEXTURE_2D);
        // A new buffer has no text in it, so the remembered text is forgotten to force a repaint.
        m_drawnLabelText.clear();
    }
    if (m_drawnLabelText != m_labelText) {
        m_drawnLabelText = m_labelText;
        m_labelBuffer->bind();
        {
            // Painter and device live in their own block, so painting has ended before the buffer
            // is released.
            QOpenGLPaintDevice device(m_labelBuffer->size());
            QPainter painter(&device);
            // Source mode overwrites the old text with transparency; blending a transparent colour
            // would leave it in place.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRect(QPoint(), m_labelBuffer->size()), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
            QFont font(QStringLiteral("Segoe UI"));
            font.setBold(true);
            font.setPixelSize(int(18 * m_drawRatio));
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.setBrush(Qt::NoBrush);
            const QRect all(QPoint(), m_labelBuffer->size());
            const int textFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
            const QRect bounds = painter.boundingRect(all, textFlags, m_labelText);
            painter.fillRect(bounds, QColor(0, 0, 0, 66));
            painter.drawText(all, textFlags, m_labelText);
        }
        m_labelBuffer->release();
    }
    return m_labelBuffer->texture();
}

// Stretches the picture over the whole window without keeping its proportions. The projection uses
// logical units and the viewport device pixels, so both come from the same cached size. The result
// shows after present() swaps.
void ScreenWindow2::presentToWindow(QOpenGLFramebufferObject *buffer)
{
    KovraOpenGLFunctions *f = m_gl.get();
    const QSize window = m_drawSize;
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_outputContext->defaultFramebufferObject());
    windowProjection(f, window);
    f->glViewport(0, 0, int(window.width() * m_drawRatio), int(window.height() * m_drawRatio));
    // drawScene() may leave blending on, and the picture's alpha must not mix it with the window's
    // old content.
    f->glDisable(GL_BLEND);
    bindLinear(f, buffer->texture());
    drawQuad(f, window.width(), window.height(), 0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

// Gives for example "[1920x1080] -> [640x480]", target size before window size, with the node name
// in front when networking is on. Callers hold the render mutex, if there is one.
void ScreenWindow2::updateLabelText()
{
    Project *p = project();
    const QSize output = p ? p->targetSize() : QSize();
    const QString sizes = QStringLiteral("[%1x%2] -> [%3x%4]")
                              .arg(output.width())
                              .arg(output.height())
                              .arg(width())
                              .arg(height());
    const kovra::OutputNetworkState network = m_networkState ? m_networkState() : kovra::OutputNetworkState {};
    if (network.enabled) {
        const QString name = p ? p->networkNodeName() : QHostInfo::localHostName();
        m_labelText = name + QLatin1Char(' ') + sizes;
    } else {
        m_labelText = sizes;
    }
}

void ScreenWindow2::resolutionChanged()
{
    kInfo() << "ScreenWindow2::resolutionChanged()";
    OptionalLock lock(renderMutex());
    // The buffers belong to the clock thread's context: it drops them at the
    // start of its next frame.
    m_screenBufferStale = true;
    m_labelBufferStale = true;
    updateLabelText();
}

// Requests made before the next frame merge into a single flash.
void ScreenWindow2::flash() { m_flashRequested = true; }

void ScreenWindow2::showOnScreen(int index)
{
    m_fullScreen = true;
    m_normalGeometry = geometry();
    setScreenFlags();
    const QList<QScreen *> siblings = screen() ? screen()->virtualSiblings() : QList<QScreen *>();
    // An index outside the list falls back to the first screen: with two screens, 5 or -1 both
    // give screen 0.
    if (!siblings.isEmpty())
        m_fullScreenGeometry = (index >= 0 && index < siblings.size() ? siblings.at(index) : siblings.first())->geometry();
    // Set after the geometry is stored, because a frame that sees the flag queues the move at
    // once.
    m_geometryPending = true;
    if (!isVisible())
        show();
}

void ScreenWindow2::showFullScreenOn(const QRect &rect)
{
    kInfo() << "Show fullscreen:" << rect;
    // Saved just when coming from the framed state, so a second call doesn't replace the normal
    // geometry with a full screen rectangle.
    if (!m_fullScreen && !m_rectMode)
        m_normalGeometry = geometry();
    m_fullScreen = true;
    setScreenFlags();
    m_rectMode = true;
    m_fullScreenGeometry = rect;
    m_geometryPending = true;
    show();
}

// Hiding delivers a Hide event, and event() then emits justClosed().
void ScreenWindow2::closeOutput()
{
    m_fullScreen = false;
    setScreenFlags();
    hide();
}

// Stores the rectangle for the current mode without moving the window; the next frame queues
// updateWindowPosition(), which applies it.
void ScreenWindow2::setWindowRect(const QRect &rect)
{
    if (m_fullScreen) {
        m_fullScreenGeometry = rect;
    } else {
        m_normalGeometry = rect;
        m_lastPosition = rect.topLeft();
    }
    m_geometryPending = true;
}

// Runs in the window's thread. Full screen and rectangle mode take the stored full screen
// geometry; a framed window gets its remembered position, unless x is -1, and its normal size.
void ScreenWindow2::updateWindowPosition()
{
    m_positionQueued = false;
    if (m_lastPosition.x() != -1 && !m_fullScreen && !m_rectMode) {
        setPosition(m_lastPosition);
        kInfo() << "set window position:" << m_lastPosition;
    }
    if ((m_fullScreen || m_rectMode) && !m_fullScreenGeometry.isEmpty()) {
        setGeometry(m_fullScreenGeometry);
        kInfo() << "screen set fullscreen geometry:" << m_fullScreenGeometry;
        m_geometryPending = false;
        return;
    }
    resize(m_normalGeometry.size());
    kInfo() << "screen set normal geometry:" << m_normalGeometry;
    m_geometryPending = false;
}

// Toggles between framed and full screen, except in show mode, where a full screen window stays as
// it is. A window placed on a given rectangle is hidden instead of becoming framed.
void ScreenWindow2::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    Project *p = project();
    if (p && p->showMode() && m_fullScreen)
        return;
    if (m_rectMode) {
        m_fullScreen = false;
        setScreenFlags();
        hide();
        return;
    }
    // The centre decides which screen a window lying across two of them belongs to; full screen
    // then fills that one.
    const QPoint centre = mapToGlobal(QPoint(width() / 2, height() / 2));
    QScreen *target = screen();
    if (target) {
        for (QScreen *s : target->virtualSiblings()) {
            if (s->geometry().contains(centre)) {
                target = s;
                break;
            }
        }
        setScreen(target);
    }
    if (m_fullScreen) {
        m_fullScreen = false;
        setScreenFlags();
        resize(m_normalGeometry.size());
        setPosition(m_normalGeometry.topLeft());
    } else {
        // Read before flags and geometry change, since these values bring the framed window back
        // on the next double-click.
        m_normalGeometry = geometry();
        m_lastPosition = position();
        m_fullScreen = true;
        if (target)
            m_fullScreenGeometry = target->geometry();
        setScreenFlags();
        setGeometry(m_fullScreenGeometry);
    }
    refreshCanvas();
}

void ScreenWindow2::recreateWindow()
{
    const bool wasVisible = isVisible();
    if (!m_fullScreen && !m_rectMode)
        m_normalGeometry = geometry();
    m_lastPosition = position();
    // Tells event() that the coming Hide is not a real close, so justClosed() isn't emitted. The
    // Hide event clears it; a window that was already hidden gets no such event, so it is cleared
    // directly.
    m_recreating = true;
    kInfo() << "recreateWindow: window position:" << m_lastPosition;
    // Hidden before the locks are taken: the hide tells the clock controller,
    // which waits for its loop, and the loop may be waiting for the surface.
    if (wasVisible)
        hide();
    else
        m_recreating = false;
    {
        // The clock thread must not swap into a native window being
        // destroyed.
        OptionalLock lock(renderMutex());
        // Taken after the render mutex; code that needs both must keep this order to avoid a
        // deadlock.
        QMutexLocker surface(&m_surfaceMutex);
        // Keeps present() from swapping until the new native window reports its own exposure.
        m_exposed = false;
        destroy();
    }
    // A hidden window keeps a native one: the clock thread renders into it
    // for the destinations that have no window of their own.
    if (wasVisible)
        show();
    else
        create();
}

bool ScreenWindow2::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Hide:
        if (!m_recreating)
            emit justClosed();
        m_recreating = false;
        // In rectangle mode the remembered position is shifted by 100 pixels each way, so a window
        // at (0, 0) is stored as (100, 100).
        m_lastPosition = position() + (m_rectMode ? QPoint(100, 100) : QPoint());
        kInfo() << "_lastPosition:" << m_lastPosition;
        m_exposed = false;
        break;
    case QEvent::Expose:
        // Expose events come both when the window appears and when it gets covered, so the state
        // is asked for and not assumed.
        m_exposed = isExposed();
        break;
    default:
        break;
    }
    return QWindow::event(event);
}

void ScreenWindow2::showEvent(QShowEvent *event)
{
    setScreenFlags();
    QWindow::showEvent(event);
    // Has the next frame apply the stored geometry again, which a window recreated by
    // recreateWindow() needs as well.
    m_geometryPending = true;
    kInfo() << "showEvent";
    refreshCanvas();
}

void ScreenWindow2::resizeEvent(QResizeEvent *event)
{
    QWindow::resizeEvent(event);
    OptionalLock lock(renderMutex());
    m_labelBufferStale = true;
    // The render thread works with these copies, which change under the render mutex together with
    // the label, and doesn't ask the window itself.
    m_drawSize = size();
    m_drawRatio = devicePixelRatio();
    updateLabelText();
}

void ScreenWindow2::refreshCanvas()
{
    if (m_workContext)
        m_workContext->updateCanvas();
}
