/*
 * Ties one interface to a universe buffer and to the fixtures laid out on its channels. bindDevice
 * and dropDevice attach and release the interface, and initBuffer fits the buffer to its channel
 * count. Edits in a fixture row are clamped to the universe before the fixture takes them. A
 * stored holder is rebuilt in two steps: load reads fixtures and interface and sets m_restored,
 * then applyLoadedState builds the rows and selects a fixture. buildPanel looks at that flag, so
 * that a restored universe gets no default fixture.
 */
#include "devices/dmx/dmxdeviceholder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/storeblock.h"
#include "core/streamcount.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/dmx/dmxdevicebase.h"
#include "devices/dmx/fixturewidgets.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"
#include "core/workcontext.h"

DMXDeviceHolder::DMXDeviceHolder(WorkContext *context, DMXDeviceBase *device)
    : FixtureDeviceHolder(context, QStringLiteral("channels"))
{
    bindDevice(device);
    initBuffer();
}

DMXDeviceHolder::~DMXDeviceHolder()
{
    qDebug() << "~DMXDeviceHolder()";
    if (m_device)
        m_device->dispose();
    m_device = nullptr;
}

void DMXDeviceHolder::bindDevice(DMXDeviceBase *device)
{
    m_device = device;
    connectDevice();
}

void DMXDeviceHolder::connectDevice()
{
    if (!m_device)
        return;
    // bindDevice and applyLoadedState both come here for the same device; the unique connection
    // keeps a second pass from making each slot run twice.
    connect(m_device, &DMXDeviceBase::titleChanged, this, &DMXDeviceHolder::titleChanged, Qt::UniqueConnection);
    connect(m_device, &DMXDeviceBase::maxChannelsChanged, this, &DMXDeviceHolder::initBuffer, Qt::UniqueConnection);
}

void DMXDeviceHolder::dropDevice()
{
    QMutexLocker lock(m_lock);
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    m_device = nullptr;
}

int DMXDeviceHolder::maxChannels() const { return m_device ? m_device->maxChannels() : 0; }

void DMXDeviceHolder::initBuffer()
{
    QMutexLocker lock(m_lock);
    // Reallocates only on a change of size, so binding another interface of the same size keeps
    // the composed bytes. Without an interface the buffer stays as it is.
    if (m_device && m_buffer.size() != m_device->maxChannels())
        m_buffer = QByteArray(qMax(0, m_device->maxChannels()), '\0');
}

QString DMXDeviceHolder::outputTitle() const { return m_device->title(); }

QString DMXDeviceHolder::caption() const { return m_device ? m_device->typeName() : QString(); }

QString DMXDeviceHolder::chooserTitle() const
{
    return m_device ? m_device->typeName() : QStringLiteral("None/Not found");
}

void DMXDeviceHolder::flushUniverse()
{
    // Without an interface the mark stays set until clearDirty, or until a flush finds an
    // interface again. The whole buffer is sent from channel 0, even if one fixture changed.
    if (m_dirty && m_device) {
        m_device->write(0, m_buffer.constData(), m_buffer.size());
        m_dirty = false;
    }
}

void DMXDeviceHolder::setDeviceSelectable(bool on)
{
    m_deviceSelectable = on;
    if (m_deviceRow)
        m_deviceRow->setVisible(on);
}

// Panel -------------------------------------------------------------------------

void DMXDeviceHolder::fillDeviceCombo(qint64 selectId)
{
    if (!m_deviceCombo)
        return;
    // clear, addItem and setCurrentIndex would otherwise emit currentIndexChanged, and
    // deviceChanged would dispose of the bound interface in the middle of a refill.
    const bool was = m_deviceCombo->blockSignals(true);
    m_deviceCombo->clear();
    m_deviceCombo->addItem(QStringLiteral("None/Not found"), -1);
    if (m_deviceSelectable) {
        const QMap<int, QString> list = UsbDevicesManager::instance()->scanUsbDevices();
        for (auto it = list.constBegin(); it != list.constEnd(); ++it)
            m_deviceCombo->addItem(it.value(), it.key());
    }
    // save stores the id as an unsigned 32-bit value, so an id of -5 comes back as 4294967291; the
    // cast to int makes it -5 again to match the item data. An id not in the list selects the
    // "None/Not found" entry.
    const int at = m_deviceCombo->findData(int(selectId));
    m_deviceCombo->setCurrentIndex(at >= 0 ? at : 0);
    m_deviceCombo->blockSignals(was);
}

void DMXDeviceHolder::showSettingsWidget()
{
    if (!m_settingsLayout)
        return;
    clearSettingsArea();
    if (m_device)
        if (QWidget *w = m_device->settingsWidget(m_panel))
            m_settingsLayout->addWidget(w);
}

void DMXDeviceHolder::buildPanel(QWidget *parent)
{
    qDebug() << "parent:" << parent;
    QVBoxLayout *layout = startPanel(parent);

    m_deviceRow = new QWidget(m_panel);
    auto *row = new QVBoxLayout(m_deviceRow);
    row->setContentsMargins(0, 0, 0, 16);
    row->addWidget(new QLabel(QStringLiteral("Output DMX Device:"), m_deviceRow));
    m_deviceCombo = new QComboBox(m_deviceRow);
    row->addWidget(m_deviceCombo);
    layout->addWidget(m_deviceRow);
    fillDeviceCombo(m_device ? m_device->deviceId() : -1);
    m_deviceRow->setVisible(m_deviceSelectable);
    connect(m_deviceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DMXDeviceHolder::deviceChanged);

    addSettingsArea(layout);
    showSettingsWidget();

    addFixtureSection(layout);
    m_correction.setupChains();
    // A 512-channel interface gets 512 / 3 = 170 pixels. With none bound the count is 0, and
    // addFixture makes a single "L" pixel instead.
    if (!m_restored)
        addFixture(0, maxChannels() / 3);
}

void DMXDeviceHolder::buildFixtureRow(Fixture *f)
{
    if (!m_fixtureList)
        return;
    // Without an interface a universe still keeps its stored layout.
    const int M = maxChannels();
    const int range = M > 0 ? M : 512;
    QWidget *rowWidget = buildFixtureRowWidgets(f, m_panel, range - 1, range, 60, 100);
    updateFixtureTitle(f);
    connectFixtureTitle(f);

    // The slots keep the id, not the pointer: once the fixture is removed or replaced, the lookup
    // yields null or the current one instead of a stale pointer.
    const int id = f->id;
    connect(f->pixelsBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, id](int v) {
        if (Fixture *x = m_fixtures.value(id))
            onPixelsChanged(x, v);
    });
    connect(f->offsetBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, id](int v) {
        if (Fixture *x = m_fixtures.value(id))
            onOffsetChanged(x, v);
    });
    connect(f->typeEditor, &QComboBox::currentTextChanged, this, [this, id](const QString &text) {
        if (Fixture *x = m_fixtures.value(id))
            onTypeChanged(x, text);
    });
    m_fixtureList->addWidget(rowWidget);
}

void DMXDeviceHolder::onPixelsChanged(Fixture *f, int value)
{
    QMutexLocker lock(m_lock);
    const int cpp = qMax(1, int(f->pixelType.channelCount));
    const int M = maxChannels();
    // With start 500, 3 channels and 512 in all, asking for 10 pixels reaches 530, so the box is
    // set back to 12 / 3 = 4. Blocking the signal keeps this from calling the method again; pixels
    // is then read from the box, not from value, to pick up the clamped number.
    if (f->start + cpp * value > M) {
        const bool was = f->pixelsBox->blockSignals(true);
        f->pixelsBox->setValue(qMax(1, (M - f->start) / cpp));
        f->pixelsBox->blockSignals(was);
    }
    f->pixels = f->pixelsBox->value();
    updateFixtureTitle(f);
    emitCurrent();
}

void DMXDeviceHolder::onOffsetChanged(Fixture *f, int value)
{
    QMutexLocker lock(m_lock);
    const int cpp = qMax(1, int(f->pixelType.channelCount));
    const int M = maxChannels();
    // The new offset wins and the pixel count gives way: moving 100 pixels of 3 channels to 400
    // would reach 700, so they shrink to 112 / 3 = 37.
    if (value + cpp * f->pixels > M) {
        f->pixels = qMax(1, (M - value) / cpp);
        const bool was = f->pixelsBox->blockSignals(true);
        f->pixelsBox->setValue(f->pixels);
        f->pixelsBox->blockSignals(was);
    }
    f->start = value;
    updateFixtureTitle(f);
    emitCurrent();
}

void DMXDeviceHolder::onTypeChanged(Fixture *f, const QString &text)
{
    QMutexLocker lock(m_lock);
    const PixelType type = PixelType::fromString(text);
    const int cpp = qMax(1, int(type.channelCount));
    const int M = maxChannels();
    // Checks with the new type's channel count while the fixture still holds the old type: 170
    // pixels from channel 0 fit with 3 channels, but with 4 they would need 680 and are cut to 512
    // / 4 = 128.
    if (f->start + cpp * f->pixels > M) {
        f->pixels = qMax(1, (M - f->start) / cpp);
        const bool was = f->pixelsBox->blockSignals(true);
        f->pixelsBox->setValue(f->pixels);
        f->pixelsBox->blockSignals(was);
    }
    f->pixelType = type;
    updateFixtureTitle(f);
    emitCurrent();
}

bool DMXDeviceHolder::findFreeChannels(int &start, int &length) const
{
    const int M = maxChannels();
    QVector<bool> used(qMax(0, M), false);
    for (const Fixture *f : m_fixtures)
        for (int c = qMax(0, f->start); c < f->start + f->length() && c < M; ++c)
            used[c] = true;
    // With channels 0-8 and 30-59 taken this gives start 9 and length 21, although a longer run
    // begins at 60. When nothing is free, or there are no channels, start is -1 and length is left
    // as it was.
    start = used.indexOf(false);
    if (start < 0)
        return false;
    length = 0;
    while (start + length < M && !used[start + length])
        ++length;
    return true;
}

void DMXDeviceHolder::addFixtureButonClick()
{
    int start = 0, length = 0;
    if (!findFreeChannels(start, length)) {
        QMessageBox::information(m_panel, QStringLiteral("Create a fixture imposible"),
                                 QStringLiteral("There is no available channels"), QMessageBox::Ok);
        return;
    }
    addFixture(start, length / 3);
}

Fixture *DMXDeviceHolder::addFixture(int start, int pixels)
{
    Fixture *f = newFixture(start);
    if (pixels < 1) {
        f->pixels = 1;
        f->pixelType = PixelType::fromString(QStringLiteral("L"));
    } else {
        f->pixels = pixels;
        f->pixelType = PixelType::fromString(QStringLiteral("RGB"));
    }
    adoptFixture(f);
    return f;
}

void DMXDeviceHolder::deviceChanged(int index)
{
    Q_UNUSED(index)
    clearSettingsArea();
    QMutexLocker lock(m_lock);
    if (m_device) {
        m_device->dispose();
        dropDevice();
    }
    const int id = m_deviceCombo ? m_deviceCombo->currentData().toInt() : -1;
    UsbDevicesManager *manager = UsbDevicesManager::instance();
    // The chooser's entries may be out of date, so the id is checked against a new scan, and
    // interfaceOf may still yield null; the universe then stays without an interface.
    if (id != -1 && manager->scanUsbDevices().contains(id)) {
        if (DMXDeviceBase *d = manager->interfaceOf(id)) {
            bindDevice(d);
            initBuffer();
            showSettingsWidget();
        }
    }
    emit titleChanged();
}

// Storage -----------------------------------------------------------------------

void DMXDeviceHolder::save(QDataStream &stream) const
{
    saveFixtures(stream);
    if (m_device) {
        // Type and id come before the interface's own record, because load must find or create the
        // device before that device can read its part.
        stream << qint32(m_device->typeId()) << qint64(quint32(m_device->deviceId()));
        m_device->save(stream);
    } else {
        stream << qint32(0) << qint64(0);
    }
}

void DMXDeviceHolder::load(QDataStream &stream, int version)
{
    QList<Fixture *> read;
    const bool whole = readFixtures(stream, false, read);
    // Rows are built once the state is applied.
    for (Fixture *f : qAsConst(read))
        replaceFixture(f);
    // A partial read leaves m_restored false, so applyLoadedState does nothing.
    if (!whole)
        return;
    qint32 type = 0;
    qint64 deviceId = 0;
    stream >> type >> deviceId;
    m_storedDeviceId = deviceId;
    DMXDeviceBase *device = nullptr;
    if (type == DMXDeviceBase::ArtNet || type == DMXDeviceBase::ArtNetMulti) {
        // Older files hold no single-universe record.
        if (type == DMXDeviceBase::ArtNet && version >= 0x20200)
            device = new ArtNet3DMXDevice(m_context);
        else if (type == DMXDeviceBase::ArtNetMulti)
            device = new ArtNet3MultiDMXDevice(m_context, 1);
        setDeviceSelectable(false);
    } else if (DMXDeviceBase::isUsbType(type)) {
        device = UsbDevicesManager::instance()->findDevice(type, deviceId);
        if (!device && type == DMXDeviceBase::FtdiBased) {
            // Its settings are stored even when the interface is absent.
            qint32 settings = 0;
            stream >> settings;
        }
    }
    if (device) {
        if (m_device && m_device != device) {
            m_device->dispose();
            dropDevice();
        }
        // Binding comes before load so that a maxChannelsChanged emitted during load reaches
        // initBuffer; the call after it covers a load that emits none.
        bindDevice(device);
        device->load(stream, version);
        initBuffer();
    }
    // Fixtures from a file are brought into the panel's ranges.
    const int M = maxChannels() > 0 ? maxChannels() : 512;
    for (Fixture *f : qAsConst(m_fixtures)) {
        f->start = qBound(0, f->start, M - 1);
        f->pixels = qBound(1, f->pixels, M);
    }
    m_restored = true;
}

void DMXDeviceHolder::applyLoadedState()
{
    if (!m_restored)
        return;
    // Clearing the flag makes a second call return at once, so the rows are not built twice.
    m_restored = false;
    for (Fixture *f : qAsConst(m_fixtures))
        buildFixtureRow(f);
    if (m_device && DMXDeviceBase::isUsbType(m_device->typeId()))
        fillDeviceCombo(m_storedDeviceId);
    connectDevice();
    showSettingsWidget();
    if (!m_fixtures.isEmpty()) {
        // The fixtures are ordered by id, so the one with the lowest id becomes current.
        Fixture *first = m_fixtures.first();
        m_currentFixture = first->id;
        showFixtureSelected(first);
        emit choicedDevice(fixtureElement(first->id));
    }
    emit titleChanged();
}
