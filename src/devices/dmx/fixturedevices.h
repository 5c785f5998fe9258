#pragma once
// What the fixture-based controllers (DMX universes, serial devices) do
// alike over their device tables. A holder answers id(), fixtures(),
// fixture(id) and fixtureElement(id); the caller holds its own lock.
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <atomic>

#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/fixturewidgets.h"
#include "pixelmap/pixeldevicecontroller.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"

class QTimer;
class WorkContext;

namespace kovra::fixtures {

// Every fixture of every device, in table order, as the controller's elements.
template <typename Holder>
QList<PixelMappingElement> elements(PixelDeviceController *controller, const QMap<int, Holder *> &holders)
{
    QList<PixelMappingElement> out;
    for (Holder *h : holders)
        for (const Fixture *f : h->fixtures()) {
            PixelMappingElement e = h->fixtureElement(f->id);
            e.controller = controller;
            out << e;
        }
    return out;
}

template <typename Holder> Fixture *find(const QMap<int, Holder *> &holders, const PixelMappingElement &e)
{
    Holder *h = holders.value(int(e.deviceId));
    return h ? h->fixture(e.elementId) : nullptr;
}

// Expands the fixture's device box and answers its title button, which
// the caller clicks outside its lock; null for an unknown fixture.
template <typename Holder>
ButtonWidget *revealFixture(const QMap<int, Holder *> &holders, const QMap<int, QPointer<SlideBox>> &boxes,
                            const PixelMappingElement &e)
{
    Fixture *f = find(holders, e);
    if (!f)
        return nullptr;
    if (SlideBox *box = boxes.value(int(e.deviceId)))
        box->expand();
    return f->titleButton;
}

// The element chooser over the device table; `title` names a device. A
// picked fixture is written into `current`, which the caller owns.
template <typename Holder, typename Title>
QWidget *chooser(PixelDeviceController *controller, QMutex *mutex, const QMap<int, Holder *> &holders,
                 QWidget *parent, PixelMappingElement &current, Title title)
{
    QList<FixtureChooserDevice> devices;
    {
        QMutexLocker lock(mutex);
        for (Holder *h : holders) {
            FixtureChooserDevice d{h->id(), title(h), {}};
            for (const Fixture *f : h->fixtures())
                d.fixtures << f;
            devices << d;
        }
    }
    PixelMappingElement *target = &current;
    const auto *table = &holders;
    return buildFixtureChooser(parent, devices, current, controller,
                               [controller, mutex, table, target](int holderId, int fixtureId) {
                                   QMutexLocker lock(mutex);
                                   Holder *h = table->value(holderId);
                                   Fixture *f = h ? h->fixture(fixtureId) : nullptr;
                                   if (!f)
                                       return;
                                   target->controller = controller;
                                   target->pixelCount = f->pixels;
                                   target->deviceId = holderId;
                                   target->elementId = fixtureId;
                                   target->pixelOffset = 0;
                               });
}

// Hides and lets go of the device's box and deletes the device.
template <typename Holder>
void removeDevice(QMap<int, Holder *> &holders, QMap<int, QPointer<SlideBox>> &boxes, Holder *holder)
{
    if (SlideBox *box = boxes.take(holder->id())) {
        box->hide();
        box->deleteLater();
    }
    holders.remove(holder->id());
    delete holder;
}

// The device that asked to go (the signal's sender), when it is in the table.
template <typename Holder>
void removeSender(QObject *sender, QMap<int, Holder *> &holders, QMap<int, QPointer<SlideBox>> &boxes)
{
    auto *holder = qobject_cast<Holder *>(sender);
    if (holder && holders.value(holder->id()) == holder)
        removeDevice(holders, boxes, holder);
}

template <typename Holder>
void removeAllDevices(QMap<int, Holder *> &holders, QMap<int, QPointer<SlideBox>> &boxes)
{
    const QList<Holder *> all = holders.values();
    for (Holder *h : all)
        removeDevice(holders, boxes, h);
    holders.clear();
    boxes.clear();
}

// Lights the whole element in the theme's Control colour (pixel -1) or one
// pixel in its Selected colour, and holds frames off for 2000 ms.
void highlight(PixelDeviceController *controller, const PixelMappingElement &element, int pixel,
               std::atomic<bool> &paused, QTimer &timer);
// Ends a scan's or a highlight's pause, from any thread.
void endPause(std::atomic<bool> &paused, QTimer &timer);

// A hovered fixture title lights the fixture, unless the project's
// "PIXMAP_FPS_HIGHLIGHT" is false; leaving it blacks it.
void hoverFixture(PixelDeviceController *controller, const PixelMappingElement &element, bool hover);

} // namespace kovra::fixtures
