#pragma once
#include <QLineF>
#include <QPointF>
#include <QSet>

// qHash(QPointF) and qHash(QLineF) for the target sets.
#include "params/widgets/pointsnapper.h"

class EditSet;
class Project;

// The snapping part of the canvas's edit points: the fixed targets (work
// zone corners and borders, rule points, multi-display zone corners) and the
// correction that brings one dragged point exactly onto the nearest vertex.
class VertexSnapper
{
public:
    // What snapOffset answers when there is nothing to search; no caller
    // accepts it as a snap.
    static constexpr double kNoneX = 1e10;
    static constexpr double kNoneY = 1e9;

    explicit VertexSnapper(const EditSet *points) : m_points(points) {}

    // The rule flags are read from this project at each rebuild.
    void setProject(const Project *project) { m_project = project; }

    // Refills the fixed targets: the unit work zone's corners and borders and
    // the points of the rules the project shows now.
    void rebuild();
    // Correction for a drag by delta (map units) of the selected and hovered
    // points; entryIndex -1 drags every entry's points, else only that one's.
    QPointF snapOffset(QPointF delta, int entryIndex) const;

    QSet<QPointF> targetPoints;
    QSet<QLineF> targetEdges;

private:
    const EditSet *m_points;
    const Project *m_project = nullptr;
};
