#pragma once
#include <QMap>
#include <QRectF>
#include <QString>
#include <functional>

class QObject;

// A wall of screens that the output map is split over, as the canvas draws
// it, snaps to it and zooms to its screens; the multi-display destination is
// one.
class ScreenWall
{
public:
    virtual ~ScreenWall() = default;
    // Each screen's caption and its zone of the map, in unit coordinates.
    virtual QMap<QString, QRectF> screenLayout() const = 0;
    // Calls `changed` in the receiver's thread each time the screens change,
    // while the receiver exists.
    virtual void watchLayout(QObject *receiver, std::function<void()> changed) = 0;
};
