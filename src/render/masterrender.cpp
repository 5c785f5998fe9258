/*
 * Draws the project's slices into a framebuffer, each with its input and output masks, an optional
 * edge pattern and finally the editing overlay. renderToScreen clears the target and calls
 * drawProject, which copies the records of the visible slices, draws their output masks ahead
 * where it can, and then hands each slice to renderArea. Masks start as white and every shape
 * multiplies into them; finished ones are kept in the primitives or in targets owned here.
 * initializeGL must run first with its context current, and a new project size rebuilds the
 * targets. Records and validity flags are shared with the main thread under the render mutex.
 */
#include "render/masterrender.h"

#include "core/msglog.h"
#include "geometry/area.h"
#include "geometry/arearenderstate.h"
#include "geometry/mapprimitive.h"
#include "geometry/maskbase.h"
#include "project/project.h"
#include "render/kovraopenglfunctions.h"
#include "render/testpatterns.h"
#include "render/texturedraw.h"
#include "core/workcontext.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QSettings>
#include <QVector2D>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {

QVariant readDefaultStore(const QString &key, const QVariant &fallback) { return QSettings().value(key, fallback); }

constexpr GLenum kRed8 = 0x8229; // single-channel masks

// A strip counts as absent when all its points lie at the origin; one coordinate other than 0
// makes it present.
bool stripPresent(const AreaRenderState &r, int i)
{
    for (const auto &pt : r.quads[i])
        if (pt[0] != 0.0 || pt[1] != 0.0)
            return true;
    return false;
}

bool hasRamps(const AreaRenderState &r)
{
    for (int i = 0; i < 4; ++i)
        if (stripPresent(r, i))
            return true;
    return false;
}

// Absent strips come out empty but keep their place, so the index still names the side.
void rampStrips(const AreaRenderState &r, QPolygonF strips[4])
{
    for (int i = 0; i < 4; ++i) {
        strips[i].clear();
        if (stripPresent(r, i))
            for (const auto &pt : r.quads[i])
                strips[i] << QPointF(pt[0], pt[1]);
    }
}

bool hasFeather(const AreaRenderState &r, bool inputSide)
{
    return inputSide ? (r.inputMaskBuffer && r.inputMaskBytes >= kMaskVertexBytes)
                     : (r.outputMaskBuffer && r.outputMaskBytes >= kMaskVertexBytes);
}

// Null for a null primitive and for anything but a slice, because only a slice's render state may
// be cast to this type.
const AreaRenderState *recordOf(const MapPrimitive *p)
{
    return p && p->isKind(KindSlice) ? static_cast<const AreaRenderState *>(p->renderState()) : nullptr;
}

// Clamping keeps linear filtering at a border from mixing in the opposite edge. The active texture
// unit is left with no texture bound.
void setTexParameters(KovraOpenGLFunctions *f, GLuint texture)
{
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

QOpenGLFramebufferObjectFormat maskFormat()
{
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setInternalTextureFormat(kRed8);
    return format;
}

// Result = source * target, so masks of 0.5 and 0.5 give 0.25 and their order does not matter. The
// target has to start at 1, since a 0 could never become brighter again.
void multiplyBlend(KovraOpenGLFunctions *f)
{
    f->glEnable(GL_BLEND);
    if (f->glBlendFuncSeparate)
        f->glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO);
    else
        f->glBlendFunc(GL_DST_COLOR, GL_ZERO);
}

// The group whose masks of a side apply to a slice: its parent group.
MapPrimitive *maskGroup(const MapPrimitive *area, bool inputSide)
{
    MapPrimitive *parent = area->parentElement();
    if (!parent || !parent->isKind(KindGroup))
        return nullptr;
    return (inputSide ? parent->hasInputMasks() : parent->hasOutputMasks()) ? parent : nullptr;
}

// Masks that are drawn live change from frame to frame and cannot be kept. A primitive without a
// work context is not cached either.
bool cachesMasks(const MapPrimitive *p, bool inputSide)
{
    const WorkContext *wc = p->workContext();
    if (!wc || wc->isMaskCachingOff())
        return false;
    return !(inputSide ? p->inputMasksLive() : p->outputMasksLive());
}

// May be null; a QMutexLocker on a null mutex does nothing, so callers need no test.
QMutex *renderMutexOf(const MapPrimitive *p)
{
    const WorkContext *wc = p ? p->workContext() : nullptr;
    return wc ? wc->renderMutex() : nullptr;
}

bool cacheValid(MapPrimitive *p, bool inputSide, const QSize &size)
{
    QOpenGLFramebufferObject *fbo = inputSide ? p->inputMaskBuffer() : p->outputMaskBuffer();
    const bool valid = inputSide ? p->inputMaskBufferValid() : p->outputMaskBufferValid();
    return fbo && valid && fbo->size() == size;
}

// The primitive's cache framebuffer of a side, made or resized to `size`.
QOpenGLFramebufferObject *cacheFramebuffer(MapPrimitive *p, bool inputSide, const QSize &size)
{
    // A reference to the primitive's own pointer, so the new framebuffer is stored there. Its
    // content is undefined until drawn; only setCacheValid declares it usable.
    QOpenGLFramebufferObject *&fbo = inputSide ? p->inputMaskBuffer() : p->outputMaskBuffer();
    if (!fbo || fbo->size() != size) {
        delete fbo;
        fbo = new QOpenGLFramebufferObject(size, maskFormat());
        setTexParameters(BaseRender::functions(), fbo->texture());
    }
    return fbo;
}

void setCacheValid(MapPrimitive *p, bool inputSide)
{
    if (inputSide)
        p->setInputMaskBufferValid(true);
    else
        p->setOutputMaskBufferValid(true);
}

// A pixel is drawn when the slice covers its centre; the rasteriser snaps
// vertices to its subpixel grid first, which moves an edge by up to 1/32
// pixel on a 4-bit grid, so a centre this close to an edge counts as covered.
constexpr double kSnapMargin = 1.0 / 16;

// First and last pixel of a row or column whose centre [lo, hi] can cover.
void centreRange(double lo, double hi, int size, int *first, int *last)
{
    *first = int(std::ceil(qBound(-1.0, lo - kSnapMargin - 0.5, double(size))));
    *last = int(std::floor(qBound(-1.0, hi + kSnapMargin - 0.5, double(size))));
}

// The pixels a slice can write through the target projection (output space
// scaled onto the viewport); false when its record does not draw the mesh
// the primitive built, whose bounds are known.
bool slicePixels(const MapPrimitive *area, const AreaRenderState &r, const QSize &viewport, QRect *pixels)
{
    // The bounds describe only the primitive's own mesh, so another buffer or another byte count
    // makes them useless here.
    if (!r.vertexBuffer || r.vertexBuffer != area->vertexBuffer() || r.vertexBytes != area->vertexData().size() ||
        !area->hasMeshBounds())
        return false;
    const QRectF &b = area->meshBounds();
    int left, right, bottom, top;
    // In a 1920 pixel viewport a slice from 0 to 0.5 covers pixels 0 to 959: ceil(0 - 0.5625) = 0
    // and floor(960 - 0.4375) = 959. A neighbour that starts at 0.5 begins at ceil(959.4375) =
    // 960, so slices that touch share no pixel.
    centreRange(b.left() * viewport.width(), b.right() * viewport.width(), viewport.width(), &left, &right);
    centreRange(b.top() * viewport.height(), b.bottom() * viewport.height(), viewport.height(), &bottom, &top);
    *pixels = QRect(QPoint(left, bottom), QPoint(right, top));
    return true;
}

// The mask texels a slice over `pixels` of the viewport can read: smoothed
// masks sample half a target pixel aside, linear filtering a texel beyond.
QRect maskTexels(const QRect &pixels, const QSize &viewport, const QSize &mask)
{
    constexpr int kMargin = 4;
    const double sx = double(mask.width()) / viewport.width(), sy = double(mask.height()) / viewport.height();
    // With masks twice the viewport's size, pixels 100 to 199 need texels 200 to 400, widened by
    // the margin to 196 and 404.
    const int left = int(std::floor(pixels.left() * sx)) - kMargin;
    const int right = int(std::ceil((pixels.right() + 1) * sx)) + kMargin;
    const int bottom = int(std::floor(pixels.top() * sy)) - kMargin;
    const int top = int(std::ceil((pixels.bottom() + 1) * sy)) + kMargin;
    // Clamped to the mask, because the result is used as a scissor box. A slice wholly outside
    // ends up with an empty rectangle.
    const int x0 = qBound(0, left, mask.width()), x1 = qBound(0, right, mask.width());
    const int y0 = qBound(0, bottom, mask.height()), y1 = qBound(0, top, mask.height());
    return QRect(x0, y0, qMax(0, x1 - x0), qMax(0, y1 - y0));
}

bool beginMaskTarget(KovraOpenGLFunctions *f, QOpenGLFramebufferObject *fbo, bool clear, const char *name)
{
    if (!fbo || !fbo->bind()) {
        kWarn() << "Can not bind" << name;
        return false;
    }
    f->glViewport(0, 0, fbo->width(), fbo->height());
    if (clear) {
        // Red 1 means nothing is masked, the neutral start for multiplying. Without the clear, the
        // pass multiplies onto what the target already holds.
        f->glClearColor(1, 0, 0, 1);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
    return true;
}

} // namespace

QVector<OverlayGraphic> overlayGraphicsOf(const QVector<OverlayItem> &items)
{
    QVector<OverlayGraphic> graphics;
    graphics.reserve(items.size());
    for (const OverlayItem &item : items) {
        OverlayGraphic g;
        g.kind = item.kind;
        g.position = item.first;
        g.color = item.color;
        // For kind 3 the second pair is the line's end point; for the other kinds it is a size.
        if (item.kind == 3)
            g.second = item.second;
        else
            g.size = QSizeF(item.second.x(), item.second.y());
        graphics.append(g);
    }
    return graphics;
}

MasterRenderTarget MasterRenderTarget::forSurface(QOpenGLContext *context, QSurface *surface)
{
    MasterRenderTarget t;
    t.context = context;
    t.kind = ContextSurface;
    t.surface = surface;
    return t;
}

MasterRenderTarget MasterRenderTarget::forWindow(QOpenGLWindow *window)
{
    MasterRenderTarget t;
    t.context = window ? window->context() : nullptr;
    t.kind = Window;
    t.window = window;
    return t;
}

MasterRenderTarget MasterRenderTarget::forWidget(QOpenGLWidget *widget)
{
    MasterRenderTarget t;
    t.context = widget ? widget->context() : nullptr;
    t.kind = Widget;
    t.widget = widget;
    return t;
}

// For a window or widget the result only says that there is one, because their makeCurrent()
// returns nothing. A surface reports the real outcome.
bool MasterRenderTarget::makeCurrent() const
{
    switch (kind) {
    case ContextSurface:
        return context && surface && context->makeCurrent(surface);
    case Window:
        if (!window)
            return false;
        window->makeCurrent();
        return true;
    case Widget:
        if (!widget)
            return false;
        widget->makeCurrent();
        return true;
    default:
        return false;
    }
}

MasterRender::MasterRender(Project *project, QObject *parent, SettingsReader settings)
    : BaseRender(parent)
    , m_project(project)
    , m_settings(settings ? std::move(settings) : SettingsReader(readDefaultStore))
{
    // Queued, so the rebuild runs from this object's event loop and not inside the code that
    // changed the size.
    if (m_project)
        connect(m_project, &Project::targetSizeChanged, this, &MasterRender::onTargetSizeChanged,
                Qt::QueuedConnection);
}

MasterRender::~MasterRender() = default;

void MasterRender::onTargetSizeChanged()
{
    kMsg() << "MasterRender - Project::targetSizeChanged";
    if (!m_initializedGL || !m_project)
        return;
    // The resize deletes and creates OpenGL objects, which needs the context.
    if (!m_target.makeCurrent())
        return;
    setTargetSize(m_project->targetSize());
}

// Expects target.context to be current already; it is stored for later and not made current here.
void MasterRender::initializeGL(const MasterRenderTarget &target)
{
    if (!target.context)
        return;
    initShaderProgram();
    // Set before setTargetSize and initFrameBuffers, which both return at once without it.
    m_initializedGL = true;
    m_target = target;
    if (KovraOpenGLFunctions *f = functions())
        f->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, m_maxViewport);
    setTargetSize(m_project ? m_project->targetSize() : QSize());
    // Needed when the project's size equals the size already set, because setTargetSize then
    // returns early. Otherwise the buffers exist and this call does nothing.
    initFrameBuffers();
    QImage white(8, 8, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    // Serves as mask and overlay for the slice shown in highlight mode.
    m_white = std::make_unique<QOpenGLTexture>(white);
}

void MasterRender::setTargetSize(const QSize &size)
{
    if (!m_initializedGL || size == targetSize())
        return;
    BaseRender::setTargetSize(size);
    const int msaa = m_settings(QStringLiteral("MSAA"), 0).toInt();
    // Setting 0 decides by size: 1280x720 gets masks of 2560x1440, while 1920x1080 keeps plain
    // ones because 1920 is not below 1909. Setting 1 doubles them at every size, and other values
    // never do.
    m_maskSupersampling = msaa == 0 ? qMax(size.width(), size.height()) < 1909 : msaa == 1;
    setSmoothMasks(m_maskSupersampling);
    m_maskScale = m_maskSupersampling ? 2.0f : 1.0f;
    initFrameBuffers();
    // The pattern picture was drawn for the old size; testPatternTexture makes a new one when next
    // asked.
    m_testPattern.reset();
    m_patternShown = 0;
}

void MasterRender::initFrameBuffers()
{
    if (!m_initializedGL)
        return;
    const QSize size = targetSize();
    // The overlay is created last, so its size stands for the whole set.
    if (m_overlay && m_overlay->size() == size)
        return;
    // The layers and the atlas depend on the mask size too, so they go with the rest and
    // drawOutputMasksFirst rebuilds them on demand. The recorded regions must go as well, or a new
    // empty target would be taken for a drawn one.
    m_inMask.reset();
    m_outMask.reset();
    m_outMaskLayers.clear();
    m_outMaskRegions.clear();
    m_outMaskAtlas.reset();
    m_outMaskTexture.reset();
    m_edgePattern.reset();
    m_overlay.reset();
    kMsg() << "initFrameBuffers for" << size;
    // An empty size leaves the pointers null, which the drawing methods test before use.
    if (!size.isValid() || size.isEmpty())
        return;
    const QSize maskSize = size * double(m_maskScale);
    m_inMask = std::make_unique<QOpenGLFramebufferObject>(maskSize, maskFormat());
    m_outMask = std::make_unique<QOpenGLFramebufferObject>(maskSize, maskFormat());
    m_edgePattern = std::make_unique<QOpenGLFramebufferObject>(size, GL_TEXTURE_2D);
    m_overlay = std::make_unique<QOpenGLFramebufferObject>(size, GL_TEXTURE_2D);
    KovraOpenGLFunctions *f = functions();
    for (auto *fbo : {m_inMask.get(), m_outMask.get(), m_edgePattern.get(), m_overlay.get()})
        setTexParameters(f, fbo->texture());
}

// Makes the unit square fill the viewport: the projection counts pixels and the model-view matrix
// scales by the size, so x = 0.5 at a width of 1920 lands on 960. The matrix mode stays at
// model-view.
void MasterRender::setTargetProjection(const QSize &size)
{
    KovraOpenGLFunctions *f = functions();
    f->glMatrixMode(GL_PROJECTION);
    f->glLoadIdentity();
    f->glOrtho(0, size.width(), 0, size.height(), -1, 1);
    f->glMatrixMode(GL_MODELVIEW);
    f->glLoadIdentity();
    f->glScalef(float(size.width()), float(size.height()), 1.0f);
}

bool MasterRender::highlighting() const
{
    return m_project && m_project->highlightSliceMode() && !m_project->showMode();
}

// The caller must have bound m_edgePattern, as this clears and draws into whatever is bound.
// Returns 0 when there is no pattern to show. The optional signature lets a caller notice that the
// zones changed without comparing pixels.
GLuint MasterRender::edgePattern(MapPrimitive *primitive, const AreaRenderState &record, const QSizeF &factor,
                                 quint32 *signature)
{
    if (signature)
        *signature = 0;
    // Highlighting uses the shared white texture and draws nothing, so the texture's id serves as
    // the signature.
    if (highlighting()) {
        if (!m_white)
            return 0;
        if (signature)
            *signature ^= m_white->textureId();
        return m_white->textureId();
    }
    auto *area = qobject_cast<Area *>(primitive);
    if (!area || record.adjustingPattern == 0 || !m_edgePattern)
        return 0;
    KovraOpenGLFunctions *f = functions();
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glDisable(GL_BLEND);
    // A factor below 1 draws the pattern into the lower left part of the texture only.
    f->glViewport(0, 0, int(m_edgePattern->width() * factor.width()), int(m_edgePattern->height() * factor.height()));
    auto &zones = area->blendZones();
    if (signature) {
        for (int i = 1; i <= 4; ++i) {
            const QPolygonF &strip = zones[0][i - 1];
            for (int j = 0; j < strip.size(); ++j) {
                // The weight depends on both strip and point, so swapped points give another
                // value. For strip 2, point 0, at x = 0.5 and y = 0, a is 2 and the term is 0.5 *
                // 337 * 2 = 337. Products are cut to whole numbers, so a very small move may leave
                // the signature unchanged.
                const qint64 a = i * (j + 1);
                *signature ^= quint32((qint64(strip[j].y() * 173 * a) << 16) | qint64(strip[j].x() * 337 * a));
            }
        }
    }
    renderEdgePattern(zones[0], zones[1], area->isSourceFlipped());
    f->glEnable(GL_BLEND);
    return m_edgePattern->texture();
}

// Returns the signature, not a texture name; the picture itself is fetched with readPixels().
quint32 MasterRender::renderEdgePatternTexture(Area *area, const QSizeF &viewportFactor)
{
    if (!m_initializedGL || !area || !targetSize().isValid() || targetSize().isEmpty() || !m_edgePattern ||
        (m_project && m_project->showMode()))
        return 0;
    const AreaRenderState *record = recordOf(area);
    // The matrices, blending and colour are set here because this can be called outside a frame,
    // where drawProject has not prepared them.
    if (!record)
        return 0;
    KovraOpenGLFunctions *f = functions();
    f->glEnable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glMatrixMode(GL_TEXTURE);
    f->glLoadIdentity();
    setTargetProjection(targetSize());
    f->glColor4f(1, 1, 1, 1);
    if (!m_edgePattern->bind())
        return 0;
    quint32 signature = 0;
    const GLuint texture = edgePattern(area, *record, viewportFactor, &signature);
    m_edgePattern->release();
    return texture ? signature : 0;
}

QByteArray MasterRender::readPixels()
{
    if (!m_initializedGL || !m_edgePattern)
        return {};
    KovraOpenGLFunctions *f = functions();
    // Four bytes per pixel, 8,294,400 for 1920x1080, with the bottom row first as OpenGL stores
    // it. The whole texture is read, even if a viewport factor left part of it empty.
    QByteArray bytes(m_edgePattern->width() * m_edgePattern->height() * 4, Qt::Uninitialized);
    f->glBindTexture(GL_TEXTURE_2D, m_edgePattern->texture());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

// Draws the shapes into the bound target with the blending its caller set. maskPass already holds
// the render mutex when it gets here, so that mutex has to be recursive.
void MasterRender::drawMaskShapes(MapPrimitive *primitive, bool inputSide)
{
    // The main thread rebuilds the records and swaps the pictures under it.
    QMutexLocker lock(renderMutexOf(primitive));
    const QList<PrimitiveMask *> masks = inputSide ? primitive->inputMasks() : primitive->outputMasks();
    for (PrimitiveMask *m : masks) {
        // Masks of another type are passed over, and a Kinect mask only counts while it is active.
        auto *mask = dynamic_cast<MaskBase *>(m);
        if (!mask || (mask->kind() == MaskBase::KinectKind && !mask->isActive()))
            continue;
        mask->render(this, primitive);
    }
}

// Tells whether a mask's picture differs from the one this renderer saw last; a mask met for the
// first time counts as changed. It also records what it saw, so a second call in the same frame
// answers false. The loop must not stop at the first change: each mask needs its frame number, or
// the end of drawProject forgets it.
bool MasterRender::picturesChanged(MapPrimitive *primitive, bool inputSide)
{
    bool changed = false;
    const QList<PrimitiveMask *> masks = inputSide ? primitive->inputMasks() : primitive->outputMasks();
    for (const PrimitiveMask *m : masks) {
        const quint64 now = m->pictureGeneration();
        auto it = m_seenPictures.find(m);
        if (it == m_seenPictures.end()) {
            m_seenPictures.insert(m, {now, m_frame});
            changed = true;
            continue;
        }
        changed = changed || it->generation != now;
        it->generation = now;
        it->frame = m_frame;
    }
    return changed;
}

void MasterRender::drawOwnMasks(MapPrimitive *area, const AreaRenderState &record, bool inputSide)
{
    multiplyBlend(functions());
    // The blend ramps belong to the input side only.
    if (inputSide) {
        QPolygonF strips[4];
        rampStrips(record, strips);
        renderBlend(strips, BlendSettings {record.blendGamma, record.centreOffset, record.curvaturePower});
    }
    renderMask(record, inputSide, true);
    // Set again so that the shapes multiply, whatever blending renderMask left behind.
    multiplyBlend(functions());
    drawMaskShapes(area, inputSide);
}

namespace {

MapPrimitive *groupMasksOf(MapPrimitive *area, bool inputSide)
{
    return area->skipsGroupMasks() ? nullptr : maskGroup(area, inputSide);
}

bool hasOwnMasks(const MapPrimitive *area, const AreaRenderState &record, bool inputSide)
{
    return (inputSide && hasRamps(record)) || hasFeather(record, inputSide) ||
           (inputSide ? area->hasInputMasks() : area->hasOutputMasks());
}

} // namespace

// The same test that maskPass makes, so a caller can plan or clear records without drawing.
bool MasterRender::needsMaskPass(MapPrimitive *area, const AreaRenderState &record, bool inputSide) const
{
    return groupMasksOf(area, inputSide) || hasOwnMasks(area, record, inputSide);
}

// Returns the texture holding the product of the group's and the slice's own masks, or 0 when
// there is nothing to mask. That texture is a primitive's cache when one cache alone is enough,
// otherwise the shared target or the one given in `into`. `texels` limits drawing to the part the
// slice reads and applies to the shared target only.
GLuint MasterRender::maskPass(MapPrimitive *area, const AreaRenderState &record, bool inputSide,
                              const QRect *texels, QOpenGLFramebufferObject *into)
{
    QOpenGLFramebufferObject *shared = into ? into : inputSide ? m_inMask.get() : m_outMask.get();
    const char *sharedName = inputSide ? "_inMaskFrameBuffer" : "_outMaskFrameBuffer";
    MapPrimitive *group = groupMasksOf(area, inputSide);
    const bool own = hasOwnMasks(area, record, inputSide);
    if ((!group && !own) || !shared)
        return 0;
    releaseSliceProgram();
    // Set even if a cache answers, because the projection changes below in any case; drawProject
    // then sets its target up again.
    m_passDrawn = true;
    setTargetProjection(targetSize());
    KovraOpenGLFunctions *f = functions();
    const QSize size = shared->size();
    GLuint result = 0;
    GLuint groupTexture = 0;
    bool sharedHoldsGroup = false;
    // The shared target is read only where this slice draws; a cache is
    // kept for later frames and drawn whole.
    bool clipped = false;
    auto clip = [&](bool shared) {
        const bool on = shared && texels;
        if (on)
            f->glScissor(texels->x(), texels->y(), texels->width(), texels->height());
        // The scissor test is switched only on a change, while the box above is set at each call.
        if (on != clipped)
            on ? f->glEnable(GL_SCISSOR_TEST) : f->glDisable(GL_SCISSOR_TEST);
        clipped = on;
    };
    auto beginShared = [&](bool clear) {
        clip(true);
        return beginMaskTarget(f, shared, clear, sharedName);
    };
    auto beginCache = [&](QOpenGLFramebufferObject *cache, const char *name) {
        clip(false);
        return beginMaskTarget(f, cache, true, name);
    };
    // Validity flags and mask records are written by the main thread.
    QMutexLocker lock(renderMutexOf(area));

    if (group) {
        if (cachesMasks(group, inputSide)) {
            // A picture swapped since this renderer drew the cache makes it stale,
            // whoever marked it valid since.
            if (picturesChanged(group, inputSide) || !cacheValid(group, inputSide, size)) {
                QOpenGLFramebufferObject *cache = cacheFramebuffer(group, inputSide, size);
                if (beginCache(cache, "group mask cache")) {
                    multiplyBlend(f);
                    drawMaskShapes(group, inputSide);
                    // Only after drawing: if the cache could not be bound it stays invalid and the
                    // next pass tries again.
                    setCacheValid(group, inputSide);
                }
            }
            groupTexture = (inputSide ? group->inputMaskBuffer() : group->outputMaskBuffer())->texture();
            result = groupTexture;
        } else if (beginShared(true)) {
            multiplyBlend(f);
            drawMaskShapes(group, inputSide);
            // The slice's own masks now have to multiply onto this target, so they skip their
            // cache and the clear below.
            sharedHoldsGroup = true;
            result = shared->texture();
        }
    }

    if (own) {
        // The own cache is kept free of the group's masks, so a change in the group does not make
        // the slice's cache stale.
        if (!sharedHoldsGroup && cachesMasks(area, inputSide)) {
            QOpenGLFramebufferObject *cache = nullptr;
            if (picturesChanged(area, inputSide) || !cacheValid(area, inputSide, size)) {
                cache = cacheFramebuffer(area, inputSide, size);
                if (beginCache(cache, "mask cache")) {
                    drawOwnMasks(area, record, inputSide);
                    setCacheValid(area, inputSide);
                }
            }
            cache = inputSide ? area->inputMaskBuffer() : area->outputMaskBuffer();
            result = cache->texture();
            // Two cached textures are joined in the shared target: first a copy of the slice's
            // masks, then the group's multiplied over it. No clear is needed, as the copy replaces
            // the texels inside the scissor box.
            if (groupTexture && f->glBlitFramebuffer && beginShared(false)) {
                f->glBindFramebuffer(GL_READ_FRAMEBUFFER, cache->handle());
                f->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, size.width(), size.height(),
                                     GL_COLOR_BUFFER_BIT, GL_NEAREST);
                // Both bindings point at the shared target again, as beginShared left them.
                f->glBindFramebuffer(GL_READ_FRAMEBUFFER, shared->handle());
                multiplyBlend(f);
                kovra::drawTexture(f, QRectF(0, 0, 1, 1), groupTexture);
                f->glDisable(GL_TEXTURE_2D);
                result = shared->texture();
            }
        } else if (beginShared(!sharedHoldsGroup)) {
            // Reached when the slice's masks are not cached or the group's were drawn live. A
            // cached group still has to be multiplied in afterwards; a live one is already in the
            // target.
            drawOwnMasks(area, record, inputSide);
            if (groupTexture) {
                multiplyBlend(f);
                kovra::drawTexture(f, QRectF(0, 0, 1, 1), groupTexture);
                f->glDisable(GL_TEXTURE_2D);
            }
            result = shared->texture();
        }
    }
    // A scissor left on would clip the slices and the caches drawn next.
    clip(false);
    setTargetProjection(targetSize());
    return result;
}

// Working state of one slice for the length of a drawProject call. The record is a copy, so
// highlighting can empty its inputs without touching the primitive.
struct MasterRender::FrameSlice
{
    MapPrimitive *area = nullptr;
    AreaRenderState record;
    // The pixels it can write, when known.
    QRect pixels;
    // False when the mesh is unknown or the viewport exceeds the driver's limit; `pixels` must not
    // be used then.
    bool bounded = false;
    // Set even if the pass gave no texture, so that drawProject does not try it again.
    bool outputMaskDrawn = false;
    GLuint outputMask = 0;
    int outputMaskChannel = 0;
};

// Drawn slice by slice, each output mask pass is a switch of target and
// back; drawn ahead of the slices, one per target. A target holds the masks
// of slices whose read texels do not overlap, so that none overwrites what
// another reads; a slice whose pixels are not known leaves every pass to
// its slice.
void MasterRender::drawOutputMasksFirst(std::vector<FrameSlice> &slices, const QSize &viewport)
{
    constexpr int kTargets = 4; // a grid of slices whose edges touch needs four
    if (!m_outMask)
        return;
    const QSize size = m_outMask->size();
    std::vector<std::pair<FrameSlice *, QRect>> planned[kTargets];
    int used = 0;
    // Only plans. Leaving here has drawn nothing and marked no slice, so drawProject falls back to
    // a pass per slice.
    for (FrameSlice &s : slices) {
        if (!needsMaskPass(s.area, s.record, false))
            continue;
        if (!s.bounded)
            return;
        const QRect texels = maskTexels(s.pixels, viewport, size);
        int k = 0;
        // Takes the first target where the texels meet no earlier slice. In a 2x2 grid the margins
        // of all four slices overlap at the centre, so they take targets 0, 1, 2 and 3; a fifth
        // slice over that spot would end the plan.
        while (k < kTargets && std::any_of(planned[k].cbegin(), planned[k].cend(),
                                           [&](const auto &other) { return other.second.intersects(texels); }))
            ++k;
        if (k == kTargets)
            return;
        planned[k].push_back({&s, texels});
        used = qMax(used, k + 1);
    }
    // Target 0 is m_outMask itself, so four targets need three layers. Layers are kept for later
    // frames even if fewer are used.
    while (int(m_outMaskLayers.size()) < used - 1) {
        auto fbo = std::make_unique<QOpenGLFramebufferObject>(size, maskFormat());
        setTexParameters(functions(), fbo->texture());
        m_outMaskLayers.push_back(std::move(fbo));
    }
    // Slices reading from several textures cost a switch each; the targets
    // are copied into the channels of one texture that every slice reads.
    // It is not a framebuffer's: some drivers sample those more slowly.
    if (used > 0 && !m_outMaskAtlas) {
        m_outMaskAtlas = std::make_unique<QOpenGLFramebufferObject>(size, GL_TEXTURE_2D);
        m_outMaskTexture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
        m_outMaskTexture->setSize(size.width(), size.height());
        m_outMaskTexture->setFormat(QOpenGLTexture::RGBA8_UNorm);
        m_outMaskTexture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
        setTexParameters(functions(), m_outMaskTexture->textureId());
        m_outMaskRegions.clear(); // what the targets hold is not in it yet
    }
    // Only ever grown here, so regions recorded in earlier frames stay available for reuse.
    if (m_outMaskRegions.size() < size_t(used))
        m_outMaskRegions.resize(size_t(used));
    QRect changed;
    for (int k = 0; k < used; ++k) {
        QOpenGLFramebufferObject *into = k == 0 ? m_outMask.get() : m_outMaskLayers[size_t(k - 1)].get();
        std::vector<MaskRegion> &regions = m_outMaskRegions[size_t(k)];
        for (auto &planEntry : planned[k]) {
            // Named here, not bound: a lambda below reads them.
            auto &slice = planEntry.first;
            auto &texels = planEntry.second;
            slice->outputMaskDrawn = true;
            MaskKey key;
            const bool keyed = outputMaskKey(slice->area, slice->record, &key);
            // The same slice, the same texels and an equal key mean that the target still holds
            // this mask, so the pass is skipped.
            if (keyed && std::any_of(regions.cbegin(), regions.cend(), [&](const MaskRegion &r) {
                    return r.area == slice->area && r.texels == texels && r.key == key;
                })) {
                slice->outputMask = into->texture();
                continue;
            }
            // The pass overwrites these texels, so records of masks that lay there must go first,
            // or a later frame would reuse a mask that is no longer there.
            forgetMaskRegions(size_t(k), &texels);
            ++m_outputMaskPasses;
            slice->outputMask = maskPass(slice->area, slice->record, false, &texels, into);
            // Grows to one rectangle around all redrawn masks; only that part of the atlas is
            // renewed.
            changed |= texels;
            // A result from a primitive's own cache is not in this target, so there is nothing to
            // record. Such a slice goes through maskPass every frame, which is short while its
            // cache is valid.
            if (keyed && slice->outputMask == into->texture())
                regions.push_back({slice->area, texels, std::move(key)});
        }
    }
    if (!m_outMaskAtlas)
        return;
    if (!changed.isEmpty())
        composeMaskAtlas(changed);
    for (int k = 0; k < used; ++k)
        for (auto &[slice, texels] : planned[k]) {
            (void)texels;
            // Masks lying in a target are read from the atlas, where target k is channel k. Masks
            // from a primitive's cache keep their own texture and channel 0.
            if (slice->outputMask == (k == 0 ? m_outMask.get() : m_outMaskLayers[size_t(k - 1)].get())->texture()) {
                slice->outputMask = m_outMaskTexture->textureId();
                slice->outputMaskChannel = k;
            }
        }
}

// Copies the given texels of up to four mask targets into the channels of one framebuffer and from
// there into the texture the slices read. The program is made on first use, and if it fails to
// link nothing is copied.
void MasterRender::composeMaskAtlas(const QRect &texels)
{
    KovraOpenGLFunctions *f = functions();
    if (!m_atlasProgram) {
        m_atlasProgram = std::make_unique<QOpenGLShaderProgram>();
        m_atlasProgram->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                               "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n");
        // Nearest texel centres: each channel is a copy of its target.
        m_atlasProgram->addShaderFromSourceCode(
            QOpenGLShader::Fragment,
            "#version 120\nuniform sampler2D l0, l1, l2, l3;\nuniform vec2 size;\n"
            "void main() {\n  vec2 q = gl_FragCoord.xy / size;\n"
            "  gl_FragColor = vec4(texture2D(l0, q).r, texture2D(l1, q).r, texture2D(l2, q).r, texture2D(l3, q).r);\n}\n");
        if (!m_atlasProgram->link())
            kWarn() << "Mask atlas program link failed:" << m_atlasProgram->log();
    }
    if (!m_atlasProgram->isLinked() || !m_outMaskAtlas->bind())
        return;
    const QSize size = m_outMaskAtlas->size();
    f->glViewport(0, 0, size.width(), size.height());
    f->glScissor(texels.x(), texels.y(), texels.width(), texels.height());
    f->glEnable(GL_SCISSOR_TEST);
    f->glDisable(GL_BLEND);
    m_atlasProgram->bind();
    m_atlasProgram->setUniformValue("size", QVector2D(float(size.width()), float(size.height())));
    // Samplers without a layer get m_outMask, so each has a texture of the right size; no slice is
    // given a channel beyond the targets in use.
    for (int k = 0; k < 4; ++k) {
        QOpenGLFramebufferObject *layer =
            k > 0 && size_t(k - 1) < m_outMaskLayers.size() ? m_outMaskLayers[size_t(k - 1)].get() : m_outMask.get();
        f->glActiveTexture(GL_TEXTURE0 + k);
        f->glBindTexture(GL_TEXTURE_2D, layer->texture());
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_atlasProgram->setUniformValue(QByteArray("l" + QByteArray::number(k)).constData(), k);
    }
    // Clip-space corners of the whole target. The vertex shader ignores the matrices, so the
    // projection in force does not matter, and the scissor box limits the fill.
    static const GLfloat corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    f->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    // With a buffer bound, glVertexPointer would take the address of `corners` as an offset into
    // it. The pushed client state brings the old binding back.
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glVertexPointer(2, GL_FLOAT, 0, corners);
    f->glDrawArrays(GL_QUADS, 0, 4);
    f->glPopClientAttrib();
    f->glBindTexture(GL_TEXTURE_2D, m_outMaskTexture->textureId());
    // Copies from the atlas framebuffer, still bound, to the same position in the texture.
    f->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, texels.x(), texels.y(), texels.x(), texels.y(), texels.width(),
                           texels.height());
    // Counts down so that texture unit 0 is the active one afterwards.
    for (int k = 3; k >= 0; --k) {
        f->glActiveTexture(GL_TEXTURE0 + k);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glBindTexture(GL_TEXTURE_2D, 0);
    }
    m_atlasProgram->release();
    f->glDisable(GL_SCISSOR_TEST);
    f->glEnable(GL_BLEND);
}

// Collects what the look of an output mask depends on, so that two equal keys stand for the same
// picture. On false the key may be half filled and must not be used.
bool MasterRender::outputMaskKey(MapPrimitive *area, const AreaRenderState &record, MaskKey *key) const
{
    QMutexLocker lock(renderMutexOf(area));
    MapPrimitive *group = groupMasksOf(area, false);
    // Masks that follow a live picture are drawn every frame.
    for (MapPrimitive *p : {area, group}) {
        if (!p)
            continue;
        for (const PrimitiveMask *m : p->outputMasks()) {
            const auto *mask = dynamic_cast<const MaskBase *>(m);
            if (m->wantsLiveDrawing() || (mask && mask->kind() == MaskBase::KinectKind))
                return false;
            key->pictures.append(m->pictureGeneration());
        }
    }
    key->ownStamp = area->maskStamp(false);
    key->group = group;
    key->groupStamp = group ? group->maskStamp(false) : 0;
    key->buffer = record.outputMaskBuffer;
    key->bytes = record.outputMaskBytes;
    // Smoothing changes how the masks are drawn, so a switch must not match older regions.
    key->smooth = smoothMasks();
    return true;
}

// Drops the records of masks that overlap `texels`, or all of them when it is null. A target
// without records yet needs nothing.
void MasterRender::forgetMaskRegions(size_t target, const QRect *texels)
{
    if (target >= m_outMaskRegions.size())
        return;
    std::vector<MaskRegion> &regions = m_outMaskRegions[target];
    if (!texels) {
        regions.clear();
        return;
    }
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [&](const MaskRegion &r) { return r.texels.intersects(*texels); }),
                  regions.end());
}

// Nothing is known about the target's content here, so every slice is blended.
void MasterRender::renderProject(const QSize &viewport, GLuint targetFramebuffer)
{
    drawProject(viewport, targetFramebuffer, Cleared::Unknown);
}

// Draws the visible slices in the project's order. `cleared` says what the target holds, and with
// it whether a slice may be written without blending.
void MasterRender::drawProject(const QSize &viewport, GLuint targetFramebuffer, Cleared cleared)
{
    KovraOpenGLFunctions *f = functions();
    // Reset before the early return, so a frame that draws nothing also reports 0.
    m_unblendedSlices = 0;
    m_outputMaskPasses = 0;
    if (!m_initializedGL || !m_project || !f || !f->hasFramebufferFunctions())
        return;
    const QList<MapPrimitive *> areas = m_project->areas(false);
    // Marks the masks seen from here on; entries with an older number are dropped at the end.
    ++m_frame;
    const bool highlight = highlighting();
    const bool editorShown = !m_project->showMode() && m_project->canvasUpdating();
    const QSize target = targetSize();
    f->glEnable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glMatrixMode(GL_TEXTURE);
    f->glLoadIdentity();
    setTargetProjection(target);
    f->glColor4f(1, 1, 1, 1);
    f->glViewport(0, 0, target.width(), target.height());
    // The target's binding, projection, viewport and blending stay from one
    // slice to the next unless a mask or edge-pattern pass moved them.
    bool targetReady = false;
    // Over pixels that still hold black, premultiplied blending gives the
    // slice itself (alpha 1 over opaque black), so a slice that shares no
    // pixel with the ones before it is written without blending, which
    // saves a read of the target per pixel. Pixel centres tell which pixels
    // a slice writes only without multisampling, and the viewport must be
    // the one the projection maps onto.
    const bool fitsViewport =
        !viewport.isEmpty() && viewport.width() <= m_maxViewport[0] && viewport.height() <= m_maxViewport[1];
    bool knownPixels = cleared != Cleared::Unknown && fitsViewport;
    bool blending = true;
    m_drawnPixels.clear();
    std::vector<FrameSlice> slices;
    slices.reserve(size_t(areas.size()));
    for (MapPrimitive *area : areas) {
        if (!area->isGeometryValid())
            continue;
        if (highlight && area != m_project->currentElement())
            continue;
        const AreaRenderState *source = recordOf(area);
        // Fully transparent slices are left out before any mask work is done for them.
        if (!source || source->opacity == 0.0f)
            continue;
        slices.emplace_back();
        FrameSlice &s = slices.back();
        s.area = area;
        s.record = *source;
        s.bounded = fitsViewport && slicePixels(area, s.record, viewport, &s.pixels);
    }
    // A highlighted slice uses the white texture as its mask, so no pass is needed.
    if (!highlight)
        drawOutputMasksFirst(slices, viewport);
    beginSlices();
    for (FrameSlice &slice : slices) {
        MapPrimitive *area = slice.area;
        AreaRenderState &record = slice.record;
        const QRect &pixels = slice.pixels;
        const bool bounded = slice.bounded;
        AreaRenderTextures extra;
        m_passDrawn = false;
        if (editorShown && m_edgePattern) {
            if (highlight)
                extra.inputOverlay = m_white ? m_white->textureId() : 0;
            else if (record.adjustingPattern != 0 && qobject_cast<Area *>(area)) {
                releaseSliceProgram();
                m_passDrawn = true;
                if (m_edgePattern->bind())
                    extra.inputOverlay = edgePattern(area, record, QSizeF(1, 1), nullptr);
            }
        }
        if (highlight) {
            extra.outputMask = extra.inputMask = m_white ? m_white->textureId() : 0;
        } else {
            if (slice.outputMaskDrawn) {
                extra.outputMask = slice.outputMask;
                extra.outputMaskChannel = slice.outputMaskChannel;
            } else {
                const bool clipped = bounded && m_outMask;
                // An empty rectangle stands in when the pixels are unknown; the pointers below are
                // then null, meaning the whole target.
                const QRect texels = clipped ? maskTexels(pixels, viewport, m_outMask->size()) : QRect();
                // A pass drawn here overwrites what the frames ahead kept.
                if (needsMaskPass(area, record, false))
                    forgetMaskRegions(0, clipped ? &texels : nullptr);
                extra.outputMask = maskPass(area, record, false, clipped ? &texels : nullptr);
            }
            extra.inputMask = maskPass(area, record, true);
        }
        bool blend = true;
        if (knownPixels && bounded) {
            // Slices over columns 0 to 959 and 960 to 1919 are both written without blending; a
            // third over 900 to 1000 meets them and is blended.
            blend = std::any_of(m_drawnPixels.cbegin(), m_drawnPixels.cend(),
                                [&](const QRect &drawn) { return drawn.intersects(pixels); });
            m_drawnPixels.append(pixels);
        } else {
            // It may have drawn anywhere: every later slice blends.
            knownPixels = false;
        }
        // Mask and edge-pattern passes move the framebuffer, projection, viewport and blending, so
        // after one of them the target is set up afresh.
        const bool setUp = !targetReady || m_passDrawn;
        if (setUp) {
            // Colours are premultiplied, so the source is added at full weight.
            f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            f->glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
            setTargetProjection(viewport);
            f->glViewport(0, 0, viewport.width(), viewport.height());
            targetReady = true;
        }
        // A set-up always writes the blend switch, because a pass may have changed it without
        // `blending` knowing.
        if (setUp || blend != blending) {
            if (blend)
                f->glEnable(GL_BLEND);
            else
                f->glDisable(GL_BLEND);
            blending = blend;
        }
        if (highlight) {
            // Without inputs the slice is drawn as a plain white shape.
            record.inputCount = 0;
            extra.fillColor = 0xFFFFFFFF;
        }
        // Blending a slice of alpha 0.5 over opaque black gives 0.5 + 1 * (1 - 0.5) = 1, so an
        // unblended write has to put out alpha 1 itself. Over transparent black the slice's own
        // alpha is already the right result.
        extra.opaqueAlpha = !blend && cleared == Cleared::OpaqueBlack;
        m_unblendedSlices += blend ? 0 : 1;
        renderArea(record, extra);
    }
    endSlices();
    if (!blending)
        f->glEnable(GL_BLEND);
    // Forget masks no slice showed this frame (removed or deleted ones).
    for (auto it = m_seenPictures.begin(); it != m_seenPictures.end();)
        it = it->frame == m_frame ? std::next(it) : m_seenPictures.erase(it);
}

// Emits vertices only, so it must be called between glBegin and glEnd. Each point is the previous
// one turned by a fixed angle, which needs one sine and cosine for the whole outline. The last
// point repeats the first: 20 segments give 21 vertices, 0 gives one and a negative count none.
void MasterRender::drawEllipseVertices(float cx, float cy, float rx, float ry, int segments)
{
    KovraOpenGLFunctions *f = functions();
    if (!f || segments < 0)
        return;
    const float step = 6.2831852f / float(qMax(segments, 1));
    const float c = std::cos(step), s = std::sin(step);
    float x = 1, y = 0;
    for (int i = 0; i <= segments; ++i) {
        f->glVertex2f(cx + x * rx, cy + y * ry);
        // Kept aside because the next line still needs the old x.
        const float nx = c * x - s * y;
        y = s * x + c * y;
        x = nx;
    }
}

namespace {

// The caller owns the returned texture, and a context must be current.
QOpenGLTexture *markerTexture(const char *path)
{
    QImage image(QString::fromLatin1(path));
    if (image.isNull()) {
        // A plain disc when the picture is missing, so markers still show.
        image = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The centre 15.5 lies between pixels 15 and 16, so the disc is symmetric. Pixel (1, 15)
        // gives 210.5, within 240.25, and is filled; the corner (0, 0) gives 480.5 and stays
        // clear.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) <= 15.5 * 15.5)
                    image.setPixel(x, y, 0xFFFFFFFF);
    }
    auto *t = new QOpenGLTexture(image, QOpenGLTexture::GenerateMipMaps);
    t->setMinMagFilters(QOpenGLTexture::LinearMipMapLinear, QOpenGLTexture::Linear);
    return t;
}

} // namespace

// Position and half sizes are in units of the current projection. The mask picture first removes
// what lies under the marker, then the marker is blended into the gap, so lines do not shine
// through it.
void MasterRender::drawMarker(float x, float y, float halfWidth, float halfHeight, bool highlighted)
{
    KovraOpenGLFunctions *f = functions();
    if (!f)
        return;
    // Loaded at the first marker, when a context is sure to be current.
    if (!m_markerCircle) {
        m_markerCircle.reset(markerTexture(":/img/images/circle.png"));
        m_markerMask.reset(markerTexture(":/img/images/circleMask.png"));
        m_markerFired.reset(markerTexture(":/img/images/circleFired.png"));
    }
    f->glEnable(GL_TEXTURE_2D);
    for (QOpenGLTexture *t : {m_markerCircle.get(), m_markerMask.get()})
        t->setMinMagFilters(QOpenGLTexture::LinearMipMapLinear, QOpenGLTexture::Linear);
    const QRectF rect(x - halfWidth, y - halfHeight, 2 * halfWidth, 2 * halfHeight);
    f->glEnable(GL_BLEND);
    if (f->glBlendFuncSeparate)
        f->glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    kovra::drawTexture(f, rect, m_markerMask->textureId());
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    kovra::drawTexture(f, rect, (highlighted ? m_markerFired : m_markerCircle)->textureId());
    f->glDisable(GL_TEXTURE_2D);
}

// Returns the overlay's texture, or 0 when there is nothing to show, which lets renderToScreen
// skip composing it. The parts are the mouse cross, the current shape's outline with its markers
// and graphics, and the current slice's grid.
GLuint MasterRender::renderEditingOverlay()
{
    KovraOpenGLFunctions *f = functions();
    if (!m_overlay)
        return 0;
    // The framebuffer is cleared only when something is drawn into it: an
    // empty overlay is not composed at all.
    bool begun = false;
    auto begin = [&] {
        if (begun)
            return;
        begun = true;
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_overlay->handle());
        f->glClearColor(0, 0, 0, 0);
        f->glClear(GL_COLOR_BUFFER_BIT);
        f->glViewport(0, 0, m_overlay->width(), m_overlay->height());
        setTargetProjection(targetSize());
    };
    const EditingOverlayState state = m_overlaySource ? m_overlaySource() : EditingOverlayState();
    // Highlight mode hides the outline and the grid, except in show mode, where highlighting
    // itself is off.
    const bool editable = !m_project->highlightSliceMode() || m_project->showMode();
    const QSize target = targetSize();
    bool drawn = false;

    if (m_project->showMouse() && state.hasCursor) {
        begin();
        f->glDisable(GL_TEXTURE_2D);
        const float x = float(state.cursor.x()), y = float(state.cursor.y());
        const float widths[2] = {3, 1};
        const QColor colours[2] = {Qt::black, QColor::fromRgbF(1, 1, 0, 1)};
        for (int pass = 0; pass < 2; ++pass) {
            f->glLineWidth(widths[pass]);
            f->glColor4f(float(colours[pass].redF()), float(colours[pass].greenF()), float(colours[pass].blueF()), 1);
            f->glBegin(GL_LINES);
            f->glVertex2f(0, y);
            f->glVertex2f(1, y);
            f->glVertex2f(x, 0);
            f->glVertex2f(x, 1);
            f->glEnd();
        }
        f->glLineWidth(1);
        f->glColor4f(1, 1, 1, 1);
        drawn = true;
    }

    Element *current = m_project->currentElement();
    auto *shape = current && current->isKind(KindPrimitive) ? static_cast<MapPrimitive *>(current) : nullptr;
    if (m_project->showVertices() && editable && shape && !shape->isHiddenInTree() && shape->isGeometryValid()) {
        const QPolygonF polygon = shape->outputPolygon();
        if (!polygon.isEmpty()) {
            begin();
            f->glDisable(GL_TEXTURE_2D);
            f->glEnable(GL_LINE_SMOOTH);
            f->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
            f->glColor4f(0.3372549f, 1.0f, 0.23529412f, 1.0f);
            f->glLineWidth(4);
            f->glBegin(GL_LINES);
            for (int j = 0; j < polygon.size(); ++j) {
                // The index wraps, so with four points the last line runs from point 3 back to 0
                // and closes the outline.
                const QPointF &a = polygon[j], &b = polygon[(j + 1) % polygon.size()];
                f->glVertex2f(float(a.x()), float(a.y()));
                f->glVertex2f(float(b.x()), float(b.y()));
            }
            f->glEnd();
            f->glColor4f(1, 1, 1, 1);
            for (int j = 0; j < polygon.size(); ++j) {
                // Only the first ten highlighted points are looked at; later ones are drawn as
                // plain markers.
                const bool lit = state.highlightedPoints.mid(0, 10).contains(qMakePair(shape->id(), j));
                // Half sizes of 18 target pixels in unit coordinates, 18 / 1920 = 0.009375 across,
                // so a marker is 36 pixels wide at any target size.
                drawMarker(float(polygon[j].x()), float(polygon[j].y()), 18.0f / target.width(),
                           18.0f / target.height(), lit);
            }
            f->glEnable(GL_BLEND);
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            f->glLineWidth(2);
            for (const OverlayGraphic &g : state.graphics) {
                const float x = float(g.position.x()), y = float(g.position.y());
                // One unit of size is 9 target pixels to each side: a size of 2 reaches 18 pixels
                // from the centre.
                const float rx = float(g.size.width() * 9 / target.width());
                const float ry = float(g.size.height() * 9 / target.height());
                f->glColor4f(float(g.color.redF()), float(g.color.greenF()), float(g.color.blueF()),
                             float(g.color.alphaF()));
                // Kind 1 is a filled ellipse, 3 a line and 4 a filled rectangle; other kinds draw
                // nothing.
                if (g.kind == 1) {
                    f->glBegin(GL_TRIANGLE_FAN);
                    f->glVertex2f(x, y);
                    drawEllipseVertices(x, y, rx, ry, 20);
                    f->glEnd();
                } else if (g.kind == 3) {
                    f->glBegin(GL_LINES);
                    f->glVertex2f(x, y);
                    f->glVertex2f(float(g.second.x()), float(g.second.y()));
                    f->glEnd();
                } else if (g.kind == 4) {
                    f->glBegin(GL_QUADS);
                    f->glVertex2f(x - rx, y - ry);
                    f->glVertex2f(x + rx, y - ry);
                    f->glVertex2f(x + rx, y + ry);
                    f->glVertex2f(x - rx, y + ry);
                    f->glEnd();
                }
            }
            // Colour, line width and smoothing go back to their plain values, so the grid and
            // later drawing do not inherit them.
            f->glColor4f(1, 1, 1, 1);
            f->glLineWidth(1);
            f->glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
            f->glDisable(GL_LINE_SMOOTH);
            drawn = true;
        }
    }

    if (m_project->showGrid() && editable && current && current->isKind(KindSlice)) {
        if (const AreaRenderState *record = recordOf(static_cast<MapPrimitive *>(current))) {
            begin();
            renderWireframe(*record);
            drawn = true;
        }
    }
    return drawn ? m_overlay->texture() : 0;
}

// Clears the target, draws the project and lays the editing overlay on top. The overlay is left
// out in show mode, in input mode, while the canvas is not updating, or when the flags say so.
void MasterRender::renderToScreen(const QSize &viewport, GLuint targetFramebuffer, int flags)
{
    KovraOpenGLFunctions *f = functions();
    if (!m_initializedGL || !m_project || !f)
        return;
    if (!f->hasFramebufferFunctions()) {
        kWarn() << "No framebuffer support: the project is not drawn";
        return;
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
    Cleared cleared = Cleared::Unknown;
    if (highlighting()) {
        // The green background leaves `cleared` at Unknown, so the highlighted slice is blended
        // over it.
        f->glClearColor(0, 1, 0, 1);
    } else {
        f->glClearColor(0, 0, 0, (flags & TransparentClear) ? 0 : 1);
        GLint sampleBuffers = 0;
        f->glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
        // With multisampling a slice can touch a pixel whose centre it misses, so the exact pixel
        // bounds drawProject relies on do not hold and the target stays Unknown.
        if (sampleBuffers == 0)
            cleared = (flags & TransparentClear) ? Cleared::TransparentBlack : Cleared::OpaqueBlack;
    }
    f->glClear(GL_COLOR_BUFFER_BIT);
    drawProject(viewport, targetFramebuffer, cleared);
    if (!m_project->showMode() && m_project->canvasUpdating() && !m_project->inputMode() &&
        !(flags & NoEditingOverlay)) {
        if (const GLuint overlay = renderEditingOverlay()) {
            f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFramebuffer);
            f->glEnable(GL_BLEND);
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            f->glViewport(0, 0, viewport.width(), viewport.height());
            setTargetProjection(targetSize());
            // The negative height turns the texture over vertically while it still fills the whole
            // viewport.
            kovra::drawTexture(f, QRectF(0, 1, 1, -1), overlay);
            f->glDisable(GL_TEXTURE_2D);
        }
    }
    // The overlay may have left its own framebuffer bound; the caller gets its target back in
    // every case.
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFramebuffer);
}

// Returns 0 for kinds outside 1 to 4 and for an empty size. The texture is kept until the kind
// changes or setTargetSize drops it, so `size` matters only when a new one is made.
GLuint MasterRender::testPatternTexture(const QSize &size)
{
    const int kind = m_project ? m_project->adjustPattern() : 0;
    if (kind <= 0 || kind > 4 || size.isEmpty())
        return 0;
    if (kind != m_patternShown || !m_testPattern) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        switch (kind) {
        case kovra::GridPattern:
            kovra::drawTestPattern(image, m_settings(QStringLiteral("PATTERN_MULT"), 1).toInt());
            break;
        case kovra::LinesPattern:
            kovra::drawLinesPattern(image);
            break;
        default:
            kovra::drawBarsPattern(image, kind == kovra::VerticalBarsPattern);
            break;
        }
        // The draw framebuffer binding is saved before the upload and put back after it, so a
        // caller in the middle of a pass keeps its target.
        GLint bound = 0;
        KovraOpenGLFunctions *f = functions();
        if (f)
            f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        m_patternShown = kind;
        // QImage stores the top row first and OpenGL the bottom row, hence the mirrored copy.
        m_testPattern = std::make_unique<QOpenGLTexture>(image.mirrored());
        if (f && f->glBindFramebuffer)
            f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(bound));
    }
    return m_testPattern->textureId();
}
