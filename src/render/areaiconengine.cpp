/*
 * Renders a shape's icon into a private framebuffer in the canvas's GL context, reads it back and
 * stores the scaled result on the shape itself. initializeGL has to run once the canvas has a
 * context; until then renderPixmap returns null and icon hands out the empty icon. From then on
 * icon renders on demand, and a change of screen resizes the framebuffer and invalidates the
 * project's elements. Drawing runs under the render mutex, and the matrices and attributes it
 * changes are put back for the canvas.
 */
#include "render/areaiconengine.h"

#include "app/style/theme.h"
#include "core/msglog.h"
#include "geometry/area.h"
#include "geometry/arearenderstate.h"
#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "render/baserender.h"
#include "platform/glcontext/glgate.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"

#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <optional>

namespace {

// The render mutex serialises icon drawing in the shared canvas context
// against the render loop's frames.
class RenderLock
{
public:
    // The mutex is taken before the GL gate and given back after it. With no context or no mutex,
    // only the gate is held.
    explicit RenderLock(WorkContext *context) : m_mutex(context ? context->renderMutex() : nullptr)
    {
        if (m_mutex)
            m_mutex->lock();
        m_gl.emplace();
    }
    ~RenderLock()
    {
        m_gl.reset();
        if (m_mutex)
            m_mutex->unlock();
    }
    RenderLock(const RenderLock &) = delete;
    RenderLock &operator=(const RenderLock &) = delete;

private:
    QMutex *m_mutex;
    std::optional<kovra::GLGate::Scope> m_gl;
};

} // namespace

AreaIconEngine::AreaIconEngine(WorkContext *context, QObject *parent)
    : QObject(parent), m_workContext(context), m_renderer(new BaseRender(this))
{
    if (context)
        context->setIconEngine(this);
}

AreaIconEngine::~AreaIconEngine()
{
    // Another engine may have registered itself since, and its registration must stay.
    if (m_workContext && m_workContext->iconEngine() == this)
        m_workContext->setIconEngine(nullptr);
    if (m_framebuffer) {
        // Frees the GL names now when the canvas still exists; otherwise Qt
        // frees them with the context.
        if (m_canvasWidget && m_canvasWidget->context())
            m_canvasWidget->makeCurrent();
        delete m_framebuffer;
    }
}

qreal AreaIconEngine::pixelRatio() const
{
    QOpenGLWidget *canvas = m_workContext ? m_workContext->canvasGLWidget() : nullptr;
    if (canvas)
        return canvas->window()->devicePixelRatioF();
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

QSize AreaIconEngine::renderSize() const
{
    // At a ratio of 1.25 this is 38 x 1.25 x 4 = 190 pixels a side, and iconPixelSize then rounds
    // 47.5 to 48.
    const int side = int(kIconSize * pixelRatio() * kOversample);
    return QSize(side, side);
}

QSize AreaIconEngine::iconPixelSize() const
{
    const QSize render = renderSize();
    return QSize(qRound(render.width() / double(kOversample)), qRound(render.height() / double(kOversample)));
}

void AreaIconEngine::makeFramebuffer()
{
    // Needs the canvas's context current, because both the delete and the constructor make GL
    // calls. No depth or stencil is attached, as the silhouettes are flat.
    delete m_framebuffer;
    m_framebuffer = new QOpenGLFramebufferObject(renderSize(), QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D);
    if (!m_framebuffer->isValid())
        qDebug() << "AreaIconEngine framebuffer is invalid" << renderSize();
}

void AreaIconEngine::initializeGL()
{
    m_renderer->setTargetSize(renderSize());
    QOpenGLWidget *canvas = m_workContext ? m_workContext->canvasGLWidget() : nullptr;
    if (!canvas || !canvas->context()) {
        qDebug() << "AreaIconEngine: no canvas OpenGL context";
        return;
    }
    m_canvasWidget = canvas;
    // A second call skips the GL set-up, and the unique connection below keeps the screen signal
    // from being connected twice.
    if (!m_renderer->isInitialized()) {
        m_workContext->toCanvasGLContext();
        RenderLock lock(m_workContext);
        makeFramebuffer();
        m_renderer->initShaderProgram();
    }
    if (QWindow *window = canvas->window()->windowHandle())
        connect(window, &QWindow::screenChanged, this, &AreaIconEngine::onScreenChanged,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void AreaIconEngine::onScreenChanged(QScreen *)
{
    if (!m_workContext || !m_renderer->isInitialized() || !m_workContext->canvasGLWidget())
        return;
    m_workContext->toCanvasGLContext();
    // Target size and framebuffer have to change together: renderPixmap takes its viewport from
    // the first and draws into the second.
    m_renderer->setTargetSize(renderSize());
    RenderLock lock(m_workContext);
    makeFramebuffer();
    // Icons follow the geometry: every element's icon is made again at the
    // new size after its next geometry update.
    if (Project *project = m_workContext->project())
        project->invalidateElements();
}

QIcon AreaIconEngine::icon(MapPrimitive *shape)
{
    if (!shape || !shape->isDrawable())
        return m_emptyIcon;
    if (shape->isIconValid())
        return shape->icon();
    const QPixmap pixmap = renderPixmap(shape);
    // A failed render is not stored, so the shape is tried again at the next call, for example
    // once the GL context exists.
    if (pixmap.isNull())
        return m_emptyIcon;
    shape->setIcon(QIcon(pixmap));
    return shape->icon();
}

QPixmap AreaIconEngine::renderPixmap(MapPrimitive *shape)
{
    QOpenGLWidget *canvas = m_workContext ? m_workContext->canvasGLWidget() : nullptr;
    const QSize size = m_renderer->targetSize();
    if (!shape || !canvas || !canvas->context() || !m_renderer->isInitialized() || size.isEmpty() ||
        !m_framebuffer || !m_framebuffer->isValid())
        return QPixmap();
    KovraOpenGLFunctions *f = BaseRender::functions();
    if (!f)
        return QPixmap();

    RenderLock lock(m_workContext);
    m_workContext->toCanvasGLContext();
    if (!m_framebuffer->bind()) {
        qDebug() << "AreaIconEngine framebuffer can not be bound";
        return QPixmap();
    }
    // The canvas keeps its clear colour, colour and enables across frames.
    f->glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    f->glViewport(0, 0, size.width(), size.height());
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    // The two matrices together stretch the unit square over the target: at 152 pixels a side the
    // point (0.5, 0.5) lands on (76, 76).
    f->glOrtho(0, size.width(), 0, size.height(), -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glScalef(float(size.width()), float(size.height()), 1.0f);

    // With blending, texturing and shaders off, the mesh writes the text colour with alpha 1 over
    // a clear of alpha 0, so only the silhouette is opaque.
    f->glDisable(GL_BLEND);
    f->glDisable(GL_TEXTURE_2D);
    f->glUseProgram(0);
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const QColor text = kovra::theme::UIText;
    f->glColor4f(float(text.redF()), float(text.greenF()), float(text.blueF()), 1.0f);

    const bool drawn = drawShapeMesh(shape);

    // The pops mirror the pushes above and leave GL_MODELVIEW as the matrix mode.
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
    f->glPopAttrib();

    QPixmap pixmap;
    if (drawn) {
        // Each icon pixel is roughly the mean of 4 x 4 rendered ones, so an edge that covers 8 of
        // the 16 ends up half transparent.
        pixmap = QPixmap::fromImage(
            m_framebuffer->toImage().scaled(iconPixelSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        pixmap = QPixmap(iconPixelSize());
        pixmap.fill(Qt::black);
    }
    m_framebuffer->release();
    return pixmap;
}

bool AreaIconEngine::drawShapeMesh(MapPrimitive *shape)
{
    if (!shape)
        return false;
    if (shape->isKind(KindSlice)) {
        auto *area = qobject_cast<Area *>(shape);
        if (!area)
            return false;
        const AreaRenderState record = area->renderRecord();
        if (!record.indexBuffer || !record.vertexBuffer)
            return false;
        m_renderer->drawMesh(record);
        return true;
    }
    if (shape->isKind(KindPrimitive)) {
        MeshRenderInfo info;
        // Flipped as the shape's own mesh update builds it, so its vertex
        // buffer keeps the same contents.
        if (!shape->rebuildMesh(info, true) || !info.indexBuffer || !info.vertexBuffer)
            return false;
        // drawMesh takes one record type for slices and primitives alike, so the mesh info is
        // copied over; only the names of the GL buffers are copied, not their contents.
        AreaRenderState record;
        record.quality = info.quality;
        record.indexCount = info.indexCount;
        record.vertexBytes = info.vertexBytes;
        record.indexBuffer = info.indexBuffer;
        record.vertexBuffer = info.vertexBuffer;
        m_renderer->drawMesh(record);
        return true;
    }
    return false;
}
