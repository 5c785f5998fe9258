#pragma once
#include <QLineF>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QSet>
#include <QVector>

class Canvas;
class MapPrimitive;

#include "render/canvas/vertexsnapper.h"

// One control point of an edit entry.
struct ControlPoint
{
    enum Kind { Corner = 1, ContourPoint = 2 };
    int kind = Corner;
    QPointF position;   // map coordinates
    QPointF dragOffset; // shown on top of the position while a drag runs
    bool selected = false;
    bool picked = false;
    bool edgePicked = false;
    int index = 0;
    int contour = -1;
};

// A point (or the edge that starts at it) of one entry.
struct PointRef
{
    int entry = -1;
    bool edge = false;
    int index = 0;
    bool operator==(const PointRef &o) const { return entry == o.entry && edge == o.edge && index == o.index; }
};

// The canvas's editable view of one primitive.
struct CacheItem
{
    MapPrimitive *primitive = nullptr;
    bool editable = false;
    bool acceptsMasks = false;
    bool drawable = false;
    bool shownInInput = false;
    bool shownInOutput = false;
    QPointF centerGrip;        // view pixels
    double centerGripRadius = 0;
    QPointF corners[4];        // view pixels
    QLineF cornerLines[8];     // view pixels
    int cornerCount = 4;
    QVector<ControlPoint> points;

    bool shownIn(bool inputMap) const { return inputMap ? shownInInput : shownInOutput; }
    // position + drag offset of every point
    void pointPositions(QVector<QPointF> &out) const;
};

class EditSet
{
public:
    explicit EditSet(Canvas *owner) : canvas(owner), snapper(this) { clearPickedCache(); }
    ~EditSet();
    EditSet(const EditSet &) = delete;
    EditSet &operator=(const EditSet &) = delete;

    void deleteEntries();
    // Entries deep-copied with their points; the lists of refs are not.
    void copyEntriesFrom(const EditSet &other);
    void clearPickedCache();
    // Appends a ref (entry -1 when the entry is not listed); the caller
    // refreshes the picked flags.
    void addPicked(CacheItem *entry, bool edge, int index);
    // The first equal selected ref; an edge also counts as selected when a
    // selected ref of its entry names its start or its end corner.
    int indexOfSelected(const PointRef &ref) const;
    const PointRef &pickedAt(int i) const { return *picked.at(i); }

    QList<CacheItem *> entries;
    Canvas *canvas;
    QList<PointRef *> picked;
    QList<PointRef *> selected;
    PointRef currentPoint;
    // Its target points are the fixed snap points.
    VertexSnapper snapper;
    QSet<QPointF> pointPositions;
    QMutex mutex;
    int pickedIds[10];
    int pickedIndices[10];
};
