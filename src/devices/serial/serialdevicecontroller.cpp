#include "devices/serial/serialdevicecontroller.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <limits>

#include "app/style/theme.h"
#include "core/streamcount.h"
#include "devices/dmx/correction.h"
#include "devices/dmx/fixturedevices.h"
#include "devices/dmx/fixturewidgets.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serial/serialportdescriptor.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "core/workcontext.h"

namespace {

// The smallest device block: id, correction, fixture count, an empty name
// and its int32.
constexpr qint64 kHolderBytes = 4 + 8 * 4 + 4 + 1 + 4 + 4 + 4;
constexpr int kWholeElement = std::numeric_limits<int>::min();

} // namespace

SerialDeviceController::SerialDeviceController(WorkContext *context) : PixelDeviceController(context)
{
    m_highlightTimer.setSingleShot(true);
    connect(&m_highlightTimer, &QTimer::timeout, this, &SerialDeviceController::endScanning);
    setKind(Serial, QStringLiteral("Serial"));
    setRootAddress(QStringLiteral("/kovra/serialpixelout"));
}

SerialDeviceController::~SerialDeviceController()
{
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    removeAllDevices();
}

// Panels ------------------------------------------------------------------------

QWidget *SerialDeviceController::devicesWidget(QWidget *parent)
{
    if (m_panel)
        return m_panel;
    m_panel = new QWidget(parent);
    m_panel->setBackgroundRole(QPalette::Mid);
    m_panel->setAutoFillBackground(true);
    auto *title = new QLabel(QStringLiteral("Serial devices"), m_panel);
    title->setFixedHeight(28);
    title->setFont(kovra::theme::resizedFont(title->font(), -3));
    title->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA }"));
    auto *add = new ButtonWidget(QStringLiteral("Add port"), m_panel);
    auto *refreshButton = new ButtonWidget(QStringLiteral("Refresh"), m_panel);
    for (ButtonWidget *b : {add, refreshButton}) {
        b->setFixedSize(80, 24);
        b->setSmallFont(true);
    }
    connect(add, &ButtonWidget::clicked, this, [this] { addDevice(new SerialDeviceHolder(m_context)); });
    connect(refreshButton, &ButtonWidget::clicked, this, &SerialDeviceController::refresh);

    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout();
    header->addWidget(title);
    header->addStretch(10);
    header->addWidget(add);
    header->addWidget(refreshButton);
    layout->addLayout(header);
    m_boxLayout = new QVBoxLayout();
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_boxLayout);
    addDevice(new SerialDeviceHolder(m_context));
    return m_panel;
}

void SerialDeviceController::addDevice(SerialDeviceHolder *holder)
{
    connect(holder, &SerialDeviceHolder::choicedDevice, this, &SerialDeviceController::choicedDeviceSlot);
    connect(holder, &SerialDeviceHolder::hoverDevice, this, &SerialDeviceController::hoverFixtureSlot);
    connect(holder, &SerialDeviceHolder::removingElement, this, &SerialDeviceController::removingElementSlot);
    connect(holder, &SerialDeviceHolder::removingDevice, this, &SerialDeviceController::removingDeviceSlot);
    if (!m_panel) {
        devicesWidget(nullptr); // makes its own first device
    }
    holder->setLock(&m_mutex);
    holder->initUI(m_panel);
    auto *box = new SlideBox(m_panel, holder->panel(), holder->title(), true);
    connect(holder, &SerialDeviceHolder::titleChanged, box, [holder, box] {
        if (holder->port())
            box->headerButton()->setText(holder->title());
    });
    QMutexLocker lock(&m_mutex);
    m_boxLayout->addWidget(box);
    m_holders.insert(holder->id(), holder);
    m_boxes.insert(holder->id(), box);
}

void SerialDeviceController::removingDeviceSlot()
{
    QMutexLocker lock(&m_mutex);
    kovra::fixtures::removeSender(sender(), m_holders, m_boxes);
}

void SerialDeviceController::removeAllDevices()
{
    QMutexLocker lock(&m_mutex);
    kovra::fixtures::removeAllDevices(m_holders, m_boxes);
}

void SerialDeviceController::refresh()
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        save(out);
    }
    QDataStream in(bytes);
    restore(in, 0x20301);
}

QList<SerialDeviceHolder *> SerialDeviceController::holders()
{
    QMutexLocker lock(&m_mutex);
    return m_holders.values();
}

SlideBox *SerialDeviceController::boxOf(int holderId)
{
    QMutexLocker lock(&m_mutex);
    return m_boxes.value(holderId);
}

void SerialDeviceController::choicedDeviceSlot(PixelMappingElement element)
{
    element.controller = this;
    emit choicedDevice(element);
}

void SerialDeviceController::removingElementSlot(PixelMappingElement element)
{
    element.controller = this;
    emit removingElement(element);
}

void SerialDeviceController::hoverFixtureSlot(PixelMappingElement element, bool hover)
{
    kovra::fixtures::hoverFixture(this, element, hover);
}

QWidget *SerialDeviceController::elementsWidget(QWidget *parent, PixelMappingElement &current)
{
    return kovra::fixtures::chooser(this, &m_mutex, m_holders, parent, current,
                                    [](SerialDeviceHolder *h) { return h->title(); });
}

QString SerialDeviceController::elementInfo(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    SerialDeviceHolder *h = m_holders.value(int(element.deviceId));
    Fixture *f = h ? h->fixture(element.elementId) : nullptr;
    if (!f || !h->port())
        return QString();
    return QStringLiteral("%1 -> Fixture %4 [%2 - %3]")
        .arg(h->port()->longDescription())
        .arg(f->start + 1)
        .arg(f->start + f->length())
        .arg(f->pixelType.toString());
}

QWidget *SerialDeviceController::elementWidget(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    Fixture *f = kovra::fixtures::find(m_holders, element);
    return f ? f->rowWidget : nullptr;
}

void SerialDeviceController::showElement(const PixelMappingElement &element)
{
    ButtonWidget *title = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        title = kovra::fixtures::revealFixture(m_holders, m_boxes, element);
    }
    if (title)
        title->click(); // makes it the device's current fixture
}

QList<PixelMappingElement> SerialDeviceController::elements()
{
    QMutexLocker lock(&m_mutex);
    return kovra::fixtures::elements(this, m_holders);
}

// Output ------------------------------------------------------------------------

void SerialDeviceController::endScanning() { kovra::fixtures::endPause(m_paused, m_highlightTimer); }

void SerialDeviceController::highlightElement(const PixelMappingElement &element, int pixel)
{
    kovra::fixtures::highlight(this, element, pixel, m_paused, m_highlightTimer);
}

void SerialDeviceController::clearHighlight(const PixelMappingElement &element) { fillElement(element, 0xFF000000); }

Fixture *SerialDeviceController::writableFixture(const PixelMappingElement &element, SerialDeviceHolder *&holder)
{
    holder = m_holders.value(int(element.deviceId));
    if (!holder || !holder->port())
        return nullptr;
    return holder->fixture(element.elementId);
}

void SerialDeviceController::writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element)
{
    if (m_paused)
        return;
    const bool raw = m_rawOutput;
    QMutexLocker lock(&m_mutex);
    SerialDeviceHolder *h = nullptr;
    Fixture *f = writableFixture(element, h);
    if (!f)
        return;
    const int channels = int(f->pixelType.channelCount);
    const int bytes = channels * f->pixels;
    const int n = element.sampleIndexes.size();
    QByteArray buffer(qMax(0, qMin(bytes, n * channels)), '\0');
    if (bytes > 0 && channels > 0) {
        auto *data = reinterpret_cast<quint8 *>(buffer.data());
        const PixelComposer composer(f->pixelType, raw ? nullptr : h->chains());
        const int pixelsListed = element.pixelIndexes.size();
        int sum = 0;
        for (int i = 0; i < n && i < pixelsListed; ++i) {
            const int s = element.sampleIndexes[i];
            const int pos = element.pixelIndexes[i] * channels;
            if (s >= 0 && s < samples.size() && pos >= 0 && pos < buffer.size())
                composer.compose(data + pos, buffer.size() - pos, samples[s]);
            sum += channels;
            if (sum >= bytes)
                break;
        }
    }
    h->write(f->start, buffer);
}

void SerialDeviceController::fill(const PixelMappingElement &element, int pixel, QRgb colour)
{
    const bool raw = m_rawOutput;
    QMutexLocker lock(&m_mutex);
    SerialDeviceHolder *h = nullptr;
    Fixture *f = writableFixture(element, h);
    if (!f)
        return;
    const int channels = int(f->pixelType.channelCount);
    const int bytes = channels * f->pixels;
    if (bytes <= 0)
        return;
    // One pixel outside the fixture lights none: the fixture goes black.
    QByteArray buffer(bytes, '\0');
    auto *data = reinterpret_cast<quint8 *>(buffer.data());
    const PixelComposer composer(f->pixelType, raw ? nullptr : h->chains());
    for (int p = 0; p < f->pixels; ++p)
        if (pixel == kWholeElement || p == pixel)
            composer.compose(data + p * channels, bytes - p * channels, colour);
    h->write(f->start, buffer);
}

void SerialDeviceController::fillElement(const PixelMappingElement &element, QRgb colour)
{
    fill(element, kWholeElement, colour);
}

void SerialDeviceController::fillPixel(const PixelMappingElement &element, int pixel, QRgb colour)
{
    fill(element, pixel == kWholeElement ? -2 : pixel, colour);
}

// Storage -----------------------------------------------------------------------

void SerialDeviceController::save(QDataStream &stream)
{
    QMutexLocker lock(&m_mutex);
    stream << qint32(m_holders.size());
    for (SerialDeviceHolder *h : qAsConst(m_holders))
        h->save(stream);
}

void SerialDeviceController::restore(QDataStream &stream, int version)
{
    quint32 count = 0;
    const bool fits = kovra::readCount(stream, count, kHolderBytes);
    QMutexLocker lock(&m_mutex);
    removeAllDevices();
    if (!fits)
        return;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        auto *holder = new SerialDeviceHolder(m_context);
        const int made = holder->id();
        addDevice(holder);
        holder->restore(stream, version);
        if (holder->id() != made) {
            m_holders.remove(made);
            SlideBox *box = m_boxes.take(made);
            // A repeated stored identifier replaces the earlier device.
            if (SerialDeviceHolder *old = m_holders.value(holder->id()))
                kovra::fixtures::removeDevice(m_holders, m_boxes, old);
            m_holders.insert(holder->id(), holder);
            m_boxes.insert(holder->id(), box);
        }
    }
}
