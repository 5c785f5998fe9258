/*
 * Finds PixelPushers by their UDP beacons and keeps the list of those present. The discovery
 * thread parses each datagram, then refreshes a known record, remakes its setup or adds a new one,
 * within limits on devices and on the rate of changes. A timer on the same thread looks for silent
 * devices and queues their removal to the registry's thread. updateLock guards the shared lists,
 * while the times of last contact are used by the discovery thread alone. The registry also
 * derives the common power scale and passes sender settings to the scene thread.
 */
#include "devices/pixelpusher/deviceregistry.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>

#include "core/msglog.h"
#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/scenethread.h"

DiscoverThread::DiscoverThread(DeviceRegistry *registry, const DiscoverySetup &setup)
    : QThread(nullptr), m_registry(registry), m_setup(setup)
{
    setProperty("log_thread_name", QStringLiteral("PPDscvr"));
    moveToThread(this);
    start(QThread::InheritPriority);
}

qint64 DiscoverThread::now() const
{
    if (m_setup.clock)
        return m_setup.clock();
    // A steady clock, so that setting the system time can't make devices expire.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DiscoverThread::cancel()
{
    m_cancel = true;
    // If the thread has no dispatcher yet, the flag alone is enough: run() tests it before its
    // first wait.
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(this))
        d->wakeUp();
}

void DiscoverThread::run()
{
    // The flag is not cleared here: a cancel that came before the thread
    // ran must still end it.
    m_socket = new QUdpSocket();
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoverThread::receive, Qt::DirectConnection);
    m_socket->bind(m_setup.bindAddress, m_setup.port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    // Room for a burst; the system caps it at what it allows.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
    m_expiryTimer = new QTimer();
    m_expiryTimer->setInterval(m_setup.expiryIntervalMs);
    connect(m_expiryTimer, &QTimer::timeout, this, &DiscoverThread::expiryTimerSlot, Qt::DirectConnection);
    m_expiryTimer->start();
    // Datagrams are read as they come: a thread asleep between passes lets
    // a flood overrun the socket and a real beacon with it. The wake timer
    // only bounds how long a cancel waits.
    QTimer wake;
    wake.setInterval(qMax(1, m_setup.pollIntervalMs));
    wake.start();
    while (!m_cancel)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    wake.stop();
    m_expiryTimer->stop();
    delete m_expiryTimer;
    m_expiryTimer = nullptr;
    delete m_socket;
    m_socket = nullptr;
}

void DiscoverThread::refuse(const QHostAddress &sender, const QString &what)
{
    kovra::warnRated(m_refusals, sender.toString(),
                     [&] { return QStringLiteral("PixelPusher: refused from %1: %2").arg(sender.toString(), what); });
}

// Decides on a MAC that isn't listed yet. receive holds updateLock around the call, which keeps
// pusherList steady while it is counted.
bool DiscoverThread::admit(const QString &mac, quint32 sender, const QHostAddress &from)
{
    const QList<PixelPusher *> &listed = m_registry->pusherList;
    if (listed.size() >= kMaxDevices) {
        refuse(from, QStringLiteral("new device %1: %2 devices are known").arg(mac).arg(kMaxDevices));
        return false;
    }
    // A shorter list can't hold that many devices of one sender, so the count is spared.
    if (listed.size() >= kMaxDevicesPerSender) {
        int fromSender = 0;
        for (PixelPusher *p : listed)
            fromSender += p->senderAddress == sender;
        if (fromSender >= kMaxDevicesPerSender) {
            refuse(from, QStringLiteral("new device %1: the address already announces %2 devices")
                             .arg(mac)
                             .arg(kMaxDevicesPerSender));
            return false;
        }
    }
    return true;
}

void DiscoverThread::receive()
{
    // Discovery datagrams are well below this; a larger one is cut.
    constexpr int kReadSize = 1024;
    bool changes = false;
    // The bound on reads lets the event loop get back to the expiry timer and to the cancel flag
    // during a flood.
    for (int n = 0; n < kMaxReadsPerCall && m_socket && m_socket->hasPendingDatagrams(); ++n) {
        // A failed size query gives -1, hence the lower bound of 0. Of a 1500-byte datagram the
        // first 1024 bytes are read and the rest is lost.
        QByteArray datagram(int(qBound<qint64>(0, m_socket->pendingDatagramSize(), kReadSize)), '\0');
        QHostAddress from;
        const qint64 got = m_socket->readDatagram(datagram.data(), datagram.size(), &from);
        if (got < 0)
            continue;
        ++m_read;
        datagram.truncate(int(got));
        bool v4 = false;
        // An IPv4 address mapped into IPv6 is brought to its plain form, so that one sender has
        // one key in the rate limits.
        const quint32 sender = from.toIPv4Address(&v4);
        if (v4)
            from = QHostAddress(sender);
        DeviceHeader header;
        if (!DeviceHeader::parse(datagram, header)) {
            refuse(from, QStringLiteral("datagram of %1 bytes, shorter than a header").arg(datagram.size()));
            continue;
        }
        if (header.deviceType != 2) {
            if (m_otherDevices.allow(from.toString()))
                qCWarning(lcMsg).noquote() << "Ignoring non-PixelPusher discovery packet from " + header.toString()
                        + QStringLiteral(" (sent by %1)").arg(from.toString());
            break;
        }
        if (header.payload.size() < PixelPusher::kMinPayload) {
            refuse(from, QStringLiteral("datagram of %1 bytes, shorter than a discovery datagram").arg(datagram.size()));
            continue;
        }
        const QString mac = header.macText;
        QMutexLocker lock(&m_registry->updateLock);
        if (PixelPusher *known = m_registry->pushersByMac.value(mac)) {
            // Noted even if the setup is refused below: a device that still announces itself must
            // not expire.
            m_lastSeen[mac] = now();
            PixelPusher incoming(header.payload, header);
            if (incoming.sameSetup(known)) {
                known->refreshValues(incoming);
                qCDebug(lcMsg) << "deltaSequence:" << incoming.deltaSequence.load() << "  UpdatePeriod:"
                               << incoming.updatePeriod.load();
                // The delay climbs faster than it falls: a value above 1 raises it by 2, 0 lowers
                // it by 1, and exactly 1 leaves it alone.
                if (incoming.deltaSequence > 1)
                    known->raiseThrottleDelay(2);
                else if (incoming.deltaSequence == 0)
                    known->lowerThrottleDelay(1);
            } else {
                // Each remake costs a card thread and the panel's rebuild.
                const qint64 t = now();
                auto last = m_lastSetupChange.find(mac);
                if (last != m_lastSetupChange.end() && t - last.value() < kMinSetupChangeMs) {
                    refuse(from, QStringLiteral("new setup of device %1: changed less than %2 ms ago")
                                     .arg(mac)
                                     .arg(kMinSetupChangeMs));
                    continue;
                }
                // Only accepted changes are timed, so a stream of refused ones doesn't push the
                // next chance further away. The first change after discovery finds no entry and
                // passes at once.
                m_lastSetupChange[mac] = t;
                if (incoming.clamped)
                    refuse(from, QStringLiteral("part of device %1: kept %2 strips of %3 pixels")
                                     .arg(mac)
                                     .arg(incoming.stripsAttached)
                                     .arg(incoming.pixelsPerStrip));
                // The listed record is changed in place, so pointers that other objects hold to it
                // stay valid.
                known->updateFrom(incoming);
                changes = true;
            }
            m_registry->updatePowerScale();
        } else {
            // Asked before anything is stored, so refused MACs leave no entry in m_lastSeen.
            if (!admit(mac, sender, from))
                continue;
            m_lastSeen[mac] = now();
            auto *record = new PixelPusher(header.payload, header);
            // Set before the record is listed, because admit counts a sender's devices by it.
            record->senderAddress = sender;
            if (record->clamped)
                refuse(from, QStringLiteral("part of device %1: kept %2 strips of %3 pixels")
                                 .arg(mac)
                                 .arg(record->stripsAttached)
                                 .arg(record->pixelsPerStrip));
            record->initPusher();
            m_registry->addPusher(mac, record);
            // Released first, so that slots connected directly to newDevice don't run under this
            // lock.
            lock.unlock();
            emit m_registry->newDevice(mac);
            changes = true;
        }
    }
    if (changes)
        emit m_registry->changed();
}

// Walks a copy of the map, so updateLock isn't held during the pass. With an age limit of 5000 ms,
// a device last seen at 1000 stays at 6000 and goes at 6001.
void DiscoverThread::expiryTimerSlot()
{
    const QMap<QString, PixelPusher *> known = m_registry->pushers();
    const qint64 t = now();
    QStringList gone;
    for (auto it = known.constBegin(); it != known.constEnd(); ++it) {
        auto seen = m_lastSeen.find(it.key());
        // Listed, but with no beacon time: -1 marks it as unheard, and it can't expire until a
        // beacon sets a real time.
        if (seen == m_lastSeen.end())
            m_lastSeen.insert(it.key(), -1);
        else if (seen.value() >= 0 && t - seen.value() > m_setup.expiryAgeMs)
            gone << it.key();
    }
    // The scene thread's maps live on the registry's thread: expiry goes there.
    for (const QString &mac : qAsConst(gone)) {
        // With its time gone, a device still listed at the next pass counts as unheard and isn't
        // queued a second time.
        m_lastSeen.remove(mac);
        m_lastSetupChange.remove(mac);
        QMetaObject::invokeMethod(m_registry, "expireDevice", Qt::QueuedConnection, Q_ARG(QString, mac));
    }
}

DeviceRegistry::DeviceRegistry(QObject *parent, const DiscoverySetup &setup) : QObject(parent)
{
    m_discover = new DiscoverThread(this, setup);
    m_scene = new SceneThread(this);
    // Queued because changed is emitted from the discovery thread too, and by addPusher under
    // updateLock; update then runs later, outside that lock.
    connect(this, &DeviceRegistry::changed, m_scene, &SceneThread::update, Qt::QueuedConnection);
}

// The order matters. Discovery ends first, so no record is added during the teardown; the senders
// stop next, since they read the records; the records are deleted last.
DeviceRegistry::~DeviceRegistry()
{
    m_discover->cancel();
    // Never destroyed while it runs: the loop ends within one sleep.
    if (!m_discover->wait(2000))
        m_discover->wait();
    if (m_scene->isStarted())
        m_scene->stopSenders();
    delete m_discover;
    delete m_scene;
    m_scene = nullptr;
    qDeleteAll(pusherList);
}

// Takes over the record, which the destructor deletes if it is still listed then. receive calls
// this with updateLock held and updatePowerScale locks it once more, so the lock has to be
// recursive.
void DeviceRegistry::addPusher(const QString &mac, PixelPusher *record)
{
    qCInfo(lcMsg).noquote() << "New PixelPusher device - MAC:" + mac + " ctrl: " +
                                   QString::number(record->controllerOrdinal) +
                                   " grp: " + QString::number(record->groupOrdinal);
    QMutexLocker lock(&updateLock);
    pusherList.append(record);
    pushersByGroup[record->groupOrdinal].insert(record);
    record->autothrottle = m_autothrottle;
    pushersByMac.insert(mac, record);
    updatePowerScale();
    emit changed();
}

// Runs from a queued call, so the device may already be gone; then nothing happens and no signal
// is sent.
void DeviceRegistry::expireDevice(const QString &mac)
{
    QMutexLocker lock(&updateLock);
    PixelPusher *record = pushersByMac.value(mac);
    if (!record)
        return;
    qCInfo(lcMsg).noquote() << "PixelPusher device gone - MAC:" + mac + " ctrl:" +
                                   QString::number(record->controllerOrdinal) +
                                   " grp:" + QString::number(record->groupOrdinal);
    // Also when stopped: the scene thread forgets the record it may keep.
    if (m_scene)
        m_scene->dropDevice(record);
    // Waits for a frame that is being packed. It is taken after dropDevice, since a sender still
    // at work needs this lock to finish its packing.
    QMutexLocker strips(&record->stripLock);
    pushersByMac.remove(mac);
    pusherList.removeAll(record);
    auto group = pushersByGroup.find(record->groupOrdinal);
    if (group != pushersByGroup.end()) {
        group->remove(record);
        // Empty groups are erased, so a key in pushersByGroup means at least one device.
        if (group->isEmpty())
            pushersByGroup.erase(group);
    }
    updatePowerScale();
    lock.unlock();
    emit removeDevice(mac);
}

QMap<QString, PixelPusher *> DeviceRegistry::pushers()
{
    QMutexLocker lock(&updateLock);
    // The map is a copy, but its pointers are the live records, which may leave the list once the
    // lock is released.
    return pushersByMac;
}

PixelPusher *DeviceRegistry::pusher(const QString &mac)
{
    QMutexLocker lock(&updateLock);
    return pushersByMac.value(mac);
}

// One factor dims all devices alike: a limit of 6000 against a sum of 8000 gives 0.75. A limit of
// 0 or less means no limit and leaves powerSum as it was. A sum of 0 gives 1.0, so nothing is
// divided by zero.
void DeviceRegistry::updatePowerScale()
{
    QMutexLocker lock(&updateLock);
    const int limit = powerLimit;
    if (limit <= 0) {
        powerScale = 1.0;
        return;
    }
    qint64 sum = 0;
    for (PixelPusher *p : qAsConst(pusherList))
        sum += p->powerTotal;
    powerSum = sum;
    powerScale = limit < sum ? double(limit) / double(sum) : 1.0;
}

void DeviceRegistry::setPowerLimit(int limit)
{
    // Card threads read the scale anew for each frame, so a new limit takes effect without
    // restarting them.
    powerLimit = limit;
    updatePowerScale();
}

void DeviceRegistry::setAutothrottle(bool on)
{
    // Remembered here as well, because addPusher copies it into records that arrive later.
    m_autothrottle = on;
    m_scene->setAutothrottle(on);
}

void DeviceRegistry::setPauseAddition(int ms) { m_scene->setPauseAddition(ms); }

void DeviceRegistry::startSenders()
{
    if (!m_scene->isStarted())
        m_scene->startSenders();
}

void DeviceRegistry::stopSenders()
{
    if (m_scene->isStarted())
        m_scene->stopSenders();
}

void DeviceRegistry::setCorrectionEnabled(bool on)
{
    QMutexLocker lock(&updateLock);
    // Reaches the devices listed at this moment. The const view keeps the loop from detaching a
    // map whose data a caller of pushers() may still share.
    for (PixelPusher *p : qAsConst(pushersByMac))
        p->setCorrectionEnabled(on);
}

void DeviceRegistry::invalidateCorrectionTables()
{
    QMutexLocker lock(&updateLock);
    for (PixelPusher *p : qAsConst(pushersByMac))
        p->invalidateCorrectionTables();
}
