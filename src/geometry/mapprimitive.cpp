/*
 * Holds a mapped shape: its input and output corners, its masks, its processor chain and the mesh
 * drawn from them. An edit reaches the corners through parameters or setters and marks the
 * geometry dirty; updateGeometry then maps the corners through the parents and builds the grid
 * with the chain's help. After that rebuildMesh turns the grid into vertices and uploads them,
 * using index tables that all primitives share and that initMeshTables must have filled. Corner
 * changes take the render mutex because another thread reads them. The stream functions read and
 * write these fields in a fixed order, with a separate reader for older records.
 */
#include "geometry/mapprimitive.h"
#include "geometry/meshstrips.h"

#include <QBuffer>
#include <QMutexLocker>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/msglog.h"
#include "core/streamcount.h"
#include "geometry/maskbase.h"
#include "geometry/quadmap.h"
#include "params/parameter.h"
#include "core/workcontext.h"

namespace {

// Cells per side for each quality index. Medium has 16 cells, hence 17 by 17 grid points.
constexpr int kGridSizes[3] = {4, 16, 64};
const char *const kQualityNames[3] = {"Low", "Medium", "High"};
// Entry k belongs to corner k / 2, even for X and odd for Y. The closing letter counts:
// rangeCornerParameters uses it to choose between width and height.
const char *const kCornerNames[8] = {"Left top X",     "Left top Y",     "Right top X",   "Right top Y",
                                     "Right bottom X", "Right bottom Y", "Left bottom X", "Left bottom Y"};
// The corner whose X (or Y) follows a corner's when the input stays a rectangle.
constexpr int kLinkedX[4] = {3, 2, 1, 0};
// Moving the X of corner 1, right top, also moves the X of corner 2, right bottom; moving its Y
// moves the Y of corner 0, left top.
constexpr int kLinkedY[4] = {1, 0, 3, 2};

// Three 32-bit numbers and two flag bytes: 4 + 4 + 4 + 1 + 1.
constexpr int kHeader2Size = 14;
constexpr int kOldHeaderSize = 24;
// Limits every walk up the parents, since ids read from a file could form a loop.
constexpr int kMaxTreeDepth = 256;

// Index data shared by all primitives. The order of grid points in a strip depends only on the
// quality, so one list and one buffer per quality serve every shape; only the vertices differ. The
// ready flag can be set without GL, in which case the buffer names stay 0.
struct MeshTables
{
    bool ready = false;
    bool glBuffers = false;
    QOpenGLFunctions *gl = nullptr;
    QVector<quint32> indices[3];
    quint32 buffers[3] = {0, 0, 0};
};

MeshTables &meshTables()
{
    static MeshTables tables;
    return tables;
}

PrimitiveChainFactory &chainFactory()
{
    static PrimitiveChainFactory factory;
    return factory;
}

// Falls back to an empty chain when no factory is set or the factory returns null, so m_chain can
// be used without a null test.
PrimitiveChain *newChain()
{
    PrimitiveChain *chain = chainFactory() ? chainFactory()() : nullptr;
    return chain ? chain : new EmptyPrimitiveChain;
}

PrimitiveMaskFactory &maskFactory()
{
    static PrimitiveMaskFactory factory;
    return factory;
}

// Corners run left top, right top, right bottom, left bottom, with y = 1 at the top. The triangle
// has its third corner at the middle of the bottom edge.
QPolygonF defaultCorners(int corners)
{
    if (corners == 3)
        return QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(0.5, 0)});
    return QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(1, 0), QPointF(0, 0)});
}

int clampQuality(int q) { return qBound(0, q, 2); }

// Tests for finite values as well as the range. The limits themselves, -1000 and 1000, are
// accepted.
bool validPoint(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && p.x() >= -1000 && p.x() <= 1000 && p.y() >= -1000
           && p.y() <= 1000;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

} // namespace

// Each point is two doubles of eight bytes, which gives the 16 used to check the count before
// memory is reserved. On failure the polygon is left empty, so a caller never sees half an
// outline.
bool readPolygon(QDataStream &stream, QPolygonF &polygon)
{
    polygon.clear();
    quint32 count = 0;
    if (!kovra::readCount(stream, count, 16))
        return false;
    polygon.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        double x = 0, y = 0;
        stream >> x >> y;
        if (stream.status() != QDataStream::Ok) {
            polygon.clear();
            return false;
        }
        polygon.append(QPointF(x, y));
    }
    return true;
}

// Defined here so the element base does not depend on the primitive class.
MapPrimitive *Element::parentElement() const
{
    // An id of -1 means no parent, and a primitive naming itself as parent is treated the same
    // way. The parent is looked up by id on each call, so no pointer to it is kept.
    if (m_parentId == -1 || m_parentId == m_id)
        return nullptr;
    Element *parent = lookup(m_parentId);
    if (!parent || !parent->isKind(KindPrimitive))
        return nullptr;
    return static_cast<MapPrimitive *>(parent);
}

int MapPrimitive::gridSize(int quality) { return kGridSizes[clampQuality(quality)]; }
QString MapPrimitive::qualityName(int quality) { return QLatin1String(kQualityNames[clampQuality(quality)]); }

MapPrimitive::MapPrimitive(WorkContext *context, int corners)
    : Element(context)
{
    initPrimitive(corners);
    createCornerParameters();
}

// Masks are copied by writing them to memory and reading them back, which gives this primitive
// mask objects of its own without knowing their classes. Corner parameters are set up afresh
// instead of copied, because their handlers hold a pointer to the primitive they belong to.
MapPrimitive::MapPrimitive(const MapPrimitive &other)
    : Element(other)
    , m_quality(other.m_quality)
    , m_cornerCount(other.m_cornerCount)
    , m_rectangleInput(other.m_rectangleInput)
    , m_inputCorners(other.m_inputCorners)
    , m_outputCorners(other.m_outputCorners)
    , m_contour(other.m_contour)
    , m_clockwise(other.m_clockwise)
{
    resetLiveFlags();
    m_chain.reset(newChain());
    m_chain->copyProcessorsFrom(*other.m_chain);
    m_chain->setPrimitive(this);
    if (!other.m_masks.isEmpty()) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            for (const PrimitiveMask *mask : other.m_masks) {
                out << qint32(mask->maskType());
                mask->saveMask(out);
            }
        }
        QDataStream in(bytes);
        restoreMasks(in, 0x20301, other.m_masks.size());
    }
    createCornerParameters();
}

// The defaults are set first, so fields a record lacks still have usable values. Newer versions go
// to restore and older ones to restoreOldForm; below the old slice header nothing more is read.
// Inside a constructor the virtual call reaches only this class's restore, so a subclass has to
// read its own part in its own constructor.
MapPrimitive::MapPrimitive(WorkContext *context, QDataStream &stream, int version)
    : Element(context, stream, version)
{
    initPrimitive(4);
    if (version > 0x201FF) {
        restore(stream, version, true);
        createCornerParameters();
    } else if (version >= kVersionOldSliceHeader) {
        restoreOldForm(stream, version);
        createCornerParameters();
    }
}

void MapPrimitive::setChainFactory(PrimitiveChainFactory factory) { chainFactory() = std::move(factory); }

// Any corner count other than 3 becomes 4. Output corners start equal to the input corners, so a
// new shape shows its source area in place.
void MapPrimitive::initPrimitive(int corners)
{
    addKind(KindPrimitive);
    m_chain.reset(newChain());
    m_chain->setPrimitive(this);
    m_quality = Medium;
    m_clockwise = true;
    m_rectangleInput = false;
    m_cornerCount = corners == 3 ? 3 : 4;
    m_inputCorners = defaultCorners(m_cornerCount);
    m_outputCorners = m_inputCorners;
    resetLiveFlags();
}

// The chain holds a pointer back to this primitive, so it is cleared while the primitive is still
// whole.
MapPrimitive::~MapPrimitive()
{
    m_chain->clear();
    qDeleteAll(m_outputCornerParameters);
    qDeleteAll(m_inputCornerParameters);
    qDeleteAll(m_masks);
    m_masks.clear();
    MeshTables &t = meshTables();
    // GL names can be deleted only with their context current, so this part runs only when a
    // buffer was made and the main window is not closing.
    if (t.glBuffers && m_vertexBuffer && m_workContext && !m_workContext->isMainWindowClosing()) {
        m_workContext->toCanvasGLContext();
        delete m_inputMaskBuffer;
        delete m_outputMaskBuffer;
        if (t.gl)
            t.gl->glDeleteBuffers(1, &m_vertexBuffer);
    }
}

void MapPrimitive::adoptWorkContext(WorkContext *context)
{
    Element::adoptWorkContext(context);
    // The live flags follow the mask cache setting of the new context.
    resetLiveFlags();
    // noteMaskLive can only switch a live flag on, so the reset above has to come first.
    for (PrimitiveMask *mask : qAsConst(m_masks)) {
        mask->adoptWorkContext(context);
        noteMaskLive(mask);
    }
}

// A live side has its masks drawn each time instead of taken from the cached picture. That is the
// case for both sides when caching is off or there is no work context.
void MapPrimitive::resetLiveFlags()
{
    const bool live = !m_workContext || m_workContext->isMaskCachingOff();
    m_inputMasksLive = live;
    m_outputMasksLive = live;
}

void MapPrimitive::setQualityIndex(int quality)
{
    quality = clampQuality(quality);
    if (quality == m_quality)
        return;
    m_quality = quality;
    applyQuality(false);
}

// From four to three corners the left bottom one is dropped. From three to four the new corner is
// (0, 0), which is also its default place. The parameters are set up anew because their number
// changes between 6 and 8.
void MapPrimitive::setCornerCount(int corners)
{
    if (corners != 3 && corners != 4)
        return;
    if (corners == m_cornerCount)
        return;
    {
        QMutexLocker lock(renderMutex());
        m_cornerCount = corners;
        m_inputCorners.resize(corners);
        m_outputCorners.resize(corners);
    }
    createCornerParameters();
}

// The clock thread copies the current shape's corners for the editing
// overlay under the render mutex: every change of them takes it too.
QMutex *MapPrimitive::renderMutex() const { return m_workContext ? m_workContext->renderMutex() : nullptr; }

// A child's corners are unit coordinates within its parent, so each level maps the points through
// that parent's own corners. With a rectangular parent covering 0 to 0.5 on both axes, the child's
// point (0.5, 0.5) lands at (0.25, 0.25); the grandparent then maps that result again.
QPolygonF MapPrimitive::mappedPolygon(bool input) const
{
    QPolygonF poly = input ? m_inputCorners : m_outputCorners;
    const MapPrimitive *parent = parentElement();
    // Depth bound: a looped tree from a broken file stops instead of recursing.
    for (int depth = 0; parent && depth < kMaxTreeDepth; ++depth) {
        const QPolygonF &frame = input ? parent->m_inputCorners : parent->m_outputCorners;
        for (QPointF &p : poly)
            p = kovra::quadToArea(p, frame);
        parent = parent->parentElement();
    }
    return poly;
}

QPolygonF MapPrimitive::inputPolygon() const { return mappedPolygon(true); }
QPolygonF MapPrimitive::outputPolygon() const { return mappedPolygon(false); }

QPointF MapPrimitive::toArea(QPointF uv, bool input) const
{
    return kovra::quadToArea(uv, input ? inputPolygon() : outputPolygon());
}

// m_clockwise is the winding found at the last geometry update, or read from a record, not one
// worked out for this call.
QPointF MapPrimitive::fromArea(QPointF p, bool input) const
{
    return kovra::quadFromArea(p, input ? inputPolygon() : outputPolygon(), m_clockwise);
}

bool MapPrimitive::isLocked() const
{
    const Element *e = this;
    for (int depth = 0; e && depth < kMaxTreeDepth; ++depth) {
        // The qualified call asks for the element's own flag. A virtual call would start another
        // walk from each ancestor.
        if (e->Element::isLocked())
            return true;
        e = e->parentElement();
    }
    return false;
}

// Starts with the primitive itself, so a visible child of a hidden ancestor counts as hidden.
bool MapPrimitive::isHiddenInTree() const
{
    const MapPrimitive *e = this;
    for (int depth = 0; e && depth < kMaxTreeDepth; ++depth) {
        if (e->isHiddenInRender())
            return true;
        e = e->parentElement();
    }
    return false;
}

// Corner parameters ---------------------------------------------------------

void MapPrimitive::createCornerParameters()
{
    // Parameters are only discarded here and made again on first use. Pointers taken from the
    // lists earlier are no longer valid after this.
    qDeleteAll(m_inputCornerParameters);
    qDeleteAll(m_outputCornerParameters);
    m_inputCornerParameters.clear();
    m_outputCornerParameters.clear();
    m_cornerParametersMade = false;
    // The new parameters have no pixel range until setCornerRanges is called again, even with the
    // same target size.
    m_ranged = false;
    // The corners of this moment become the parameters' default values, however late the
    // parameters are made.
    m_inputCornerDefaults = m_inputCorners;
    m_outputCornerDefaults = m_outputCorners;
}

const QList<Parameter *> &MapPrimitive::inputCornerParameters() const
{
    makeCornerParameters();
    return m_inputCornerParameters;
}

const QList<Parameter *> &MapPrimitive::outputCornerParameters() const
{
    makeCornerParameters();
    return m_outputCornerParameters;
}

// Builds both lists on first request, which spares slices whose corners are never shown in an
// editor the cost. It is const because the getters are, so the handlers need the cast pointer to
// change the corners.
void MapPrimitive::makeCornerParameters() const
{
    if (m_cornerParametersMade)
        return;
    m_cornerParametersMade = true;
    auto *self = const_cast<MapPrimitive *>(this);
    const int count = m_cornerCount * 2;
    for (int k = 0; k < count; ++k) {
        // Coordinate k = 5 is the Y of corner 2. QPolygonF::value gives (0, 0) for a corner that
        // does not exist.
        auto coordinate = [k](const QPolygonF &poly) {
            const QPointF p = poly.value(k / 2);
            return k % 2 ? p.y() : p.x();
        };
        auto *in = new Parameter(Parameter::tableName(kCornerNames[k]), Parameter::TYPE_REAL, true,
                                 coordinate(m_inputCornerDefaults),
                                 [self, k](const QVariant &v) { self->onInputCorner(k, v.toDouble()); });
        auto *out = new Parameter(Parameter::tableName(kCornerNames[k]), Parameter::TYPE_REAL, true,
                                  coordinate(m_outputCornerDefaults),
                                  [self, k](const QVariant &v) { self->onOutputCorner(k, v.toDouble()); });
        // The corners may have moved since the defaults were fixed; the
        // values follow them without a notice.
        in->setValueQuiet(coordinate(m_inputCorners));
        out->setValueQuiet(coordinate(m_outputCorners));
        m_inputCornerParameters.append(in);
        m_outputCornerParameters.append(out);
    }
    // A range that was set before the parameters existed was only remembered, so it is applied
    // now.
    if (m_ranged)
        rangeCornerParameters();
}

// Changes one coordinate under the lock. updateParameter is false when the edit came from that
// very parameter and true for coordinates that follow along, whose widgets would otherwise show
// old values.
void MapPrimitive::setCornerCoordinate(bool input, int corner, bool x, double value, bool updateParameter)
{
    QPolygonF &poly = input ? m_inputCorners : m_outputCorners;
    if (corner < 0 || corner >= poly.size())
        return;
    {
        QMutexLocker lock(renderMutex());
        if (x)
            poly[corner].setX(value);
        else
            poly[corner].setY(value);
    }
    if (!updateParameter)
        return;
    // Reads the member lists and not the getters, so an edit does not force the parameters into
    // being. If they are not made yet, value() gives null and nothing is updated.
    const QList<Parameter *> &params = input ? m_inputCornerParameters : m_outputCornerParameters;
    if (Parameter *p = params.value(corner * 2 + (x ? 0 : 1)))
        p->setNormalizedValue(value);
}

// Index 2 is the X of corner 1. In rectangle mode the X of corner 2 follows, and with synchronized
// editing both changes go to the output corners too. One notice at the end covers all of them.
void MapPrimitive::onInputCorner(int index, double value)
{
    const int corner = index / 2;
    const bool x = index % 2 == 0;
    setCornerCoordinate(true, corner, x, value, false);
    int linked = -1;
    if (m_rectangleInput && m_cornerCount == 4) {
        linked = x ? kLinkedX[corner] : kLinkedY[corner];
        setCornerCoordinate(true, linked, x, value, true);
    }
    if (m_workContext && m_workContext->isSynchronizedEditing()) {
        setCornerCoordinate(false, corner, x, value, true);
        if (linked >= 0)
            setCornerCoordinate(false, linked, x, value, true);
    }
    notifyChanged(false);
}

// The output may take any shape, so no linked corner moves here. Synchronized editing copies just
// the one coordinate to the input side.
void MapPrimitive::onOutputCorner(int index, double value)
{
    const int corner = index / 2;
    const bool x = index % 2 == 0;
    setCornerCoordinate(false, corner, x, value, false);
    if (m_workContext && m_workContext->isSynchronizedEditing())
        setCornerCoordinate(true, corner, x, value, true);
    notifyChanged(false);
}

// Before the parameters exist this only records the target. The geometry is marked dirty either
// way, also when the range is unchanged.
void MapPrimitive::setCornerRanges(QSize target)
{
    // A load numbers each slice and then ranges it: the second time finds the
    // parameters as they are.
    if (!m_ranged || target != m_rangedTarget) {
        m_ranged = true;
        m_rangedTarget = target;
        if (m_cornerParametersMade)
            rangeCornerParameters();
    }
    invalidateGeometry();
}

void MapPrimitive::rangeCornerParameters() const
{
    const QVariant first(1), width(m_rangedTarget.width()), height(m_rangedTarget.height());
    for (QList<Parameter *> *list : {&m_inputCornerParameters, &m_outputCornerParameters}) {
        // The stored value already is the unit coordinate: it becomes the
        // position within the pixel range.
        for (Parameter *p : *list) {
            p->setNormalized(true);
            p->setMinimum(first);
            p->setMaximum(p->name().endsWith(QLatin1Char('X')) ? width : height);
        }
    }
}

// Writes through the parameters rather than the polygon. Points beyond the corner count are
// ignored, and a shorter list leaves the remaining corners as they are.
void MapPrimitive::setCornerParameters(const QList<Parameter *> &params, const QVector<QPointF> &corners)
{
    for (int i = 0; i < m_cornerCount && i < corners.size(); ++i) {
        if (Parameter *p = params.value(2 * i))
            p->setNormalizedValue(corners[i].x());
        if (Parameter *p = params.value(2 * i + 1))
            p->setNormalizedValue(corners[i].y());
    }
}

void MapPrimitive::setInputCornerParameters(const QVector<QPointF> &corners)
{
    // The getter builds the parameters if needed; with the bare member list the corners of a fresh
    // primitive would be dropped silently.
    setCornerParameters(inputCornerParameters(), corners);
}

void MapPrimitive::setOutputCornerParameters(const QVector<QPointF> &corners)
{
    setCornerParameters(outputCornerParameters(), corners);
}

// Always passes four points; for a triangle the last one has no effect.
void MapPrimitive::setInputCorners(QPointF c0, QPointF c1, QPointF c2, QPointF c3)
{
    setInputCornerParameters({c0, c1, c2, c3});
}

void MapPrimitive::setOutputCorners(QPointF c0, QPointF c1, QPointF c2, QPointF c3)
{
    setOutputCornerParameters({c0, c1, c2, c3});
}

// Works the other way round from setCornerCoordinate: the parameters are taken as right and the
// corners copied from them. Fetching the list first keeps the possible building of parameters
// outside the lock.
void MapPrimitive::applyCornerParameters(bool input)
{
    QPolygonF &poly = input ? m_inputCorners : m_outputCorners;
    const QList<Parameter *> &params = input ? inputCornerParameters() : outputCornerParameters();
    {
        QMutexLocker lock(renderMutex());
        for (int i = 0; i < poly.size() && 2 * i + 1 < params.size(); ++i)
            poly[i] = QPointF(params[2 * i]->normalizedValue(), params[2 * i + 1]->normalizedValue());
    }
    invalidateGeometry();
}

// Shifts the input corners against the fixed output corners, which turns the picture inside the
// shape. A negative direction makes 0 1 2 3 into 3 0 1 2, any other value into 1 2 3 0.
void MapPrimitive::rotateCorners(int direction)
{
    QMutexLocker lock(renderMutex());
    if (m_inputCorners.size() > 1) {
        if (direction < 0)
            m_inputCorners.prepend(m_inputCorners.takeLast());
        else
            m_inputCorners.append(m_inputCorners.takeFirst());
    }
    lock.unlock();
    invalidateGeometry();
}

// The corner count is shared by both sides, so input and output have to be set with the same
// number of points. The geometry is not marked dirty here; that is left to the caller.
void MapPrimitive::setInputPolygon(const QPointF *points, int count)
{
    QMutexLocker lock(renderMutex());
    m_inputCorners = QPolygonF(QVector<QPointF>(points, points + qMax(count, 0)));
    m_cornerCount = count;
}

void MapPrimitive::setOutputPolygon(const QPointF *points, int count)
{
    QMutexLocker lock(renderMutex());
    m_outputCorners = QPolygonF(QVector<QPointF>(points, points + qMax(count, 0)));
    m_cornerCount = count;
}

// Unlike the pointer form, this leaves m_cornerCount as it is.
void MapPrimitive::setInputPolygon(const QVector<QPointF> &points)
{
    QMutexLocker lock(renderMutex());
    m_inputCorners = QPolygonF(points);
}

void MapPrimitive::setOutputPolygon(const QVector<QPointF> &points)
{
    QMutexLocker lock(renderMutex());
    m_outputCorners = QPolygonF(points);
}

// Masks ---------------------------------------------------------------------

void MapPrimitive::setMaskFactory(PrimitiveMaskFactory factory) { maskFactory() = std::move(factory); }

// Numbers start at 1, so 0 is never handed out. Relaxed order is enough, since the counter only
// has to give different values and orders no other memory.
quint64 MapPrimitive::nextMaskStamp()
{
    static std::atomic<quint64> next {1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Switches on the live flag of the mask's side when caching is in use but this mask wants fresh
// drawing. With caching off, resetLiveFlags has already made both sides live.
void MapPrimitive::noteMaskLive(const PrimitiveMask *mask)
{
    if (m_workContext && !m_workContext->isMaskCachingOff() && mask->wantsLiveDrawing()) {
        if (mask->isInputSide())
            m_inputMasksLive = true;
        else
            m_outputMasksLive = true;
    }
}

// The primitive owns the mask from here on and deletes it in its destructor. Both cached mask
// pictures are dropped.
void MapPrimitive::addMask(PrimitiveMask *mask)
{
    if (!mask)
        return;
    mask->setOwnerPrimitive(this);
    m_masks.append(mask);
    setInputMaskBufferValid(false);
    setOutputMaskBufferValid(false);
    noteMaskLive(mask);
}

// Takes the mask off the list without deleting it, so the caller owns it afterwards. The live
// flags are worked out again from the masks that remain, because the removed one may have been the
// only reason for a flag.
void MapPrimitive::removeMask(int index)
{
    if (index >= 0 && index < m_masks.size())
        m_masks.removeAt(index);
    setInputMaskBufferValid(false);
    setOutputMaskBufferValid(false);
    resetLiveFlags();
    for (const PrimitiveMask *mask : qAsConst(m_masks))
        noteMaskLive(mask);
}

// Type 0 matches every type. The result keeps the order of the mask list.
QList<PrimitiveMask *> MapPrimitive::inputMasks(int type) const
{
    QList<PrimitiveMask *> out;
    for (PrimitiveMask *m : m_masks)
        if (m->isInputSide() && (type == 0 || m->maskType() == type))
            out.append(m);
    return out;
}

QList<PrimitiveMask *> MapPrimitive::outputMasks(int type) const
{
    QList<PrimitiveMask *> out;
    for (PrimitiveMask *m : m_masks)
        if (!m->isInputSide() && (type == 0 || m->maskType() == type))
            out.append(m);
    return out;
}

bool MapPrimitive::hasInputMasks() const { return !inputMasks().isEmpty(); }
bool MapPrimitive::hasOutputMasks() const { return !outputMasks().isEmpty(); }

// Replaces all masks with those in the stream. A failure partway keeps the masks already read and
// leaves an error status, which tells the calling reader to stop.
void MapPrimitive::restoreMasks(QDataStream &stream, int version, int count)
{
    // Masks dropped from the list are no longer referred to: they go.
    qDeleteAll(m_masks);
    m_masks.clear();
    m_unreadableMaskType = 0;
    // Every mask takes at least its type code.
    if (count < 0 || !kovra::countFits(stream, quint32(count), 4))
        return;
    for (int i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        qint32 type = 0;
        stream >> type;
        if (type != 1 && type != 2)
            continue;
        PrimitiveMask *mask = maskFactory() ? maskFactory()(type, m_workContext) : MaskBase::create(type, m_workContext);
        if (!mask) {
            // The mask's data cannot be skipped without its reader.
            kWarn() << "MapPrimitive: no reader for mask type" << type;
            // The type is kept for whoever wants to report it, and the corrupt status stops the
            // outer readers from taking mask data for something else.
            m_unreadableMaskType = type;
            stream.setStatus(QDataStream::ReadCorruptData);
            return;
        }
        mask->restoreMask(stream, version);
        if (stream.status() != QDataStream::Ok) {
            // A half-read mask is not kept; what follows cannot be found.
            kWarn() << "MapPrimitive: the record of a mask of type" << type << "is broken";
            delete mask;
            break;
        }
        addMask(mask);
    }
    setInputMaskBufferValid(false);
    setOutputMaskBufferValid(false);
}

// Geometry ------------------------------------------------------------------

void MapPrimitive::buildEdges(const QPolygonF &outline)
{
    // n cells need n + 1 points along each edge.
    const int n = gridSize(m_quality);
    m_mesh.columns = m_mesh.rows = n + 1;
    // updateGeometry appends the first corner to the outline. For a triangle the fourth value is
    // therefore corner 0 again and the left edge shrinks to one point, so the same quad grid
    // covers a triangle. For four corners the extra point is not read.
    const QPointF q0 = outline.value(0), q1 = outline.value(1), q2 = outline.value(2), q3 = outline.value(3);
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        // Index 0 lies on the bottom edge and index n on the top edge. buildGrid and rebuildMesh
        // count rows the same way.
        m_mesh.leftEdge[size_t(i)] = q3 + (q0 - q3) * t;
        m_mesh.rightEdge[size_t(i)] = q2 + (q1 - q2) * t;
        m_mesh.topEdge[size_t(i)] = q0 + (q1 - q0) * t;
        m_mesh.bottomEdge[size_t(i)] = q3 + (q2 - q3) * t;
    }
}

// Fills the grid row by row between the left and right edges, lets the chain bend it and then
// takes the outline from the result. Rows lie S apart whatever the quality, so point (i, j) is
// always at i * S + j.
void MapPrimitive::buildGrid()
{
    const int n = gridSize(m_quality);
    constexpr int S = PrimitiveMesh::kStride;
    m_outOfRange = false;
    QPointF *grid = m_mesh.grid.data();
    for (int i = 0; i <= n; ++i) {
        const QPointF l = m_mesh.leftEdge[size_t(i)];
        const QPointF d = m_mesh.rightEdge[size_t(i)] - l;
        double length = 0;
        for (int j = 0; j <= n; ++j) {
            QPointF p = l + d * (double(j) / n);
            if (!validPoint(p)) {
                // A bad point is replaced by a fixed finite one, so the length sums below stay
                // finite. The flag then keeps updateGeometry from accepting the grid.
                p = QPointF(1000, 1000);
                m_outOfRange = true;
            }
            grid[i * S + j] = p;
            if (j > 0)
                length += distance(grid[i * S + j - 1], p);
        }
        // Lengths are measured before the chain runs, so they describe the plain grid and not the
        // bent one.
        m_mesh.rowLengths[size_t(i)] = float(length);
    }
    for (int j = 0; j <= n; ++j) {
        double length = 0;
        for (int i = 1; i <= n; ++i)
            length += distance(grid[(i - 1) * S + j], grid[i * S + j]);
        m_mesh.columnLengths[size_t(j)] = float(length);
    }
    // Changes the grid in place, so the contour must be read after this call.
    m_chain->process(grid);

    // Each side gives n points and leaves its end corner to the next side, so no corner appears
    // twice. Medium quality has 4 * 16 = 64 points.
    if (m_contour.size() != 4 * n)
        m_contour = PrimitiveContour(4 * n);
    int k = 0;
    // The walk goes along the top from left to right, down the right side, back along the bottom
    // and up the left side.
    for (int j = 0; j < n; ++j)
        m_contour[k++] = grid[n * S + j];
    for (int i = n; i >= 1; --i)
        m_contour[k++] = grid[i * S + n];
    for (int j = n; j >= 1; --j)
        m_contour[k++] = grid[j];
    for (int i = 0; i < n; ++i)
        m_contour[k++] = grid[i * S];
}

// Judged from the primitive's own corners, before any parent mapping.
bool MapPrimitive::outputClockwise() const { return kovra::isClockwise(m_outputCorners); }

// Returns false when nothing was dirty and true when a rebuild was tried, even if it ended out of
// range. The chain expects the order prepare, process inside buildGrid, then finish.
bool MapPrimitive::updateGeometry()
{
    if (!m_geometryDirty)
        return false;
    m_clockwise = outputClockwise();
    m_mesh.textureQuad = inputPolygon();
    QPolygonF outline = outputPolygon();
    if (!outline.isEmpty())
        outline.append(outline.first());
    buildEdges(outline);
    m_chain->prepare();
    buildGrid();
    // An out-of-range grid skips all of this and the geometry stays dirty, so the next call tries
    // again.
    if (!m_outOfRange) {
        m_chain->finish();
        m_mesh.built = 1;
        setIconValid(false);
        clearGeometryDirty();
    }
    return true;
}

bool MapPrimitive::updateMesh() { return true; }

// Has to run before rebuildMesh, which fails until the tables are ready. With a null gl only the
// index lists in memory are made. A second call reuses the existing buffer names and fills them
// again.
void MapPrimitive::initMeshTables(QOpenGLFunctions *gl)
{
    MeshTables &t = meshTables();
    t.ready = true;
    t.gl = gl;
    t.glBuffers = gl != nullptr;
    for (int q = 0; q < 3; ++q) {
        const int n = kGridSizes[q];
        QVector<quint32> &idx = t.indices[q];
        idx = meshstrips::triangleStrip(n);
        if (gl) {
            if (!t.buffers[q])
                gl->glGenBuffers(1, &t.buffers[q]);
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, t.buffers[q]);
            gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, idx.size() * int(sizeof(quint32)), idx.constData(),
                             GL_STREAM_DRAW);
            gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
    }
}

bool MapPrimitive::meshTablesReady() { return meshTables().ready; }
const QVector<quint32> &MapPrimitive::meshIndices(int quality) { return meshTables().indices[clampQuality(quality)]; }
int MapPrimitive::meshIndexCount(int quality) { return meshTables().indices[clampQuality(quality)].size(); }

// Turns the grid of the last updateGeometry into vertices, uploads them and describes the result
// in out. It returns false and leaves out untouched while the shared tables are missing.
bool MapPrimitive::rebuildMesh(MeshRenderInfo &out, bool flipV)
{
    const MeshTables &t = meshTables();
    if (!t.ready)
        return false;
    const int n = gridSize(m_quality);
    constexpr int S = PrimitiveMesh::kStride;
    const int count = (n + 1) * (n + 1);
    // A vertex is four floats, x, y, u and v, which is 16 bytes. Medium quality gives 17 * 17 =
    // 289 vertices and 4624 bytes.
    m_vertexData.resize(count * 16);
    float *v = reinterpret_cast<float *>(m_vertexData.data());
    // The code below needs four texture corners, also for a triangle.
    const QPolygonF tq = kovra::completedQuad(m_mesh.textureQuad);
    const QPointF t0 = tq[0], t1 = tq[1], t2 = tq[2], t3 = tq[3];
    // The bounds start inside out, so the first vertex sets all four of them.
    float left = std::numeric_limits<float>::infinity(), bottom = left, right = -left, top = -left;
    bool finite = true;
    for (int i = 0; i <= n; ++i) {
        const double a = double(i) / n;
        // Row 0 runs between corners 3 and 2, just as in buildEdges. If the two differed, the
        // picture would be upside down on the shape.
        const QPointF L = t3 + (t0 - t3) * a;
        const QPointF R = t2 + (t1 - t2) * a;
        for (int j = 0; j <= n; ++j) {
            const double b = double(j) / n;
            const QPointF &g = m_mesh.grid[size_t(i * S + j)];
            const double tv = L.y() + (R.y() - L.y()) * b;
            const float x = float(g.x()), y = float(g.y());
            finite = finite && std::isfinite(x) && std::isfinite(y);
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = std::min(bottom, y);
            top = std::max(top, y);
            *v++ = x;
            *v++ = y;
            *v++ = float(L.x() + (R.x() - L.x()) * b);
            *v++ = float(flipV ? 1.0 - tv : tv);
        }
    }
    // The renderer reads these to tell which slices share no pixel.
    m_hasMeshBounds = finite;
    // Minimum and maximum mean nothing once a value is not finite, so the bounds are then dropped
    // altogether. The rectangle's top-left point holds the smallest y.
    m_meshBounds = finite ? QRectF(QPointF(left, bottom), QPointF(right, top)) : QRectF();
    if (t.glBuffers)
        updateGLVertexBuffer(m_vertexData.constData(), m_vertexData.size());
    const int q = clampQuality(m_quality);
    out.quality = q;
    out.indexCount = t.indices[q].size();
    out.vertexBytes = m_vertexData.size();
    out.indexBuffer = t.buffers[q];
    // Read only after the upload above, which may have just created the buffer.
    out.vertexBuffer = m_vertexBuffer;
    return true;
}

// The buffer is created on the first upload and kept for later ones. If no name can be had, the
// mesh is marked for another attempt. Each upload replaces the whole store, so a change of quality
// needs no special case.
void MapPrimitive::updateGLVertexBuffer(const char *bytes, int size)
{
    QOpenGLFunctions *gl = meshTables().gl;
    if (!gl)
        return;
    if (m_workContext)
        m_workContext->toCanvasGLContext();
    if (!m_vertexBuffer)
        gl->glGenBuffers(1, &m_vertexBuffer);
    if (!m_vertexBuffer) {
        kWarn() << "Area::updateGLVertexBuffer: Framebuffer creating is failed";
        invalidateMesh();
        return;
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, size, bytes, GL_STREAM_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Element overrides ----------------------------------------------------------

bool MapPrimitive::isDrawable() const { return !m_outOfRange && m_mesh.built; }
bool MapPrimitive::matchesCurrentSource() const { return false; }
bool MapPrimitive::isGeometryValid() const { return !m_outOfRange; }

// Only invalidation passes down to the children, since a parent's change alters how they look.
// Children already marked invalid are not walked again, and the test against this stops an element
// listed as its own child.
void MapPrimitive::setIconValid(bool valid)
{
    Element::setIconValid(valid);
    if (valid)
        return;
    for (Element *child : childElements())
        if (child != this && child->isIconValid())
            child->setIconValid(false);
}

void MapPrimitive::applyQuality(bool silent)
{
    notifyChanged(false);
    if (!silent)
        emit qualityChanged();
}

bool MapPrimitive::acceptsMasksInInput() const { return true; }
bool MapPrimitive::acceptsMasksInOutput() const { return true; }

// With meshOnly the grid is kept and just the vertices are made again; otherwise the corners are
// mapped anew as well. Without a work context the primitive is still marked, but nobody is told.
void MapPrimitive::notifyChanged(bool meshOnly)
{
    if (meshOnly)
        invalidateMesh();
    else
        invalidateGeometry();
    if (!m_workContext)
        return;
    m_workContext->updateCanvas();
    m_workContext->doDeferredChanged(m_id);
    m_workContext->updatePreview();
}

const void *MapPrimitive::renderState() const { return nullptr; }

// Records -------------------------------------------------------------------

namespace {

// The counterpart of readPolygon: a 32-bit count and then two doubles for each point.
void writePolygon(QDataStream &stream, const QPolygonF &poly)
{
    stream << quint32(poly.size());
    for (const QPointF &p : poly)
        stream << p.x() << p.y();
}

} // namespace

// Order in the stream: element record, header, input corners, output corners, chain, mask count,
// then each mask behind its type code. Both restore and the mask copy rely on it.
void MapPrimitive::save(QDataStream &stream) const
{
    Element::save(stream);
    QByteArray h(kHeader2Size, '\0');
    // The header begins with its own length, followed by corner count, quality and two flag bytes,
    // with the numbers in little-endian form on every platform.
    qToLittleEndian<qint32>(kHeader2Size, h.data());
    qToLittleEndian<qint32>(m_cornerCount, h.data() + 4);
    qToLittleEndian<qint32>(m_quality, h.data() + 8);
    h[12] = char(m_rectangleInput ? 1 : 0);
    // Worked out from the corners at this moment, as m_clockwise may lag behind until the next
    // geometry update.
    h[13] = char(outputClockwise() ? 1 : 0);
    writeRawBlock(stream, h);
    writePolygon(stream, m_inputCorners);
    writePolygon(stream, m_outputCorners);
    m_chain->save(stream);
    stream << qint32(m_masks.size());
    for (const PrimitiveMask *mask : m_masks) {
        stream << qint32(mask->maskType());
        mask->saveMask(stream);
    }
}

namespace {

// Corner polygons as a file gives them: three or four points; anything else
// keeps the shape's current corners.
void takeCorners(QPolygonF &target, const QPolygonF &read, int corners)
{
    // The resize matters when the header changed the corner count but its polygon is unusable: the
    // outline still ends up with as many points as m_cornerCount says.
    if (read.size() == corners)
        target = read;
    else
        target.resize(corners);
}

} // namespace

// A failed read gives an empty polygon, which takeCorners turns down, so the corners survive a
// broken stream. The chain is emptied in any case and filled only when the stream is still good.
void MapPrimitive::restoreCornersAndChain(QDataStream &stream, int version)
{
    QPolygonF in, out;
    readPolygon(stream, in);
    readPolygon(stream, out);
    takeCorners(m_inputCorners, in, m_cornerCount);
    takeCorners(m_outputCorners, out, m_cornerCount);
    m_chain->clear();
    if (stream.status() == QDataStream::Ok)
        m_chain->restoreData(stream, version);
    m_chain->setPrimitive(this);
}

void MapPrimitive::restore(QDataStream &stream, int version, bool constructing)
{
    // During construction the Element constructor has already read its part of the record, and
    // reading it again would consume the bytes of the header below.
    if (!constructing)
        Element::restore(stream, version, false);
    QByteArray h;
    if (!readRawBlock(stream, h, kHeader2Size, "MapPrimitive::MapPrimitive - len != sizeof(PrimitiveDataHeader2)"))
        return;
    qint32 corners = m_cornerCount;
    qint32 quality = m_quality;
    // Each field is taken only if the stored header is long enough to hold it; a shorter one
    // leaves the present value in place.
    if (h.size() >= 8)
        corners = qFromLittleEndian<qint32>(h.constData() + 4);
    if (h.size() >= 12)
        quality = qFromLittleEndian<qint32>(h.constData() + 8);
    if (h.size() >= 13)
        m_rectangleInput = h.at(12) != 0;
    if (h.size() >= 14)
        m_clockwise = h.at(13) != 0;
    if (corners != 3 && corners != 4) {
        kWarn() << "MapPrimitive: corner count" << corners << "refused";
        // A refused count falls back to the shape's own, so the polygons are judged against a
        // valid number of points.
        corners = m_cornerCount;
    }
    m_cornerCount = corners;
    m_quality = clampQuality(quality);
    restoreCornersAndChain(stream, version);
    qint32 masks = 0;
    stream >> masks;
    if (stream.status() == QDataStream::Ok)
        restoreMasks(stream, version, masks);
    invalidateGeometry();
    invalidateMesh();
}

// Reads the older record, where one header also holds what the element base now stores: id at byte
// 4, type at 10, flags at 12, corner count at 16 and order key at 20. Fields beyond a short header
// keep the defaults set here.
void MapPrimitive::restoreOldForm(QDataStream &stream, int version)
{
    QByteArray h;
    if (!readRawBlock(stream, h, kOldHeaderSize, "MapPrimitive::MapPrimitive - len != sizeof(PrimitiveDataHeader)"))
        return;
    qint32 id = m_id;
    quint16 type = quint16(m_objectType);
    quint32 flags = 0;
    qint32 corners = 4;
    qint32 order = m_orderKey;
    if (h.size() >= 8)
        id = qFromLittleEndian<qint32>(h.constData() + 4);
    if (h.size() >= 12)
        type = qFromLittleEndian<quint16>(h.constData() + 10);
    if (h.size() >= 16)
        flags = qFromLittleEndian<quint32>(h.constData() + 12);
    if (h.size() >= 20)
        corners = qFromLittleEndian<qint32>(h.constData() + 16);
    if (h.size() >= 24)
        order = qFromLittleEndian<qint32>(h.constData() + 20);
    adoptId(id);
    setObjectType(type);
    m_orderKey = order;
    m_locked = flags & 0x1;
    m_rectangleInput = flags & 0x10;
    // Records older than the tree links leave both settings as they were, since their zero bits
    // would otherwise switch editing off.
    if (version >= kVersionTreeLinks) {
        m_editableInInput = flags & 0x100;
        m_editableInOutput = flags & 0x200;
    }
    m_removable = flags & 0x10000;
    m_cornerCount = (corners == 3 || corners == 4) ? corners : 4;
    QString name;
    stream >> name;
    setName(name);
    restoreCornersAndChain(stream, version);
    if (version >= kVersionTreeLinks && stream.status() == QDataStream::Ok) {
        qint32 parent = -1;
        stream >> parent;
        quint32 count = 0;
        QList<int> kids;
        if (kovra::readCount(stream, count, 4)) {
            for (quint32 i = 0; i < count; ++i) {
                qint32 child = 0;
                stream >> child;
                // Drops links to itself, links to its own parent and repeated ids, so the simplest
                // loops in a broken tree never get into the child list.
                if (child != m_id && child != parent && !kids.contains(child))
                    kids.append(child);
            }
        }
        m_parentId = parent == m_id ? -1 : parent;
        // If the stream failed, the whole list is dropped instead of keeping part of it.
        m_children = stream.status() == QDataStream::Ok ? kids : QList<int>();
        qint32 masks = 0;
        stream >> masks;
        if (stream.status() == QDataStream::Ok)
            restoreMasks(stream, version, masks);
    }
}

// Writes just a header, its length of 8 and a processor count of 0, so a chain without processors
// still reads back in the same place.
void EmptyPrimitiveChain::save(QDataStream &stream) const
{
    QByteArray h(8, '\0');
    qToLittleEndian<qint32>(8, h.data());
    writeRawBlock(stream, h);
}

// Succeeds only for a saved chain with no processors; a header too short to hold the count is
// taken as none.
bool EmptyPrimitiveChain::restoreData(QDataStream &stream, int version)
{
    Q_UNUSED(version);
    QByteArray h;
    if (!readRawBlock(stream, h, 8, "Computer::restoreData - len!=sizeof(ComputerHeader)"))
        return false;
    const qint32 count = h.size() >= 8 ? qFromLittleEndian<qint32>(h.constData() + 4) : 0;
    if (count == 0)
        return true;
    // Processor data has no length: without the processors it cannot be skipped.
    kWarn() << "MapPrimitive: no processors to read a saved chain of" << count;
    // With this status restoreCornersAndChain returns to a reader that then skips the masks, whose
    // position in the stream can no longer be known.
    stream.setStatus(QDataStream::ReadCorruptData);
    return false;
}
