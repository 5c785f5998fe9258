/*
 * Ties one serial port to a set of fixtures and the panel that edits both. Pixel bytes pass
 * through write into the port's frame, while panel edits change the fixtures or swap the port. The
 * port pointer is replaced under m_lock, and a port given up goes through releasePort because the
 * send thread may still be using it. save and restore must agree on the order: fixtures, port
 * name, port settings.
 */
#include "devices/serial/serialdeviceholder.h"

#include <QComboBox>
#include <QDataStream>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "core/streamcount.h"
#include "devices/dmx/fixturewidgets.h"
#include "devices/serial/serialportdescriptor.h"
#include "params/widgets/buttonwidget.h"
#include "core/workcontext.h"

namespace {

// restore lists the ports in this order, while initUI takes them as SerialPortList returns them.
QList<SerialPortEntry> portsByName()
{
    QList<SerialPortEntry> ports = SerialPortList::available();
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry &a, const SerialPortEntry &b) { return a.name < b.name; });
    return ports;
}

} // namespace

SerialDeviceHolder::SerialDeviceHolder(WorkContext *context) : FixtureDeviceHolder(context, QStringLiteral("bytes"))
{
    qDebug() << "SerialDeviceHolder::SerialDeviceHolder";
    // The default descriptor takes the first available port, so a new device is bound at once if
    // the machine has one.
    m_port = new SerialPortDescriptor();
    m_statusTimer.setInterval(1000);
    // The port can be null between two choices or after "None/Not found", so each tick checks for
    // it.
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_port)
            m_port->updateInfo();
    });
    m_statusTimer.start();
}

SerialDeviceHolder::~SerialDeviceHolder()
{
    qDebug() << "SerialDeviceHolder::~SerialDeviceHolder";
    releasePort();
}

// The pointer is cleared under the lock, but release runs outside it: release can wait up to 3000
// ms for the send thread, and holding the lock would stall pixel writers for that long.
void SerialDeviceHolder::releasePort()
{
    SerialPortDescriptor *port = nullptr;
    {
        QMutexLocker lock(m_lock);
        port = m_port;
        m_port = nullptr;
    }
    if (port)
        port->release();
}

QString SerialDeviceHolder::title() const { return m_port ? m_port->shortDescription() : QString(); }

QString SerialDeviceHolder::outputTitle() const { return m_port->longDescription(); }

void SerialDeviceHolder::write(int offset, const QByteArray &bytes)
{
    // Without a port the bytes are dropped.
    if (m_port)
        m_port->setData(offset, bytes);
}

// Gives the furthest fixture end and doesn't look for gaps: a single fixture with start 60 and
// length 30 gives 90 although bytes 0 to 59 are free. Without fixtures the result is 0.
int SerialDeviceHolder::nextFreeOffset() const
{
    int next = 0;
    for (const Fixture *f : m_fixtures)
        next = qMax(next, f->start + f->length());
    return next;
}

// Panel ---------------------------------------------------------------------------

void SerialDeviceHolder::showSettingsWidget()
{
    if (m_settingsLayout && m_port)
        m_settingsLayout->addWidget(m_port->createSettingsWidget(m_panel));
}

void SerialDeviceHolder::initUI(QWidget *parent)
{
    qDebug() << "SerialDeviceHolder::initUI()";
    QVBoxLayout *layout = startPanel(parent);

    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Port"), m_panel));
    m_portCombo = new QComboBox(m_panel);
    row->addWidget(m_portCombo);
    layout->addLayout(row);
    int selected = -1;
    for (const SerialPortEntry &e : SerialPortList::available()) {
        // The count before addItem is the index the entry is about to get.
        if (m_port && e.name == m_port->entry().name)
            selected = m_portCombo->count();
        m_portCombo->addItem(e.name);
    }
    if (selected < 0) {
        m_portCombo->addItem(QStringLiteral("None/Not found"), -1);
        selected = m_portCombo->count() - 1;
    }
    m_portCombo->setCurrentIndex(selected);

    addSettingsArea(layout);
    showSettingsWidget();
    // Connected after the combo is filled and its index set; otherwise building the panel would
    // run deviceChanged and replace the port.
    connect(m_portCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SerialDeviceHolder::deviceChanged);

    addFixtureSection(layout);
    addFixture(0, 10);
    m_correction.setupChains();
}

void SerialDeviceHolder::buildFixtureRow(Fixture *f)
{
    // A fixture can exist without a panel; it then gets no editors.
    if (!m_fixtureList)
        return;
    QWidget *rowWidget = buildFixtureRowWidgets(f, m_panel, kMaxOffset, kMaxPixels, 0, 0);
    updateFixtureTitle(f);
    connectFixtureTitle(f);

    // The handlers keep the identifier instead of the pointer, because restore can replace a
    // fixture while its widgets still exist. A lookup that finds nothing ends the change.
    const int id = f->id;
    // Values are stored as they are; the writer keeps to its buffer.
    const auto change = [this, id](auto apply) {
        Fixture *x = m_fixtures.value(id);
        if (!x)
            return;
        {
            // The lock covers just the new value, so the title update and the listeners of
            // emitCurrent run without it.
            QMutexLocker lock(m_lock);
            apply(x);
        }
        updateFixtureTitle(x);
        emitCurrent();
    };
    connect(f->offsetBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [change](int v) { change([v](Fixture *x) { x->start = v; }); });
    connect(f->pixelsBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [change](int v) { change([v](Fixture *x) { x->pixels = v; }); });
    connect(f->typeEditor, &QComboBox::currentTextChanged, this, [change](const QString &text) {
        change([text](Fixture *x) { x->pixelType = PixelType::fromString(text); });
    });
    m_fixtureList->addWidget(rowWidget);
}

void SerialDeviceHolder::addFixtureButonClick() { addFixture(nextFreeOffset(), 10); }

Fixture *SerialDeviceHolder::addFixture(int offset, int pixels)
{
    Fixture *f = newFixture(offset);
    f->pixels = pixels;
    f->pixelType = PixelType::fromString(QStringLiteral("RGB"));
    adoptFixture(f);
    return f;
}

void SerialDeviceHolder::deviceChanged(int index)
{
    // The port is looked up by its text, so the position doesn't matter. "None/Not found" is no
    // port name, and choosing it leaves the device without a port.
    Q_UNUSED(index)
    clearSettingsArea();
    // The old port is closed first, since the same system port may be chosen again and can't be
    // opened twice.
    releasePort();
    SerialPortEntry entry;
    if (m_portCombo && SerialPortList::find(m_portCombo->currentText(), &entry)) {
        auto *port = new SerialPortDescriptor(entry);
        {
            QMutexLocker lock(m_lock);
            m_port = port;
        }
        showSettingsWidget();
    }
    emit titleChanged();
}

// Storage ---------------------------------------------------------------------------

void SerialDeviceHolder::save(QDataStream &stream) const
{
    saveFixtures(stream);
    const QString name = m_port ? m_port->entry().name : QString();
    if (!name.isEmpty()) {
        stream << name;
        m_port->saveSettings(stream);
    } else {
        // An empty name and a zero stand for "no port"; restore reads exactly this pair back in
        // its last branch.
        stream << QString(QLatin1String("")) << qint32(0);
    }
}

void SerialDeviceHolder::restore(QDataStream &stream, int version)
{
    Q_UNUSED(version)
    QList<Fixture *> read;
    // When the read breaks off, the fixtures obtained so far are still used, but the port part is
    // skipped because the stream position can't be relied on.
    const bool whole = readFixtures(stream, true, read);
    for (Fixture *f : qAsConst(read)) {
        // A file's values are held to the panel's ranges.
        f->pixels = qBound(1, f->pixels, kMaxPixels);
        // With the line above, a stored 0 pixels becomes 1 and a start of -5 becomes 0.
        f->start = qBound(0, f->start, kMaxOffset);
        buildFixtureRow(f);
        replaceFixture(f);
    }
    if (!whole)
        return;

    QString name;
    stream >> name;
    SerialPortDescriptor *found = nullptr;
    const QList<SerialPortEntry> ports = portsByName();
    if (m_portCombo) {
        // clear and addItem change the current index; with signals on, deviceChanged would swap
        // the port in the middle of the restore.
        const bool was = m_portCombo->blockSignals(true);
        m_portCombo->clear();
        int noted = -1;
        for (const SerialPortEntry &e : ports) {
            // The check on found keeps a repeated name from creating a second descriptor, which
            // would register with the send thread and never be released.
            if (!name.isEmpty() && e.name == name && !found) {
                found = new SerialPortDescriptor(e);
                noted = m_portCombo->count();
            }
            m_portCombo->addItem(e.name);
        }
        if (!found) {
            m_portCombo->addItem(QStringLiteral("None/Not found"), -1);
            m_portCombo->setEnabled(!ports.isEmpty());
        } else {
            m_portCombo->setEnabled(true);
        }
        // Without a match the last item is the "None/Not found" entry added above.
        m_portCombo->setCurrentIndex(noted >= 0 ? noted : m_portCombo->count() - 1);
        m_portCombo->blockSignals(was);
    } else {
        for (const SerialPortEntry &e : ports)
            if (!name.isEmpty() && e.name == name) {
                found = new SerialPortDescriptor(e);
                break;
            }
    }
    if (found) {
        clearSettingsArea();
        releasePort();
        // The settings are read before the port is published under the lock, so no pixel data
        // reaches it with default settings.
        found->restoreSettings(stream);
        {
            QMutexLocker lock(m_lock);
            m_port = found;
        }
        emit titleChanged();
        showSettingsWidget();
    } else if (!name.isEmpty()) {
        // Absent: the port keeps the name and settings, and its open fails.
        if (!m_port) {
            // An explicit empty entry is passed because the default constructor would take the
            // first available port.
            auto *port = new SerialPortDescriptor(SerialPortEntry());
            QMutexLocker lock(m_lock);
            m_port = port;
        }
        // An existing port, such as the one the constructor took, is renamed and reused. Its
        // settings must be read even though the device is absent, or the next item in the stream
        // would start at the wrong byte.
        m_port->takeName(name);
        m_port->restoreSettings(stream);
        clearSettingsArea();
        showSettingsWidget();
    } else {
        // Consumes the zero that save writes after an empty name.
        qint32 none = 0;
        stream >> none;
        // Stored without a port: the one the constructor took would send
        // behind "None/Not found".
        clearSettingsArea();
        releasePort();
    }

    if (!m_fixtures.isEmpty()) {
        selectFirstFixture();
        emit choicedDevice(fixtureElement(m_currentFixture));
    }
    emit titleChanged();
}
