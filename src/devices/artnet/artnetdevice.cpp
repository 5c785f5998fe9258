/*
 * Connects DMX output and a settings panel to Art-Net destinations, for one universe or a run of
 * consecutive ones. Data passes from write to the destination's send, while panel edits change the
 * destination and then signal the devices that use it. A custom destination is owned and deleted
 * by its device; a shared entry is only connected to and disconnected from. The multi-universe
 * device uses the current destination as its first universe and derives the others from it, so it
 * rebuilds them whenever that destination changes. Where both locks are needed, m_destLock is
 * taken before m_universeMutex.
 */
#include "devices/artnet/artnetdevice.h"

#include <QComboBox>
#include <QDataStream>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdestination.h"
#include "devices/artnet/artnetobserver.h"
#include "devices/artnet/ipeditwidget.h"

namespace {

constexpr int kChannels = 512;

// These targets are fixed by the chosen entry: their IP field is locked, and their address is not
// carried over to another adapter.
bool isBroadcastOrLocal(const QHostAddress &a)
{
    return a == QHostAddress(QHostAddress::Broadcast) || a == QHostAddress(QHostAddress::LocalHost);
}

// Each item's index equals its value, so the selectors pass the index on directly as net or
// universe. Value 10 reads "10 (0x0A)".
QComboBox *hexSelector(int count, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    for (int i = 0; i < count; ++i)
        c->addItem(QStringLiteral("%1 (0x%2)").arg(i).arg(QString::number(i, 16).toUpper().rightJustified(2, '0')));
    c->setFixedHeight(24);
    return c;
}

} // namespace

// Single universe ----------------------------------------------------------------

ArtNet3DMXDevice::ArtNet3DMXDevice(WorkContext *context) : DMXDeviceBase(context)
{
    ArtNetController *controller = ArtNetController::instance();
    setDestination(ArtNetDestination::createCustom(controller->defaultDestination()));
    m_typeId = ArtNet;
}

ArtNet3DMXDevice::~ArtNet3DMXDevice()
{
    QMutexLocker lock(&m_destLock);
    // Shared entries may serve other devices and stay alive.
    if (m_destination && m_destination->isCustom)
        delete m_destination.data();
}

void ArtNet3DMXDevice::dispose() { delete this; }

void ArtNet3DMXDevice::write(int start, const char *data, int length)
{
    QMutexLocker lock(&m_destLock);
    if (!m_destination) {
        // With nowhere to send, the write is reported as fully done rather than as an error.
        m_lastResult = length;
        return;
    }
    // Channels outside the universe never reach the packet.
    if (start < 0 || start >= kChannels || length < 0) {
        m_lastResult = -1;
        return;
    }
    m_lastResult = m_destination->send(data, start, qMin(length, kChannels - start));
}

int ArtNet3DMXDevice::deviceId()
{
    QMutexLocker lock(&m_destLock);
    // The cast keeps the low 32 bits of the key, that is the port byte and the universe but not
    // the target's IP: 0x0200000100FF0102 gives 0x00FF0102.
    return m_destination ? int(m_destination->key()) : 0;
}

QString ArtNet3DMXDevice::typeName()
{
    QMutexLocker lock(&m_destLock);
    return m_destination ? m_destination->shortText : QStringLiteral("Unknow dest.");
}

QString ArtNet3DMXDevice::title()
{
    QMutexLocker lock(&m_destLock);
    return m_destination ? m_destination->title : QStringLiteral("Unknow destination");
}

void ArtNet3DMXDevice::save(QDataStream &stream)
{
    QMutexLocker lock(&m_destLock);
    if (m_destination) {
        m_destination->save(stream);
    } else {
        // A default record keeps the stream layout the same, so load can read it like any other.
        ArtNetDestination none;
        none.save(stream);
    }
}

void ArtNet3DMXDevice::load(QDataStream &stream, int version)
{
    ArtNetDestination *restored = ArtNetDestination::restore(stream, version);
    {
        QMutexLocker lock(&m_destLock);
        // Restoring can return the very entry in use; then nothing may be released. Otherwise the
        // universes go first, because releaseUniverses compares them with the old m_destination
        // and the extra ones are its children.
        if (m_destination != restored) {
            releaseUniverses();
            if (m_destination && m_destination->isCustom)
                delete m_destination.data();
            else if (m_destination)
                disconnect(m_destination, nullptr, this, nullptr);
        }
        m_destination = restored;
    }
    // A restored destination is re-linked to its node later; the device hears of it.
    connect(restored, &ArtNetDestination::destinationChanged, this, &ArtNet3DMXDevice::slotDestinationChanged,
            Qt::UniqueConnection);
    // Sent after the lock is released, as a multi-universe device answers destinationChanged by
    // taking it again to rebuild its universes.
    emit titleChanged();
    emit destinationChanged();
}

// Takes over a custom destination and deletes the custom one it replaces, so a caller must not use
// the old pointer afterwards. Null is accepted and leaves the device without a target. Passing the
// current destination only updates the panel.
void ArtNet3DMXDevice::setDestination(ArtNetDestination *d)
{
    qDebug() << "setDestination:" << d;
    if (d != m_destination) {
        {
            QMutexLocker lock(&m_destLock);
            releaseUniverses();
            if (m_destination && m_destination->isCustom)
                delete m_destination.data();
            else if (m_destination)
                disconnect(m_destination, nullptr, this, nullptr);
            m_destination = d;
        }
        if (d)
            connect(d, &ArtNetDestination::destinationChanged, this, &ArtNet3DMXDevice::slotDestinationChanged,
                    Qt::UniqueConnection);
        emit destinationChanged();
    }
    updateWidgets();
}

void ArtNet3DMXDevice::updateWidgets()
{
    // Until settingsWidget has run there is no panel to fill.
    if (!m_destination || !m_nodeChooser)
        return;
    m_destination->refresh();
    // Without the blockers, setting the indexes would come back through subnetChanged and
    // universeChanged as if the user had edited them.
    const QSignalBlocker b1(m_netSelector), b2(m_universeSelector);
    m_netSelector->setCurrentIndex(m_destination->net());
    m_universeSelector->setCurrentIndex(m_destination->subUniverse());
    m_ipEdit->setIP(m_destination->address.toString());
    // A listed node's address comes from the node, so only custom targets can be edited.
    m_ipEdit->setEnabled(m_destination->isCustom && !isBroadcastOrLocal(m_destination->address));
    m_netSelector->setEnabled(true);
    m_universeSelector->setEnabled(true);
}

QWidget *ArtNet3DMXDevice::settingsWidget(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    QVBoxLayout *layout = settingsColumn(panel);
    layout->addWidget(new QLabel(QStringLiteral("Art-Net node:"), panel));
    m_nodeChooser = new QComboBox(panel);
    m_nodeChooser->setMinimumWidth(160);
    m_nodeChooser->setFixedHeight(24);
    layout->addWidget(m_nodeChooser);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("IP:"), panel));
    m_ipEdit = new IPEditWidget(panel);
    m_ipEdit->setMinimumWidth(160);
    m_ipEdit->setFixedHeight(24);
    row->addWidget(m_ipEdit, 0, Qt::AlignRight);
    layout->addLayout(row);
    m_grid = new QGridLayout();
    m_grid->addWidget(new QLabel(QStringLiteral("Net:"), panel), 0, 0);
    // 128 nets and 256 universes cover exactly the 7 and 8 bits that the destination's setters
    // keep.
    m_netSelector = hexSelector(128, panel);
    m_grid->addWidget(m_netSelector, 0, 1);
    m_grid->addWidget(new QLabel(QStringLiteral("Universe:"), panel), 1, 0);
    m_universeSelector = hexSelector(256, panel);
    m_grid->addWidget(m_universeSelector, 1, 1);
    layout->addLayout(m_grid);

    connect(m_nodeChooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ArtNet3DMXDevice::choiceArtNetNode);
    connect(m_netSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ArtNet3DMXDevice::subnetChanged);
    connect(m_universeSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ArtNet3DMXDevice::universeChanged);
    connect(m_ipEdit, &IPEditWidget::signalIPChange, this, &ArtNet3DMXDevice::ipChanged);
    connect(ArtNetController::instance(), &ArtNetController::destinationsListChanged, this,
            &ArtNet3DMXDevice::destinationsListChanged, Qt::UniqueConnection);
    // The list is filled first, since restoring the selection can replace the destination that
    // updateWidgets then shows.
    fillNodeList();
    updateWidgets();
    return panel;
}

void ArtNet3DMXDevice::fillNodeList()
{
    if (!m_nodeChooser)
        return;
    ArtNetController *controller = ArtNetController::instance();
    // Clearing and refilling moves the current index, which would otherwise choose a destination
    // at each step.
    const QSignalBlocker blocker(m_nodeChooser);
    m_nodeChooser->clear();
    // The key is a group digit followed by the text, so the map order is the display order.
    // Present node ports get 0, adapters 1 and broadcast adapters 3; missing ones add 6. The
    // highest sum is 9, so one digit is enough for text sorting.
    QMap<QString, ArtNetDestination *> sorted; // nullptr: a separator
    bool anyMissing = false;
    for (ArtNetDestination *d : controller->entries()) {
        int group = d->isAdapterEntry ? 1 : 0;
        if (d->isAdapterEntry && d->address == QHostAddress(QHostAddress::Broadcast))
            group += 2;
        if (d->nodeNotFound) {
            group += 6;
            anyMissing = true;
        }
        sorted.insert(QString::number(group) + d->listText, d);
    }
    // The bare "1" sorts after the keys starting with 0 and before "1" plus a text, which puts the
    // separator between nodes and adapters. The bare "6" does the same ahead of the missing
    // entries.
    if (!sorted.isEmpty() && sorted.firstKey().startsWith(QLatin1Char('0')))
        sorted.insert(QStringLiteral("1"), nullptr);
    if (anyMissing)
        sorted.insert(QStringLiteral("6"), nullptr);
    int remembered = -1;
    for (ArtNetDestination *d : qAsConst(sorted)) {
        if (!d) {
            m_nodeChooser->insertSeparator(m_nodeChooser->count());
            continue;
        }
        m_nodeChooser->addItem(d->listText, QVariant::fromValue<qulonglong>(d->key()));
        // A custom copy is not listed itself, so the row of its parent stands for it. Separators
        // count as rows, hence the index is taken from the chooser.
        if (m_destination && (d == m_destination || (m_destination->isCustom && m_destination->parent == d)))
            remembered = m_nodeChooser->count() - 1;
    }
    if (remembered >= 0) {
        m_nodeChooser->setCurrentIndex(remembered);
        // The chooser's signals are blocked, so the choice is applied by hand. A custom copy whose
        // parent is a node port is replaced here by that node's entry.
        choiceArtNetNode(remembered);
    } else {
        m_nodeChooser->insertItem(0, QStringLiteral("Not found node"), QVariant::fromValue<qulonglong>(0));
        m_nodeChooser->insertSeparator(1);
        m_nodeChooser->setCurrentIndex(0);
    }
    m_nodeChooser->insertSeparator(m_nodeChooser->count());
    // This row and the "Not found node" row both carry key 0. The handler tells them apart by the
    // start of this label, so the two texts must change together.
    m_nodeChooser->addItem(QStringLiteral("Re-scan ethernet adapters"), QVariant::fromValue<qulonglong>(0));
    emit titleChanged();
}

void ArtNet3DMXDevice::choiceArtNetNode(int index)
{
    if (!m_nodeChooser)
        return;
    ArtNetController *controller = ArtNetController::instance();
    const quint64 key = m_nodeChooser->currentData().toULongLong();
    if (key == 0) {
        if (m_nodeChooser->currentText().startsWith(QLatin1String("Re-scan"))) {
            controller->observer()->requestRescan();
            controller->rescanAdapters();
            // Puts back the last real choice without choosing it again, as the re-scan row is a
            // command and not a destination.
            const QSignalBlocker blocker(m_nodeChooser);
            m_nodeChooser->setCurrentIndex(m_lastIndex);
        }
        return;
    }
    ArtNetDestination *entry = controller->findEntry(key);
    // Node ports are used directly and shared between devices. Adapter entries serve as templates:
    // each device sends through its own copy.
    if (entry && !entry->isAdapterEntry) {
        setDestination(entry);
    } else if (entry && m_destination && m_destination->parent == entry) {
        // The copy made from this adapter is kept, so refilling the list does not discard the
        // user's IP, net and universe.
        updateWidgets();
    } else {
        // A key that has left the list gives a null entry, and the copy then starts at 0.0.0.0.
        // The old settings must be read before setDestination, which may delete the object they
        // come from.
        ArtNetDestination *copy = ArtNetDestination::createCustom(entry);
        if (m_destination) {
            // An adapter entry without a target of its own takes over the address in use, unless
            // that is broadcast or localhost.
            if (copy->address == QHostAddress(QHostAddress::AnyIPv4) && !isBroadcastOrLocal(m_destination->address))
                copy->setAddress(m_destination->address);
            copy->setNetDmxAddress(m_destination->net());
            copy->setUniDmxAddress(m_destination->subUniverse());
        }
        setDestination(copy);
    }
    emit titleChanged();
    m_lastIndex = index;
}

void ArtNet3DMXDevice::ipChanged()
{
    if (!m_destination || !m_ipEdit)
        return;
    const QString text = m_ipEdit->getIP();
    qDebug() << "IpChanged:" << text << " for " << m_destination.data();
    // An unreadable text gives the null address.
    m_destination->setAddress(QHostAddress(text));
    emit titleChanged();
    emit destinationChanged();
    // Needed besides the device's own signal, because other devices on a shared entry listen to
    // the entry and not to this device.
    announceSharedChange();
}

void ArtNet3DMXDevice::editPortAddress(int value, int current, void (ArtNetDestination::*set)(int))
{
    // An unchanged value ends here, which spares a rebuild of the universes and a round of signals
    // to other devices.
    if (!m_destination || value == current)
        return;
    {
        // Keeps write from sending while the address is being changed; the lock ends before the
        // signals, whose receivers may take it.
        QMutexLocker lock(&m_destLock);
        (m_destination->*set)(value);
    }
    emit titleChanged();
    emit destinationChanged();
    announceSharedChange();
}

void ArtNet3DMXDevice::announceSharedChange()
{
    // Every device sending through a shared entry shows and follows the change.
    if (m_destination && !m_destination->isCustom)
        emit m_destination->destinationChanged();
}

void ArtNet3DMXDevice::subnetChanged(int index)
{
    // The -1 only fills the argument when there is no destination; editPortAddress returns before
    // using it.
    editPortAddress(index, m_destination ? m_destination->net() : -1, &ArtNetDestination::setNetDmxAddress);
}

void ArtNet3DMXDevice::universeChanged(int index)
{
    editPortAddress(index, m_destination ? m_destination->subUniverse() : -1, &ArtNetDestination::setUniDmxAddress);
}

void ArtNet3DMXDevice::slotDestinationChanged()
{
    updateWidgets();
    // A shared entry may have been moved by another device or by its node, so universes derived
    // from it have to be numbered again.
    followDestination();
    emit titleChanged();
}

void ArtNet3DMXDevice::destinationsListChanged() { fillNodeList(); }

// Multi universe -----------------------------------------------------------------

ArtNet3MultiDMXDevice::ArtNet3MultiDMXDevice(WorkContext *context, int universeCount) : ArtNet3DMXDevice(context)
{
    m_pixelAlign = 3;
    // The base constructor chose the destination before the connection below existed, so the
    // universes are built here once by hand.
    setUniverseCount(universeCount);
    connect(this, &ArtNet3DMXDevice::destinationChanged, this, [this] { setUniverseCount(m_requestedCount); });
    m_typeId = ArtNetMulti;
}

ArtNet3MultiDMXDevice::~ArtNet3MultiDMXDevice()
{
    // Must happen here, while m_universes still exists; the base destructor then deals with the
    // destination itself.
    QMutexLocker lock(&m_destLock);
    releaseUniverses();
}

void ArtNet3MultiDMXDevice::followDestination() { setUniverseCount(m_requestedCount); }

void ArtNet3MultiDMXDevice::releaseUniverses()
{
    QMutexLocker lock(&m_universeMutex);
    // The first universe is m_destination and is left to its owner. The others are children of it,
    // so leaving them alive under a shared entry would keep that entry referenced. Call this
    // before m_destination changes, with m_destLock held.
    if (!m_universes.isEmpty() && m_universes.first() == m_destination)
        for (int i = 1; i < m_universes.size(); ++i)
            delete m_universes[i].data();
    m_universes.clear();
}

void ArtNet3MultiDMXDevice::setUniverseCount(int count)
{
    // A count from a file is held to the panel's range: a forged one would make millions.
    m_requestedCount = qBound(1, count, kMaxUniverses);
    int before = 0;
    {
        QMutexLocker destLock(&m_destLock);
        before = m_universes.size();
        // Done before locking, since releaseUniverses takes m_universeMutex itself.
        releaseUniverses();
        QMutexLocker lock(&m_universeMutex);
        // Without a destination the list stays empty, but the requested count is remembered and
        // applied when one is set.
        if (m_destination) {
            ArtNetDestination *first = m_destination;
            m_universes << first;
            for (int i = 1; i < m_requestedCount; ++i) {
                ArtNetDestination *c = ArtNetDestination::createCustom(first);
                // The sum runs on from universe into net: starting at 0x01FE, four universes get
                // 0x01FE, 0x01FF, 0x0200 and 0x0201. The refresh after it is what brings the new
                // address into the packet.
                c->dmxAddress = quint16(first->dmxAddress + i);
                c->refresh();
                m_universes << c;
            }
        }
    }
    emit titleChanged();
    if (before != m_universes.size())
        emit maxChannelsChanged();
}

int ArtNet3MultiDMXDevice::universeCount()
{
    QMutexLocker lock(&m_universeMutex);
    return m_universes.size();
}

// Returns a snapshot of pointers the device still owns or shares. A universe deleted elsewhere
// shows as null, and a change of count or destination deletes the extra ones.
QList<ArtNetDestination *> ArtNet3MultiDMXDevice::universes()
{
    QMutexLocker lock(&m_universeMutex);
    QList<ArtNetDestination *> out;
    for (const QPointer<ArtNetDestination> &d : qAsConst(m_universes))
        out << d.data();
    return out;
}

int ArtNet3MultiDMXDevice::channelCapacity() const
{
    const int align = m_pixelAlign;
    // Whole pixels only: align 3 gives 510 channels, align 4 the full 512 and align 200 gives 400.
    // Values 0 and 1 turn aligning off.
    return align < 2 ? kChannels : kChannels - kChannels % align;
}

void ArtNet3MultiDMXDevice::write(int start, const char *data, int length)
{
    QMutexLocker destLock(&m_destLock);
    QMutexLocker lock(&m_universeMutex);
    const int capacity = channelCapacity();
    if (start < 0 || length <= 0) {
        m_lastResult = -1;
        return;
    }
    // With capacity 510, start 600 and length 1000, the data begins in universe 1 at offset 90.
    // The pieces are 420, 510 and 70 bytes, for universes 1, 2 and 3. Data past the last universe
    // is dropped.
    int universe = start / capacity;
    int offset = start % capacity;
    int piece = qMin(length, capacity - offset);
    int remaining = length;
    qint64 result = 0;
    while (universe < m_universes.size() && remaining > 0) {
        // A universe that has been deleted is skipped, yet its share of the data is still
        // consumed, so later ones keep their channels.
        if (ArtNetDestination *d = m_universes[universe])
            result = d->send(data, offset, piece);
        data += piece;
        remaining -= piece;
        ++universe;
        offset = 0;
        piece = qMin(capacity, remaining);
    }
    // Holds the result of the last send only, or 0 when no universe was reached.
    m_lastResult = result;
}

int ArtNet3MultiDMXDevice::deviceId() { return ArtNet3DMXDevice::deviceId() | universeCount(); }

QString ArtNet3MultiDMXDevice::typeName()
{
    const int count = universeCount();
    if (count == 0)
        return QStringLiteral("Unknow dest.");
    return ArtNet3DMXDevice::typeName() + QStringLiteral("+%1").arg(count);
}

QString ArtNet3MultiDMXDevice::title()
{
    return ArtNet3DMXDevice::title() + QStringLiteral(" + %1 universes").arg(universeCount());
}

// Four universes at align 3 offer 2040 channels.
int ArtNet3MultiDMXDevice::maxChannels() { return universeCount() * channelCapacity(); }

void ArtNet3MultiDMXDevice::save(QDataStream &stream)
{
    ArtNet3DMXDevice::save(stream);
    // Follows the base record, and load reads it in the same order. Without a destination the
    // count is 0, which loading raises to 1.
    stream << qint32(universeCount()) << qint32(m_pixelAlign);
}

void ArtNet3MultiDMXDevice::load(QDataStream &stream, int version)
{
    // This already rebuilds the universes with the previous count, through destinationChanged; the
    // stored count is applied at the end.
    ArtNet3DMXDevice::load(stream, version);
    qint32 count = 1, align = 3;
    stream >> count >> align;
    if (stream.status() != QDataStream::Ok) {
        count = 1;
        align = 3;
    }
    // An align above 512 would make the capacity 0, which write divides by.
    setPixelAlign(align);
    // Comes after the align, so that a listener asking for maxChannels on the signal gets the
    // loaded pixel size.
    setUniverseCount(count);
}

QWidget *ArtNet3MultiDMXDevice::settingsWidget(QWidget *parent)
{
    // Must run first, as it creates the grid and fills rows 0 and 1.
    QWidget *panel = ArtNet3DMXDevice::settingsWidget(parent);
    QGridLayout *g = grid();
    g->addWidget(new QLabel(QStringLiteral("Univ. Count:"), panel), 2, 0);
    auto *count = new QSpinBox(panel);
    count->setRange(1, kMaxUniverses);
    count->setFixedHeight(24);
    // Set before connecting, so that opening the panel does not rebuild the universes.
    count->setValue(universeCount());
    connect(count, QOverload<int>::of(&QSpinBox::valueChanged), this, &ArtNet3MultiDMXDevice::setUniverseCount);
    g->addWidget(count, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("Pixel align:"), panel), 3, 0);
    auto *align = new QSpinBox(panel);
    align->setRange(0, kMaxAlign);
    align->setFixedHeight(24);
    align->setValue(m_pixelAlign);
    align->setStatusTip(QStringLiteral("Pixel size used for auto-aligning the end of each universe. Use 1 or 0 "
                                       "value to off aligning."));
    connect(align, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { setPixelAlign(v); });
    g->addWidget(align, 3, 1);
    g->setColumnStretch(0, 10);
    g->setColumnStretch(1, 3);
    return panel;
}
