/*
 * Turns sampled colours into DMX universes. A frame has a fixed order: beginFrame clears the dirty
 * marks, writePixels composes colours into the holders' universe buffers and marks them, and
 * endFrame has the marked holders send their buffers. fill, behind fillElement and fillPixel, goes
 * round the buffers and writes to the interface at once. Holders come from the two menus of the
 * devices panel or from a stored stream, and an interface that goes away is taken from its holders
 * under the mutex that beginFrame and endFrame hold.
 */
#include "devices/dmx/dmxdevicecontroller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/style/theme.h"
#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/dmx/dmxdevicebase.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "core/workcontext.h"

namespace {

// The smallest stored holder: seven fields, a fixture count, type and id.
constexpr qint64 kHolderBytes = 4 + 8 * 4 + 4 + 1 + 4 + 4 + 8;

} // namespace

DMXDeviceController::DMXDeviceController(WorkContext *context) : FixtureDevicesController(context, kHolderBytes)
{
    setKind(Dmx, QStringLiteral("DMX"));
    setRootAddress(QStringLiteral("/kovra/dmxpixelout"));
    UsbDevicesManager *manager = UsbDevicesManager::instance();
    manager->setOwnerContext(context);
    // The direct connection runs interfaceRemoving in the emitting thread before the signal
    // returns, so the holders have dropped their pointer by the time the manager goes on. A queued
    // call could reach them too late.
    connect(manager, &UsbDevicesManager::interfaceRemoving, this, &DMXDeviceController::interfaceRemoving,
            Qt::DirectConnection);
}

DMXDeviceController::~DMXDeviceController()
{
    // No more unplug notices from the hot-plug thread while the universes go.
    if (UsbDevicesManager *manager = UsbDevicesManager::existing())
        disconnect(manager, nullptr, this, nullptr);
    closeDevices();
    // The next Art-Net device makes a new controller.
    ArtNetController::destroyInstance();
}

// Panels ------------------------------------------------------------------------

QWidget *DMXDeviceController::devicesWidget(QWidget *parent)
{
    // m_panel is a QPointer: it turns null when the parent deletes the panel, and the next call
    // then builds a new one.
    if (m_panel)
        return m_panel;
    m_panel = new QWidget(parent);
    m_panel->setBackgroundRole(QPalette::Mid);
    m_panel->setAutoFillBackground(true);
    m_title = new QLabel(QStringLiteral("DMX devices:"), m_panel);
    m_title->setFixedHeight(28);
    m_title->setFont(kovra::theme::resizedFont(m_title->font(), -2));
    m_title->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA }"));

    QList<QWidget *> artnet;
    const auto addArtNetEntry = [&](const QString &text, int universes) {
        auto *b = new ButtonWidget(text, nullptr);
        b->setFixedSize(300, 32);
        b->setSmallFont(true);
        b->captionAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        connect(b, &ButtonWidget::clicked, this, [this, universes] {
            if (m_artnetMenu)
                m_artnetMenu->hidePopup();
            addArtNetDevice(universes);
        });
        artnet << b;
    };
    // A count of 0 selects the single-universe device in addArtNetDevice; the other counts are the
    // number of universes handed to the multi-universe one.
    addArtNetEntry(QStringLiteral("Art-Net single universe"), 0);
    for (int n : {4, 8, 16, 32, 64, 96})
        addArtNetEntry(QStringLiteral("Art-Net multi-universes (x%1)").arg(n), n);
    m_artnetMenu = new PopupButtonWidget(QStringLiteral("Add Art-Net"), artnet, 1, m_panel);
    m_artnetMenu->setMaximumWidth(200);

    QList<QWidget *> entries;
    // The list is read once, while the panel is built; each button keeps its device key by value
    // and looks the interface up on the click.
    const QMap<int, QString> list = UsbDevicesManager::instance()->scanUsbDevices();
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        auto *b = new ButtonWidget(it.value(), nullptr);
        b->setFixedSize(300, 32);
        b->setSmallFont(true);
        b->captionAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const int key = it.key();
        connect(b, &ButtonWidget::clicked, this, [this, key] {
            if (m_usbMenu)
                m_usbMenu->hidePopup();
            addUsbDevice(key);
        });
        entries << b;
    }
    if (entries.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Not found"));
        none->setFixedSize(160, 32);
        none->setEnabled(false);
        entries << none;
    }
    m_usbMenu = new PopupButtonWidget(QStringLiteral("Add USB DMX"), entries, 1, m_panel);
    m_usbMenu->setMaximumWidth(200);

    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(m_title);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_artnetMenu);
    row->addWidget(m_usbMenu);
    layout->addLayout(row);
    m_boxLayout = new QVBoxLayout();
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_boxLayout);
    return m_panel;
}

void DMXDeviceController::addDevice(DMXDeviceHolder *holder) { addHolder(holder); }

QList<DMXDeviceHolder *> DMXDeviceController::holders() { return holdersAs<DMXDeviceHolder>(); }

DMXDeviceHolder *DMXDeviceController::addUsbDevice(int deviceKey)
{
    // An interface gone from the manager makes a holder without one.
    auto *holder = new DMXDeviceHolder(m_context, UsbDevicesManager::instance()->interfaceOf(deviceKey));
    addDevice(holder);
    return holder;
}

DMXDeviceHolder *DMXDeviceController::addArtNetDevice(int universes)
{
    DMXDeviceBase *device = universes > 0 ? new ArtNet3MultiDMXDevice(m_context, universes)
                                          : new ArtNet3DMXDevice(m_context);
    auto *holder = new DMXDeviceHolder(m_context, device);
    // The chooser row lists USB interfaces only, so it is hidden for an Art-Net universe.
    holder->setDeviceSelectable(false);
    addDevice(holder);
    return holder;
}

void DMXDeviceController::interfaceRemoving(DMXDeviceBase *device)
{
    // The pointers are dropped under the mutex, so a beginFrame or endFrame in another thread
    // finds a holder either with its interface or without it.
    QList<DMXDeviceHolder *> touched;
    {
        QMutexLocker lock(&m_mutex);
        for (DMXDeviceHolder *h : holdersAs<DMXDeviceHolder>())
            if (h->device() == device) {
                h->dropDevice();
                touched << h;
            }
    }
    // Queued, so titleChanged is emitted from the holder's own thread, not from the one that
    // reported the removal.
    for (DMXDeviceHolder *h : qAsConst(touched))
        QMetaObject::invokeMethod(h, &DMXDeviceHolder::titleChanged, Qt::QueuedConnection);
}

void DMXDeviceController::writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element)
{
    if (m_paused)
        return;
    writeFixture<DMXDeviceHolder>(element, [&](DMXDeviceHolder *h, Fixture *f, const PixelComposer &composer) {
        const int cpp = int(f->pixelType.channelCount);
        const int length = cpp * f->pixels;
        h->markDirty();
        QByteArray &buffer = h->buffer();
        if (f->start < 0 || f->start >= buffer.size())
            return;
        // Clips the fixture to the buffer: 10 pixels of 3 channels from channel 500 give length
        // 30, but only 512 - 500 = 12 bytes remain. Pixels 0 to 3 are composed at 0, 3, 6 and 9;
        // pixel 4 would start at 12 and is skipped.
        const int limit = qMin(buffer.size() - f->start, length);
        auto *base = reinterpret_cast<quint8 *>(buffer.data()) + f->start;
        // Stops at the shortest list, which keeps both index reads inside their arrays even if the
        // lists differ in length.
        const int n = qMin(qMin(element.sampleIndexes.size(), element.pixelIndexes.size()), samples.size());
        const qint32 *sampleIndex = element.sampleIndexes.constData();
        const qint32 *pixelIndex = element.pixelIndexes.constData();
        const QRgb *colours = samples.constData();
        const int sampleCount = samples.size();
        for (int i = 0; i < n; ++i) {
            const int pos = cpp * pixelIndex[i];
            const int s = sampleIndex[i];
            if (pos >= 0 && pos < limit && s >= 0 && s < sampleCount)
                composer.compose(base + pos, limit - pos, colours[s]);
        }
    });
}

void DMXDeviceController::beginFrame()
{
    // Clearing first lets endFrame leave out the universes that no fixture writes to in this
    // frame.
    QMutexLocker lock(&m_mutex);
    for (FixtureDeviceHolder *h : qAsConst(m_holders))
        static_cast<DMXDeviceHolder *>(h)->clearDirty();
}

void DMXDeviceController::endFrame()
{
    QMutexLocker lock(&m_mutex);
    for (FixtureDeviceHolder *h : qAsConst(m_holders))
        static_cast<DMXDeviceHolder *>(h)->flushUniverse();
}

void DMXDeviceController::fill(const PixelMappingElement &element, int pixel, QRgb colour)
{
    writeFixture<DMXDeviceHolder>(element, [&](DMXDeviceHolder *h, Fixture *f, const PixelComposer &composer) {
        const int cpp = int(f->pixelType.channelCount);
        const int length = cpp * f->pixels;
        // Pixel 9 of a 10-pixel, 3-channel fixture needs 30 bytes and passes; pixel 10 needs 33
        // and nothing is sent. A negative pixel means the whole fixture.
        if (length <= 0 || (pixel >= 0 && length < (pixel + 1) * cpp))
            return;
        // The bytes start at zero and the full length is written, so lighting one pixel turns the
        // fixture's others dark.
        QByteArray bytes(length, '\0');
        auto *data = reinterpret_cast<quint8 *>(bytes.data());
        for (int p = 0; p < f->pixels; ++p)
            if (pixel < 0 || p == pixel)
                composer.compose(data + p * cpp, length - p * cpp, colour);
        h->device()->write(f->start, bytes.constData(), length);
    });
}

void DMXDeviceController::fillElement(const PixelMappingElement &element, QRgb colour) { fill(element, -1, colour); }

void DMXDeviceController::fillPixel(const PixelMappingElement &element, int pixel, QRgb colour)
{
    // A negative index would make fill paint the whole fixture.
    if (pixel >= 0)
        fill(element, pixel, colour);
}

// Storage -----------------------------------------------------------------------

void DMXDeviceController::restoreHolder(QDataStream &stream, int version)
{
    // load sets m_restored, which keeps a panel built before applyLoadedState from adding its
    // default fixture. applyLoadedState comes last because it clears that flag and builds the rows
    // into the panel.
    auto *holder = new DMXDeviceHolder(m_context, nullptr);
    holder->load(stream, version);
    addDevice(holder);
    holder->applyLoadedState();
}
