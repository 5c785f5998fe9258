#include "devices/dmx/dmxdevicecontroller.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>

#include "app/style/theme.h"
#include "core/streamcount.h"
#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/dmx/dmxdevicebase.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/fixturedevices.h"
#include "devices/dmx/fixturewidgets.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "project/project.h"
#include "project/projectproperties.h"
#include "core/workcontext.h"

namespace {

// The smallest stored holder: seven fields, a fixture count, type and id.
constexpr qint64 kHolderBytes = 4 + 8 * 4 + 4 + 1 + 4 + 4 + 8;

} // namespace

DMXDeviceController::DMXDeviceController(WorkContext *context) : PixelDeviceController(context)
{
    m_highlightTimer.setSingleShot(true);
    connect(&m_highlightTimer, &QTimer::timeout, this, &DMXDeviceController::endScanning);
    setKind(Dmx, QStringLiteral("DMX"));
    setRootAddress(QStringLiteral("/kovra/dmxpixelout"));
    UsbDevicesManager *manager = UsbDevicesManager::instance();
    manager->setOwnerContext(context);
    connect(manager, &UsbDevicesManager::interfaceRemoving, this, &DMXDeviceController::interfaceRemoving,
            Qt::DirectConnection);
}

DMXDeviceController::~DMXDeviceController()
{
    // No more unplug notices from the hot-plug thread while the universes go.
    if (UsbDevicesManager *manager = UsbDevicesManager::existing())
        disconnect(manager, nullptr, this, nullptr);
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    removeAllDevices();
    // The next Art-Net device makes a new controller.
    ArtNetController::destroyInstance();
}

// Panels ------------------------------------------------------------------------

QWidget *DMXDeviceController::devicesWidget(QWidget *parent)
{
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
    addArtNetEntry(QStringLiteral("Art-Net single universe"), 0);
    for (int n : {4, 8, 16, 32, 64, 96})
        addArtNetEntry(QStringLiteral("Art-Net multi-universes (x%1)").arg(n), n);
    m_artnetMenu = new PopupButtonWidget(QStringLiteral("Add Art-Net"), artnet, 1, m_panel);
    m_artnetMenu->setMaximumWidth(200);

    QList<QWidget *> entries;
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
    holder->setDeviceSelectable(false);
    addDevice(holder);
    return holder;
}

void DMXDeviceController::addDevice(DMXDeviceHolder *holder)
{
    connect(holder, &DMXDeviceHolder::choicedDevice, this, &DMXDeviceController::choicedDeviceSlot);
    connect(holder, &DMXDeviceHolder::hoverDevice, this, &DMXDeviceController::hoverFixtureSlot);
    connect(holder, &DMXDeviceHolder::removingElement, this, &DMXDeviceController::removingElementSlot);
    connect(holder, &DMXDeviceHolder::removingDevice, this, &DMXDeviceController::removingDeviceSlot);
    if (!m_panel)
        devicesWidget(nullptr);
    holder->setLock(&m_mutex);
    holder->buildPanel(m_panel);
    const QString caption = holder->device() ? holder->device()->typeName() : QString();
    auto *box = new SlideBox(m_panel, holder->panel(), caption, true);
    connect(holder, &DMXDeviceHolder::titleChanged, box, [holder, box] {
        if (holder->device())
            box->headerButton()->setText(holder->device()->typeName());
    });
    QMutexLocker lock(&m_mutex);
    m_boxLayout->addWidget(box);
    m_holders.insert(holder->id(), holder);
    m_boxes.insert(holder->id(), box);
}

void DMXDeviceController::removingDeviceSlot()
{
    QMutexLocker lock(&m_mutex);
    kovra::fixtures::removeSender(sender(), m_holders, m_boxes);
}

void DMXDeviceController::removeAllDevices()
{
    QMutexLocker lock(&m_mutex);
    kovra::fixtures::removeAllDevices(m_holders, m_boxes);
}

QList<DMXDeviceHolder *> DMXDeviceController::holders()
{
    QMutexLocker lock(&m_mutex);
    return m_holders.values();
}

SlideBox *DMXDeviceController::boxOf(int holderId)
{
    QMutexLocker lock(&m_mutex);
    return m_boxes.value(holderId);
}

void DMXDeviceController::interfaceRemoving(DMXDeviceBase *device)
{
    QList<DMXDeviceHolder *> touched;
    {
        QMutexLocker lock(&m_mutex);
        for (DMXDeviceHolder *h : qAsConst(m_holders))
            if (h->device() == device) {
                h->dropDevice();
                touched << h;
            }
    }
    for (DMXDeviceHolder *h : qAsConst(touched))
        QMetaObject::invokeMethod(h, &DMXDeviceHolder::titleChanged, Qt::QueuedConnection);
}

void DMXDeviceController::choicedDeviceSlot(PixelMappingElement element)
{
    element.controller = this;
    emit choicedDevice(element);
}

void DMXDeviceController::removingElementSlot(PixelMappingElement element)
{
    element.controller = this;
    emit removingElement(element);
}

void DMXDeviceController::hoverFixtureSlot(PixelMappingElement element, bool hover)
{
    kovra::fixtures::hoverFixture(this, element, hover);
}

QWidget *DMXDeviceController::elementsWidget(QWidget *parent, PixelMappingElement &current)
{
    return kovra::fixtures::chooser(this, &m_mutex, m_holders, parent, current,
                                    [](DMXDeviceHolder *h) { return h->device() ? h->device()->typeName() : QStringLiteral("None/Not found"); });
}

QString DMXDeviceController::elementInfo(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    DMXDeviceHolder *h = m_holders.value(int(element.deviceId));
    return h ? h->fixtureInfo(element.elementId) : QString();
}

QWidget *DMXDeviceController::elementWidget(const PixelMappingElement &element)
{
    QMutexLocker lock(&m_mutex);
    Fixture *f = kovra::fixtures::find(m_holders, element);
    return f ? f->rowWidget : nullptr;
}

void DMXDeviceController::showElement(const PixelMappingElement &element)
{
    ButtonWidget *title = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        title = kovra::fixtures::revealFixture(m_holders, m_boxes, element);
    }
    if (title)
        title->click(); // makes it the device's current fixture
}

QList<PixelMappingElement> DMXDeviceController::elements()
{
    QMutexLocker lock(&m_mutex);
    return kovra::fixtures::elements(this, m_holders);
}

// Output ------------------------------------------------------------------------

void DMXDeviceController::setCorrectionEnabled(bool on) { m_rawOutput = !on; }
void DMXDeviceController::beginScanning() { m_paused = true; }

void DMXDeviceController::endScanning() { kovra::fixtures::endPause(m_paused, m_highlightTimer); }

void DMXDeviceController::highlightElement(const PixelMappingElement &element, int pixel)
{
    kovra::fixtures::highlight(this, element, pixel, m_paused, m_highlightTimer);
}

void DMXDeviceController::clearHighlight(const PixelMappingElement &element) { fillElement(element, 0xFF000000); }

void DMXDeviceController::writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element)
{
    if (m_paused)
        return;
    QMutexLocker lock(&m_mutex);
    DMXDeviceHolder *h = m_holders.value(int(element.deviceId));
    if (!h || !h->device())
        return;
    Fixture *f = h->fixture(element.elementId);
    if (!f)
        return;
    const int cpp = int(f->pixelType.channelCount);
    const int length = cpp * f->pixels;
    h->markDirty();
    QByteArray &buffer = h->buffer();
    if (f->start < 0 || f->start >= buffer.size())
        return;
    const int limit = qMin(buffer.size() - f->start, length);
    auto *base = reinterpret_cast<quint8 *>(buffer.data()) + f->start;
    const PixelComposer composer(f->pixelType, m_rawOutput ? nullptr : h->chains());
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
}

void DMXDeviceController::beginFrame()
{
    QMutexLocker lock(&m_mutex);
    for (DMXDeviceHolder *h : qAsConst(m_holders))
        h->clearDirty();
}

void DMXDeviceController::endFrame()
{
    QMutexLocker lock(&m_mutex);
    for (DMXDeviceHolder *h : qAsConst(m_holders))
        h->flushUniverse();
}

void DMXDeviceController::fill(const PixelMappingElement &element, int pixel, QRgb colour)
{
    QMutexLocker lock(&m_mutex);
    DMXDeviceHolder *h = m_holders.value(int(element.deviceId));
    if (!h || !h->device())
        return;
    Fixture *f = h->fixture(element.elementId);
    if (!f)
        return;
    const int cpp = int(f->pixelType.channelCount);
    const int length = cpp * f->pixels;
    if (length <= 0 || (pixel >= 0 && length < (pixel + 1) * cpp))
        return;
    QByteArray bytes(length, '\0');
    auto *data = reinterpret_cast<quint8 *>(bytes.data());
    const PixelComposer composer(f->pixelType, m_rawOutput ? nullptr : h->chains());
    for (int p = 0; p < f->pixels; ++p)
        if (pixel < 0 || p == pixel)
            composer.compose(data + p * cpp, length - p * cpp, colour);
    h->device()->write(f->start, bytes.constData(), length);
}

void DMXDeviceController::fillElement(const PixelMappingElement &element, QRgb colour) { fill(element, -1, colour); }

void DMXDeviceController::fillPixel(const PixelMappingElement &element, int pixel, QRgb colour)
{
    if (pixel >= 0)
        fill(element, pixel, colour);
}

// Storage -----------------------------------------------------------------------

void DMXDeviceController::save(QDataStream &stream)
{
    QMutexLocker lock(&m_mutex);
    stream << qint32(m_holders.size());
    for (DMXDeviceHolder *h : qAsConst(m_holders))
        h->save(stream);
}

void DMXDeviceController::restore(QDataStream &stream, int version)
{
    quint32 count = 0;
    const bool fits = kovra::readCount(stream, count, kHolderBytes);
    QMutexLocker lock(&m_mutex);
    removeAllDevices();
    if (!fits)
        return;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        auto *holder = new DMXDeviceHolder(m_context, nullptr);
        holder->load(stream, version);
        addDevice(holder);
        holder->applyLoadedState();
    }
}
