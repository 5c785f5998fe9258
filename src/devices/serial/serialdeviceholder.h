#pragma once
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "devices/dmx/devicecorrection.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "pixelmap/pixelmappingelement.h"

class QComboBox;
class QMutex;
class QVBoxLayout;
class QWidget;
class SerialPortDescriptor;
class WorkContext;

// One serial device: the port it sends to, its fixtures (runs of pixels at
// byte offsets behind the port's header), its colour correction and the
// panel that edits them. Fixtures and the port are changed under the
// controller's mutex.
class SerialDeviceHolder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxOffset = 10000;
    static constexpr int kMaxPixels = 10000;

    explicit SerialDeviceHolder(WorkContext *context);
    ~SerialDeviceHolder() override;

    int id() const { return m_id; }
    SerialPortDescriptor *port() const { return m_port; }
    QString title() const;
    PixelMappingElement fixtureElement(int fixtureId) const;
    const QMap<int, Fixture *> &fixtures() const { return m_fixtures; }
    Fixture *fixture(int id) const { return m_fixtures.value(id); }
    int currentFixture() const { return m_currentFixture; }
    // Null: raw output.
    CorrectionChain *chains() { return m_correction.chains(); }
    DeviceCorrection &correction() { return m_correction; }
    void setLogCorrection(bool on) { m_correction.setLogCorrection(on); }

    void setLock(QMutex *lock) { m_lock = lock; }
    void write(int offset, const QByteArray &bytes);

    void initUI(QWidget *parent);
    QWidget *panel() const { return m_panel; }
    QComboBox *portCombo() const { return m_portCombo; }
    int nextFreeOffset() const;
    Fixture *addFixture(int offset, int pixels);
    void deleteCurrentFixture();

    void save(QDataStream &stream) const;
    void restore(QDataStream &stream, int version);

signals:
    void titleChanged();
    void choicedDevice(PixelMappingElement currentDevice);
    void hoverDevice(PixelMappingElement fixture, bool hover);
    void removingElement(PixelMappingElement element);
    void removingDevice();

public slots:
    void deviceChanged(int index);
    void addFixtureButonClick();

private:
    void buildFixtureRow(Fixture *f);
    void updateFixtureTitle(Fixture *f);
    void emitCurrent();
    void selectFirstFixture();
    void removeAllFixtures();
    void clearSettingsArea();
    void showSettingsWidget();
    void releasePort();

    int m_id = 0;
    WorkContext *m_context;
    QComboBox *m_portCombo = nullptr;
    QVBoxLayout *m_settingsLayout = nullptr;
    SerialPortDescriptor *m_port = nullptr;
    DeviceCorrection m_correction;
    int m_currentFixture = -1;
    QMap<int, Fixture *> m_fixtures;
    QVBoxLayout *m_fixtureList = nullptr;
    QPointer<QWidget> m_panel;
    QTimer m_statusTimer;
    QMutex *m_lock = nullptr;
};
