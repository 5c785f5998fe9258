/*
 * Implements a slice: corners and a grid from MapPrimitive, a source to show, masks, thirteen real
 * settings and the packed record used for rendering. Changes mark the geometry or the mesh dirty;
 * updateGeometry() maps edges, blend strips and masks, after which updateMesh() makes the buffers
 * and fills the record. Settings are plain numbers until makeSliceParameters() builds objects for
 * them, and both forms must save the same stream. Loading reads header, masks and real values in
 * the order they were written, with restoreOldForm() handling versions up to kMaxOldVersion.
 */
#include "geometry/area.h"
#include "core/datastream.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "geometry/maskbase.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/quadmap.h"
#include "geometry/slicerender.h"
#include "geometry/slicesource.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"
#include <QDataStream>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtEndian>
#include <cstddef>
#include <cstring>

namespace {

// Eleven 32-bit integers, as save() writes them.
constexpr int kHeader2Size = 44;
// Four integers (16 bytes), eight corners of two doubles (128 bytes) and six more integers from
// offset 144 (24 bytes) make 168.
constexpr int kOldHeaderSize = 168;
// Below this version restore() also finds image masks in the stream, between the vector masks and
// the real values.
constexpr int kVersionAbsoluteMasks = 0x20100;

// The number for the next "Slice N" name, shared by all slices. New slices and those loaded from
// the old form take one here; the copy constructor does not.
int s_nameCounter = 1;

// The hooks in here may be unset, so each use tests the function before calling it and falls back
// to a neutral answer.
SliceEnvironment &environment()
{
    static SliceEnvironment e;
    return e;
}

// One real slice parameter and where its value goes in the render record.
struct RealSpec
{
    const char *name;
    double value, minimum, maximum;
    int field; // offset in the record; -1: opacity and white level, which are derived
    float (*map)(double);
};

// The record is packed, so its floats may sit off their alignment.
void storeField(AreaRenderState &record, int offset, float value)
{
    std::memcpy(reinterpret_cast<char *>(&record) + offset, &value, sizeof value);
}

float same(double v) { return float(v); }
// A gamma of 2 is stored as 0.5. Zero or less gives 1, which avoids the division.
float inverse(double v) { return v > 0 ? float(1.0 / v) : 1.0f; }
// 0.5 becomes 0, and the ends 0 and 1 become -5 and 5.
float contrast(double v) { return float((v - 0.5) * 10); }
// The range 0.25 to 0.75 becomes -0.5 to 0.5, with 0.5 giving 0.
float bright(double v) { return float((v - 0.5) * 2); }

// Creation order; the saved order differs only in the last two.
const RealSpec kReal[] = {
    {"Opacity", 1, 0, 1, -1, nullptr},
    {"Gamma", 1, 0.3333, 3, int(offsetof(AreaRenderState, gamma)), same},
    {"Red 1/gamma", 1, 0.3333, 3, int(offsetof(AreaRenderState, redInvGamma)), inverse},
    {"Green 1/gamma", 1, 0.3333, 3, int(offsetof(AreaRenderState, greenInvGamma)), inverse},
    {"Blue 1/gamma", 1, 0.3333, 3, int(offsetof(AreaRenderState, blueInvGamma)), inverse},
    {"Saturation", 1, 0, 10, int(offsetof(AreaRenderState, saturation)), same},
    {"Contrast", 0.5, 0, 1, int(offsetof(AreaRenderState, contrast)), contrast},
    {"Bright", 0.5, 0.25, 0.75, int(offsetof(AreaRenderState, brightness)), bright},
    {"White level", 1, 0, 1, -1, nullptr},
    {"Black level", 0, 0, 1, int(offsetof(AreaRenderState, blackLevel)), same},
    {"Gamma", 2, 1, 3, int(offsetof(AreaRenderState, blendGamma)), same},
    {"Center offset", 0.5, 0, 1, int(offsetof(AreaRenderState, centreOffset)), same},
    {"Curvature\\Power", 2, 1, 3, int(offsetof(AreaRenderState, curvaturePower)), same},
};
constexpr int kRealCount = int(sizeof kReal / sizeof kReal[0]);
static_assert(kRealCount == 13, "Area keeps thirteen plain real values");
// These are positions in kReal, so moving a row means changing them, and also the literal 0 and 8
// with which updateOpacity() picks opacity and white level. storeBlendValues() and
// blendParameter() need the three blend rows to stay adjacent.
constexpr int kBlendGamma = 10;
constexpr int kCentreOffset = 11;
constexpr int kCurvature = 12;
constexpr int kColourCount = 10; // "Opacity" .. "Black level"

// The saved order swaps the last two of the creation order.
int creationIndex(int saved)
{
    // The swap is its own inverse, so saving and loading both use it: saved 11 is creation 12,
    // saved 12 is creation 11, and the rest map to themselves.
    return saved == kCentreOffset ? kCurvature : saved == kCurvature ? kCentreOffset : saved;
}

qint32 le32(const QByteArray &b, int offset)
{
    // A field past the end of a short block reads as 0, so a truncated header gives zero counts
    // and no source reference.
    return b.size() >= offset + 4 ? qFromLittleEndian<qint32>(b.constData() + offset) : 0;
}

double leDouble(const QByteArray &b, int offset)
{
    if (b.size() < offset + 8)
        return 0;
    const quint64 bits = qFromLittleEndian<quint64>(b.constData() + offset);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

} // namespace

Area::Area(WorkContext *context, int corners) : MapPrimitive(context, corners)
{
    initSlice();
    setNameRaw(QStringLiteral("Slice %1").arg(s_nameCounter++));
    setSource(nullptr);
    resetRenderState();
    // A chain that is not a Computer leaves the corrector null, which setPerspectiveEnabled() and
    // parameters() test for.
    if (Computer *c = computer()) {
        m_perspectiveCorrector = new PerspectiveCorrector;
        c->addProcessor(m_perspectiveCorrector);
    }
    m_chain->setPrimitive(this);
    invalidateGeometry();
}

Area::Area(const Area &other) : MapPrimitive(other)
{
    initSlice();
    m_targetSize = other.m_targetSize;
    setSource(other.m_source);
    // Masks and mapped contours are duplicated, not shared, because each slice deletes its own
    // lists in its destructor.
    for (const VectorMask *m : other.m_outputVectorMasks)
        m_outputVectorMasks << m->cloneFor(this);
    for (const VectorMask *m : other.m_inputVectorMasks)
        m_inputVectorMasks << m->cloneFor(this);
    for (const PrimitiveContour *c : other.m_mappedOutputMasks)
        m_mappedOutputMasks << new PrimitiveContour(*c);
    for (const PrimitiveContour *c : other.m_mappedInputMasks)
        m_mappedInputMasks << new PrimitiveContour(*c);
    m_record = other.m_record;
    // The copy has no GL objects of its own yet.
    m_record.vertexBuffer = m_record.outputMaskBuffer = m_record.inputMaskBuffer = 0;
    m_chain->setPrimitive(this);
    invalidateGeometry();
    for (int i = 0; i < kRealCount; ++i) {
        // Once the other slice has parameter objects, they hold the current values: their
        // callbacks update m_values but not m_realValues. The offset of 2 skips mesh quality and
        // rectangle input. The copy itself starts without parameter objects.
        m_realValues[i] = other.m_sliceParameters.isEmpty() ? other.m_realValues[i]
                                                            : other.m_sliceParameters.at(2 + i)->value();
        m_values[i] = other.m_values[i];
    }
    findPerspectiveCorrector();
}

Area::Area(WorkContext *context, QDataStream &stream, int version) : MapPrimitive(context, stream, version)
{
    initSlice();
    if (version > kMaxOldVersion) {
        setSource(nullptr);
        m_chain->setPrimitive(this);
        invalidateGeometry();
        resetRenderState();
        // The base constructor has already read its part of the stream, so passing true keeps
        // restore() from reading it a second time.
        restore(stream, version, true);
        findPerspectiveCorrector();
    } else {
        restoreOldForm(stream, version);
    }
}

Area::~Area()
{
    // The source has this slice bound to it, so the tie must be undone before the slice goes away.
    if (SliceSource *source = kovra::sliceSourceOf(m_source)) {
        source->disconnectSlice(this);
        source->unbindSlice(this);
        m_source = nullptr;
    }
    if ((m_outputMaskQuadBuffer || m_inputMaskQuadBuffer) && m_workContext &&
        !m_workContext->isMainWindowClosing()) {
        // Buffers can be deleted only with a GL context current, so the canvas context is asked
        // for first and nothing is deleted if there is none. glDeleteBuffers() ignores the name 0,
        // so it does not matter if just one of the two was ever created.
        m_workContext->toCanvasGLContext();
        if (QOpenGLContext *gl = QOpenGLContext::currentContext()) {
            gl->functions()->glDeleteBuffers(1, &m_outputMaskQuadBuffer);
            gl->functions()->glDeleteBuffers(1, &m_inputMaskQuadBuffer);
        }
    }
    qDeleteAll(m_outputVectorMasks);
    qDeleteAll(m_inputVectorMasks);
    qDeleteAll(m_mappedOutputMasks);
    qDeleteAll(m_mappedInputMasks);
    qDeleteAll(m_sliceParameters);
}

void Area::setEnvironment(SliceEnvironment e) { environment() = std::move(e); }
void Area::setNameCounter(int next) { s_nameCounter = next; }
int Area::nameCounter() { return s_nameCounter; }

// Each constructor calls this before it copies or loads any setting, because resetSliceValues()
// overwrites them all with the defaults.
void Area::initSlice()
{
    connect(this, &Element::hideInRenderChange, this, &Area::hideInRenderChangeSlot);
    addKind(KindSlice);
    setObjectType(ObjectTypeArea);
    resetSliceValues();
}

Computer *Area::computer() const { return dynamic_cast<Computer *>(m_chain.get()); }

void Area::findPerspectiveCorrector()
{
    const Computer *c = computer();
    m_perspectiveCorrector = c ? qobject_cast<PerspectiveCorrector *>(c->processor(PerspectiveCorrector::kTypeId))
                               : nullptr;
}

// Deletes the parameter objects and returns to plain default values. Pointers taken from
// sliceParameters() end here, which is why the two members that point into the list are cleared
// along with it.
void Area::resetSliceValues()
{
    qDeleteAll(m_sliceParameters);
    m_sliceParameters.clear();
    m_meshQuality = nullptr;
    m_rectangleInputParameter = nullptr;
    for (int i = 0; i < kRealCount; ++i) {
        m_realValues[i] = kReal[i].value;
        m_values[i] = kReal[i].value;
    }
}


// Most slices of a project never show their parameters: a loaded slice
// keeps plain values until the panel, OSC or a tool asks for them. The list
// is built whole before it is published, under the render mutex.
void Area::makeSliceParameters() const
{
    if (!m_sliceParameters.isEmpty())
        return;
    Area *self = const_cast<Area *>(this);
    auto *quality = new SelectorParameter(QStringLiteral("Mesh quality"), true, m_quality,
                                          {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")},
                                          [self](const QVariant &v) { self->setQualityIndex(v.toInt()); });
    quality->setMinimum(0);
    quality->setMaximum(2);
    auto *rectangleInput =
        new Parameter(QStringLiteral("Rectangle input"), Parameter::TYPE_BOOL, true, m_rectangleInput,
                      [self](const QVariant &v) {
                          // restore() sets this parameter to the value the slice already holds;
                          // the test keeps that from counting as a change.
                          if (v.toBool() == self->m_rectangleInput)
                              return;
                          self->setRectangleInput(v.toBool());
                          self->notifyChanged(false);
                      });
    rectangleInput->setGroupStart(true);
    rectangleInput->setGroupTitle(QStringLiteral("Slice properties"));
    rectangleInput->setReadOnly(m_cornerCount != 4);
    QList<Parameter *> made;
    made << quality << rectangleInput;
    for (int i = 0; i < kRealCount; ++i) {
        const RealSpec &s = kReal[i];
        auto *p = new Parameter(Parameter::tableName(s.name), Parameter::TYPE_REAL, true, s.value,
                                [self, i](const QVariant &v) {
                                    const RealSpec &spec = kReal[i];
                                    {
                                        // Value and record change under one lock, so a reader
                                        // holding the mutex sees them agree. The inner scope
                                        // releases it before notifyChanged() runs.
                                        QMutexLocker lock(self->renderMutex());
                                        self->m_values[i] = v.toDouble();
                                        if (spec.field >= 0)
                                            storeField(self->m_record, spec.field, spec.map(v.toDouble()));
                                        else
                                            self->updateOpacity();
                                    }
                                    self->notifyChanged(true);
                                });
        p->setMinimum(s.minimum);
        p->setMaximum(s.maximum);
        p->setValueQuiet(m_realValues[i]);
        made << p;
    }
    // Both "Gamma" labels would otherwise answer to the same OSC address.
    made.at(2 + kBlendGamma)->setOscName(QStringLiteral("blendgamma"));
    QMutexLocker lock(renderMutex());
    m_meshQuality = quality;
    m_rectangleInputParameter = rectangleInput;
    m_sliceParameters = made;
}

const QList<Parameter *> &Area::sliceParameters() const
{
    makeSliceParameters();
    return m_sliceParameters;
}

// Reads `count` values in saved order. Made parameters load themselves and
// notify as any change does; plain values land quietly, and the record and
// the mesh follow once at the end.
void Area::restoreRealValues(QDataStream &stream, int version, int count)
{
    if (!m_sliceParameters.isEmpty()) {
        const QList<Parameter *> saved = savedParameters();
        for (int i = 0; i < count; ++i)
            saved.at(i)->load(stream, version);
        return;
    }
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        QVariant &value = m_realValues[creationIndex(i)];
        // Works on a copy, so a read that fails leaves the held value as it was. Position i is in
        // saved order: the value read at i = 11 goes to index 12, the curvature power.
        QVariant loaded = value;
        if (Parameter::readStoredValue(stream, loaded, kReal[creationIndex(i)].name) &&
            loaded != value) {
            value = loaded;
            m_values[creationIndex(i)] = loaded.toDouble();
            changed = true;
        }
    }
    if (changed) {
        // m_values is complete by now, so one pass brings the whole record up to date.
        applyColourParameters();
        notifyChanged(true);
    }
}

// Returns the first match in list order. "Gamma" therefore gives the colour gamma at position 3,
// not the blend gamma at 12, which blendParameter(0) reaches by position.
Parameter *Area::sliceParameter(const QString &name) const
{
    for (Parameter *p : sliceParameters())
        if (p->name() == name)
            return p;
    return nullptr;
}

// Takes 0 for blend gamma, 1 for centre offset and 2 for curvature power, at list positions 12 to
// 14; other numbers give null.
Parameter *Area::blendParameter(int which) const
{
    return which >= 0 && which < 3 ? sliceParameters().value(2 + kBlendGamma + which) : nullptr;
}

void Area::storeBlendValues()
{
    QMutexLocker lock(renderMutex());
    for (int k = kBlendGamma; k <= kCurvature; ++k) {
        // A tool sets the parameters with their signals blocked.
        if (!m_sliceParameters.isEmpty())
            m_values[k] = m_sliceParameters.at(2 + k)->toDouble();
        storeField(m_record, kReal[k].field, kReal[k].map(realValue(k)));
    }
}

// Real value i sits at list position 2 + i, after mesh quality and rectangle input, so these are
// positions 2 to 11. The three blend values are left out.
QList<Parameter *> Area::colourParameters() const
{
    return sliceParameters().mid(2, kColourCount);
}

QList<Parameter *> Area::savedParameters() const
{
    // With the first two entries dropped, positions equal creation indexes, so swapping 11 and 12
    // gives the saved order. Streams in the old form hold only the first ten values, which the
    // swap does not touch.
    QList<Parameter *> list = sliceParameters().mid(2);
    if (list.size() == kRealCount)
        list.swapItemsAt(kCentreOffset, kCurvature);
    return list;
}

void Area::resetRenderState()
{
    m_record.reset();
    applyColourParameters();
}

// The record follows the parameters from the start, so that a value meaning
// "no change" (contrast 0.5) also renders as no change.
void Area::applyColourParameters()
{
    QMutexLocker lock(renderMutex());
    for (int i = 0; i < kRealCount; ++i)
        if (kReal[i].field >= 0)
            storeField(m_record, kReal[i].field, kReal[i].map(realValue(i)));
    updateOpacity();
}

// Makes `source` the one this slice shows. Null selects the factory's default source, or no source
// at all when there is no factory. The old source is released before m_source changes, and the new
// one is bound after; only a source passed in by the caller is also connected, the default is just
// bound.
void Area::setSource(AreaSource *source)
{
    SourcesFactory *factory = m_workContext ? m_workContext->sourcesFactory() : nullptr;
    AreaSource *fallback = nullptr;
    if (!source && factory) {
        fallback = kovra::defaultSourceOf(factory);
        if (fallback)
            kovra::sliceSourceOf(fallback)->pinReferenceCount();
    }
    AreaSource *next = source ? source : fallback;
    // Setting the same source again neither rebinds it nor makes the mesh dirty.
    if (next == m_source)
        return;
    if (SliceSource *previous = kovra::sliceSourceOf(m_source)) {
        previous->disconnectSlice(this);
        previous->unbindSlice(this);
    }
    m_source = next;
    if (SliceSource *bound = kovra::sliceSourceOf(m_source)) {
        bound->bindSlice(this);
        // Bound for want of a source of its own: no reference taken.
        if (!source)
            bound->pinReferenceCount();
        if (source)
            bound->connectSlice(this);
    }
    if (m_workContext)
        m_workContext->doElementChanged(this);
    // The mesh depends on the source: updateMesh() builds it with the source's horizontal flip and
    // copies the source's inputs into the record.
    invalidateMesh();
}

void Area::removeSource() { setSource(nullptr); }
void Area::invalidateAppearanceSlot() { invalidateMesh(); }
void Area::hideInRenderChangeSlot() { updateOpacity(); }

bool Area::isSourceFlipped() const { return m_source && kovra::sliceSourceOf(m_source)->isVerticallyFlipped(); }

void Area::setPerspectiveEnabled(bool on)
{
    // The parameter means bypass, hence the inverted flag.
    if (m_perspectiveCorrector)
        m_perspectiveCorrector->bypassParameter()->setValue(!on);
    notifyChanged(false);
}

void Area::setNumber(int number, QSize targetSize)
{
    m_sliceNumber = number;
    m_targetSize = targetSize;
    setCornerRanges(targetSize);
}

// False only when the current element is a slice with a different source; no current element, or
// one of another kind, counts as a match. The kind test is also what makes the static_cast valid.
bool Area::matchesCurrentSource() const
{
    const SliceEnvironment &e = environment();
    Element *current = e.currentElement ? e.currentElement(m_workContext) : nullptr;
    if (!current || !current->isKind(KindSlice))
        return true;
    return static_cast<Area *>(current)->m_source == m_source;
}

// Refills one member list on every call, so the returned pointer stays the same but its contents
// change with the next call. The corrector's parameters appear only for four corners, and the
// source's only when the isAgent hook says so.
QList<Parameter *> *Area::parameters()
{
    makeSliceParameters();
    m_parameterList.clear();
    m_parameterList << m_rectangleInputParameter;
    if (m_cornerCount == 4 && m_perspectiveCorrector)
        m_parameterList << m_perspectiveCorrector->parameters();
    m_parameterList << m_meshQuality;
    const SliceEnvironment &e = environment();
    if (m_source && e.isAgent && e.isAgent(m_workContext))
        m_parameterList << kovra::sliceSourceOf(m_source)->parameters();
    return &m_parameterList;
}

void Area::applyQuality(bool silent)
{
    MapPrimitive::applyQuality(silent);
    // Without parameter objects there is nothing to update: makeSliceParameters() later starts the
    // selector from m_quality.
    if (!m_meshQuality)
        return;
    // QSignalBlocker does nothing when given null, so signals are held back only for a silent
    // change.
    const QSignalBlocker block(silent ? m_meshQuality : nullptr);
    m_meshQuality->setValue(m_quality);
}

// Opacity and white level are worked out together from their two settings, the hidden state, the
// fader and the source, which is why kReal gives them no record field. Without hooks the fader
// counts as 1 and the mode as 1. Callers may already hold the render mutex, as
// applyColourParameters() does, so that mutex has to be recursive.
void Area::updateOpacity()
{
    QMutexLocker lock(renderMutex());
    const SliceEnvironment &e = environment();
    const float fader = e.globalFader ? e.globalFader(m_workContext) : 1.0f;
    const int mode = e.faderMode ? e.faderMode(m_workContext) : 1;
    const kovra::SliceLevels l = kovra::effectiveLevels(float(realValue(0)), float(realValue(8)),
                                                        isHiddenInTree(), fader, mode,
                                                        kovra::sliceSourceOf(m_source));
    m_record.opacity = l.opacity;
    m_record.whiteLevel = l.whiteLevel;
}

void Area::updateSourceInputs()
{
    updateOpacity();
    kovra::fillSourceInputs(m_record, kovra::sliceSourceOf(m_source));
}

// Slices complete a triangle by repeating corner 2.
QPolygonF Area::completed(const QPolygonF &corners) const
{
    // Corners A, B, C become A, B, C, C. One or two corners repeat their last one, a longer list
    // is cut to four, and an empty one stays empty since there is nothing to repeat.
    QPolygonF q = corners.mid(0, 4);
    while (!q.isEmpty() && q.size() < 4)
        q.append(q.at(qMin(2, q.size() - 1)));
    return q;
}

bool Area::outputClockwise() const { return kovra::isClockwise(completed(m_outputCorners)); }

// Rebuilds whatever depends on the corners, and returns false when nothing was dirty. The order
// matters: the blend zones are cleared before the chain's prepare() and copied to the record after
// it, and the vector masks are mapped only once the grid is built.
bool Area::updateGeometry()
{
    if (!isGeometryDirty()) {
        m_geometryUpdated = false;
        return false;
    }
    m_geometryUpdated = true;
    m_clockwise = outputClockwise();
    m_mesh.textureQuad = completed(inputPolygon());
    buildEdges(completed(outputPolygon()));
    for (auto &side : m_blendZones)
        for (QPolygonF &zone : side)
            zone.clear();
    // mapVectorMasks() appends to these lists, so the contours of the last run must go first.
    qDeleteAll(m_mappedOutputMasks);
    qDeleteAll(m_mappedInputMasks);
    m_mappedOutputMasks.clear();
    m_mappedInputMasks.clear();
    m_chain->prepare();
    fillBlendQuads();
    buildGrid();
    // An out-of-range slice skips the rest and stays dirty, so the next call tries again. Its
    // mapped masks stay empty until then.
    if (!m_outOfRange) {
        mapVectorMasks();
        m_chain->finish();
        m_mesh.built = 1;
        // New geometry always needs a new mesh, which the next updateMesh() builds.
        invalidateMesh();
        clearGeometryDirty();
        if (meshTablesReady())
            setIconValid(false);
    }
    return true;
}

// The renderer draws the input-side strips from the record.
void Area::fillBlendQuads()
{
    for (int side = 0; side < 4; ++side) {
        // A side whose strip does not have exactly four points is written as four zero points, a
        // quad without area, so no strip from an earlier run stays in the record.
        const QPolygonF &strip = m_blendZones[0][side];
        for (int k = 0; k < 4; ++k) {
            const QPointF p = strip.size() == 4 ? strip[k] : QPointF();
            m_record.quads[side][k][0] = p.x();
            m_record.quads[side][k][1] = p.y();
        }
    }
}

void Area::mapVectorMasks()
{
    const int quality = m_workContext ? m_workContext->bezierQuality() : 32;
    auto map = [&](QList<VectorMask *> &masks, QList<PrimitiveContour *> &out, bool input) {
        for (VectorMask *m : masks) {
            // The curve is turned into points first and each point is then mapped by toArea(), so
            // the mask follows the slice's shape. Absolute masks keep their own coordinates.
            auto *c = new PrimitiveContour(m->toPolygon(quality, m->isInverted(), true));
            if (!m->isAbsolute())
                for (QPointF &p : *c)
                    p = toArea(p, input);
            out << c;
        }
    };
    map(m_outputVectorMasks, m_mappedOutputMasks, false);
    map(m_inputVectorMasks, m_mappedInputMasks, true);
}

// Returns true when the mesh is current or has been handled now. False means it cannot be built
// yet, because the slice is out of range or the mesh tables are not ready; the mesh then stays
// dirty for a later call.
bool Area::updateMesh()
{
    if (!isMeshDirty())
        return true;
    if (m_outOfRange || !meshTablesReady())
        return false;
    // Cleared before the work, so an invalidateMesh() made during it still leaves the mesh dirty
    // for the next call.
    clearMeshDirty();
    MeshRenderInfo info;
    const SliceSource *shown = kovra::sliceSourceOf(m_source);
    if (rebuildMesh(info, shown && shown->isHorizontallyFlipped())) {
        m_record.quality = info.quality;
        m_record.indexCount = info.indexCount;
        m_record.vertexBytes = info.vertexBytes;
        m_record.indexBuffer = info.indexBuffer;
        m_record.vertexBuffer = info.vertexBuffer;
    }
    m_outputMaskQuads = kovra::tessellateMaskContours(m_mappedOutputMasks);
    m_inputMaskQuads = kovra::tessellateMaskContours(m_mappedInputMasks);
    // A vertex buffer exists only when the mesh tables were given GL.
    if (m_vertexBuffer) {
        uploadMaskQuads(m_outputMaskQuads, m_outputMaskQuadBuffer);
        uploadMaskQuads(m_inputMaskQuads, m_inputMaskQuadBuffer);
        setInputMaskBufferValid(false);
        setOutputMaskBufferValid(false);
    }
    m_record.maskMarker = 1.0f;
    m_record.outputMaskBuffer = m_outputMaskQuadBuffer;
    m_record.outputMaskBytes = m_outputMaskQuads.size();
    m_record.inputMaskBuffer = m_inputMaskQuadBuffer;
    m_record.inputMaskBytes = m_inputMaskQuads.size();
    SliceSource *source = kovra::sliceSourceOf(m_source);
    // A source that was loaded before GL became ready gets its GL setup here. This comes before
    // updateSourceInputs(), which fills the record from the source.
    if (m_workContext && m_workContext->isOpenGLReady() && source && source->isLoaded() && !source->isGLReady())
        source->setupGL(m_workContext->sharedContext());
    updateSourceInputs();
    return true;
}

void Area::uploadMaskQuads(const QByteArray &quads, quint32 &buffer)
{
    // An existing buffer keeps its old contents. The byte count of 0 that updateMesh() puts in the
    // record is what says there are no quads.
    if (quads.isEmpty())
        return;
    if (m_workContext)
        m_workContext->toCanvasGLContext();
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    // The name is generated on first use and kept in the caller's member until the destructor
    // deletes it. Later uploads reuse it, and glBufferData() replaces the contents whole.
    if (!buffer)
        gl->glGenBuffers(1, &buffer);
    if (!buffer)
        kMsg() << "Framebuffer creating is failed";
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, quads.size(), quads.constData(), GL_STREAM_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Area::save(QDataStream &stream) const
{
    MapPrimitive::save(stream);
    char h[kHeader2Size] = {};
    SourcesFactory *factory = m_workContext ? m_workContext->sourcesFactory() : nullptr;
    const AreaSource *fallback = kovra::defaultSourceOf(factory);
    // The default source is written as 0, which bindSourceByRef() turns back into the default.
    const qint32 ref = (m_source && m_source != fallback && factory) ? kovra::sourceKeyHash(factory, m_source) : 0;
    // Entry i goes to byte 4 * i, and restore() reads by those offsets: quality at 8, the hidden
    // flag at 12, the vector mask counts at 16 and 20, the source reference at 32 and the target
    // size at 36 and 40. A new field must not move these.
    const qint32 fields[] = {kHeader2Size,
                             m_sliceNumber,
                             m_quality,
                             m_hideInRender ? 4 : 0,
                             qint32(m_outputVectorMasks.size()),
                             qint32(m_inputVectorMasks.size()),
                             qint32(m_masks.size()),
                             0,
                             ref,
                             m_targetSize.width(),
                             m_targetSize.height()};
    for (int i = 0; i < 11; ++i)
        qToLittleEndian<qint32>(fields[i], h + 4 * i);
    writeRawBlock(stream, QByteArray(h, kHeader2Size));
    for (const VectorMask *m : m_outputVectorMasks)
        m->save(stream);
    for (const VectorMask *m : m_inputVectorMasks)
        m->save(stream);
    // Parameter objects, once made, hold the current values. Both branches must write the same
    // thirteen values in saved order, since the reader cannot tell which one wrote them.
    if (!m_sliceParameters.isEmpty()) {
        for (const Parameter *p : savedParameters())
            p->save(stream);
        return;
    }
    for (int i = 0; i < kRealCount; ++i)
        Parameter::writeStoredValue(stream, m_realValues[creationIndex(i)]);
}

void Area::adoptWorkContext(WorkContext *context)
{
    MapPrimitive::adoptWorkContext(context);
    bindSourceByRef(m_sourceRef);
}

void Area::bindSourceByRef(int reference)
{
    // The reference is remembered even when no source is found, for instance because there is no
    // work context yet, so that adoptWorkContext() can look it up again. A reference of 0 or one
    // not found selects the default source.
    m_sourceRef = reference;
    SourcesFactory *factory = m_workContext ? m_workContext->sourcesFactory() : nullptr;
    AreaSource *found = (reference && factory) ? kovra::findSourceByRef(factory, reference) : nullptr;
    setSource(found);
}

void Area::restoreVectorMasks(QDataStream &stream, int version, int outputs, int inputs)
{
    qDeleteAll(m_outputVectorMasks);
    qDeleteAll(m_inputVectorMasks);
    m_outputVectorMasks.clear();
    m_inputVectorMasks.clear();
    auto read = [&](QList<VectorMask *> &list, int count, int kind) {
        // The loop ends at the first stream error, so a damaged count does not run on past the
        // data. A count of zero or less reads nothing.
        for (int i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            auto *m = new VectorMask(this, kind);
            m->restore(stream, version);
            list << m;
        }
    };
    read(m_outputVectorMasks, outputs, VectorMask::OutputMap);
    read(m_inputVectorMasks, inputs, VectorMask::InputMap);
}

bool Area::restoreOldMasks(QDataStream &stream, int version, int first, int second)
{
    while (!m_masks.isEmpty()) {
        PrimitiveMask *m = m_masks.last();
        removeMask(m_masks.size() - 1);
        delete m;
    }
    // The old layout has image masks only, without type codes: output-map
    // masks first, then input-map ones. Each takes at least its twelve values.
    const qint64 total = qint64(qMax(first, 0)) + qMax(second, 0);
    if (total > 0 && !kovra::countFits(stream, quint32(qMin<qint64>(total, 0xFFFFFFFF)), 12 * 5)) {
        kWarn() << "Area::restore - the bitmap mask counts" << first << second << "do not fit the record";
        return false;
    }
    for (int i = 0; i < total && stream.status() == QDataStream::Ok; ++i) {
        MaskBase *mask = MaskBase::create(MaskBase::ImageKind, m_workContext);
        mask->restore(stream, version);
        // With counts of 3 and 2, masks 0 to 2 belong to the output side and 3 and 4 to the input
        // side.
        mask->setInputSide(i >= qMax(first, 0));
        mask->updateRenderOptions();
        addMask(mask);
    }
    return stream.status() == QDataStream::Ok;
}

void Area::restore(QDataStream &stream, int version, bool constructing)
{
    if (!constructing)
        MapPrimitive::restore(stream, version, false);
    QByteArray h;
    readRawBlock(stream, h, kHeader2Size, "Area::restore - len != sizeof(areaDataHeader2)");
    m_targetSize = QSize(le32(h, 36), le32(h, 40));
    // Holds back the slice's own signals until the function returns, so that nothing connected to
    // it reacts to a half-loaded slice.
    const QSignalBlocker block(this);
    bindSourceByRef(le32(h, 32));
    restoreVectorMasks(stream, version, le32(h, 16), le32(h, 20));
    if (version < kVersionAbsoluteMasks)
        restoreOldMasks(stream, version, le32(h, 24), le32(h, 28));
    // A stored quality outside the selector's range is brought to the nearest end: 7 becomes 2.
    const int quality = qBound(0, le32(h, 8), 2);
    // With parameter objects the quality is set through the selector, whose callback calls
    // setQualityIndex(); otherwise that is called directly.
    if (m_meshQuality) {
        m_meshQuality->setValue(quality);
        m_rectangleInputParameter->setValue(m_rectangleInput);
        m_rectangleInputParameter->setReadOnly(m_cornerCount != 4);
    } else {
        setQualityIndex(quality);
    }
    restoreRealValues(stream, version, kRealCount);
    m_hideInRender = (quint32(le32(h, 12)) & 4) != 0;
    findPerspectiveCorrector();
    m_chain->setPrimitive(this);
    invalidateGeometry();
    // The hidden flag was set after the real values were applied, so the opacity in the record has
    // to be worked out again.
    updateOpacity();
}

// Loads a slice in the old layout, whose header holds the corners itself. After it the stream
// carries the target size, vector masks, image masks, chain data and ten real values; each read
// starts where the previous one stopped, so the order is fixed.
void Area::restoreOldForm(QDataStream &stream, int version)
{
    QByteArray h;
    readRawBlock(stream, h, kOldHeaderSize, "Area::restore - len != sizeof(areaDataHeader)");
    const int quality = qBound(0, le32(h, 8), 2);
    // Bit 1 means locked, 4 hidden, 8 three corners instead of four, and 16 rectangle input.
    const quint32 flags = quint32(le32(h, 12));
    const int corners = (flags & 8) ? 3 : 4;
    QPointF in[4], out[4];
    for (int i = 0; i < 4; ++i) {
        // Each corner takes 16 bytes, x before y. Input corner 2 is at offsets 48 and 56, and
        // output corner 2 at 112 and 120.
        in[i] = QPointF(leDouble(h, 16 + 16 * i), leDouble(h, 24 + 16 * i));
        out[i] = QPointF(leDouble(h, 80 + 16 * i), leDouble(h, 88 + 16 * i));
    }
    setInputPolygon(in, corners);
    setOutputPolygon(out, corners);
    setNameRaw(QStringLiteral("Slice %1").arg(s_nameCounter++));
    setSource(nullptr);
    // The stream holds only the ten colour values, so blend gamma, centre offset and curvature
    // power keep the defaults set here.
    resetSliceValues();
    resetRenderState();
    {
        const QSignalBlocker block(this);
        createCornerParameters();
        stream >> m_targetSize;
        bindSourceByRef(le32(h, 160));
        restoreVectorMasks(stream, version, le32(h, 144), le32(h, 148));
        restoreOldMasks(stream, version, le32(h, 152), le32(h, 156));
        m_chain->clear();
        if (stream.status() == QDataStream::Ok)
            m_chain->restoreData(stream, version);
        m_chain->setPrimitive(this);
        invalidateGeometry();
        // The chain was cleared and loaded anew, so the corrector has to be looked up again.
        findPerspectiveCorrector();
        restoreRealValues(stream, version, kColourCount);
    }
    m_locked = (flags & 1) != 0;
    const bool hidden = (flags & 4) != 0;
    // The signal blocker's scope has ended, so these last changes are reported, and
    // hideInRenderChangeSlot() can update the opacity for the new hidden state.
    if (hidden != m_hideInRender) {
        m_hideInRender = hidden;
        emit hideInRenderChange();
    }
    if (((flags & 16) != 0) != m_rectangleInput) {
        setRectangleInput((flags & 16) != 0);
        notifyChanged(false);
    }
    m_quality = quality;
}
