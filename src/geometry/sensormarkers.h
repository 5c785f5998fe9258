#pragma once
#include <QPointF>

// What the editor canvas draws of a sensor: a marker of one shape and size
// at each of its sample points. Read with the render mutex held.
class SensorMarkers
{
public:
    enum Shape { Point = 0, Box = 1, HorizontalBar = 2, VerticalBar = 3, DiagonalCross = 4, Cross = 5 };

    virtual ~SensorMarkers() = default;
    // Output pixels.
    virtual float markerSize() const = 0;
    virtual int markerShape() const = 0;
    virtual int markerCount() const = 0;
    // On the output map.
    virtual QPointF markerPosition(int index) const = 0;
    virtual bool isMarkerSkipped(int index) const = 0;
};
