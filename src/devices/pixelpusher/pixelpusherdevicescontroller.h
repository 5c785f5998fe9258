#pragma once
#include <QMap>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>

#include "devices/dmx/correction.h"
#include "pixelmap/pixeldevicecontroller.h"
#include "devices/pixelpusher/deviceregistry.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeltype.h"

class ButtonWidget;
class PixelPusher;
class PusherStrip;
class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;
class Slider;
class StripSettings;

// One strip's settings inside the controller's record of a device.
struct StripConfig
{
    PixelType pixelType = PixelType::fromString(QStringLiteral("RGB"));
    CorrectionTable *gammaTable = nullptr;
    CorrectionTable *whiteTable = nullptr;
    ButtonWidget *button = nullptr;
    double gamma = 1.0;
    int whiteLevel = 255;
    int length = 0;
    int start = 0;
};

// The controller's record of one device; kept, with its settings, while
// the device is offline.
struct PixelPusherDevice
{
    static constexpr int kMaxStrips = 8;
    ~PixelPusherDevice();

    quint32 id = 0;
    PixelPusher *pusher = nullptr; // the registry's live record; null offline
    QPointer<SlideBox> deviceBox;
    QLabel *infoLabel = nullptr;
    std::array<StripConfig, kMaxStrips> strips;
    int whiteLevel = 255;
    float gapMultiplier = 1.0f;
    int stripCount = 0;
    bool tablesCreated = false;
    CorrectionTable *whiteTable = nullptr;
    Slider *gapSlider = nullptr;
    // The live record's layout when it was last attached.
    int attachedStrips = -1;
    int attachedPixels = -1;
    // Where its addresses live: the group and controller it first came with.
    qint32 group = 0, controller = 0;
    // Stays for the record's life (ids change with the identification):
    // queued address handlers find the record by it, or find it gone.
    quint64 serial = nextSerial();
    static quint64 nextSerial()
    {
        static std::atomic<quint64> next{1};
        return next++;
    }
};

// The pixel-output controller for PixelPusher LED controllers on the
// network: discovery through its registry, one card thread per device,
// settings kept per device id.
class PixelPusherDevicesController : public PixelDeviceController
{
    Q_OBJECT
public:
    explicit PixelPusherDevicesController(WorkContext *context, const DiscoverySetup &setup = DiscoverySetup());
    // Offline records with nothing of their own (default settings) kept
    // beyond this are forgotten, the longest offline first: a flood of
    // made-up devices must not grow the table for ever. One that comes
    // back is made anew with the same id.
    static constexpr int kMaxOfflineDefaultDevices = 32;
    ~PixelPusherDevicesController() override;

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override;
    QWidget *devicesWidget(QWidget *parent) override;
    QWidget *elementsWidget(QWidget *parent, PixelMappingElement &current) override;
    void highlightElement(const PixelMappingElement &element, int pixel) override;
    void clearHighlight(const PixelMappingElement &element) override;
    void setCorrectionEnabled(bool on) override;
    void fillElement(const PixelMappingElement &element, QRgb colour) override;
    void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour) override;
    QString elementInfo(const PixelMappingElement &element) override;
    QWidget *elementWidget(const PixelMappingElement &element) override;
    void showElement(const PixelMappingElement &element) override;
    bool isElementAvailable(const PixelMappingElement &element) override;
    QList<PixelMappingElement> elements() override;
    void beginScanning() override;
    void endScanning() override;
    void save(QDataStream &stream) override;
    void restore(QDataStream &stream, int version) override;
    void hideWidgets() override;
    void beginFrame() override;
    void endFrame() override;
    QList<PixelMappingElement> replaceElementIds(const QList<PixelMappingElement> &elements, int oldId,
                                                int newId) override;
    bool acceptsElement(const PixelMappingElement &element) override;

    PixelPusherDevice *attachPusher(::PixelPusher *record);
    void updateDevicesSummary();
    void rebuildStripCorrections(PixelPusherDevice *device);
    void setLogarithmicCorrection(bool on);
    qint64 maxTotalPower();
    void applyPowerLimit(double fraction);
    void updateDeviceInfoText(PixelPusherDevice *device);
    // The device id of a record under an identification type.
    static quint32 deviceIdOf(const ::PixelPusher *record, int identType);
    // Table contents changed: the strips' chains rebuild at their next packing.
    void invalidateCorrectionTables();
    // The strip's element as its button and the dialog emit it.
    PixelMappingElement stripElement(const PixelPusherDevice *device, int strip);

    DeviceRegistry *registry() const { return m_registry; }
    StripSettings *stripSettings() const { return m_stripSettings; }
    QWidget *devicesPanel() const { return m_devicesPanel; }
    QLabel *summaryLabel() const { return m_summaryLabel; }
    QComboBox *identTypeBox() const { return m_identTypeBox; }
    QCheckBox *autothrottleBox() const { return m_autothrottleBox; }
    QCheckBox *logCorrectionBox() const { return m_logCorrectionBox; }
    Slider *whiteLevelSlider() const { return m_sliders[0]; }
    Slider *powerLimitSlider() const { return m_powerLimitSlider; }
    QTimer &highlightTimer() { return m_highlightTimer; }
    bool isPaused() const { return m_paused; }
    int identType() const { return m_identType; }
    int whiteLevel() const { return m_whiteLevel; }
    double gamma() const { return m_gamma; }
    double channelGamma(int channel) const { return m_channelGamma[size_t(channel)]; }
    // Under lock(); the records stay the controller's.
    QMap<quint32, PixelPusherDevice *> devices() const { return m_devices; }
    PixelPusherDevice *device(quint32 id) const { return m_devices.value(id); }
    QRecursiveMutex &lock() { return m_lock; }
    CorrectionTable &logTable() { return m_logTable; }

public slots:
    void newDevice(const QString &mac);
    void removeDevice(const QString &mac);
    void updateDevicesInfo();
    void changeIdentType(int index);
    // A live device whose strips the registry remade is attached again.
    void devicesChanged();

private:
    enum Value { WhiteValue, GammaValue, RedValue, GreenValue, BlueValue };
    // Sets one controller-wide value, its table, its slider; invalidates.
    void setValue(int which, double value);
    void addControllerItems();
    void addDeviceItems(PixelPusherDevice *device);
    PixelPusherDevice *deviceBySerial(quint64 serial) const;
    void attachPending();
    void forgetOfflineDevices();
    void buildDeviceBox(PixelPusherDevice *device);
    void setAutothrottle(bool on);
    // Under the record's conditionLock until its card thread took the last
    // frame, or none serves it.
    static void waitForSender(::PixelPusher *record);
    bool loading() const;
    void applyMute(int value);
    // Pauses the output and sends every live device its blanked strips.
    void blankOutput();
    PixelPusherDevice *liveDevice(qint64 id) const;
    // Runs paint on the element's strip of a live device (with the strip's
    // pixel type) once its card thread took the last frame, and counts the
    // device as touched; false without a live device.
    bool paintStrip(const PixelMappingElement &e, const std::function<void(PusherStrip *, const PixelType &)> &paint);
    void stripGammaChanged(PixelPusherDevice *device, int strip);
    void stripWhiteChanged(PixelPusherDevice *device, int strip);

    QPointer<QWidget> m_devicesPanel;
    QVBoxLayout *m_panelLayout = nullptr;
    QMap<qint32, SlideBox *> m_groupBoxes;
    QMap<qint32, QMap<qint32, SlideBox *>> m_groupControllerBoxes;
    QLabel *m_summaryLabel = nullptr;
    int m_whiteLevel = 255;
    double m_gamma = 1.0;
    std::array<double, 3> m_channelGamma{{1.0, 1.0, 1.0}};
    std::atomic<bool> m_paused{false};
    QTimer m_highlightTimer;
    QTimer m_infoTimer;
    // Arrivals not attached yet: a burst is spread over passes of the event
    // loop, each device's box takes a while to build.
    QStringList m_pendingNew;
    QTimer m_attachTimer;
    // Forgetting rebuilds every address: once for a burst of departures.
    QTimer m_forgetTimer;
    static constexpr int kAttachPerPass = 4;
    CorrectionTable m_logTable;
    CorrectionTable m_whiteTable, m_gammaTable;
    std::array<CorrectionTable, 3> m_channelGammaTables;
    StripSettings *m_stripSettings = nullptr;
    QRecursiveMutex m_lock;
    int m_identType = 0;
    QMap<quint32, PixelPusherDevice *> m_devices;
    QSet<quint32> m_touchedDevices;
    // Offline records, the longest offline first.
    QList<PixelPusherDevice *> m_offline;
    QMap<QString, quint32> m_macToId;
    DeviceRegistry *m_registry = nullptr;
    QCheckBox *m_autothrottleBox = nullptr;
    QCheckBox *m_logCorrectionBox = nullptr;
    bool m_logOn = false;
    bool m_autothrottleOn = false;
    Slider *m_powerLimitSlider = nullptr;
    std::array<Slider *, 5> m_sliders{};
    QComboBox *m_identTypeBox = nullptr;
    bool m_controllerItems = false;
};
