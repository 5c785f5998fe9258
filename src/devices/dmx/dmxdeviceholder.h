#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <array>

#include "devices/dmx/fixtureholder.h"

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

// One DMX universe as the DMX controller sees it: the interface that sends
// it, the fixtures on its channels, its colour correction, the universe
// buffer and the panel that edits them. The buffer, the chains and the
// bound interface are used under the controller's mutex.
class DMXDeviceHolder : public FixtureDeviceHolder
{
    Q_OBJECT
public:
    DMXDeviceHolder(WorkContext *context, DMXDeviceBase *device);
    ~DMXDeviceHolder() override;

    DMXDeviceBase *device() const { return m_device; }
    int maxChannels() const;

    QByteArray &buffer() { return m_buffer; }
    bool isDirty() const { return m_dirty; }
    void markDirty() { m_dirty = true; }
    void clearDirty() { m_dirty = false; }
    void flushUniverse();

    void setDeviceSelectable(bool on);
    bool isDeviceSelectable() const { return m_deviceSelectable; }
    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version);
    void applyLoadedState();
    void buildPanel(QWidget *parent) override;
    QComboBox *deviceCombo() const { return m_deviceCombo; }
    QCheckBox *logarithmicBox() const { return m_correction.logarithmicBox(); }
    QList<Slider *> correctionSliders() const { return m_correction.sliders(); }

    // Finds the lowest free channel and the free run from it.
    bool findFreeChannels(int &start, int &length) const;
    Fixture *addFixture(int start, int pixels);
    // The interface went away (unplugged): forget it without touching it.
    void dropDevice();

    double gamma() const { return m_correction.gammaValue(DeviceCorrection::GammaTable); }
    int whiteLevel() const { return m_correction.whiteLevel(); }
    void setGammaValue(int table, double value) { m_correction.setGammaValue(table, value); }
    void setWhiteLevelValue(int value) { m_correction.setWhiteLevelValue(value); }

    bool isBound() const override { return m_device != nullptr; }
    QString caption() const override;
    QString chooserTitle() const override;

public slots:
    void deviceChanged(int index);
    void addFixtureButonClick() override;
    void initBuffer();

protected:
    QString outputTitle() const override;
    int defaultPixels() const override { return qMax(1, maxChannels() / 3); }
    void buildFixtureRow(Fixture *f) override;

private:
    void bindDevice(DMXDeviceBase *device);
    void connectDevice();
    void fillDeviceCombo(qint64 selectId);
    void showSettingsWidget();
    void onPixelsChanged(Fixture *f, int value);
    void onOffsetChanged(Fixture *f, int value);
    void onTypeChanged(Fixture *f, const QString &text);

    QComboBox *m_deviceCombo = nullptr;
    DMXDeviceBase *m_device = nullptr;
    bool m_restored = false;
    qint64 m_storedDeviceId = 0;
    bool m_deviceSelectable = true;
    QWidget *m_deviceRow = nullptr;
    QByteArray m_buffer;
    bool m_dirty = false;
};
