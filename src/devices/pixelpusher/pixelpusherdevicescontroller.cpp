/*
 * Joins the registry's live controller records to the lasting per-device settings, and serves
 * frames, panels, project storage and control addresses from that pair. Registry signals arrive
 * queued: newDevice collects MACs that attachPending binds to devices, and removeDevice unbinds a
 * record while its device and settings stay. A frame runs through beginFrame, writePixels and
 * endFrame, which hands the touched records to their senders unless a pause has held the writing
 * back. m_lock guards the devices and is taken again in nested calls, so it must be recursive.
 * Where locks nest, m_lock comes before the registry's updateLock and a record's stripLock or
 * conditionLock.
 */
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <type_traits>

#include "app/startupvalues.h"
#include "app/style/theme.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "devices/dmx/fixturedevicescontroller.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pusherstrip.h"
#include "devices/pixelpusher/scenethread.h"
#include "devices/pixelpusher/stripsettings.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"
#include "project/project.h"
#include "project/projectproperties.h"
#include "core/workcontext.h"

namespace {

constexpr QRgb kMarkerRed = 0xFFFF0000;
constexpr QRgb kMarkerBlue = 0xFF0000FF;

// The message's first value; a missing or unreadable one is the fallback
// (for toggles -1, "toggle").
template <typename T> T argOr(const QVariantList &a, T fallback)
{
    if (a.isEmpty())
        return fallback;
    bool ok = false;
    const T v = std::is_integral<T>::value ? T(a.first().toInt(&ok)) : T(a.first().toDouble(&ok));
    return ok ? v : fallback;
}
double floatArg(const QVariantList &a, double fallback) { return argOr(a, fallback); }
int intArg(const QVariantList &a, int fallback) { return argOr(a, fallback); }

// The bytes of a stored device before its strips, and of one strip.
qint64 deviceBytes(int version) { return 4 + 4 + (version >= 0x20204 ? 8 : 0) + 4; }
// The sizes follow the reads in restore. A strip takes 4 + 8 + 4 = 16 bytes in the oldest form and
// 20 from 0x20102 on, when the start was added. Versions after that also carry the pixel type.
// Change these sums together with the reads, or the check of the counts no longer fits the data.
qint64 stripBytes(int version)
{
    return 4 + 8 + 4 + (version >= 0x20102 ? 4 : 0) + (version > 0x20102 ? 4 * (1 + PixelType::kMaxChannels) : 0);
}

} // namespace

// The strips' correction chains are built from pointers to these tables, so a device must outlive
// the strips of its record or be unbound from it first.
PixelPusherDevice::~PixelPusherDevice()
{
    delete whiteTable;
    for (StripConfig &c : strips) {
        delete c.gammaTable;
        delete c.whiteTable;
    }
}

PixelPusherDevicesController::PixelPusherDevicesController(WorkContext *context, const DiscoverySetup &setup)
    : PixelDeviceController(context)
{
    setKind(PixelDeviceController::PixelPusher, QStringLiteral("PixelPusher"));
    m_highlightTimer.setSingleShot(true);
    // A pause asked in seconds ends on time, not up to 5 % early.
    m_highlightTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_highlightTimer, &QTimer::timeout, this, &PixelPusherDevicesController::endScanning);
    m_infoTimer.setInterval(1000);
    m_infoTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_infoTimer, &QTimer::timeout, this, &PixelPusherDevicesController::updateDevicesInfo);
    // With an interval of zero the timer fires on the next turn of the event loop, so a burst of
    // newDevice signals is handled together and between other events.
    m_attachTimer.setSingleShot(true);
    m_attachTimer.setInterval(0);
    connect(&m_attachTimer, &QTimer::timeout, this, &PixelPusherDevicesController::attachPending);
    // A short delay lets several removals gather before one pass, because each pass that forgets a
    // device makes the operated items anew.
    m_forgetTimer.setSingleShot(true);
    m_forgetTimer.setInterval(100);
    connect(&m_forgetTimer, &QTimer::timeout, this, &PixelPusherDevicesController::forgetOfflineDevices);
    m_registry = new DeviceRegistry(this, setup);
    // Queued, so the slots run from this object's event loop and not inside the emitting call,
    // whatever thread or lock that call holds. By the time a slot runs the registry may have moved
    // on, which is why attachPending and removeDevice look the record up again.
    connect(m_registry, &DeviceRegistry::newDevice, this, &PixelPusherDevicesController::newDevice,
            Qt::QueuedConnection);
    connect(m_registry, &DeviceRegistry::removeDevice, this, &PixelPusherDevicesController::removeDevice,
            Qt::QueuedConnection);
    connect(m_registry, &DeviceRegistry::changed, this, &PixelPusherDevicesController::devicesChanged,
            Qt::QueuedConnection);
    m_infoTimer.start();
    m_registry->setPauseAddition(0);
    m_registry->startSenders();
    m_logTable.setLogarithmic();
    m_stripSettings = new StripSettings(this);
    setRootAddress(QStringLiteral("/kovra/pixelpusher"));
}

// The order matters: the senders stop first, then the devices let go of their records, then the
// registry goes with the strips it still lists, and the devices with their correction tables go
// last.
PixelPusherDevicesController::~PixelPusherDevicesController()
{
    m_stripSettings->close();
    if (m_devicesPanel) {
        m_devicesPanel->hide();
        m_devicesPanel->deleteLater();
    }
    m_registry->stopSenders();
    {
        QMutexLocker lock(&m_lock);
        QList<::PixelPusher *> listed;
        {
            // A copy is taken under updateLock and the lock is released at once, so it is not held
            // while records are deleted below.
            QMutexLocker registryLock(&m_registry->updateLock);
            listed = m_registry->pusherList;
        }
        // The registry deletes what it still lists; an expired record whose
        // removal had not come yet is the controller's.
        for (PixelPusherDevice *d : qAsConst(m_devices)) {
            if (d->pusher && !listed.contains(d->pusher))
                delete d->pusher;
            d->pusher = nullptr;
        }
    }
    // Deleted by hand although it is a child object: children go in the QObject destructor, after
    // this class's members, and the strips' chains refer to the member tables.
    delete m_registry;
    m_registry = nullptr;
    delete m_stripSettings;
    qDeleteAll(m_devices);
}

bool PixelPusherDevicesController::loading() const
{
    Project *p = m_context ? m_context->project() : nullptr;
    return p && p->isLoading();
}

// Gives the key of a device under the chosen identification: 1 is the IP address, 2 is group and
// controller, anything else the MAC. For type 2 the group goes into the upper 16 bits, so group 2
// with controller 3 gives 2 * 65536 + 3 = 131075.
quint32 PixelPusherDevicesController::deviceIdOf(const ::PixelPusher *record, int identType)
{
    switch (identType) {
    case 1: return record->header.ipAddress;
    case 2: return quint32(record->groupOrdinal) * 65536u | quint32(record->controllerOrdinal);
    default: {
        quint32 h = 0;
        // A running hash that wraps at 32 bits. The text 00 would give 48, then 48 * 31 + 48 =
        // 1536. Stored projects and bindings hold the result, so another formula would detach them
        // from their devices.
        for (char c : record->macText().toUtf8())
            h = h * 31u + quint8(c);
        return h;
    }
    }
}

// Returns a device only while a record is bound to it, so callers may use d->pusher without a
// test. The range check comes before the narrowing, since an id above 32 bits would otherwise wrap
// onto another device. Call with m_lock held, and keep it while using the result.
PixelPusherDevice *PixelPusherDevicesController::liveDevice(qint64 id) const
{
    if (id < 0 || id > qint64(UINT_MAX))
        return nullptr;
    PixelPusherDevice *d = m_devices.value(quint32(id));
    return d && d->pusher ? d : nullptr;
}

// The strip index must lie within the device's fixed array, as it is not checked here. No record
// is needed, so the elements of offline devices can be described too.
PixelMappingElement PixelPusherDevicesController::stripElement(const PixelPusherDevice *device, int strip)
{
    PixelMappingElement e;
    e.controller = this;
    e.pixelCount = device->strips[size_t(strip)].length;
    e.deviceId = device->id;
    e.elementId = strip;
    e.pixelOffset = device->strips[size_t(strip)].start;
    return e;
}

// Devices ----------------------------------------------------------------------

void PixelPusherDevicesController::newDevice(const QString &mac)
{
    // A MAC already waiting is not added twice. The order of arrival is kept, since attachPending
    // takes from the front.
    if (!m_pendingNew.contains(mac))
        m_pendingNew.append(mac);
    if (!m_attachTimer.isActive())
        m_attachTimer.start();
}

void PixelPusherDevicesController::attachPending()
{
    // At most kAttachPerPass MACs are handled per turn, so that many controllers found at once do
    // not hold up the event loop while their boxes are built. A MAC whose record has gone
    // meanwhile is passed over but still counts. The timer is started again for the rest.
    for (int n = 0; n < kAttachPerPass && !m_pendingNew.isEmpty(); ++n)
        if (::PixelPusher *record = m_registry->pusher(m_pendingNew.takeFirst()))
            attachPusher(record);
    updateDevicesSummary();
    if (!m_pendingNew.isEmpty())
        m_attachTimer.start();
}

void PixelPusherDevicesController::devicesChanged()
{
    QMutexLocker lock(&m_lock);
    // New strips come without chains: they would go out uncorrected.
    for (PixelPusherDevice *d : m_devices.values()) {
        if (!d->pusher)
            continue;
        // stripLock is kept from the comparison to the end of attachPusher, so the strips cannot
        // be replaced in between. The first strip's length stands for all of them, because a
        // record makes its strips with one length.
        QMutexLocker strips(&d->pusher->stripLock);
        if (d->pusher->stripCount() != d->attachedStrips || d->pusher->stripPixelCount(0) != d->attachedPixels)
            attachPusher(d->pusher);
    }
}

// Binds a record to the device with its id, or makes that device. It is called again for a device
// already bound when its strips change, so each step must bear repeating: tables and addresses are
// made once, while chains and the box are made anew each time.
PixelPusherDevice *PixelPusherDevicesController::attachPusher(::PixelPusher *record)
{
    QMutexLocker lock(&m_lock);
    QMutexLocker recordStrips(&record->stripLock);
    const quint32 id = deviceIdOf(record, m_identType);
    const int strips = qMin(record->stripCount(), int(PixelPusherDevice::kMaxStrips));
    PixelPusherDevice *d = m_devices.value(id);
    // A device known from the project or from an earlier connection keeps its stored lengths and
    // other settings. Only the record and the strip count are taken over.
    if (d) {
        d->pusher = record;
        d->stripCount = strips;
    } else {
        d = new PixelPusherDevice;
        d->id = id;
        d->pusher = record;
        d->stripCount = strips;
        // A new device's elements start out as long as the strips. Later attaches leave the
        // lengths alone, as they may have been restored from a project.
        for (int i = 0; i < strips; ++i)
            d->strips[size_t(i)].length = record->stripPixelCount(i);
        m_devices.insert(id, d);
    }
    // Back online, so forgetOfflineDevices must no longer count it.
    m_offline.removeOne(d);
    // The full count, not the one cut to kMaxStrips, because devicesChanged compares it with the
    // record's own count. With the cut value a larger record would look changed each time.
    d->attachedStrips = record->stripCount();
    d->attachedPixels = record->stripPixelCount(0);
    record->pauseMultiplier = kovra::interPacketGapMultiplier * d->gapMultiplier;
    m_macToId[record->macText()] = d->id;
    // True for a new device and for one restored from a project that has not been attached yet.
    // Group and controller are kept from this moment, since the control addresses are built from
    // them.
    if (!d->tablesCreated) {
        d->tablesCreated = true;
        d->group = record->groupOrdinal;
        d->controller = record->controllerOrdinal;
        d->whiteTable = new CorrectionTable;
        d->whiteTable->setWhiteLevel(d->whiteLevel);
        addDeviceItems(d);
    }
    // Strips a device gained since its tables were made get theirs now.
    for (int i = 0; i < strips; ++i) {
        // Strips that already have tables keep them, and with them the values set by the user. New
        // tables start from the stored gamma and white level of the strip, which may come from a
        // project.
        StripConfig &c = d->strips[size_t(i)];
        if (c.gammaTable)
            continue;
        c.gammaTable = new CorrectionTable;
        c.gammaTable->setGamma(c.gamma);
        c.whiteTable = new CorrectionTable;
        c.whiteTable->setWhiteLevel(c.whiteLevel);
    }
    // Must follow the creation of the tables, because a strip without them is skipped there and
    // would get no chains.
    rebuildStripCorrections(d);
    buildDeviceBox(d);
    return d;
}

// Unbinds a record that the registry no longer lists. The device object stays with its settings
// under the same id, so a controller that returns finds them again.
void PixelPusherDevicesController::removeDevice(const QString &mac)
{
    if (m_macToId.contains(mac)) {
        QMutexLocker lock(&m_lock);
        PixelPusherDevice *d = m_devices.value(m_macToId.value(mac));
        // The signal may be late. The device may already have another controller's record, or the
        // registry may list this record still. Only a record with this MAC that has left the
        // registry is given up, since disposing of a listed one would leave the registry with a
        // dangling pointer.
        if (d && d->pusher && d->pusher->macText() == mac && !m_registry->pushers().values().contains(d->pusher)) {
            if (m_stripSettings->device() == d)
                m_stripSettings->hide();
            if (SlideBox *box = d->deviceBox) {
                // The box is searched by pointer in all groups, so it is found even if the
                // record's group or controller number has changed since it was filed. erase
                // returns the next iterator, so the loop must not advance again after it.
                for (auto &group : m_groupControllerBoxes)
                    for (auto it = group.begin(); it != group.end();)
                        it = it.value() == box ? group.erase(it) : it + 1;
                box->hide();
                box->deleteLater();
            }
            // The widgets go with the box, so the pointers into it are cleared.
            // updateDeviceInfoText and showElement test for null.
            d->deviceBox = nullptr;
            d->infoLabel = nullptr;
            d->gapSlider = nullptr;
            for (StripConfig &c : d->strips)
                c.button = nullptr;
            // Its card thread may still be ending: the record goes after it.
            m_registry->sceneThread()->disposeRecord(d->pusher);
            d->pusher = nullptr;
            // Removing before appending keeps a device in the list at most once and puts the
            // latest departure at the end, so the pass that forgets devices starts with those gone
            // longest.
            m_offline.removeOne(d);
            m_offline.append(d);
            if (m_offline.size() > kMaxOfflineDefaultDevices && !m_forgetTimer.isActive())
                m_forgetTimer.start();
        }
    }
    updateDevicesSummary();
}

// Moves the live devices to ids of another kind. First all new ids are worked out and checked,
// then ids and maps change, and last the renames are announced. Offline devices keep their ids,
// since without a record no other id can be computed.
void PixelPusherDevicesController::changeIdentType(int index)
{
    QMutexLocker lock(&m_lock);
    QMap<quint32, PixelPusherDevice *> kept;
    QMap<quint32, PixelPusherDevice *> moved;
    bool collides = false;
    // The offline devices come first and in full, so that the loop below can test each new id
    // against them.
    for (PixelPusherDevice *d : qAsConst(m_devices))
        if (!d->pusher)
            kept.insert(d->id, d);
    for (PixelPusherDevice *d : qAsConst(m_devices)) {
        if (!d->pusher)
            continue;
        // Two records can agree under the new kind, for example two controllers both set to group
        // 0 and controller 0. The second would push the first out of the map.
        const quint32 id = deviceIdOf(d->pusher, index);
        if (kept.contains(id) || moved.contains(id))
            collides = true;
        moved.insert(id, d);
    }
    // Refused whole: a partial change would lose a device's settings and
    // move its bindings to another device.
    if (collides) {
        qCWarning(lcMsg) << "Wrong changing of id's of pixelpusher devices.";
        // The box already shows the refused choice. It is set back with signals blocked, or
        // currentIndexChanged would run this method again.
        if (m_identTypeBox) {
            const bool was = m_identTypeBox->blockSignals(true);
            m_identTypeBox->setCurrentIndex(m_identType);
            m_identTypeBox->blockSignals(was);
        }
        return;
    }
    m_identType = index;
    QList<QPair<quint32, quint32>> changes;
    // Old ids are gathered for the devices whose id stays the same as well, so a temporary id can
    // avoid them all.
    QSet<quint32> oldIds;
    for (auto it = moved.constBegin(); it != moved.constEnd(); ++it) {
        if (it.value()->id != it.key())
            changes << qMakePair(it.value()->id, it.key());
        oldIds.insert(it.value()->id);
        it.value()->id = it.key();
        m_macToId[it.value()->pusher->macText()] = it.key();
    }
    m_devices = kept;
    for (auto it = moved.constBegin(); it != moved.constEnd(); ++it)
        m_devices.insert(it.key(), it.value());
    // Renames run one after the other: a new id that is another device's
    // old id goes through a free id first, so no binding follows the wrong
    // device.
    bool chained = false;
    // With changes 5 to 7 and 7 to 9, announcing one after the other would carry the bindings of
    // the first device on to 9.
    for (const auto &c : qAsConst(changes))
        chained = chained || oldIds.contains(c.second);
    if (!chained) {
        for (const auto &c : qAsConst(changes))
            emit changedIdOfDevice(int(c.first), int(c.second));
        return;
    }
    QList<quint32> temporary;
    // Counts down from the largest positive int, passing over ids in use before or after the
    // change. Each id taken is stepped past, so no two changes share one.
    quint32 candidate = 0x7FFFFFFF;
    for (int i = 0; i < changes.size(); ++i) {
        while (m_devices.contains(candidate) || oldIds.contains(candidate))
            --candidate;
        temporary << candidate--;
    }
    // Two full rounds: 5 and 7 first go to two free ids, and only when no old id is left in use do
    // these go on to 7 and 9. Merging the loops would bring the mix-up back.
    for (int i = 0; i < changes.size(); ++i)
        emit changedIdOfDevice(int(changes[i].first), int(temporary[i]));
    for (int i = 0; i < changes.size(); ++i)
        emit changedIdOfDevice(int(temporary[i]), int(changes[i].second));
}

// Frame path ---------------------------------------------------------------------

void PixelPusherDevicesController::beginFrame()
{
    // Devices noted by earlier painting that was not followed by endFrame are dropped here as
    // well.
    QMutexLocker lock(&m_lock);
    m_touchedDevices.clear();
}

// False while the last frame still waits to be sent, so a device that is behind skips a frame and
// its strips are not overwritten before they go out. Unknown and offline devices are refused too.
bool PixelPusherDevicesController::acceptsElement(const PixelMappingElement &e)
{
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    return d && !d->pusher->dataReady;
}

// Copies the mapped samples into one strip and notes the device for endFrame. During a pause it
// writes nothing and notes nothing, so a highlight or a blank picture stays on the strips.
void PixelPusherDevicesController::writePixels(const QVector<QRgb> &samples, const PixelMappingElement &e)
{
    if (m_paused)
        return;
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    if (!d || e.elementId < 0 || e.elementId >= d->stripCount)
        return;
    ::PixelPusher *r = d->pusher;
    QMutexLocker strips(&r->stripLock);
    PusherStrip *s = r->strip(e.elementId);
    if (!s)
        return;
    // Pixels past the strip's end are cut there.
    const int room = qMax(0, s->pixelCount() - qMax(0, e.pixelOffset));
    // Starts out black, so pixels without a sample are sent dark. On a strip of 240 pixels, an
    // offset of 200 leaves room for 40, and an element of 100 pixels gives 40 entries.
    QVector<QRgb> v(qBound(0, e.pixelCount, room), 0u);
    // The two lists are read in pairs, so a longer one is used only as far as the shorter reaches.
    // Indexes outside the samples or the element are passed over.
    const int n = qMin(e.sampleIndexes.size(), e.pixelIndexes.size());
    for (int i = 0; i < n; ++i) {
        const int si = e.sampleIndexes[i], di = e.pixelIndexes[i];
        if (si >= 0 && si < samples.size() && di >= 0 && di < v.size())
            v[di] = samples[si];
    }
    // The type is set along with the pixels and under the same lock, so a changed setting takes
    // effect with the frame it belongs to.
    s->pixelType = d->strips[size_t(e.elementId)].pixelType;
    s->setPixels(e.pixelOffset, v);
    m_touchedDevices.insert(d->id);
}

void PixelPusherDevicesController::endFrame()
{
    QMutexLocker lock(&m_lock);
    // The set holds ids and not pointers, so a device that has gone or lost its record since it
    // was written is simply passed over.
    for (quint32 id : qAsConst(m_touchedDevices)) {
        PixelPusherDevice *d = m_devices.value(id);
        if (!d || !d->pusher)
            continue;
        // Set under conditionLock, so that a thread between testing dataReady and starting to wait
        // cannot miss the wake-up.
        QMutexLocker condition(&d->pusher->conditionLock);
        d->pusher->dataReady = true;
        d->pusher->frameCondition.wakeAll();
    }
}

// Blocks until the frame in hand has been taken or no card thread runs for the record. The wait
// gives up at most 500 ms at a time, so a thread that ends without a wake-up is noticed through
// senderActive. The callers hold m_lock meanwhile and the wait releases only conditionLock, so
// whatever clears dataReady must not need m_lock.
void PixelPusherDevicesController::waitForSender(::PixelPusher *r)
{
    QMutexLocker condition(&r->conditionLock);
    while (r->dataReady && r->senderActive)
        r->frameCondition.wait(&r->conditionLock, 500);
}

// Identification and scanning -----------------------------------------------------

void PixelPusherDevicesController::highlightElement(const PixelMappingElement &e, int index)
{
    // Shows an element on the real LEDs: index -1 marks the whole element, another index a single
    // pixel. It sends the picture itself and then pauses the frames for two seconds so that it can
    // be seen.
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    if (!d)
        return;
    ::PixelPusher *r = d->pusher;
    // The strips are painted only after the pending frame has gone, or that frame would be sent
    // half overwritten.
    waitForSender(r);
    const int idx = e.elementId;
    {
        QMutexLocker strips(&r->stripLock);
        if (idx >= 0 && idx < d->stripCount && idx < r->stripCount()) {
            if (index == -1) {
                const int n = qBound(0, e.pixelCount, r->strip(idx)->pixelCount());
                // The first pixel is red and the rest blue, which shows where the element starts
                // and in which direction it runs.
                QVector<QRgb> marker(n, kMarkerBlue);
                if (n > 0)
                    marker[0] = kMarkerRed;
                for (int i = 0; i < r->stripCount(); ++i) {
                    PusherStrip *s = r->strip(i);
                    if (i < PixelPusherDevice::kMaxStrips)
                        s->pixelType = d->strips[size_t(i)].pixelType;
                    // Blanked before the marker is laid on the chosen strip. In the other order
                    // the marker would be wiped again.
                    s->setPixels(0, QVector<QRgb>(qBound(0, e.pixelCount, s->pixelCount()), 0u));
                    if (i == idx)
                        s->setPixels(e.pixelOffset, marker);
                }
            } else {
                PusherStrip *s = r->strip(idx);
                s->pixelType = d->strips[size_t(idx)].pixelType;
                s->clear();
                // The position counts from the element's start and is held at the strip's last
                // pixel: index 20 with offset 90 on a strip of 100 lights pixel 99.
                s->setPixel(kMarkerRed, qMin(index + e.pixelOffset, s->pixelCount() - 1));
            }
        }
    }
    m_touchedDevices.insert(d->id);
    // Sent before the pause is set, though endFrame does not test it: the pause stops writePixels,
    // not the handing over of what has been painted.
    endFrame();
    m_paused = true;
    // A QTimer may be started only from its own thread, so a call from another thread passes the
    // start on through the event loop. Starting it again during a pause begins the two seconds
    // anew.
    if (QThread::currentThread() == m_highlightTimer.thread())
        m_highlightTimer.start(2000);
    else
        QMetaObject::invokeMethod(&m_highlightTimer, [this] { m_highlightTimer.start(2000); }, Qt::QueuedConnection);
}

// The common path for painting one strip outside the frames: it finds the device, waits for the
// sender, and runs paint under stripLock. It only notes the device as touched, and a call of
// endFrame has to follow before anything is sent. The result tells whether the device is live, not
// whether the strip was painted.
bool PixelPusherDevicesController::paintStrip(const PixelMappingElement &e,
                                              const std::function<void(PusherStrip *, const PixelType &)> &paint)
{
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    if (!d)
        return false;
    waitForSender(d->pusher);
    {
        QMutexLocker strips(&d->pusher->stripLock);
        PusherStrip *s = d->pusher->strip(e.elementId);
        // Both limits count: the record may have more strips than the device keeps settings for,
        // and a restored project may have set a lower strip count.
        if (s && e.elementId < d->stripCount)
            paint(s, d->strips[size_t(e.elementId)].pixelType);
    }
    m_touchedDevices.insert(d->id);
    return true;
}

void PixelPusherDevicesController::clearHighlight(const PixelMappingElement &e)
{
    // Held across both steps, so that no other thread can clear the touched devices between the
    // painting and endFrame. The pause is left alone, so frames resume when the highlight timer
    // ends it.
    QMutexLocker lock(&m_lock);
    const bool live = paintStrip(e, [](PusherStrip *s, const PixelType &) {
        if (s->pixelCount() > 0)
            s->fill(0u);
    });
    if (live)
        endFrame();
}

// Paints without sending, so that several elements can be filled and then go out together with one
// endFrame.
void PixelPusherDevicesController::fillElement(const PixelMappingElement &e, QRgb colour)
{
    paintStrip(e, [&e, colour](PusherStrip *s, const PixelType &type) {
        s->pixelType = type;
        s->fillFrom(e.pixelOffset, colour);
    });
}

void PixelPusherDevicesController::fillPixel(const PixelMappingElement &e, int index, QRgb colour)
{
    paintStrip(e, [&e, index, colour](PusherStrip *s, const PixelType &type) {
        // The element is black but for the one pixel, so stepping the index moves a single light
        // without wiping the last one. An index outside the element blanks it.
        QVector<QRgb> v(qBound(0, e.pixelCount, s->pixelCount()), 0u);
        if (index >= 0 && index < v.size())
            v[index] = colour;
        s->pixelType = type;
        s->setPixels(e.pixelOffset, v);
    });
}

void PixelPusherDevicesController::setCorrectionEnabled(bool on) { m_registry->setCorrectionEnabled(on); }

// Clears the strips of the records the registry lists, including those not attached to a device
// yet, and holds the frames back. Nothing is sent here: the caller paints and calls endFrame, as
// blankOutput does.
void PixelPusherDevicesController::beginScanning()
{
    for (::PixelPusher *r : m_registry->pushers()) {
        QMutexLocker strips(&r->stripLock);
        for (PusherStrip *s : r->strips())
            s->clear();
    }
    m_paused = true;
}

void PixelPusherDevicesController::endScanning() { kovra::fixtures::endPause(m_paused, m_highlightTimer); }

// Element queries ------------------------------------------------------------------

QList<PixelMappingElement> PixelPusherDevicesController::elements()
{
    // Offline devices are listed too, with the strip count they had last or were stored with, so
    // their elements do not vanish while a controller is away.
    QMutexLocker lock(&m_lock);
    QList<PixelMappingElement> out;
    for (PixelPusherDevice *d : qAsConst(m_devices))
        for (int i = 0; i < qMin(d->stripCount, int(PixelPusherDevice::kMaxStrips)); ++i)
            out << stripElement(d, i);
    return out;
}

QString PixelPusherDevicesController::elementInfo(const PixelMappingElement &e)
{
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    if (!d)
        return QStringLiteral("PixelPusher device not found.");
    const ::PixelPusher *r = d->pusher;
    const QString head = QStringLiteral("PixelPusher [%1:%2] strip %3")
                             .arg(r->groupOrdinal)
                             .arg(r->controllerOrdinal)
                             .arg(e.elementId + 1);
    // Checked against the record's strips, not the stored count, since the text tells what the
    // controller has now. Strip and start are shown counted from 1: offset 0 is not mentioned and
    // offset 10 reads as 11.
    if (e.elementId < 0 || e.elementId >= r->stripCount())
        return head + QStringLiteral(" is not found");
    if (e.pixelOffset != 0)
        return head + QStringLiteral(", start with %1").arg(e.pixelOffset + 1);
    return head;
}

// Looks the device up without asking for a record, because the box pointer is null by itself when
// there is no box. The range check keeps a large or negative id from wrapping onto another device.
QWidget *PixelPusherDevicesController::elementWidget(const PixelMappingElement &e)
{
    QMutexLocker lock(&m_lock);
    if (e.deviceId < 0 || e.deviceId > qint64(UINT_MAX))
        return nullptr;
    PixelPusherDevice *d = m_devices.value(quint32(e.deviceId));
    return d ? d->deviceBox.data() : nullptr;
}

void PixelPusherDevicesController::showElement(const PixelMappingElement &e)
{
    // The button is taken under the lock but clicked after its release, as the click runs whatever
    // is connected to choicedDevice.
    ButtonWidget *button = nullptr;
    {
        QMutexLocker lock(&m_lock);
        PixelPusherDevice *d = liveDevice(e.deviceId);
        if (!d || e.elementId < 0 || e.elementId >= d->stripCount)
            return;
        button = d->strips[size_t(e.elementId)].button;
    }
    if (button)
        button->click();
}

// A live device with no strips is not available. Such a record comes from an announcement of zero
// strips or from a payload that was too short.
bool PixelPusherDevicesController::isElementAvailable(const PixelMappingElement &e)
{
    QMutexLocker lock(&m_lock);
    PixelPusherDevice *d = liveDevice(e.deviceId);
    return d && d->pusher->stripCount() > 0;
}

QList<PixelMappingElement> PixelPusherDevicesController::replaceElementIds(const QList<PixelMappingElement> &list,
                                                                            int oldId, int newId)
{
    qCDebug(lcMsg) << "replace id for map.elem. from" << oldId << " to " << newId;
    // Works on a copy, so the caller's list stays as it was.
    QList<PixelMappingElement> out = list;
    // Views hold every kind's bindings: a DMX or serial holder may share the number.
    for (PixelMappingElement &e : out)
        if (e.controller == this && e.deviceId == oldId)
            e.deviceId = newId;
    return out;
}

void PixelPusherDevicesController::hideWidgets() { m_stripSettings->hide(); }

// Summary and power ------------------------------------------------------------------

void PixelPusherDevicesController::updateDevicesSummary()
{
    // Counts the live devices that have a box, so it stays at zero until the panel exists. It also
    // runs once a second from updateDevicesInfo.
    int n = 0;
    {
        QMutexLocker lock(&m_lock);
        for (PixelPusherDevice *d : qAsConst(m_devices))
            if (d->pusher && d->deviceBox)
                ++n;
    }
    if (m_summaryLabel)
        m_summaryLabel->setText(n ? QStringLiteral("PixelPusher devices: %1").arg(n)
                                  : QStringLiteral("PixelPusher devices: ..."));
    // The limit is a share of the full power of the strips now attached, so it is worked out again
    // whenever devices may have come or gone. Without a panel there is no slider, and 100 means no
    // limit.
    const double value = m_powerLimitSlider ? m_powerLimitSlider->currentValue() : 100.0;
    applyPowerLimit(value / 100.0);
    if (m_powerLimitSlider)
        m_powerLimitSlider->setValue(value);
}

void PixelPusherDevicesController::updateDevicesInfo()
{
    {
        QMutexLocker lock(&m_lock);
        for (PixelPusherDevice *d : qAsConst(m_devices))
            updateDeviceInfoText(d);
    }
    updateDevicesSummary();
}

// The sum over the strips of the live devices, in the unit of the registry's power limit: a strip
// of 240 pixels adds 240 * 765 = 183600. It is 64 bits wide, since many long strips exceed an int.
qint64 PixelPusherDevicesController::maxTotalPower()
{
    QMutexLocker lock(&m_lock);
    qint64 sum = 0;
    for (PixelPusherDevice *d : qAsConst(m_devices)) {
        if (!d->pusher)
            continue;
        QMutexLocker strips(&d->pusher->stripLock);
        for (PusherStrip *s : d->pusher->strips())
            sum += qint64(s->pixelCount()) * 765;
    }
    return sum;
}

void PixelPusherDevicesController::applyPowerLimit(double x)
{
    x = qBound(0.0, x, 1.0);
    // At full share the limit is -1, the value the registry starts with. Eight strips of 240
    // pixels come to 1468800, so a share of 0.5 gives 734400. The sum is cut to INT_MAX before it
    // is narrowed to int.
    const qint64 limit = x < 1.0 ? qint64(double(maxTotalPower()) * x) : -1;
    m_registry->setPowerLimit(int(qMin<qint64>(limit, INT_MAX)));
}

// Corrections ----------------------------------------------------------------------

void PixelPusherDevicesController::invalidateCorrectionTables() { m_registry->invalidateCorrectionTables(); }

// Gives each strip its four chains of tables. It is needed when strips are new or when the list of
// tables changes. For a changed value inside a table, invalidateCorrectionTables is enough.
void PixelPusherDevicesController::rebuildStripCorrections(PixelPusherDevice *d)
{
    QMutexLocker lock(&m_lock);
    // Offline devices are passed over, and attachPusher calls this again when they return, so a
    // change made meanwhile is not lost.
    if (!d->pusher || !d->whiteTable)
        return;
    QMutexLocker strips(&d->pusher->stripLock);
    const int n = qMin(d->pusher->stripCount(), int(PixelPusherDevice::kMaxStrips));
    for (int i = 0; i < n; ++i) {
        StripConfig &c = d->strips[size_t(i)];
        if (!c.gammaTable || !c.whiteTable)
            continue;
        // The shared part of the chains runs from the common white level through the device's to
        // the strip's, then the logarithmic table if it is on, then the common gamma.
        QVector<CorrectionTable *> head{&m_whiteTable, d->whiteTable, c.whiteTable};
        if (m_logOn)
            head << &m_logTable;
        head << &m_gammaTable;
        PusherStrip *s = d->pusher->strip(i);
        // Chains 0 to 2 add the red, green and blue gamma before the strip's own. Chain 3 has no
        // channel gamma.
        for (int chain = 0; chain < 3; ++chain)
            s->setChainTables(chain, head + QVector<CorrectionTable *>{&m_channelGammaTables[size_t(chain)], c.gammaTable});
        s->setChainTables(3, head + QVector<CorrectionTable *>{c.gammaTable});
    }
}

void PixelPusherDevicesController::setLogarithmicCorrection(bool on)
{
    QMutexLocker lock(&m_lock);
    // Set before the loop, because rebuildStripCorrections reads it to decide whether the
    // logarithmic table joins the chains.
    m_logOn = on;
    if (m_logCorrectionBox) {
        const bool was = m_logCorrectionBox->blockSignals(true);
        m_logCorrectionBox->setChecked(on);
        m_logCorrectionBox->blockSignals(was);
    }
    for (PixelPusherDevice *d : qAsConst(m_devices))
        rebuildStripCorrections(d);
    invalidateCorrectionTables();
}

void PixelPusherDevicesController::setAutothrottle(bool on)
{
    m_autothrottleOn = on;
    if (m_autothrottleBox) {
        const bool was = m_autothrottleBox->blockSignals(true);
        m_autothrottleBox->setChecked(on);
        m_autothrottleBox->blockSignals(was);
    }
    m_registry->setAutothrottle(on);
}

// The single way in for the five common values, used by sliders, control addresses and restore. It
// stores the value, updates the table, shows it on the slider and invalidates the chains, so the
// four cannot drift apart.
void PixelPusherDevicesController::setValue(int which, double value)
{
    switch (which) {
    case WhiteValue:
        m_whiteLevel = qBound(0, int(value), 255);
        m_whiteTable.setWhiteLevel(m_whiteLevel);
        // The slider then shows what was really stored: 300.7 is kept and shown as 255.
        value = m_whiteLevel;
        break;
    case GammaValue:
        m_gamma = value;
        m_gammaTable.setGamma(value);
        break;
    default:
        // The channels are found by their distance from RedValue, so red, green and blue must
        // follow one another in the enumeration, and which must be one of them here.
        m_channelGamma[size_t(which - RedValue)] = value;
        m_channelGammaTables[size_t(which - RedValue)].setGamma(value);
        break;
    }
    // Null until the panel is built. The panel takes its starting values from the members, so
    // nothing set earlier is lost.
    if (Slider *s = m_sliders[size_t(which)])
        s->setValue(value);
    invalidateCorrectionTables();
}

// Call after writing the new gamma into the strip's settings. A strip without a table yet gets the
// value when attachPusher makes the table.
void PixelPusherDevicesController::stripGammaChanged(PixelPusherDevice *d, int strip)
{
    StripConfig &c = d->strips[size_t(strip)];
    if (c.gammaTable)
        c.gammaTable->setGamma(c.gamma);
    invalidateCorrectionTables();
    m_stripSettings->showStripValues(d, strip);
}

void PixelPusherDevicesController::stripWhiteChanged(PixelPusherDevice *d, int strip)
{
    // The same path as for gamma: the table follows the stored level, the chains are invalidated,
    // and the settings window is brought up to date in case the change came from elsewhere.
    StripConfig &c = d->strips[size_t(strip)];
    if (c.whiteTable)
        c.whiteTable->setWhiteLevel(c.whiteLevel);
    invalidateCorrectionTables();
    m_stripSettings->showStripValues(d, strip);
}

// Storage ----------------------------------------------------------------------------

void PixelPusherDevicesController::save(QDataStream &stream)
{
    QMutexLocker lock(&m_lock);
    // The order and types here are the format of the project and must match the reads in restore.
    // A new field needs a version test there and its size in deviceBytes or stripBytes.
    stream << m_autothrottleOn << m_logOn << qint32(m_whiteLevel) << m_gamma << m_channelGamma[0]
           << m_channelGamma[1] << m_channelGamma[2] << qint32(m_identType) << qint32(m_devices.size());
    // Offline devices are written too, so settings survive a save made while a controller is
    // switched off.
    for (PixelPusherDevice *d : qAsConst(m_devices)) {
        stream << qint32(d->id) << qint32(d->whiteLevel) << d->gapMultiplier << qint32(d->stripCount);
        for (int i = 0; i < d->stripCount; ++i) {
            const StripConfig &c = d->strips[size_t(i)];
            stream << qint32(c.whiteLevel) << c.gamma << qint32(c.length) << qint32(c.start) << c.pixelType;
        }
    }
}

// Works in two halves: the block is first read into local structures, then applied to tables,
// widgets and devices under m_lock. The version decides which fields are present, and a field that
// is absent leaves the present setting as it is.
void PixelPusherDevicesController::restore(QDataStream &stream, int version)
{
    struct StoredStrip
    {
        qint32 whiteLevel = 255;
        double gamma = 1.0;
        qint32 length = 0;
        qint32 start = 0;
        bool hasType = false;
        PixelType type;
    };
    struct StoredDevice
    {
        qint32 id = 0;
        qint32 whiteLevel = 255;
        bool hasGap = false;
        float gap = 1.0f;
        qint32 stripCount = 0;
        QList<StoredStrip> strips;
    };
    // Read whole before anything changes: a damaged block changes nothing.
    bool autothrottle = false, logOn = false;
    // Starts as the current value, so a version that does not store the identification keeps the
    // one in use.
    qint32 white = 255, identType = m_identType;
    double gammas[4] = {1.0, 1.0, 1.0, 1.0};
    stream >> autothrottle >> logOn >> white;
    // The order is common, red, green, blue, as save writes them and as the loop over GammaValue +
    // g applies them.
    for (double &g : gammas)
        stream >> g;
    if (version >= 0x20202)
        stream >> identType;
    QList<StoredDevice> devices;
    quint32 count = 0;
    if (stream.status() == QDataStream::Ok && kovra::readCount(stream, count, deviceBytes(version))) {
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            StoredDevice d;
            stream >> d.id >> d.whiteLevel;
            if (version >= 0x20204) {
                stream >> d.gap;
                d.hasGap = true;
            }
            stream >> d.stripCount;
            // A negative count is taken as no strips, since the cast to unsigned would turn -1
            // into more than four thousand million. The count is checked against the data before
            // the loop trusts it.
            const quint32 strips = quint32(qMax(0, d.stripCount));
            if (!kovra::countFits(stream, strips, stripBytes(version)))
                break;
            // Strips past the eighth are read and dropped.
            d.stripCount = qMin(d.stripCount, int(PixelPusherDevice::kMaxStrips));
            // Runs over the stored count, not the cut one, so that the stream stands at the next
            // device afterwards.
            for (quint32 s = 0; s < strips; ++s) {
                StoredStrip strip;
                stream >> strip.whiteLevel >> strip.gamma >> strip.length;
                if (version >= 0x20102)
                    stream >> strip.start;
                // Strictly later than 0x20102: that version already has the start but no pixel
                // type. hasType remembers this, so that the device's present type is not
                // overwritten by a default.
                if (version > 0x20102) {
                    stream >> strip.type;
                    strip.hasType = true;
                }
                if (s < quint32(PixelPusherDevice::kMaxStrips))
                    d.strips << strip;
            }
            devices << d;
        }
    }
    if (stream.status() != QDataStream::Ok) {
        qCWarning(lcMsg) << "PixelPusher settings in the project are damaged; the current settings are kept";
        return;
    }

    QMutexLocker lock(&m_lock);
    // The setters are used rather than the members, so that boxes, sliders, registry and tables
    // follow. They take m_lock again, which its recursion allows.
    setAutothrottle(autothrottle);
    setLogarithmicCorrection(logOn);
    setValue(WhiteValue, white);
    for (int g = 0; g < 4; ++g)
        setValue(GammaValue + g, double(float(gammas[g])));
    if (version >= 0x20202) {
        m_identType = identType;
        // The index is checked before it goes to the box, and signals are blocked because a change
        // of the box would run changeIdentType in the middle of the restore.
        if (m_identTypeBox && identType >= 0 && identType < m_identTypeBox->count()) {
            const bool was = m_identTypeBox->blockSignals(true);
            m_identTypeBox->setCurrentIndex(identType);
            m_identTypeBox->blockSignals(was);
        }
    }
    for (const StoredDevice &stored : qAsConst(devices)) {
        const quint32 id = quint32(stored.id);
        PixelPusherDevice *d = m_devices.value(id);
        // A stored controller that has not been seen yet gets a device without a record or tables.
        // attachPusher finds it by id when the controller appears and builds the rest from these
        // settings.
        if (!d) {
            d = new PixelPusherDevice;
            d->id = id;
        }
        d->whiteLevel = stored.whiteLevel;
        if (stored.hasGap)
            d->gapMultiplier = stored.gap;
        d->stripCount = qMax(0, stored.stripCount);
        for (int i = 0; i < stored.strips.size(); ++i) {
            StripConfig &c = d->strips[size_t(i)];
            const StoredStrip &s = stored.strips[i];
            c.whiteLevel = s.whiteLevel;
            c.gamma = s.gamma;
            c.length = s.length;
            c.start = s.start;
            if (s.hasType)
                c.pixelType = s.type;
        }
        // A device attached before has tables in use, so they are set to the new values in place.
        // For the others the values wait until attachPusher makes the tables.
        if (d->tablesCreated) {
            d->whiteTable->setWhiteLevel(d->whiteLevel);
            for (int i = 0; i < stored.strips.size(); ++i) {
                StripConfig &c = d->strips[size_t(i)];
                if (c.whiteTable)
                    c.whiteTable->setWhiteLevel(c.whiteLevel);
                if (c.gammaTable)
                    c.gammaTable->setGamma(c.gamma);
                m_stripSettings->showStripValues(d, i);
            }
            invalidateCorrectionTables();
        }
        // The sender reads the multiplier from the record, so it is set there as well. The slider
        // does not do this during a load, because its handler returns early then.
        if (d->pusher)
            d->pusher->pauseMultiplier = kovra::interPacketGapMultiplier * d->gapMultiplier;
        if (d->gapSlider)
            d->gapSlider->setValue(double(d->gapMultiplier));
        m_devices.insert(id, d);
    }
    // A pause left from a highlight or a mute does not carry over into the loaded project.
    m_paused = false;
}

// Panels -------------------------------------------------------------------------------

QWidget *PixelPusherDevicesController::devicesWidget(QWidget *parent)
{
    // The panel is built once, and later calls return it whatever parent they give.
    if (m_devicesPanel)
        return m_devicesPanel;
    m_devicesPanel = new QWidget(parent);
    m_devicesPanel->setBackgroundRole(QPalette::Mid);
    m_devicesPanel->setAutoFillBackground(true);
    m_summaryLabel = new QLabel(QStringLiteral("PixelPusher devices: ..."), m_devicesPanel);
    m_summaryLabel->setFixedHeight(28);
    m_summaryLabel->setFont(kovra::theme::resizedFont(m_summaryLabel->font(), -2));
    m_summaryLabel->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA }"));

    auto *common = new QWidget(m_devicesPanel);
    common->setBackgroundRole(QPalette::Window);
    common->setAutoFillBackground(true);
    auto *commonLayout = new QVBoxLayout(common);
    commonLayout->setContentsMargins(8, 8, 8, 8);
    commonLayout->setSpacing(8);
    m_autothrottleBox = new QCheckBox(QStringLiteral("Enable autothrottle"), common);
    m_autothrottleBox->setChecked(m_autothrottleOn);
    // clicked is sent for a user's action and not for setChecked, so showing a value set elsewhere
    // does not come back here.
    connect(m_autothrottleBox, &QCheckBox::clicked, this, [this](bool on) { setAutothrottle(on); });
    m_logCorrectionBox = new QCheckBox(QStringLiteral("Logarithmic correction"), common);
    m_logCorrectionBox->setChecked(m_logOn);
    connect(m_logCorrectionBox, &QCheckBox::clicked, this, [this](bool on) {
        if (!loading())
            setLogarithmicCorrection(on);
    });
    commonLayout->addWidget(m_autothrottleBox);
    commonLayout->addWidget(m_logCorrectionBox);

    // Hidden, yet it holds the share in use: updateDevicesSummary reads it each second, and the
    // powerlimit address must write to it, or the next update would restore the old limit.
    m_powerLimitSlider = new Slider(common, nullptr, QStringLiteral("Total power limit, %"));
    m_powerLimitSlider->setMinimum(0);
    m_powerLimitSlider->setMaximum(100);
    m_powerLimitSlider->setValue(100);
    m_powerLimitSlider->setDefaultValue(100);
    m_powerLimitSlider->hide();
    connect(m_powerLimitSlider, &Slider::value_change, this,
            [this](Slider *s) { applyPowerLimit(double(float(s->currentValue())) / 100.0); });
    commonLayout->addWidget(m_powerLimitSlider);
    struct Spec
    {
        const char *text;
        double minimum, maximum, value;
    };
    // The rows stand in the order of the numbers that setValue takes, because the loop uses the
    // row index both for the handler and for m_sliders.
    const Spec specs[5] = {{"White level", 0, 255, double(m_whiteLevel)},
                           {"Gamma value", 0.001, 10, m_gamma},
                           {"RED channel gamma", 0.1, 3, m_channelGamma[0]},
                           {"GREEN channel gamma", 0.1, 3, m_channelGamma[1]},
                           {"BLUE channel gamma", 0.1, 3, m_channelGamma[2]}};
    for (int i = 0; i < 5; ++i) {
        auto *s = new Slider(common, nullptr, QString::fromLatin1(specs[i].text));
        s->integerMode = i == WhiteValue;
        s->setMinimum(specs[i].minimum);
        s->setMaximum(specs[i].maximum);
        s->setValue(specs[i].value);
        // The default is the value at the time the panel is built, so it is the restored one if a
        // project was loaded before.
        s->setDefaultValue(float(specs[i].value));
        connect(s, &Slider::value_change, this,
                [this, i](Slider *slider) { setValue(i, double(float(slider->currentValue()))); });
        m_sliders[size_t(i)] = s;
        commonLayout->addWidget(s);
    }
    commonLayout->addWidget(new QLabel(QStringLiteral("Device identification by:"), common));
    m_identTypeBox = new QComboBox(common);
    m_identTypeBox->setEditable(false);
    m_identTypeBox->addItems({QStringLiteral("MAC (default)"), QStringLiteral("IP"), QStringLiteral("Group/Controller")});
    // Set before the connection below, so that showing the current choice does not count as a
    // change of it.
    if (m_identType >= 0 && m_identType < 3)
        m_identTypeBox->setCurrentIndex(m_identType);
    connect(m_identTypeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PixelPusherDevicesController::changeIdentType);
    commonLayout->addWidget(m_identTypeBox);

    auto *collapseAll = new ButtonWidget(QStringLiteral("Collapse all"), m_devicesPanel);
    collapseAll->setMinimumSize(80, 24);
    collapseAll->setMaximumSize(400, 24);
    connect(collapseAll, &ButtonWidget::clicked, this, [this] {
        QMutexLocker lock(&m_lock);
        for (PixelPusherDevice *d : qAsConst(m_devices))
            if (d->deviceBox)
                d->deviceBox->collapse();
    });

    m_panelLayout = new QVBoxLayout(m_devicesPanel);
    m_panelLayout->setContentsMargins(8, 8, 8, 8);
    m_panelLayout->setSpacing(8);
    m_panelLayout->addWidget(m_summaryLabel);
    m_panelLayout->addWidget(new SlideBox(m_devicesPanel, common, QStringLiteral("Common settings:"), false));
    m_panelLayout->addWidget(collapseAll);
    addControllerItems();
    {
        // Controllers attached before the panel existed have no box, as buildDeviceBox returns
        // early without a panel. They get theirs now, after the layout they go into has been made.
        QMutexLocker lock(&m_lock);
        for (PixelPusherDevice *d : qAsConst(m_devices))
            if (d->pusher)
                buildDeviceBox(d);
    }
    updateDevicesSummary();
    return m_devicesPanel;
}

// Makes the device's box anew and files it under its group, with groups and controllers in
// ascending order. It does nothing without a panel or a record, so attachPusher can call it at any
// time.
void PixelPusherDevicesController::buildDeviceBox(PixelPusherDevice *d)
{
    if (!m_devicesPanel || !m_panelLayout || !d->pusher)
        return;
    ::PixelPusher *r = d->pusher;
    if (d->deviceBox) {
        // Deleted later and not at once, since the call may come from a signal of a widget inside
        // the old box. It is hidden so that both boxes are not seen together.
        d->deviceBox->hide();
        d->deviceBox->deleteLater();
    }
    auto *content = new QWidget(m_devicesPanel);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 0, 8, 8);
    layout->setSpacing(8);
    d->infoLabel = new QLabel(content);
    d->infoLabel->setFont(kovra::theme::resizedFont(d->infoLabel->font(), -3));
    d->infoLabel->setFixedHeight(90);
    d->infoLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d->infoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(d->infoLabel);
    auto *grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    const QImage settingsIcon(QStringLiteral(":/img/images/settings.png"));
    const int strips = qMin(r->stripCount(), int(PixelPusherDevice::kMaxStrips));
    for (int i = 0; i < strips; ++i) {
        auto *button = new ButtonWidget(QString::number(i + 1), content);
        button->setMinimumWidth(46);
        button->setExclusiveGroup(UsbDevicesManager::pixelDeviceButtonGroup());
        button->setSmallFont(false);
        d->strips[size_t(i)].button = button;
        auto *settings = new ButtonWidget(QString(), content, settingsIcon, settingsIcon, settingsIcon);
        settings->setFixedHeight(24);
        settings->setMinimumWidth(46);
        // Four strips make a block of three rows: buttons, settings, gap. The odd columns are gaps
        // as well. Index 5, the sixth strip, gets row 3 and column 2, with its settings button in
        // row 4.
        const int row = (i / 4) * 3, column = (i % 4) * 2;
        grid->addWidget(button, row, column);
        grid->addWidget(settings, row + 1, column);
        if (i % 4 != 3)
            grid->setColumnMinimumWidth(column + 1, 3);
        if (i < 4)
            grid->setRowMinimumHeight(2, 3);
        // The index is tested on each click, because restore can lower the strip count while the
        // buttons stay. stripElement itself does not check it.
        connect(button, &ButtonWidget::clicked, this, [this, d, i] {
            if (i < d->stripCount)
                emit choicedDevice(stripElement(d, i));
        });
        connect(button, &ButtonWidget::hovered, this, [this, d, i](bool on) {
            if (i >= d->stripCount)
                return;
            // The project property can switch off the highlight on hovering. Without a project it
            // stays on.
            Project *p = m_context ? m_context->project() : nullptr;
            if (p && !p->properties().boolValue(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), true))
                return;
            if (on)
                highlightElement(stripElement(d, i), -1);
            else
                clearHighlight(stripElement(d, i));
        });
        connect(settings, &ButtonWidget::clicked, this, [this, d, i] {
            if (i >= d->stripCount)
                return;
            m_stripSettings->setStrip(i, d);
            m_stripSettings->show();
        });
    }
    layout->addLayout(grid);
    auto *gapContent = new QWidget(content);
    auto *gapLayout = new QVBoxLayout(gapContent);
    gapLayout->setContentsMargins(8, 8, 8, 8);
    gapLayout->setSpacing(8);
    d->gapSlider = new Slider(gapContent, nullptr, QStringLiteral("Packet's gap multiplier"));
    d->gapSlider->setMinimum(0);
    d->gapSlider->setMaximum(4);
    d->gapSlider->setValue(double(d->gapMultiplier));
    d->gapSlider->setDefaultValue(1);
    connect(d->gapSlider, &Slider::value_change, this, [this, d](Slider *s) {
        // Slider changes during a load are ignored, as restore sets the multiplier itself. The
        // record is tested because it may have gone while the box waits for its deletion.
        if (loading() || !d->pusher)
            return;
        d->gapMultiplier = float(s->currentValue());
        d->pusher->pauseMultiplier = kovra::interPacketGapMultiplier * d->gapMultiplier;
    });
    gapLayout->addWidget(d->gapSlider);
    layout->addWidget(new SlideBox(content, gapContent, QStringLiteral("Settings:"), false));
    layout->addStretch();

    const qint32 group = r->groupOrdinal;
    SlideBox *groupBox = m_groupBoxes.value(group);
    if (!groupBox) {
        groupBox = new SlideBox(m_devicesPanel, nullptr, QStringLiteral("Group №%1").arg(group), true);
        // upperBound finds the next higher group, and the new box goes in front of it. With groups
        // 1 and 4 shown, group 2 is placed before 4, while group 5 finds none and goes to the end.
        auto higher = m_groupBoxes.upperBound(group);
        const int at = higher != m_groupBoxes.end() ? m_panelLayout->indexOf(higher.value()) : -1;
        if (at >= 0)
            m_panelLayout->insertWidget(at, groupBox);
        else
            m_panelLayout->addWidget(groupBox);
        m_groupBoxes.insert(group, groupBox);
        m_groupControllerBoxes[group];
    }
    auto *box = new SlideBox(groupBox, content, QString(), true);
    // A reference, so the insert below changes the stored map. A copy would leave the next
    // controller of the group without a neighbour to be sorted against.
    QMap<qint32, SlideBox *> &boxes = m_groupControllerBoxes[group];
    auto higher = boxes.upperBound(r->controllerOrdinal);
    const int at = higher != boxes.end() ? groupBox->contentLayout->indexOf(higher.value()) : -1;
    groupBox->insertWidget(box, at);
    // A box added to a collapsed group must stay hidden until the group is opened.
    box->setVisible(groupBox->isExpanded());
    boxes.insert(r->controllerOrdinal, box);
    d->deviceBox = box;
    updateDeviceInfoText(d);
    m_devicesPanel->updateGeometry();
}

// Called once a second for each device and when its box is built. Without a record or a label
// there is nothing to show.
void PixelPusherDevicesController::updateDeviceInfoText(PixelPusherDevice *d)
{
    if (!d->pusher || !d->infoLabel)
        return;
    const ::PixelPusher *r = d->pusher;
    // arg fills the lowest marker left, so the values follow the numbers and not their place in
    // the text: the strip length is %4 though it is shown after %5 and %6. Revision 112 reads as
    // 1.12.
    d->infoLabel->setText(
        QStringLiteral("MAC: %1\nIP: %2:%3\nSW ver.%5 / HW rev. %6\nLength of strips: %4\nSend FPS: %7 "
                       "(Inter-packet gap: %8)")
            .arg(r->macText(), r->header.ipText())
            .arg(r->effectivePort())
            .arg(r->stripPixelCount(0))
            .arg(r->header.softwareRevision / 100.0, 4, 'f', 2)
            .arg(double(r->header.hardwareRevision), 4, 'f', 2)
            .arg(r->measuredRate.load(), 4, 'f', 2)
            .arg(r->currentDelay.load()));
    // The lone %2 is filled by the first arg, since arg goes by the lowest number present and not
    // by its own position.
    if (d->deviceBox)
        d->deviceBox->headerButton()->setText(QStringLiteral("  Controller №%2").arg(r->controllerOrdinal));
}

// Builds an editor that writes straight into current. The reference is kept as a pointer in the
// handlers, so the element must live as long as the returned widget.
QWidget *PixelPusherDevicesController::elementsWidget(QWidget *parent, PixelMappingElement &current)
{
    auto *w = new QWidget(parent);
    w->setBackgroundRole(QPalette::Window);
    w->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 8, 0, 0);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *startBox = new QSpinBox(w);
    startBox->setRange(1, 10000);
    // The boxes count from 1 and the element from 0, so offset 0 shows as 1 and the handler takes
    // 1 off again. The values are set before the connections, so a value held to the range is not
    // written back unasked.
    startBox->setValue(current.pixelOffset + 1);
    auto *lengthBox = new QSpinBox(w);
    lengthBox->setRange(1, 10000);
    lengthBox->setValue(current.pixelCount);
    row->addWidget(new QLabel(QStringLiteral("Start:"), w));
    row->addWidget(startBox);
    row->addWidget(new QLabel(QStringLiteral("Length:"), w));
    row->addWidget(lengthBox);
    layout->addLayout(row);
    PixelMappingElement *target = &current;
    // The widget is the context of the connection, so the handler ends with it and cannot write
    // through the pointer afterwards.
    connect(startBox, QOverload<int>::of(&QSpinBox::valueChanged), w,
            [target](int v) { target->pixelOffset = v - 1; });
    connect(lengthBox, QOverload<int>::of(&QSpinBox::valueChanged), w, [target](int v) { target->pixelCount = v; });

    auto *tree = new QTreeWidget(w);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setColumnCount(3);
    tree->setHeaderLabels({QString(), QStringLiteral("MAC/Length"), QStringLiteral("IP")});
    tree->setExpandsOnDoubleClick(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    QTreeWidgetItem *currentItem = nullptr;
    {
        QMutexLocker lock(&m_lock);
        // Two live devices of the same numbers: the higher id is shown.
        QMap<qint32, QMap<qint32, PixelPusherDevice *>> shown;
        for (PixelPusherDevice *d : qAsConst(m_devices))
            if (d->pusher)
                shown[d->pusher->groupOrdinal][d->pusher->controllerOrdinal] = d;
        for (auto g = shown.constBegin(); g != shown.constEnd(); ++g) {
            auto *groupItem = new QTreeWidgetItem(tree);
            groupItem->setText(0, QStringLiteral("Group %1").arg(g.key()));
            for (auto c = g.value().constBegin(); c != g.value().constEnd(); ++c) {
                PixelPusherDevice *d = c.value();
                auto *controllerItem = new QTreeWidgetItem(groupItem);
                controllerItem->setText(0, QStringLiteral("Controller %1").arg(c.key()));
                controllerItem->setText(1, d->pusher->macText());
                controllerItem->setText(2, d->pusher->header.ipText());
                // Column 3 lies beyond the three shown, so it carries data unseen: the device id
                // under EditRole and, for strips, the index under ToolTipRole. The selection
                // handler reads both back.
                controllerItem->setData(3, Qt::EditRole, qint64(d->id));
                for (int i = 0; i < qMin(d->pusher->stripCount(), int(PixelPusherDevice::kMaxStrips)); ++i) {
                    auto *stripItem = new QTreeWidgetItem(controllerItem);
                    stripItem->setText(0, QStringLiteral("Strip %1").arg(i + 1));
                    stripItem->setText(1, QString::number(d->pusher->stripPixelCount(i)));
                    stripItem->setData(3, Qt::EditRole, qint64(d->id));
                    stripItem->setData(3, Qt::ToolTipRole, i);
                    if (current.deviceId == qint64(d->id) && current.elementId == i)
                        currentItem = stripItem;
                }
            }
        }
    }
    // Sorting is switched on after the tree is filled. Otherwise items would be moved while they
    // are still being given their texts.
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->expandAll();
    for (int c = 0; c < 3; ++c)
        tree->resizeColumnToContents(c);
    layout->addWidget(tree);
    // Selected before the handler below is connected, so opening the editor does not change the
    // element.
    if (currentItem) {
        tree->setCurrentItem(currentItem);
        tree->scrollToItem(currentItem, QAbstractItemView::PositionAtCenter);
    }
    connect(tree, &QTreeWidget::currentItemChanged, w, [this, target, startBox, lengthBox](QTreeWidgetItem *item) {
        // The depth tells what was chosen. A group has no parent and is ignored, a controller sets
        // the device but leaves the strip index, and a strip, which has a grandparent, sets both.
        if (!item || !item->parent())
            return;
        target->controller = this;
        target->pixelCount = lengthBox->value();
        target->deviceId = item->data(3, Qt::EditRole).toLongLong();
        if (item->parent()->parent())
            target->elementId = item->data(3, Qt::ToolTipRole).toInt();
        target->pixelOffset = startBox->value() - 1;
    });
    return w;
}

// Control addresses ---------------------------------------------------------------------

void PixelPusherDevicesController::blankOutput()
{
    // Clears and pauses first, then marks the live devices as touched so that endFrame sends the
    // black strips. Frames stay held back until endScanning.
    beginScanning();
    // Paused, no frame would carry the blank strips to the LEDs.
    QMutexLocker lock(&m_lock);
    for (PixelPusherDevice *d : qAsConst(m_devices))
        if (d->pusher)
            m_touchedDevices.insert(d->id);
    endFrame();
}

// 1 blanks and holds the output, 0 lets it run again, and -1 takes the opposite of the present
// state. Other values are ignored.
void PixelPusherDevicesController::applyMute(int value)
{
    if (value == 1)
        blankOutput();
    else if (value == 0)
        endScanning();
    else if (value == -1) {
        if (m_paused)
            endScanning();
        else
            blankOutput();
    }
}

void PixelPusherDevicesController::addControllerItems()
{
    // The addresses are added once, however often this is called. forgetOfflineDevices clears the
    // flag after retiring the items so that they can be made again.
    if (m_controllerItems)
        return;
    m_controllerItems = true;
    const QString root = QStringLiteral("/kovra/pixelpusher");
    addOperatedItem(root + QStringLiteral("/autothrottle"), {OperatedArgBool},
                    [this](const QVariantList &a) {
                        // A message without a readable value counts as -1 and so toggles the
                        // setting. Other values but 0 switch it on.
                        const int v = intArg(a, -1);
                        setAutothrottle(v == -1 ? !m_autothrottleOn : v != 0);
                    },
                    QStringLiteral("%ADDR% i, 0 - disable, 1 - enable bandwidth autocontrol, -1 - toggle"));
    addOperatedItem(root + QStringLiteral("/logCorrection"), {OperatedArgBool},
                    [this](const QVariantList &a) {
                        const int v = intArg(a, -1);
                        setLogarithmicCorrection(v == -1 ? !m_logOn : v != 0);
                    },
                    QStringLiteral("%ADDR% i, 0 - off, 1 - on correction of the logarithmic brightness, -1 - toggle"));
    addOperatedItem(root + QStringLiteral("/powerlimit"), {OperatedArgDouble},
                    [this](const QVariantList &a) {
                        // The share is limited before it goes to both the registry and the slider,
                        // so that the two agree. A message without a value gives 1.0, which means
                        // no limit.
                        const double x = qBound(0.0, floatArg(a, 1.0), 1.0);
                        applyPowerLimit(x);
                        if (m_powerLimitSlider)
                            m_powerLimitSlider->setValue(x * 100.0);
                    },
                    QStringLiteral("%ADDR% f, from 0.0 to 1.0"));
    addOperatedItem(root + QStringLiteral("/whitelevel"), {OperatedArgDouble},
                    [this](const QVariantList &a) {
                        const double x = qBound(0.0, floatArg(a, 1.0), 1.0);
                        // The fraction is scaled and cut down to a whole level: 0.5 gives 127.5
                        // and is stored as 127.
                        setValue(WhiteValue, qBound(0, int(x * 255), 255));
                    },
                    QStringLiteral("%ADDR% f, from 0.0 to 1.0"));
    addOperatedItem(root + QStringLiteral("/gamma"), {OperatedArgDouble},
                    [this](const QVariantList &a) {
                        setValue(GammaValue, double(float(qBound(0.01, floatArg(a, 1.0), 10.0))));
                    },
                    QStringLiteral("%ADDR% f, from 0.01 to 10.0"));
    const char *channels[3][2] = {{"r", "red"}, {"g", "green"}, {"b", "blue"}};
    for (int c = 0; c < 3; ++c)
        addOperatedItem(root + QStringLiteral("/gamma/") + QLatin1String(channels[c][0]), {OperatedArgDouble},
                        [this, c](const QVariantList &a) {
                            setValue(RedValue + c, double(float(qBound(0.1, floatArg(a, 1.0), 3.0))));
                        },
                        QStringLiteral("%ADDR% f, from 0.1 to 3.0 gamma value for %1 channel")
                            .arg(QLatin1String(channels[c][1])));
    addOperatedItem(root + QStringLiteral("/readyforreset"), {OperatedArgInt},
                    [this](const QVariantList &a) {
                        // Limited so that the product in milliseconds fits an int: 2147483 seconds
                        // give 2147483000. No readable value means one second.
                        const int seconds = qBound(0, intArg(a, 1), INT_MAX / 1000);
                        blankOutput();
                        // Takes the place of a highlight time that may still be running, so the
                        // output resumes after the time asked for here.
                        m_highlightTimer.start(seconds * 1000);
                    },
                    QStringLiteral("%ADDR% i, temporary off the transfer on i seconds"));
    addOperatedItem(root + QStringLiteral("/mute"), {OperatedArgBool},
                    [this](const QVariantList &a) { applyMute(intArg(a, -1)); },
                    QStringLiteral("%ADDR%  i, 0 - Off, 1 - On the data transfer, -1 - toggle]"));
}

// Adds the addresses of one device under the group and controller numbers it had when its tables
// were made, so they stay the same if the controller announces other numbers later.
void PixelPusherDevicesController::addDeviceItems(PixelPusherDevice *d)
{
    const QString base = QStringLiteral("/kovra/pixelpusher/group%1/controler%2").arg(d->group).arg(d->controller);
    // The handlers keep the serial and not the pointer, because forgetOfflineDevices deletes
    // devices. A serial that is no longer found makes the handler return.
    const quint64 serial = d->serial;
    for (int i = 0; i < d->stripCount; ++i) {
        const QString strip = base + QStringLiteral("/strip") + QString::number(i + 1);
        addOperatedItem(strip + QStringLiteral("/gamma"), {OperatedArgDouble},
                        [this, serial, i](const QVariantList &a) {
                            QMutexLocker lock(&m_lock);
                            PixelPusherDevice *d = deviceBySerial(serial);
                            // The strip count can drop after the address was made, so it is tested
                            // when the message arrives.
                            if (!d || i >= d->stripCount)
                                return;
                            d->strips[size_t(i)].gamma = floatArg(a, 1.0);
                            stripGammaChanged(d, i);
                        },
                        QStringLiteral("%ADDR% f, where f is gamma value (from 0.0 to 3.0) for a strip"));
        addOperatedItem(strip + QStringLiteral("/whitelevel"), {OperatedArgDouble},
                        [this, serial, i](const QVariantList &a) {
                            QMutexLocker lock(&m_lock);
                            PixelPusherDevice *d = deviceBySerial(serial);
                            if (!d || i >= d->stripCount)
                                return;
                            d->strips[size_t(i)].whiteLevel = int(floatArg(a, 1.0) * 255);
                            stripWhiteChanged(d, i);
                        },
                        QStringLiteral("%ADDR% f, where f is whitelevel value (from 0.0 to 1.0) for a strip"));
    }
    addOperatedItem(base + QStringLiteral("/whitelevel"), {OperatedArgDouble},
                    [this, serial](const QVariantList &a) {
                        QMutexLocker lock(&m_lock);
                        PixelPusherDevice *d = deviceBySerial(serial);
                        if (!d)
                            return;
                        // The level is kept as a whole number out of 255, so 0.5 becomes 127. The
                        // table is set as well, and without the invalidation the strips would go
                        // on with the old correction.
                        d->whiteLevel = int(floatArg(a, 1.0) * 255);
                        if (d->whiteTable)
                            d->whiteTable->setWhiteLevel(d->whiteLevel);
                        invalidateCorrectionTables();
                    },
                    QStringLiteral("%ADDR% f, where f is whitelevel value (from 0.0 to 1.0) for a device"));
}

// A plain search through the devices, as the map is keyed by an id that changeIdentType can change
// while the serial stays. Call with m_lock held, and keep it while the device is used.
PixelPusherDevice *PixelPusherDevicesController::deviceBySerial(quint64 serial) const
{
    for (PixelPusherDevice *d : m_devices)
        if (d->serial == serial)
            return d;
    return nullptr;
}

namespace {
// Nothing the user set: a record made anew when the device returns is the same.
bool hasOwnSettings(const PixelPusherDevice *d)
{
    if (d->whiteLevel != 255 || d->gapMultiplier != 1.0f)
        return true;
    // The type to compare with, as a strip of any other type has been set by the user.
    const PixelType rgb = PixelType::fromString(QStringLiteral("RGB"));
    for (int i = 0; i < qMin(d->stripCount, int(PixelPusherDevice::kMaxStrips)); ++i) {
        // A length other than the one found at the last attach counts as a setting too, so an
        // element shortened from 240 to 100 keeps its device from being forgotten.
        const StripConfig &c = d->strips[size_t(i)];
        if (!(c.pixelType == rgb) || c.gamma != 1.0 || c.whiteLevel != 255 || c.start != 0
            || c.length != d->attachedPixels)
            return true;
    }
    return false;
}
} // namespace

// Keeps the devices that went offline from piling up: those with default settings are deleted,
// longest gone first, until the limit is met. Devices that only came from a project are not in the
// list and stay.
void PixelPusherDevicesController::forgetOfflineDevices()
{
    QMutexLocker lock(&m_lock);
    bool forgot = false;
    for (auto it = m_offline.begin(); it != m_offline.end() && m_offline.size() > kMaxOfflineDefaultDevices;) {
        PixelPusherDevice *d = *it;
        // Passed over but left in the list, so it can stay longer than the limit when many offline
        // devices have settings of their own.
        if (d->pusher || hasOwnSettings(d)) {
            ++it;
            continue;
        }
        it = m_offline.erase(it);
        // The id may belong to another device by now, so the entry is removed only if it is this
        // one.
        if (m_devices.value(d->id) == d)
            m_devices.remove(d->id);
        m_touchedDevices.remove(d->id);
        // The settings window and the MAC table must let go before the delete, or the window would
        // hold a dangling pointer and a returning MAC would lead to an id without a device.
        m_stripSettings->forgetDevice(d);
        for (auto m = m_macToId.begin(); m != m_macToId.end();)
            m = m.value() == d->id ? m_macToId.erase(m) : std::next(m);
        delete d;
        forgot = true;
    }
    if (!forgot)
        return;
    // Their addresses go with them: the items are made again for those left.
    const bool controllerItems = m_controllerItems;
    // The items are retired together, so the common ones go too. Their flag is cleared so that
    // addControllerItems adds them again, but only if the panel had added them before.
    retireAllOperatedItems();
    m_controllerItems = false;
    if (controllerItems)
        addControllerItems();
    // Devices without tables have had no addresses yet, and attachPusher adds those with the
    // tables. Adding them here would make them twice.
    for (PixelPusherDevice *d : qAsConst(m_devices))
        if (d->tablesCreated)
            addDeviceItems(d);
}
