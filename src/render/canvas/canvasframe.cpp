// GL set-up, the frame and the zoom bar of the canvas.
#include "render/canvas/canvas.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "core/performancetimer.h"
#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "render/areadestination.h"
#include "render/baserender.h"
#include "geometry/slicesource.h"
#include "render/canvas/canvassources.h"
#include "render/canvas/glcanvas.h"
#include "render/canvas/nativepainting.h"
#include "render/canvas/screenwall.h"
#include "render/clockcontroller.h"
#include "platform/glcontext/glgate.h"
#include "render/kovraopenglfunctions.h"
#include "render/texturedraw.h"
#include "core/workcontext.h"

#include <QHBoxLayout>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QStaticText>
#include <QWindow>

namespace {

// Paints the canvas and keeps the GL objects the painting needs. paintView sets GL up on the first
// paint that gets through its checks, then draws an editing frame or the show-mode notice; update
// chooses between such a paint and the agent-only hiddenRender. QPainter and raw GL draw on the
// same surface, so setupNativePainting and endNativePainting have to be used as a pair around GL
// code. renderInputMasks builds its texture in the one shared m_blendingFBO, whose size initFBO
// takes from the project.
constexpr GLenum kRed8 = 0x8229;

// Released at the end of the frame when it was taken.
class OptionalLock
{
public:
    // A null mutex turns both ends into no-ops, so the caller needs no branch of its own.
    explicit OptionalLock(QMutex *m) : m_mutex(m)
    {
        if (m_mutex)
            m_mutex->lock();
    }
    ~OptionalLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }

private:
    QMutex *m_mutex;
};

// A strip with all its coordinates at zero counts as absent; one non-zero coordinate is enough to
// make it present.
bool stripPresent(const AreaRenderState &r, int i)
{
    for (const auto &pt : r.quads[i])
        if (pt[0] != 0.0 || pt[1] != 0.0)
            return true;
    return false;
}

} // namespace

// Lets raw GL draw in the painter's current coordinates: one matrix is pushed on each of the three
// stacks, and endNativePainting pops them again. It returns with the texture matrix selected, so a
// caller that wants to change the modelview has to select it first.
void setupNativePainting(QPainter &painter, KovraOpenGLFunctions *f)
{
    painter.beginNativePainting();
    QPaintDevice *device = painter.device();
    const qreal ratio = device->devicePixelRatioF();
    const int w = int(device->width() * ratio), h = int(device->height() * ratio);
    f->glViewport(0, 0, w, h);
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glOrtho(0, w, h, 0, -999999, 999999);
    const QTransform t = painter.deviceTransform();
    // QTransform multiplies row vectors and GL reads the array column by column, so the rows go in
    // as they are, with an identity row and column put in for z. The translation m31, m32 lands in
    // elements 12 and 13, and m13, m23 and m33 feed w, so a perspective transform is kept.
    const GLdouble m[16] = {t.m11(), t.m12(), 0, t.m13(), t.m21(), t.m22(), 0, t.m23(),
                            0,       0,       1, 0,       t.m31(), t.m32(), 0, t.m33()};
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadMatrixd(m);
    f->glMatrixMode(GL_TEXTURE);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glColor4f(1, 1, 1, 1);
}

// The pops have to match the pushes of setupNativePainting stack by stack, and come before the
// painter takes the GL state back. The modelview matrix is left selected.
void endNativePainting(QPainter &painter, KovraOpenGLFunctions *f)
{
    f->glMatrixMode(GL_TEXTURE);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    painter.endNativePainting();
}

// The order matters: the function table has to be in m_gl before initFBO runs, as that sets the
// filtering and wrapping of its texture only when m_gl is there.
void Canvas::initGL()
{
    m_glContext = m_glCanvas->context();
    m_context->setSharedContext(m_glContext);
    m_gl = new KovraOpenGLFunctions;
    if (!m_gl->initFramebufferFunctions(false))
        qDebug() << "initializeOpenGLFunctions is failed";
    m_context->setGLFunctions(m_gl);
    // The mesh tables' buffers live in the share group, which outlasts this
    // context: they get a resolver of their own, as the context's goes with it.
    static QOpenGLFunctions *meshFunctions = nullptr;
    if (!meshFunctions) {
        meshFunctions = new QOpenGLFunctions(m_glContext);
        MapPrimitive::initMeshTables(meshFunctions);
    }
    m_render = new BaseRender(nullptr);
    m_render->setTargetSize(m_glCanvas->size());
    m_render->initShaderProgram();
    initFBO();
    zoomToRect(QRectF(0, 0, 1, 1), kDefaultMargin);
}

// Replaces the blend target with one of the project's target size, or 1024 by 768 without a
// project. It can be called again: the old buffer is released and deleted first, which needs the
// canvas's context to be current.
void Canvas::initFBO()
{
    qDebug() << "Canvas::initFBO()";
    m_glCanvas->makeCurrent();
    if (m_blendingFBO) {
        m_blendingFBO->release();
        delete m_blendingFBO;
        m_blendingFBO = nullptr;
    }
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setInternalTextureFormat(kRed8);
    const QSize size = m_project ? m_project->targetSize() : QSize(1024, 768);
    m_blendingFBO = new QOpenGLFramebufferObject(size, format);
    if (m_gl && m_blendingFBO->texture()) {
        m_gl->glBindTexture(GL_TEXTURE_2D, m_blendingFBO->texture());
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (!m_blendingFBO->isValid())
        qDebug() << "Canvas _blendingFBO is invalid";
}

void Canvas::connectMultiDisplay()
{
    for (AreaDestination *d : m_context->destinations())
        if (d && d->type() == AreaDestination::TypeMultiDisplay)
            if (auto *wall = dynamic_cast<ScreenWall *>(d))
                wall->watchLayout(this, [this] { rebuildZoomBar(); });
}

void Canvas::sendAgentFrame()
{
    if (m_project && !m_project->agentKey().isEmpty())
        if (AreaDestination *d = m_context->currentDestination())
            d->sendFrame();
}

// Sets the mapping view = canvas * scale + offset: with a scale of 500 and an offset of 50, x =
// 0.2 lands on pixel 150. It also takes the context back, as a slot run since the last step may
// have made another one current.
void Canvas::resetViewTransform(QPainter &painter)
{
    if (QOpenGLContext::currentContext() != m_glCanvas->context())
        m_glCanvas->makeCurrent();
    painter.resetTransform();
    painter.translate(m_offset);
    painter.scale(m_xScale, m_yScale);
}

void Canvas::paintView()
{
    if (!m_context || !m_project || m_project->isLoading() || m_context->isGUISuspended())
        return;
    // The flag stays set while the project is missing or loading, so set-up runs with a project at
    // hand and initFBO can take its target size. The signal follows initGL because that is where
    // m_glContext is filled.
    if (m_firstPaintPending) {
        m_firstPaintPending = false;
        initGL();
        emit initializeOpenGLContext(m_glContext);
        connectMultiDisplay();
    }
    kovra::PerformanceTimer *timer = m_context->timer(WorkContext::CanvasRender);
    timer->start();
    {
        // The mutex is taken before the GL turn and given back after it. Code that needs both has
        // to keep this order, or two threads could each wait for the other.
        OptionalLock lock(m_context->renderMutex());
        kovra::GLGate::Scope glTurn;
        emit beginPaint();
        if (m_project->showMode()) {
            paintLiveMode();
        } else {
            paintFrame();
        }
    }
    timer->measure();
}

// Paints from the bottom up: work zone, slice picture and name, lower layer, outlines, hatch for
// the edited group, handles, guides, top layer. The view transform is set again after the layer
// signals, since their slots get this painter and may change it.
void Canvas::paintFrame()
{
    QPainter painter(m_glCanvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    m_staticTextDirty = true;
    painter.fillRect(m_glCanvas->rect(), kovra::theme::Black);
    syncVerticalScale();
    painter.translate(m_offset);
    painter.scale(m_xScale, m_yScale);
    m_project->updatePrimitivesGeometry();
    resetViewTransform(painter);
    setupNativePainting(painter, m_gl);
    endNativePainting(painter, m_gl);
    paintWorkZone(painter);
    emit preparePaint();
    resetViewTransform(painter);

    Element *current = m_project->currentElement();
    if (inputMap() && !m_animating && current && current->isKind(KindSlice)) {
        const CanvasSources &sources = kovra::canvasSources();
        const AreaSource *areaSource = static_cast<Area *>(current)->source();
        if (const SliceSource *source = sources.displayName ? kovra::sliceSourceOf(areaSource) : nullptr) {
            if (m_project->showSliceContent()) {
                setupNativePainting(painter, m_gl);
                m_gl->glEnable(GL_BLEND);
                m_gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                // The source's own rectangles: v = 1 at the picture's top.
                if (const uint texture = source->texture())
                    kovra::drawTexture(m_gl,
                                       source->isVerticallyFlipped() ? QRectF(0, 0, 1, -1)
                                                                     : QRectF(QPointF(0, 1), QPointF(1, 0)),
                                       texture);
                m_gl->glDisable(GL_TEXTURE_2D);
                endNativePainting(painter, m_gl);
            }
            painter.save();
            painter.resetTransform();
            painter.setFont(kovra::theme::NormalFont);
            const QString name = sources.displayName(areaSource);
            const int textWidth = painter.fontMetrics().horizontalAdvance(name);
            // The transform is reset, so this is in view pixels. m_offset.y() + m_yScale is the
            // bottom edge of the unit square and the label sits just above it: an offset of 40 and
            // a scale of 500 put it from 514 to 540.
            const QRectF label(m_offset.x(), m_offset.y() + m_yScale - 26, textWidth + 10, 26);
            painter.fillRect(label, kovra::theme::Selected);
            painter.setPen(kovra::theme::White);
            painter.drawText(label, Qt::AlignCenter, name);
            painter.restore();
        }
    }

    if ((m_entriesDirty || entriesOutOfDate()) && !m_animating)
        rebuildEditEntries(inputMap());
    emit paintDownLayer(&painter);
    resetViewTransform(painter);

    // Taken after the rebuild above, since it is a position in the entries list; it is -1 without
    // a current element. The loop leaves the current entry out so that it can be painted last,
    // over its neighbours.
    const int currentIndex = current ? entryIndexOf(current->id()) : -1;
    setupNativePainting(painter, m_gl);
    for (int i = 0; i < m_current.entries.size(); ++i)
        if (i != currentIndex)
            paintEntry(m_current.entries[i]);
    if (currentIndex >= 0)
        paintEntry(m_current.entries[currentIndex]);
    m_gl->glDisable(GL_TEXTURE_2D);
    m_gl->glEnable(GL_BLEND);
    m_gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    endNativePainting(painter, m_gl);

    if (m_editedGroup != -1) {
        const int group = entryIndexOf(m_editedGroup);
        if (group >= 0)
            paintOutsideHatch(painter, m_current.entries[group]);
    }

    if (m_handlesVisible) {
        if (m_project->manyElements()) {
            setupNativePainting(painter, m_gl);
            // One name for the process: a new one per frame would leak.
            if (!m_displayList)
                m_displayList = m_gl->glGenLists(1);
            m_gl->glDisable(GL_TEXTURE_2D);
            // With program point size enabled, a vertex shader would set the size and glPointSize
            // would have no effect. The size is in device pixels, so 5 becomes 10 at a ratio of 2.
            m_gl->glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
            m_gl->glDisable(GL_BLEND);
            m_gl->glPointSize(GLfloat(5 * m_glCanvas->devicePixelRatioF()));
            if (!m_animating) {
                const bool input = inputMap();
                for (int i = 0; i < m_current.entries.size(); ++i) {
                    CacheItem *e = m_current.entries[i];
                    if (i != currentIndex && e->shownIn(input) && e->drawable)
                        paintPointMarkers(e);
                }
                if (currentIndex >= 0 && m_current.entries[currentIndex]->drawable)
                    paintPointMarkers(m_current.entries[currentIndex]);
            }
            m_gl->glEnable(GL_BLEND);
            endNativePainting(painter, m_gl);
        } else {
            for (int i = 0; i < m_current.entries.size(); ++i)
                if (i != currentIndex)
                    DrawItemGrip(painter, m_current.entries[i]);
            if (currentIndex >= 0)
                DrawItemGrip(painter, m_current.entries[currentIndex]);
        }
    }
    resetViewTransform(painter);
    paintGuides(painter);
    if (!m_animating) {
        emit paintTopLayer(&painter);
        resetViewTransform(painter);
    }
    sendAgentFrame();
    // Ended by hand so that endPaint reaches its slots with no painter active on the canvas; the
    // destructor would run only after the signal.
    painter.end();
    emit endPaint();
}

// Draws only a notice, but still updates the geometry and sends the agent frame, so those go on
// while the editor is off. The text and font are made once for the process.
void Canvas::paintLiveMode()
{
    QPainter painter(m_glCanvas);
    painter.setRenderHints(QPainter::Antialiasing);
    static QStaticText *text = nullptr;
    static QFont *font = nullptr;
    if (!text) {
        text = new QStaticText(QStringLiteral("<center>SHOW MODE!<br/><span style='font-size:14px;color:#888888;'>"
                                              "Press CTRL+B - to turn off.</span></center>"));
        text->setTextFormat(Qt::RichText);
        font = new QFont(kovra::theme::BoldFont);
    }
    if (m_staticTextDirty) {
        m_staticTextDirty = false;
        font->setPixelSize(26);
        text->setPerformanceHint(QStaticText::AggressiveCaching);
        text->prepare(QTransform(), *font);
    }
    painter.fillRect(m_glCanvas->rect(), kovra::theme::Black);
    painter.setPen(kovra::theme::White);
    painter.setFont(*font);
    const QSizeF size = text->size();
    painter.drawStaticText(QPointF(m_glCanvas->width() / 2 - int(size.width() / 2),
                                   m_glCanvas->height() / 2 - int(size.height() / 2)),
                           *text);
    m_project->updatePrimitivesGeometry();
    sendAgentFrame();
    emit endPaint();
}

// An exposed, visible canvas is only scheduled for a repaint, while a hidden one sends its agent
// frame at once through hiddenRender. This hides QWidget::update, which is not virtual, so a call
// through a QWidget pointer skips all of it.
void Canvas::update()
{
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->requestFrame();
    QWindow *native = window() ? window()->windowHandle() : nullptr;
    if (native && native->isExposed() && isVisible()) {
        // The outputs draw the editing overlay while the canvas is shown.
        if (m_project)
            m_project->setCanvasUpdating(true);
        m_glCanvas->update();
    } else if (m_context && m_context->isOpenGLReady()) {
        hiddenRender();
    }
}

void Canvas::hiddenRender()
{
    if (m_project)
        m_project->setCanvasUpdating(false);
    if (m_firstPaintPending || !m_context || m_context->isMainWindowClosing() || !m_glCanvas->isValid())
        return;
    kovra::PerformanceTimer *timer = m_context->timer(WorkContext::CanvasRender);
    timer->start();
    sendAgentFrame();
    timer->measure();
}

// Multiplies the blend ramps and masks of an area into one red channel that starts at 1: a ramp of
// 0.5 and a mask of 0.4 leave 0.2. An area with none of them gets the texture 0 and no rendering.
void Canvas::renderInputMasks(Area *area, AreaRenderTextures &textures)
{
    const AreaRenderState &record = *static_cast<const AreaRenderState *>(area->renderState());
    bool ramps = false;
    for (int i = 0; i < 4; ++i)
        ramps = ramps || stripPresent(record, i);
    const bool feathers = !area->inputVectorMasks().isEmpty();
    const bool images = area->hasInputMasks();
    if (!ramps && !feathers && !images) {
        textures.inputMask = 0;
        return;
    }
    if (!m_blendingFBO || !m_blendingFBO->bind()) {
        qDebug() << "input FBO binding is failed!";
        return;
    }
    KovraOpenGLFunctions *f = m_gl;
    // Has to be the size initFBO gave the buffer, so a change of the project's target size needs
    // initFBO again; otherwise the masks would fill only a part of it or be cut off.
    const QSize size = m_project->targetSize();
    f->glPushAttrib(GL_VIEWPORT_BIT);
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(1, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glMatrixMode(GL_TEXTURE);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glMatrixMode(GL_PROJECTION);
    f->glPushMatrix();
    f->glLoadIdentity();
    if (area->isSourceFlipped())
        f->glOrtho(0, 1, 1, 0, -1, 1);
    else
        f->glOrtho(0, 1, 0, 1, -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glPushMatrix();
    f->glLoadIdentity();
    f->glEnable(GL_BLEND);
    // Source times destination, with nothing added. It is set again before each renderer, since
    // the one before may have changed the blend function.
    const auto multiply = [f] {
        if (f->glBlendFuncSeparate)
            f->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
        else
            f->glBlendFunc(GL_DST_COLOR, GL_ZERO);
    };
    multiply();
    QPolygonF strips[4];
    for (int i = 0; i < 4; ++i)
        if (stripPresent(record, i))
            for (const auto &pt : record.quads[i])
                strips[i] << QPointF(pt[0], pt[1]);
    m_render->renderBlend(strips, BlendSettings{record.blendGamma, record.centreOffset, record.curvaturePower});
    multiply();
    m_render->renderMask(record, true, true);
    for (PrimitiveMask *m : area->inputMasks()) {
        multiply();
        if (auto *mask = dynamic_cast<MaskBase *>(m))
            mask->render(m_render, area);
    }
    f->glMatrixMode(GL_MODELVIEW);
    f->glPopMatrix();
    f->glMatrixMode(GL_PROJECTION);
    f->glPopMatrix();
    f->glMatrixMode(GL_TEXTURE);
    f->glPopMatrix();
    f->glMatrixMode(GL_MODELVIEW);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_blendingFBO->release();
    f->glPopAttrib();
    // The canvas draws into the framebuffer its widget names, which need not be 0, so that one is
    // bound explicitly for whatever is painted next.
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_glCanvas->defaultFramebufferObject());
    // The texture belongs to the shared buffer: the next area with masks overwrites it, so it has
    // to be used before then.
    textures.inputMask = m_blendingFBO->texture();
}

void Canvas::rebuildZoomBar()
{
    // takeAt hands the item over, and deleting an item does not delete its widget, so both are
    // deleted here. The buttons go at once, so this must not run from one of their own clicked
    // signals.
    while (QLayoutItem *item = m_topLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto squareButton = [this](const char *icon) {
        auto *b = new ButtonWidget(QString(), m_topBar, IconStylizer::icon(QString::fromLatin1(icon), 0, QTransform()));
        b->setFixedSize(24, 24);
        b->ignoreKeys = true;
        b->noBackground = true;
        m_topLayout->addWidget(b);
        return b;
    };
    connect(squareButton(":/img/zoomPlus.png"), &ButtonWidget::clicked, this, [this] { zoom(1, false, false); });
    connect(squareButton(":/img/images/zoomNorm.png"), &ButtonWidget::clicked, this,
            [this] { zoomToRect(QRectF(0, 0, 1, 1), kDefaultMargin); });
    connect(squareButton(":/img/zoomMinus.png"), &ButtonWidget::clicked, this, [this] { zoom(-1, false, false); });
    if (!inputMap()) {
        if (ScreenWall *wall = activeWall()) {
            const QMap<QString, QRectF> layout = wall->screenLayout();
            if (layout.size() > 1) {
                QFont font = this->font();
                font.setWeight(QFont::Normal);
                font.setPixelSize(14);
                for (auto it = layout.begin(); it != layout.end(); ++it) {
                    const QString caption = it.key().section(QLatin1Char('\n'), 0, 0);
                    auto *b = new ButtonWidget(caption, m_topBar, QImage(), QImage(), QImage());
                    b->setFont(font);
                    b->setMinimumWidth(60);
                    b->setFixedHeight(24);
                    b->noBackground = true;
                    b->setLinkStyle(true);
                    b->setSmallFont(true);
                    // Captured by value, as the layout and its iterator are gone by the time the
                    // button is clicked.
                    const QRectF zone = it.value();
                    connect(b, &ButtonWidget::clicked, this, [this, zone] { zoomToRect(zone, kDefaultMargin); });
                    m_topLayout->addWidget(b);
                }
            }
        }
    }
    m_topLayout->addStretch(100);
}
