#pragma once
#include "geometry/vectorfigure.h"
#include <QList>
#include <QObject>

class MapPrimitive;
class Parameter;
class QDataStream;

// A vector figure used as a slice mask. Its points are relative to the
// owner's quad of its map unless "Absolute coordinates" is on.
class VectorMask : public QObject, public VectorFigure
{
    Q_OBJECT
public:
    enum Kind { OutputMap = 0, InputMap = 1 };

    VectorMask(MapPrimitive *owner, int kind);
    ~VectorMask() override;
    // A copy for another owner, through the stream form.
    VectorMask *cloneFor(MapPrimitive *owner) const;

    void save(QDataStream &stream) const;
    void restore(QDataStream &stream, int version);

    MapPrimitive *owner() const { return m_owner; }
    // The mask moves to another primitive with its points as they stand.
    void setOwner(MapPrimitive *owner) { m_owner = owner; }
    // Sets "Absolute coordinates" without converting: the points already
    // are in that form.
    void setAbsoluteForm(bool on);
    int kind() const { return m_kind; }
    bool isInverted() const;
    bool isAbsolute() const;
    Parameter *invertParameter() const { return m_invert; }
    Parameter *edgeSmoothParameter() const { return m_edgeSmooth; }
    Parameter *absoluteParameter() const { return m_absolute; }
    QList<Parameter *> parameters() const { return {m_invert, m_edgeSmooth, m_absolute}; }

private:
    // Brings the points to the form "Absolute coordinates" asks for.
    void syncCoordinates();
    VectorFigure converted(bool toAbsolute) const;

    Parameter *m_invert = nullptr;
    Parameter *m_edgeSmooth = nullptr;
    Parameter *m_absolute = nullptr;
    MapPrimitive *m_owner = nullptr;
    int m_kind = OutputMap;
    bool m_pointsAbsolute = false;
};
