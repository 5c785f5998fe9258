#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QVector>

class Area;
class MapPrimitive;

// Cuts slices along a drawn line: every unlocked slice the line crosses
// twice is divided in the edited map, the cut carried to the other map, the
// vector masks shared between the pieces. In mask editing mode the line
// divides the current slice's vector masks instead.
class SplitAgent : public QuietToolAgent
{
public:
    explicit SplitAgent(ToolsController *controller);

    void paintTopLayer(QPainter *painter) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void splitSlices();
    void splitSliceIfFree(Area *slice, const QLineF &line);
    // Cuts one slice in one map. Null targets: the top-level cut, which makes
    // the new slices and carries the cut to the other map; otherwise the
    // slices the caller made, whose corners of this map are set.
    void split(Area *slice, QList<Area *> *targets, bool inputSide, const QLineF &line);
    void splitCurrentSliceMasks();

    // Divides P's vector masks of one side along the line (map coordinates)
    // and shares the results between P and Q; S holds the geometry the masks
    // were made against (null when Q is P). A mask stays with P when it
    // overlaps P's outline, or `keep` when given.
    static void splitVectorMasks(Area *p, Area *q, Area *s, const QLineF &line, bool inputSide,
                                 const QPolygonF &keep = QPolygonF());
    // Corners from map points, through the parent group's unit square.
    static void setCornersInParent(MapPrimitive *slice, const QVector<QPointF> &points, bool input);

    ToolsController *controller;
    bool drawing = false;
    bool shiftHeld = false;
    QPointF start;
    QPointF end;
    bool rectangleWarned = false;
    QList<Area *> createdSlices;

    // Shown once while the program runs; cleared when the tool is made.
    static bool processorsWarned;

private:
    void constrain();
    bool inputMode() const;
    // The case a cut of this slice had at the top level: (points in part 0,
    // points in part 1); the carried cut must give the same.
    int m_topSizes[2] = {0, 0};
};

class SplitTool : public BaseTool
{
    Q_OBJECT
public:
    SplitTool();
    ~SplitTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override { return agent; }
    int modeMask() override { return -1; }
    bool acceptsPrimitive(Element *element) override;

    SplitAgent *agent = nullptr;
};
