/*
 * Turns sampled colours into channel bytes for the fixtures of serial devices, and keeps those
 * devices and their panel. writePixels and the fill methods build a byte buffer for the fixture an
 * element refers to, and the device's holder passes it on to its port at the fixture's start
 * offset. Nothing here waits for the port, since sending happens on another thread. Stored devices
 * come back through restoreHolder, which also keeps the maps of holders and boxes keyed by the
 * identifiers read.
 */
#include "devices/serial/serialdevicecontroller.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <limits>

#include "app/style/theme.h"
#include "devices/dmx/correction.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serial/serialportdescriptor.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "core/workcontext.h"

namespace {

// The smallest device block: id, correction, fixture count, an empty name
// and its int32.
constexpr qint64 kHolderBytes = 4 + 8 * 4 + 4 + 1 + 4 + 4 + 4;
// The lowest int serves as the marker because it can't be a pixel number, while small negative
// values stay free to mean "no pixel".
constexpr int kWholeElement = std::numeric_limits<int>::min();

} // namespace

SerialDeviceController::SerialDeviceController(WorkContext *context)
    : FixtureDevicesController(context, kHolderBytes)
{
    setKind(Serial, QStringLiteral("Serial"));
    setRootAddress(QStringLiteral("/kovra/serialpixelout"));
}

SerialDeviceController::~SerialDeviceController() { closeDevices(); }

// Panels ------------------------------------------------------------------------

QWidget *SerialDeviceController::devicesWidget(QWidget *parent)
{
    // m_panel is a QPointer, so a panel destroyed along with its parent reads as null here and is
    // built anew.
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
    // m_panel and m_boxLayout are set by now, so a nested call to devicesWidget returns at the top
    // instead of building a second panel.
    addDevice(new SerialDeviceHolder(m_context));
    return m_panel;
}

// The first device added makes the panel, which makes its own first device.
void SerialDeviceController::addDevice(SerialDeviceHolder *holder) { addHolder(holder); }

// Saves into memory and reads the same bytes back, so whatever save leaves out is lost by a
// refresh. The writing stream ends with its scope before the reading one starts.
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

QList<SerialDeviceHolder *> SerialDeviceController::holders() { return holdersAs<SerialDeviceHolder>(); }

// Output ------------------------------------------------------------------------

void SerialDeviceController::writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element)
{
    // Scanning drops the normal pixel stream here, but fill has no such check and can still light
    // pixels meanwhile.
    if (m_paused)
        return;
    writeFixture<SerialDeviceHolder>(element, [&](SerialDeviceHolder *h, Fixture *f, const PixelComposer &composer) {
        const int channels = int(f->pixelType.channelCount);
        const int bytes = channels * f->pixels;
        const int n = element.sampleIndexes.size();
        // The buffer covers the samples at hand and at most the whole fixture: 4 samples for a
        // 10-pixel RGB fixture give min(30, 12) = 12 bytes. A negative pixel count gives an empty
        // buffer.
        QByteArray buffer(qMax(0, qMin(bytes, n * channels)), '\0');
        if (bytes > 0 && channels > 0) {
            auto *data = reinterpret_cast<quint8 *>(buffer.data());
            const int pixelsListed = element.pixelIndexes.size();
            int sum = 0;
            for (int i = 0; i < n && i < pixelsListed; ++i) {
                const int s = element.sampleIndexes[i];
                const int pos = element.pixelIndexes[i] * channels;
                // Indexes outside the samples or the buffer are skipped and leave black. With the
                // 12 bytes above, pixel 5 would start at byte 15 and is dropped.
                if (s >= 0 && s < samples.size() && pos >= 0 && pos < buffer.size())
                    composer.compose(data + pos, buffer.size() - pos, samples[s]);
                // Skipped entries count too, so a 30-byte RGB fixture takes at most its first 10
                // entries.
                sum += channels;
                if (sum >= bytes)
                    break;
            }
        }
        h->write(f->start, buffer);
    });
}

void SerialDeviceController::fill(const PixelMappingElement &element, int pixel, QRgb colour)
{
    writeFixture<SerialDeviceHolder>(element, [&](SerialDeviceHolder *h, Fixture *f, const PixelComposer &composer) {
        const int channels = int(f->pixelType.channelCount);
        const int bytes = channels * f->pixels;
        if (bytes <= 0)
            return;
        // One pixel outside the fixture lights none: the fixture goes black.
        QByteArray buffer(bytes, '\0');
        auto *data = reinterpret_cast<quint8 *>(buffer.data());
        for (int p = 0; p < f->pixels; ++p)
            if (pixel == kWholeElement || p == pixel)
                composer.compose(data + p * channels, bytes - p * channels, colour);
        h->write(f->start, buffer);
    });
}

void SerialDeviceController::fillElement(const PixelMappingElement &element, QRgb colour)
{
    fill(element, kWholeElement, colour);
}

void SerialDeviceController::fillPixel(const PixelMappingElement &element, int pixel, QRgb colour)
{
    // A caller's pixel number equal to the marker must not light the whole fixture, so it becomes
    // -2, which matches no pixel.
    fill(element, pixel == kWholeElement ? -2 : pixel, colour);
}

// Storage -----------------------------------------------------------------------

void SerialDeviceController::restoreHolder(QDataStream &stream, int version)
{
    auto *holder = new SerialDeviceHolder(m_context);
    const int made = holder->id();
    addDevice(holder);
    holder->restore(stream, version);
    if (holder->id() != made) {
        // The holder was added under its constructor's identifier and restore may have changed it,
        // so both entries move to the new key. The box is taken out before an older device with
        // that identifier is removed, and the inserts come last so that the removal can't drop the
        // new entries.
        m_holders.remove(made);
        SlideBox *box = m_boxes.take(made);
        // A repeated stored identifier replaces the earlier device.
        if (FixtureDeviceHolder *old = m_holders.value(holder->id()))
            removeDevice(old);
        m_holders.insert(holder->id(), holder);
        m_boxes.insert(holder->id(), box);
    }
}
