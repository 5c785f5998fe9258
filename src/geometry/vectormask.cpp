/*
 * Keeps a mask outline in owner-relative or absolute coordinates and converts it through the
 * owner's toArea and fromArea. The m_absolute parameter holds the wanted form and m_pointsAbsolute
 * the form the points are in; syncCoordinates converts when the two differ. Saving works from a
 * converted copy where needed, so the live points stay put. Restoring syncs last, once both the
 * points and the setting are loaded.
 */
#include "geometry/vectormask.h"
#include "core/datastream.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include <QDataStream>

VectorMask::VectorMask(MapPrimitive *owner, int kind) : m_owner(owner), m_kind(kind)
{
    m_invert = new Parameter(QStringLiteral("Invert"), Parameter::TYPE_BOOL, true, false, [this](const QVariant &) {
        if (m_owner)
            m_owner->notifyChanged(false);
    });
    m_invert->setGroupStart(true);
    m_invert->setGroupTitle(QStringLiteral("Mask properties"));
    m_edgeSmooth = new Parameter(QStringLiteral("Edge smooth"), Parameter::TYPE_REAL, true, 0.0, {});
    m_absolute = new Parameter(QStringLiteral("Absolute coordinates"), Parameter::TYPE_BOOL, true, false, {});
    connect(m_absolute, &Parameter::valueChange, this, [this] {
        syncCoordinates();
        if (m_owner)
            m_owner->notifyChanged(false);
    });
}

VectorMask::~VectorMask()
{
    delete m_absolute;
    delete m_edgeSmooth;
    delete m_invert;
}

VectorMask *VectorMask::cloneFor(MapPrimitive *owner) const
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        save(out);
    }
    auto *copy = new VectorMask(owner, m_kind);
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    copy->restore(in, 0x20301);
    // The stream written by save has no edge smooth value, so it is carried over separately.
    copy->m_edgeSmooth->setValueQuiet(m_edgeSmooth->value());
    return copy;
}

void VectorMask::setAbsoluteForm(bool on)
{
    // Both flags change together, so a later syncCoordinates finds nothing to convert.
    m_absolute->setValueQuiet(on);
    m_pointsAbsolute = on;
}

bool VectorMask::isInverted() const { return m_invert->toBool(); }
bool VectorMask::isAbsolute() const { return m_absolute->toBool(); }

VectorFigure VectorMask::converted(bool toAbsolute) const
{
    VectorFigure f = *this;
    if (!m_owner)
        return f;
    const bool input = m_kind == InputMap;
    for (int i = 0; i < f.points.size(); ++i) {
        FigurePoint &p = f.points[i];
        const QPointF from = p.position();
        const QPointF to = toAbsolute ? m_owner->toArea(from, input) : m_owner->fromArea(from, input);
        // Handles take the point's own offset instead of being converted, which keeps their length
        // and direction relative to the point.
        const QPointF d = to - from;
        p.setPosition(to);
        p.setInHandle(p.inHandle() + d);
        p.setOutHandle(p.outHandle() + d);
        f[i] = to;
    }
    return f;
}

void VectorMask::syncCoordinates()
{
    const bool want = m_absolute->toBool();
    if (want == m_pointsAbsolute)
        return;
    // Assigns the figure base alone; the parameters, owner and kind stay as they are.
    static_cast<VectorFigure &>(*this) = converted(want);
    m_pointsAbsolute = want;
}

void VectorMask::save(QDataStream &stream) const
{
    // Stored relative to the owner, whatever the editing form.
    if (m_pointsAbsolute)
        converted(false).writePoints(stream);
    else
        writePoints(stream);
    m_invert->save(stream);
    m_absolute->save(stream);
}

void VectorMask::restore(QDataStream &stream, int version)
{
    readPoints(stream);
    // Must precede syncCoordinates: a stale true here would make it skip converting the freshly
    // read relative points.
    m_pointsAbsolute = false;
    // Keeps a loaded value from triggering the valueChange handler, which would convert and notify
    // in mid-restore.
    const QSignalBlocker block(m_absolute);
    m_invert->load(stream, version);
    if (version > 0x20200)
        m_absolute->load(stream, version);
    else
        m_edgeSmooth->load(stream, version);
    syncCoordinates();
}
