/*
 * Keeps the table of fixture devices and their boxes in one panel, and serves other code through
 * elements that name a device id and a fixture id. Signals from a holder pass through slots here,
 * which stamp this controller into the element before sending it on, since a holder leaves that
 * field unset. Table access runs under m_mutex, which has to be recursive: restore() holds it
 * while removeAllDevices() and addHolder() take it again. Highlights and scans share one pause
 * flag, and a single timer ends the pause after a highlight.
 */
#include "devices/dmx/fixturedevicescontroller.h"

#include <QThread>
#include <QVBoxLayout>

#include "app/style/theme.h"
#include "core/streamcount.h"
#include "core/workcontext.h"
#include "devices/dmx/fixturewidgets.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "project/project.h"
#include "project/projectproperties.h"

void kovra::fixtures::endPause(std::atomic<bool> &paused, QTimer &timer)
{
    // The flag is cleared before the timer is dealt with, so the pause ends at once even when the
    // stop has to wait in the GUI thread's queue.
    paused = false;
    // The timer lives on the GUI thread; a scan thread may end the pause.
    if (QThread::currentThread() == timer.thread())
        timer.stop();
    else
        QMetaObject::invokeMethod(&timer, &QTimer::stop, Qt::QueuedConnection);
}

FixtureDevicesController::FixtureDevicesController(WorkContext *context, qint64 holderBytes)
    : PixelDeviceController(context), m_holderBytes(holderBytes)
{
    // One timeout ends one highlight: endScanning() clears m_paused, and the timer stays idle
    // until the next highlight starts it.
    m_highlightTimer.setSingleShot(true);
    connect(&m_highlightTimer, &QTimer::timeout, this, &FixtureDevicesController::endScanning);
}

void FixtureDevicesController::closeDevices()
{
    // deleteLater() leaves the panel alive until control returns to the event loop, so the boxes
    // and rows inside it can still be hidden while the devices go. If the panel was destroyed
    // earlier, the QPointers are null and those steps are skipped.
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    removeAllDevices();
}

// Table -------------------------------------------------------------------------

void FixtureDevicesController::addHolder(FixtureDeviceHolder *holder)
{
    connect(holder, &FixtureDeviceHolder::choicedDevice, this, &FixtureDevicesController::choicedDeviceSlot);
    connect(holder, &FixtureDeviceHolder::hoverDevice, this, &FixtureDevicesController::hoverFixtureSlot);
    connect(holder, &FixtureDeviceHolder::removingElement, this, &FixtureDevicesController::removingElementSlot);
    connect(holder, &FixtureDeviceHolder::removingDevice, this, &FixtureDevicesController::removingDeviceSlot);
    // The panel must exist before the holder builds into it, because it is the parent of the
    // holder's own panel and of the box, and m_boxLayout is used further down.
    if (!m_panel)
        devicesWidget(nullptr);
    // The holder borrows this mutex for its own fixture changes, so it locks against the same
    // readers as the table does.
    holder->setLock(&m_mutex);
    holder->buildPanel(m_panel);
    auto *box = new SlideBox(m_panel, holder->panel(), holder->caption(), true);
    // The box is the connection's context, so the connection ends with the box, and the holder is
    // the sender, so it exists whenever this runs. An unbound device keeps the last caption it
    // showed.
    connect(holder, &FixtureDeviceHolder::titleChanged, box, [holder, box] {
        if (holder->isBound())
            box->headerButton()->setText(holder->caption());
    });
    QMutexLocker lock(&m_mutex);
    m_boxLayout->addWidget(box);
    m_holders.insert(holder->id(), holder);
    m_boxes.insert(holder->id(), box);
}

void FixtureDevicesController::removeDevice(FixtureDeviceHolder *holder)
{
    // Callers hold m_mutex. The id is read from the holder for both tables, so the delete has to
    // come last. The box is null here if the panel went first.
    if (SlideBox *box = m_boxes.take(holder->id())) {
        box->hide();
        box->deleteLater();
    }
    m_holders.remove(holder->id());
    delete holder;
}

void FixtureDevicesController::removingDeviceSlot()
{
    QMutexLocker lock(&m_mutex);
    // sender() is null when this is called as a plain function, and then nothing happens.
    // Comparing the pointer as well as the id keeps another holder stored under the same id from
    // being deleted.
    auto *holder = qobject_cast<FixtureDeviceHolder *>(sender());
    if (holder && m_holders.value(holder->id()) == holder)
        removeDevice(holder);
}

void FixtureDevicesController::removeAllDevices()
{
    QMutexLocker lock(&m_mutex);
    // Works on a copy of the values, because removeDevice() takes entries out of m_holders during
    // the loop.
    const QList<FixtureDeviceHolder *> all = m_holders.values();
    for (FixtureDeviceHolder *h : all)
        removeDevice(h);
    m_holders.clear();
    m_boxes.clear();
}

SlideBox *FixtureDevicesController::boxOf(int holderId)
{
    QMutexLocker lock(&m_mutex);
    return m_boxes.value(holderId);
}

void FixtureDevicesController::choicedDeviceSlot(PixelMappingElement element)
{
    element.controller = this;
    emit choicedDevice(element);
}

void FixtureDevicesController::removingElementSlot(PixelMappingElement element)
{
    element.controller = this;
    emit removingElement(element);
}

void FixtureDevicesController::hoverFixtureSlot(PixelMappingElement element, bool hover)
{
    // Without a context or a project the highlight stays on, which is also the default when the
    // property is not set.
    Project *p = m_context ? m_context->project() : nullptr;
    if (p && !p->properties().boolValue(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), true))
        return;
    if (hover)
        highlightElement(element, -1);
    else
        clearHighlight(element);
}

// Elements ----------------------------------------------------------------------

Fixture *FixtureDevicesController::find(const PixelMappingElement &e) const
{
    // The caller holds m_mutex and must go on holding it while it uses the fixture, which belongs
    // to its holder.
    FixtureDeviceHolder *h = m_holders.value(int(e.deviceId));
    return h ? h->fixture(e.elementId) : nullptr;
}

QWidget *FixtureDevicesController::elementsWidget(QWidget *parent, PixelMappingElement &current)
{
    QList<FixtureChooserDevice> devices;
    {
        QMutexLocker lock(&m_mutex);
        for (FixtureDeviceHolder *h : qAsConst(m_holders)) {
            FixtureChooserDevice d{h->id(), h->chooserTitle(), {}};
            for (const Fixture *f : h->fixtures())
                d.fixtures << f;
            devices << d;
        }
    }
    // A picked fixture is written into `current`, which the caller owns.
    PixelMappingElement *target = &current;
    // The callback gets ids, not pointers, and looks them up again under the lock, so picking a
    // fixture that was deleted while the chooser was open changes nothing. `current` has to
    // outlive the chooser, since its address is kept.
    return buildFixtureChooser(parent, devices, current, this, [this, target](int holderId, int fixtureId) {
        QMutexLocker lock(&m_mutex);
        FixtureDeviceHolder *h = m_holders.value(holderId);
        Fixture *f = h ? h->fixture(fixtureId) : nullptr;
        if (!f)
            return;
        target->controller = this;
        target->pixelCount = f->pixels;
        target->deviceId = holderId;
        target->elementId = fixtureId;
        target->pixelOffset = 0;
    });
}

QString FixtureDevicesController::elementInfo(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    FixtureDeviceHolder *h = m_holders.value(int(element.deviceId));
    return h ? h->fixtureInfo(element.elementId) : QString();
}

QWidget *FixtureDevicesController::elementWidget(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    Fixture *f = find(element);
    return f ? f->rowWidget : nullptr;
}

void FixtureDevicesController::showElement(const PixelMappingElement &element)
{
    // The button is only noted under the lock and clicked after it is released, because the click
    // emits choicedDevice to receivers outside this class.
    ButtonWidget *title = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (Fixture *f = find(element)) {
            if (SlideBox *box = m_boxes.value(int(element.deviceId)))
                box->expand();
            title = f->titleButton;
        }
    }
    if (title)
        title->click(); // makes it the device's current fixture
}

QList<PixelMappingElement> FixtureDevicesController::elements()
{
    QMutexLocker lock(&m_mutex);
    QList<PixelMappingElement> out;
    // QMap iterates by key, so the elements come ordered by device id, then by fixture id.
    for (FixtureDeviceHolder *h : qAsConst(m_holders))
        for (const Fixture *f : h->fixtures()) {
            PixelMappingElement e = h->fixtureElement(f->id);
            e.controller = this;
            out << e;
        }
    return out;
}

// Output ------------------------------------------------------------------------

void FixtureDevicesController::endScanning() { kovra::fixtures::endPause(m_paused, m_highlightTimer); }

void FixtureDevicesController::highlightElement(const PixelMappingElement &element, int pixel)
{
    // qRgb() gives full opacity, so an alpha value in the theme colour is dropped.
    const auto rgb = [](const QColor &c) { return qRgb(c.red(), c.green(), c.blue()); };
    if (pixel < 0)
        fillElement(element, rgb(kovra::COLORS::instance()->control()));
    else
        fillPixel(element, pixel, rgb(kovra::COLORS::instance()->selected()));
    m_paused = true;
    // Starting a running timer restarts it: highlights at 0 ms and 1500 ms end the pause at 3500
    // ms, not at 2000 ms.
    m_highlightTimer.start(2000);
}

void FixtureDevicesController::clearHighlight(const PixelMappingElement &element)
{
    // Opaque black. The pause is left to run out on the timer.
    fillElement(element, 0xFF000000);
}

// Storage -----------------------------------------------------------------------

void FixtureDevicesController::save(QDataStream &stream)
{
    QMutexLocker lock(&m_mutex);
    stream << qint32(m_holders.size());
    for (FixtureDeviceHolder *h : qAsConst(m_holders))
        h->save(stream);
}

void FixtureDevicesController::restore(QDataStream &stream, int version)
{
    quint32 count = 0;
    const bool fits = kovra::readCount(stream, count, m_holderBytes);
    // The lock is held for the whole reload, so the sender thread cannot see a half-filled table.
    // The old devices go even when the count is rejected, which leaves the table empty.
    QMutexLocker lock(&m_mutex);
    removeAllDevices();
    if (!fits)
        return;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i)
        restoreHolder(stream, version);
}
