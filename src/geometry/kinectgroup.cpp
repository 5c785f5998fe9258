/*
 * Keeps a group of slices in step with the body outlines a Kinect device delivers for one player.
 * rebuildSlices() asks the device for the player's skeleton elements, finds or creates one slice
 * for each, and connects to the device's updates. On an update, updatedData() gets fresh outlines,
 * writes them to the slices' input or output corners, and hides slices whose element is not
 * tracked. Both methods find slices by a key made of element index and player, so m_elements and
 * m_sliceIds must come from the same rebuild. Slice parameters feed back by asking the parent
 * group to run updatedData() again.
 */
#include "geometry/kinectgroup.h"

#include <QDataStream>
#include <QMap>
#include <QSignalBlocker>

#include "core/msglog.h"
#include "geometry/kinectmask.h"
#include "geometry/slicesource.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"

namespace {

// Player indexes run from 0 to 5; the group's restore() rejects any other.
constexpr int kPlayers = 6;

// Reflects in the unit square, so x = 0.2 becomes 0.8. The points keep their order, which means
// the winding direction is reversed.
QPolygonF mirroredX(const QPolygonF &polygon)
{
    QPolygonF out;
    for (const QPointF &p : polygon)
        out << QPointF(1 - p.x(), p.y());
    return out;
}

void setOutline(QPolygonF outline, bool output, MapPrimitive *slice)
{
    // Exactly four corners are read below. A polygon made from a rectangle has a fifth point that
    // closes it, which is cut off; a shorter or empty outline is filled up with (0, 0).
    outline.resize(4);
    if (output)
        slice->setOutputCorners(outline[0], outline[1], outline[2], outline[3]);
    else
        slice->setInputCorners(outline[0], outline[1], outline[2], outline[3]);
}

// The setters emit nothing, so the change signals are sent here, and just for a flag that really
// changes.
void hideSlice(Element *slice)
{
    if (!slice->isHiddenInRender()) {
        slice->setHiddenInRender(true);
        emit slice->hideInRenderChange();
    }
    if (!slice->isHiddenInEditor()) {
        slice->setHiddenInEditor(true);
        emit slice->hideInEditorChange();
    }
}

} // namespace

// Kinect slice -------------------------------------------------------------

KinectSlice::KinectSlice(WorkContext *context, int corners) : Area(context, corners)
{
    setObjectType(ObjectTypeKinectSlice);
    setRemovable(false);
    createKinectParameters();
}

KinectSlice::KinectSlice(WorkContext *context, QDataStream &stream, int version) : Area(context, stream, version)
{
    setObjectType(ObjectTypeKinectSlice);
    setRemovable(false);
    // The parameters must exist before restore() fills them. Area's constructor has already read
    // its own part of the record, so the call with constructing set reads just the Kinect values
    // that follow it.
    createKinectParameters();
    restore(stream, version, true);
}

KinectSlice::~KinectSlice() { qDeleteAll(m_kinectParameters); }

// The numeric values reshape the outline and so go through shapingChanged(); the track mode just
// asks for a history point, and the enable, side and mask switches have no action of their own.
// The slice owns these parameters through m_kinectParameters and deletes them in its destructor.
void KinectSlice::createKinectParameters()
{
    auto shaping = [this](const QVariant &) { shapingChanged(); };
    auto history = [this](const QVariant &) {
        if (ElementDirectory *d = m_workContext ? m_workContext->elementDirectory() : nullptr)
            d->requestHistoryPoint();
    };
    auto real = [&](const char *name, double value, double min, double max) {
        auto *p = new Parameter(QString::fromLatin1(name), Parameter::TYPE_REAL, true, value, shaping);
        p->setMinimum(min);
        p->setMaximum(max);
        return p;
    };
    m_enable = new Parameter(QStringLiteral("Enable"), Parameter::TYPE_BOOL, true, true, {});
    m_enable->setGroupStart(true);
    m_enable->setGroupTitle(QStringLiteral("Kinect"));
    m_size = real("Size", 1.0, 0.0, 10.0);
    m_trackMode = new SelectorParameter(QStringLiteral("Track mode"), true, 0,
                                        {QStringLiteral("Full tracking"), QStringLiteral("Tracking without scaling"),
                                         QStringLiteral("Tracking of position only")},
                                        history);
    m_rotate = real("Rotate", 0.0, -180.0, 180.0);
    m_trackSide = new SelectorParameter(
        QStringLiteral("Track "), true, 0,
        {QStringLiteral("Track for output"), QStringLiteral("Track for input"), QStringLiteral("Track for both")}, {});
    m_offset = real("Offset", 0.0, -2.0, 2.0);
    m_width = real("Width", 1.0, 0.0, 3.0);
    m_disableMask = new Parameter(QStringLiteral("Disable mask"), Parameter::TYPE_BOOL, true, false, {});
    m_dump = new Parameter(QStringLiteral("dump"), Parameter::TYPE_BOOL, false, false,
                           [this](const QVariant &) { dumpOutline(); });
    m_kinectParameters = {m_enable, m_size, m_trackMode, m_rotate, m_trackSide,
                          m_offset, m_width, m_disableMask, m_dump};
}

void KinectSlice::shapingChanged()
{
    // A slice outside a Kinect group skips the recalculation. Inside one, the group runs through
    // all of its slices, not just this one.
    if (auto *group = qobject_cast<KinectGroupPrimitives *>(parentElement()))
        group->updatedData();
    if (ElementDirectory *d = m_workContext ? m_workContext->elementDirectory() : nullptr)
        d->requestHistoryPoint();
}

void KinectSlice::dumpOutline() const
{
    qDebug() << "slice dump:";
    QString line;
    for (const QPointF &p : inputCorners())
        line += QStringLiteral("QPointF(%1, %2),").arg(p.x()).arg(p.y());
    qDebug().noquote() << line;
}

bool KinectSlice::matchesCurrentSource() const { return m_enable->toBool(); }
bool KinectSlice::isGeometryValid() const { return Area::isGeometryValid() && m_enable->toBool(); }
bool KinectSlice::skipsGroupMasks() const { return m_disableMask->toBool(); }

QList<Parameter *> *KinectSlice::parameters()
{
    QList<Parameter *> *list = Area::parameters();
    // The rectangle switch first, then the slice's own values, then the
    // source's (the area list without its corner and quality editors).
    QList<Parameter *> rest = *list;
    // Area::parameters() returns a pointer to a list that is refilled in place, so its contents
    // are copied to rest first. The copy then serves as a filter: a source parameter is shown
    // again only if Area had listed it.
    list->clear();
    *list << sliceParameter(QStringLiteral("Rectangle input")) << m_enable << m_trackSide << m_trackMode << m_size
          << m_width << m_offset << m_rotate << m_disableMask;
    if (SliceSource *s = kovra::sliceSourceOf(source()))
        for (Parameter *p : s->parameters())
            if (rest.contains(p))
                *list << p;
    return list;
}

// This order is the file format, shared by save() and restore(). It differs from
// m_kinectParameters, with the mask switch ahead of offset and width, and the dump switch is left
// out.
QList<Parameter *> KinectSlice::savedKinectValues() const
{
    return {m_enable, m_size, m_trackMode, m_rotate, m_trackSide, m_disableMask, m_offset, m_width};
}

void KinectSlice::save(QDataStream &stream) const
{
    Area::save(stream);
    stream << m_trackKey;
    for (const Parameter *p : savedKinectValues())
        p->save(stream);
}

void KinectSlice::restore(QDataStream &stream, int version, bool constructing)
{
    if (!constructing)
        Area::restore(stream, version, false);
    // The key is read in both modes to keep the stream in step, but an existing slice keeps its
    // own, because the group matches slices to skeleton elements by it.
    qint32 key = 0;
    stream >> key;
    if (constructing)
        m_trackKey = key;
    for (Parameter *p : savedKinectValues())
        if (stream.status() == QDataStream::Ok)
            p->load(stream, version);
}

// Copies the user's values into the group's element, where the device finds them when it computes
// the outline; updatedData() therefore calls this before elementOutline().
void KinectSlice::shapeElement(KinectSkeletonElement &element) const
{
    element.size = float(m_size->toDouble());
    element.trackMode = m_trackMode->toInt();
    element.rotate = float(m_rotate->toDouble());
    element.offset = float(m_offset->toDouble());
    element.widthScale = float(m_width->toDouble());
}

// Kinect group -------------------------------------------------------------

KinectGroupPrimitives::KinectGroupPrimitives(WorkContext *context, int playerIndex)
    : GroupPrimitives(context), m_lease(KinectDeviceLease::DepthAndBody), m_playerIndex(playerIndex)
{
    initKinectGroup();
    m_kinectMask = new KinectMask(context);
    m_kinectMask->setInputSide(false);
    m_kinectMask->setFixed(true);
    m_kinectMask->setFlip(m_flip->toBool());
    addMask(m_kinectMask);
}

KinectGroupPrimitives::KinectGroupPrimitives(WorkContext *context, QDataStream &stream, int version)
    : GroupPrimitives(context, stream, version), m_lease(KinectDeviceLease::DepthAndBody)
{
    initKinectGroup();
    // A mask that came with the record is used again: the first Kinect mask on the output side is
    // taken, and a new one is added only when there is none. Otherwise each save and load would
    // add another.
    for (PrimitiveMask *m : masks()) {
        auto *mask = dynamic_cast<KinectMask *>(m);
        if (mask && !mask->isInputSide()) {
            m_kinectMask = mask;
            break;
        }
    }
    if (!m_kinectMask) {
        m_kinectMask = new KinectMask(context);
        addMask(m_kinectMask);
    }
    m_kinectMask->setInputSide(false);
    m_kinectMask->setFixed(true);
    restore(stream, version, true);
    m_kinectMask->setFlip(m_flip->toBool());
    ElementDirectory *directory = context ? context->elementDirectory() : nullptr;
    if (stream.status() == QDataStream::Ok && !(directory && directory->isRestoringElements())) {
        // Once the event loop has had a turn; gone with the group.
        QTimer::singleShot(400, this, &KinectGroupPrimitives::rebuildSlices);
    }
}

KinectGroupPrimitives::~KinectGroupPrimitives()
{
    if (KinectDeviceBase *device = m_lease.device())
        disconnect(device, nullptr, this, nullptr);
    // The two parameters belong to the group; the mask was handed to addMask() and is not deleted
    // here.
    delete m_flip;
    delete m_freeze;
}

void KinectGroupPrimitives::initKinectGroup()
{
    setObjectType(ObjectTypeKinectGroupPrimitives);
    m_flip = new Parameter(QStringLiteral("Flip"), Parameter::TYPE_BOOL, true, false, [this](const QVariant &v) {
        // The mask follows the value even during a restore. Invalidation and the history point are
        // held back then, so that loading a project is not recorded as an edit.
        if (m_kinectMask)
            m_kinectMask->setFlip(v.toBool());
        if (m_restoring)
            return;
        invalidateGeometry();
        if (ElementDirectory *d = m_workContext ? m_workContext->elementDirectory() : nullptr)
            d->requestHistoryPoint();
    });
    m_flip->setGroupStart(true);
    m_flip->setGroupTitle(QStringLiteral("Kinect"));
    m_freeze = new Parameter(QStringLiteral("Freeze"), Parameter::TYPE_BOOL, true, false, [this](const QVariant &v) {
        // The pause is set on the device itself and not on this group. The switch is not part of
        // the saved record.
        if (KinectDeviceBase *device = m_lease.device())
            device->paused = v.toBool();
    });
    m_icon = QIcon(QStringLiteral(":/img/images/addKinectIcon.png"));
}

// The list is refilled on each call and returned by pointer, so a caller that keeps it sees the
// contents change with the next call.
QList<Parameter *> *KinectGroupPrimitives::parameters()
{
    m_parameterList = {m_flip, m_freeze};
    if (m_kinectMask)
        m_parameterList << m_kinectMask->parameters();
    return &m_parameterList;
}

void KinectGroupPrimitives::refresh() { rebuildSlices(); }

void KinectGroupPrimitives::save(QDataStream &stream) const
{
    MapPrimitive::save(stream);
    m_flip->save(stream);
    stream << m_playerIndex;
}

void KinectGroupPrimitives::restore(QDataStream &stream, int version, bool constructing)
{
    // While constructing, the base constructor has already consumed its part of the record, and
    // reading it again would put the stream out of step.
    if (!constructing)
        MapPrimitive::restore(stream, version, false);
    m_restoring = true;
    m_flip->load(stream, version);
    qint32 player = 0;
    stream >> player;
    m_restoring = false;
    if (stream.status() != QDataStream::Ok)
        return;
    // Marking the stream as corrupt lets the caller see the failure through its status. The player
    // index is left as it was.
    if (player < 0 || player >= kPlayers) {
        kWarn() << "Kinect group: player index" << player << "is out of range 0-5";
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    m_playerIndex = player;
}

void KinectGroupPrimitives::rebuildSlices()
{
    // The closed flag and the name are set even when no device is present; index 0 gives "Kinect
    // P1".
    m_closed = true;
    setName(QStringLiteral("Kinect P%1").arg(m_playerIndex + 1));
    KinectDeviceBase *device = m_lease.device();
    if (!device)
        return;

    // Slices that came from a project are found by their track key, so a rebuild keeps their user
    // settings and creates just the missing ones.
    QMap<int, KinectSlice *> existing;
    for (int id : children())
        if (auto *slice = dynamic_cast<KinectSlice *>(lookup(id)))
            existing.insert(slice->trackKey(), slice);

    m_elements = device->skeletonElements(m_playerIndex);
    QList<MapPrimitive *> made;
    for (int i = 0; i < m_elements.size(); ++i) {
        KinectSkeletonElement &element = m_elements[i];
        // Leaves room for 65536 elements per player: element 3 of player 2 gets 2 * 65536 + 3 =
        // 131075. updatedData() must use the same formula.
        const int key = i + m_playerIndex * 65536;
        KinectSlice *slice = existing.value(key);
        if (!slice) {
            slice = new KinectSlice(m_workContext, 4);
            {
                // Signals are blocked so that the initial quality setting is not announced as a
                // change.
                const QSignalBlocker quiet(slice);
                slice->setQualityIndex(0);
            }
            const QPolygonF outline = mirroredX(element.pictureRect);
            setOutline(outline, false, slice);
            setOutline(outline, true, slice);
            slice->setEditableInInput(true);
            slice->setEditableInOutput(false);
            slice->setTrackKey(key);
            // Both directions of the link are set before the slice is handed to the directory. The
            // order key uses the size after the append, so the third child gets 300.
            children().append(slice->id());
            slice->setParentId(id());
            slice->setOrderKey(children().size() * 100);
            made << slice;
        }
        const QString name = element.name.trimmed();
        if (!name.isEmpty() && name != slice->name())
            slice->setName(name);
        slice->shapeElement(element);
        // The id is kept and not the pointer, so a slice deleted later fails the lookup in
        // updatedData() and is passed over.
        m_sliceIds[key] = slice->id();
    }
    if (ElementDirectory *d = m_workContext ? m_workContext->elementDirectory() : nullptr) {
        if (!made.isEmpty())
            d->adoptPrimitives(made);
    }
    if (m_workContext)
        m_workContext->toolsFocusChanged();
    // Rebuilding may happen many times, and a second connection would run updatedData() twice per
    // device update. The queued connection runs it in the group's thread and not in the one that
    // emits.
    if (!m_connected) {
        connect(device, &KinectDeviceBase::updatedData, this, &KinectGroupPrimitives::updatedData,
                Qt::QueuedConnection);
        m_connected = true;
    }
}

void KinectGroupPrimitives::updatedData()
{
    KinectDeviceBase *device = m_lease.device();
    if (!device)
        return;
    const bool flipped = m_flip->toBool();
    for (int i = 0; i < m_elements.size(); ++i) {
        const int key = i + m_playerIndex * 65536;
        // An unknown key gives id -1; whatever does not resolve to a Kinect slice is skipped.
        auto *slice = dynamic_cast<KinectSlice *>(lookup(m_sliceIds.value(key, -1)));
        if (!slice)
            continue;
        KinectSkeletonElement &element = m_elements[i];
        bool tracked = false;
        QPolygonF outline;
        {
            // The device's frame data is read under its mutex. The outline is copied out so that
            // the lock is released before slices change and signals are sent.
            QMutexLocker lock(&device->frameMutex);
            // A slice switched off counts as untracked and is hidden like one whose body part is
            // lost.
            tracked = device->isElementTracked(element) && slice->enable()->toBool();
            if (tracked) {
                slice->shapeElement(element);
                device->elementOutline(element);
                outline = element.outline;
            }
        }
        if (!tracked) {
            if (!slice->isHiddenInRender())
                hideSlice(slice);
            continue;
        }
        // The editor flag is cleared together with the render flag alone, so a slice hidden just
        // in the editor stays that way while tracking continues.
        if (slice->isHiddenInRender()) {
            slice->setHiddenInRender(false);
            emit slice->hideInRenderChange();
            if (slice->isHiddenInEditor()) {
                slice->setHiddenInEditor(false);
                emit slice->hideInEditorChange();
            }
        }
        if (flipped)
            outline = mirroredX(outline);
        // Tracking writes one side and leaves the other to the user: case 0 drives the output and
        // keeps the input editable, case 1 does the reverse. The remaining choice drives both
        // sides, so neither can be edited.
        switch (slice->trackSide()->toInt()) {
        case 0:
            setOutline(outline, true, slice);
            slice->setEditableInInput(true);
            slice->setEditableInOutput(false);
            break;
        case 1:
            setOutline(outline, false, slice);
            slice->setEditableInInput(false);
            slice->setEditableInOutput(true);
            break;
        default:
            setOutline(outline, true, slice);
            setOutline(outline, false, slice);
            slice->setEditableInInput(false);
            slice->setEditableInOutput(false);
            break;
        }
    }
    // Done once after the loop, since it marks the group and its children together.
    invalidateGeometry();
    if (m_workContext)
        m_workContext->updateCanvas();
}
