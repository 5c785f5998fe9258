#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <array>

#include "devices/dmx/correction.h"
#include "devices/dmx/devicecorrection.h"
#include "pixelmap/pixelmappingelement.h"
#include "pixelmap/pixeltype.h"

class ButtonWidget;
class DMXDeviceBase;
class QCheckBox;
class QComboBox;
class QLabel;
class QMutex;
class QSpinBox;
class QVBoxLayout;
class QWidget;
class Slider;
class WorkContext;

// One run of pixels on a universe: start channel (0-based), pixel count and
// pixel type.
struct Fixture
{
    int id = 0;
    int start = 0;
    int pixels = 1;
    QWidget *rowWidget = nullptr;
    PixelType pixelType;

    int length() const { return int(pixelType.channelCount) * pixels; }

    // Row widgets, set by the panel.
    ButtonWidget *titleButton = nullptr;
    QSpinBox *offsetBox = nullptr;
    QSpinBox *pixelsBox = nullptr;
    QComboBox *typeEditor = nullptr;
    QLabel *totalLabel = nullptr;
};

// One DMX universe as the DMX controller sees it: the interface that sends
// it, the fixtures on its channels, its colour correction, the universe
// buffer and the panel that edits them. The buffer, the chains and the
// bound interface are used under the controller's mutex.
class DMXDeviceHolder : public QObject
{
    Q_OBJECT
public:
    DMXDeviceHolder(WorkContext *context, DMXDeviceBase *device);
    ~DMXDeviceHolder() override;

    int id() const { return m_id; }
    DMXDeviceBase *device() const { return m_device; }
    QMap<int, Fixture *> fixtures() const { return m_fixtures; }
    Fixture *fixture(int id) const { return m_fixtures.value(id); }
    PixelMappingElement fixtureElement(int fixtureId) const;
    QString fixtureInfo(int fixtureId) const;
    int currentFixture() const { return m_currentFixture; }
    int maxChannels() const;

    QByteArray &buffer() { return m_buffer; }
    bool isDirty() const { return m_dirty; }
    void markDirty() { m_dirty = true; }
    void clearDirty() { m_dirty = false; }
    void flushUniverse();
    // Null: raw output.
    CorrectionChain *chains() { return m_correction.chains(); }

    // The controller's mutex, taken around every change the sender thread
    // could see (fixtures, interface, buffer).
    void setLock(QMutex *lock) { m_lock = lock; }
    void setDeviceSelectable(bool on);
    bool isDeviceSelectable() const { return m_deviceSelectable; }
    void save(QDataStream &stream) const;
    void load(QDataStream &stream, int version);
    void applyLoadedState();
    void buildPanel(QWidget *parent);
    QWidget *panel() const { return m_panel; }
    QComboBox *deviceCombo() const { return m_deviceCombo; }
    QCheckBox *logarithmicBox() const { return m_correction.logarithmicBox(); }
    QList<Slider *> correctionSliders() const { return m_correction.sliders(); }

    // Finds the lowest free channel and the free run from it.
    bool findFreeChannels(int &start, int &length) const;
    Fixture *addFixture(int start, int pixels);
    void deleteCurrentFixture();
    // The interface went away (unplugged): forget it without touching it.
    void dropDevice();

    double gamma() const { return m_correction.gammaValue(DeviceCorrection::GammaTable); }
    int whiteLevel() const { return m_correction.whiteLevel(); }
    void setGammaValue(int table, double value) { m_correction.setGammaValue(table, value); }
    void setWhiteLevelValue(int value) { m_correction.setWhiteLevelValue(value); }
    void setLogCorrection(bool on) { m_correction.setLogCorrection(on); }

signals:
    void titleChanged();
    void choicedDevice(PixelMappingElement currentDevice);
    void hoverDevice(PixelMappingElement fixture, bool hover);
    void removingElement(PixelMappingElement element);
    void removingDevice();

public slots:
    void deviceChanged(int index);
    void addFixtureButonClick();
    void initBuffer();

private:
    void bindDevice(DMXDeviceBase *device);
    void connectDevice();
    void buildFixtureRow(Fixture *f);
    void updateFixtureTitle(Fixture *f);
    void emitCurrent();
    void removeAllFixtures();
    void fillDeviceCombo(qint64 selectId);
    void clearSettingsArea();
    void showSettingsWidget();
    void onPixelsChanged(Fixture *f, int value);
    void onOffsetChanged(Fixture *f, int value);
    void onTypeChanged(Fixture *f, const QString &text);

    int m_id = 0;
    QComboBox *m_deviceCombo = nullptr;
    QVBoxLayout *m_settingsLayout = nullptr;
    DMXDeviceBase *m_device = nullptr;
    WorkContext *m_context;
    bool m_restored = false;
    qint64 m_storedDeviceId = 0;
    DeviceCorrection m_correction;
    int m_currentFixture = -1;
    bool m_deviceSelectable = true;
    QWidget *m_deviceRow = nullptr;
    QMap<int, Fixture *> m_fixtures;
    QVBoxLayout *m_fixtureList = nullptr;
    QPointer<QWidget> m_panel;
    QByteArray m_buffer;
    bool m_dirty = false;
    QMutex *m_lock = nullptr;
};
