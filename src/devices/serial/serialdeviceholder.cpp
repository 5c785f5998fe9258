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

// id, pixels, offset, then the pixel type's count and six codes.
constexpr qint64 kFixtureBytes = 4 * 3 + 4 * 7;

QList<SerialPortEntry> portsByName()
{
    QList<SerialPortEntry> ports = SerialPortList::available();
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry &a, const SerialPortEntry &b) { return a.name < b.name; });
    return ports;
}

} // namespace

SerialDeviceHolder::SerialDeviceHolder(WorkContext *context) : QObject(nullptr), m_context(context)
{
    qDebug() << "SerialDeviceHolder::SerialDeviceHolder";
    if (context)
        m_id = context->nextElementId();
    m_port = new SerialPortDescriptor();
    m_statusTimer.setInterval(1000);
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
    deleteFixtures(m_fixtures, m_panel);
}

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

PixelMappingElement SerialDeviceHolder::fixtureElement(int fixtureId) const
{
    PixelMappingElement e;
    if (Fixture *f = m_fixtures.value(fixtureId))
        e.pixelCount = f->pixels;
    e.deviceId = m_id;
    e.elementId = fixtureId;
    e.pixelOffset = 0;
    return e;
}

void SerialDeviceHolder::write(int offset, const QByteArray &bytes)
{
    if (m_port)
        m_port->setData(offset, bytes);
}

int SerialDeviceHolder::nextFreeOffset() const
{
    int next = 0;
    for (const Fixture *f : m_fixtures)
        next = qMax(next, f->start + f->length());
    return next;
}

// Panel ---------------------------------------------------------------------------

void SerialDeviceHolder::clearSettingsArea() { clearWidgetLayout(m_settingsLayout); }

void SerialDeviceHolder::showSettingsWidget()
{
    if (m_settingsLayout && m_port)
        m_settingsLayout->addWidget(m_port->createSettingsWidget(m_panel));
}

void SerialDeviceHolder::initUI(QWidget *parent)
{
    qDebug() << "SerialDeviceHolder::initUI()";
    m_panel = new QWidget(parent);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Port"), m_panel));
    m_portCombo = new QComboBox(m_panel);
    row->addWidget(m_portCombo);
    layout->addLayout(row);
    int selected = -1;
    for (const SerialPortEntry &e : SerialPortList::available()) {
        if (m_port && e.name == m_port->entry().name)
            selected = m_portCombo->count();
        m_portCombo->addItem(e.name);
    }
    if (selected < 0) {
        m_portCombo->addItem(QStringLiteral("None/Not found"), -1);
        selected = m_portCombo->count() - 1;
    }
    m_portCombo->setCurrentIndex(selected);

    m_settingsLayout = new QVBoxLayout();
    m_settingsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_settingsLayout);
    showSettingsWidget();
    connect(m_portCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SerialDeviceHolder::deviceChanged);

    layout->addWidget(m_correction.buildPanel(m_panel));

    const FixtureListSection section = addFixtureListSection(m_panel, layout);
    m_fixtureList = section.list;
    connect(section.add, &ButtonWidget::clicked, this, &SerialDeviceHolder::addFixtureButonClick);
    connect(section.remove, &ButtonWidget::clicked, this, &SerialDeviceHolder::deleteCurrentFixture);

    addFixture(0, 10);
    m_correction.setupChains();
}

void SerialDeviceHolder::updateFixtureTitle(Fixture *f)
{
    if (f->titleButton)
        f->titleButton->setText(QStringLiteral("Fixture %3 [%1 - %2]")
                                    .arg(f->start + 1)
                                    .arg(f->start + f->length())
                                    .arg(f->pixelType.toString()));
    if (f->totalLabel)
        f->totalLabel->setText(QStringLiteral("Total bytes: ") + QString::number(f->length()));
}

void SerialDeviceHolder::buildFixtureRow(Fixture *f)
{
    if (!m_fixtureList)
        return;
    QWidget *rowWidget = buildFixtureRowWidgets(f, m_panel, kMaxOffset, kMaxPixels, 0, 0);
    updateFixtureTitle(f);

    const int id = f->id;
    connect(f->titleButton, &ButtonWidget::clicked, this, [this, id] {
        if (m_fixtures.contains(id)) {
            m_currentFixture = id;
            emit choicedDevice(fixtureElement(id));
        }
    });
    connect(f->titleButton, &ButtonWidget::hovered, this,
            [this, id](bool on) { emit hoverDevice(fixtureElement(id), on); });
    // Values are stored as they are; the writer keeps to its buffer.
    const auto change = [this, id](auto apply) {
        Fixture *x = m_fixtures.value(id);
        if (!x)
            return;
        {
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

void SerialDeviceHolder::emitCurrent()
{
    if (m_fixtures.contains(m_currentFixture))
        emit choicedDevice(fixtureElement(m_currentFixture));
}

void SerialDeviceHolder::selectFirstFixture()
{
    if (m_fixtures.isEmpty())
        return;
    Fixture *first = m_fixtures.first();
    m_currentFixture = first->id;
    showFixtureSelected(first);
}

void SerialDeviceHolder::addFixtureButonClick() { addFixture(nextFreeOffset(), 10); }

Fixture *SerialDeviceHolder::addFixture(int offset, int pixels)
{
    auto *f = new Fixture;
    f->id = m_context ? m_context->nextElementId() : m_fixtures.size() + 1;
    f->start = offset;
    f->pixels = pixels;
    f->pixelType = PixelType::fromString(QStringLiteral("RGB"));
    buildFixtureRow(f);
    {
        QMutexLocker lock(m_lock);
        m_fixtures.insert(f->id, f);
    }
    m_currentFixture = f->id;
    if (f->titleButton)
        f->titleButton->click(); // selects it and emits choicedDevice
    else
        emit choicedDevice(fixtureElement(f->id));
    return f;
}

void SerialDeviceHolder::deleteCurrentFixture()
{
    Fixture *f = m_fixtures.value(m_currentFixture);
    if (!f)
        return;
    if (m_fixtures.size() == 1) {
        const auto answer = QMessageBox::question(f->rowWidget, QStringLiteral("Deleting..."),
                                                  QStringLiteral("This is the last fixture. Remove the device?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            emit removingElement(fixtureElement(f->id));
            emit removingDevice(); // the controller deletes this device
            return;
        }
        {
            QMutexLocker lock(m_lock);
            f->start = 0;
            f->pixels = 10;
        }
        showFixtureValues(f);
        updateFixtureTitle(f);
    } else {
        emit removingElement(fixtureElement(f->id));
        {
            QMutexLocker lock(m_lock);
            m_fixtures.remove(f->id);
        }
        if (f->rowWidget) {
            f->rowWidget->hide();
            f->rowWidget->deleteLater();
        }
        delete f;
        selectFirstFixture();
    }
    emitCurrent();
}

void SerialDeviceHolder::removeAllFixtures()
{
    QMutexLocker lock(m_lock);
    deleteFixtures(m_fixtures, m_panel);
    m_currentFixture = -1;
}

void SerialDeviceHolder::deviceChanged(int index)
{
    Q_UNUSED(index)
    clearSettingsArea();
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
    stream << qint32(m_id);
    m_correction.save(stream);
    stream << qint32(m_fixtures.size());
    for (const Fixture *f : m_fixtures)
        stream << qint32(f->id) << qint32(f->pixels) << qint32(f->start) << f->pixelType;
    const QString name = m_port ? m_port->entry().name : QString();
    if (!name.isEmpty()) {
        stream << name;
        m_port->saveSettings(stream);
    } else {
        stream << QString(QLatin1String("")) << qint32(0);
    }
}

void SerialDeviceHolder::restore(QDataStream &stream, int version)
{
    Q_UNUSED(version)
    qint32 id = 0;
    stream >> id;
    m_correction.restore(stream);
    if (stream.status() != QDataStream::Ok)
        return;
    m_id = id;

    removeAllFixtures();
    quint32 count = 0;
    if (!kovra::readCount(stream, count, kFixtureBytes))
        return;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        auto *f = new Fixture;
        qint32 fid = 0, pixels = 0, offset = 0;
        stream >> fid >> pixels >> offset >> f->pixelType;
        f->id = fid;
        // A file's values are held to the panel's ranges.
        f->pixels = qBound(1, int(pixels), kMaxPixels);
        f->start = qBound(0, int(offset), kMaxOffset);
        buildFixtureRow(f);
        QMutexLocker lock(m_lock);
        if (Fixture *old = m_fixtures.take(f->id)) {
            if (old->rowWidget) {
                old->rowWidget->hide();
                old->rowWidget->deleteLater();
            }
            delete old;
        }
        m_fixtures.insert(f->id, f);
    }

    QString name;
    stream >> name;
    SerialPortDescriptor *found = nullptr;
    const QList<SerialPortEntry> ports = portsByName();
    if (m_portCombo) {
        const bool was = m_portCombo->blockSignals(true);
        m_portCombo->clear();
        int noted = -1;
        for (const SerialPortEntry &e : ports) {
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
            auto *port = new SerialPortDescriptor(SerialPortEntry());
            QMutexLocker lock(m_lock);
            m_port = port;
        }
        m_port->takeName(name);
        m_port->restoreSettings(stream);
        clearSettingsArea();
        showSettingsWidget();
    } else {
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
