#pragma once
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "devices/dmx/fixtureholder.h"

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
class SerialDeviceHolder : public FixtureDeviceHolder
{
    Q_OBJECT
public:
    static constexpr int kMaxOffset = 10000;
    static constexpr int kMaxPixels = 10000;

    explicit SerialDeviceHolder(WorkContext *context);
    ~SerialDeviceHolder() override;

    SerialPortDescriptor *port() const { return m_port; }
    QString title() const;
    DeviceCorrection &correction() { return m_correction; }

    void write(int offset, const QByteArray &bytes);

    void initUI(QWidget *parent);
    void buildPanel(QWidget *parent) override { initUI(parent); }
    QComboBox *portCombo() const { return m_portCombo; }
    int nextFreeOffset() const;
    Fixture *addFixture(int offset, int pixels);

    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version);

    bool isBound() const override { return m_port != nullptr; }
    QString caption() const override { return title(); }

public slots:
    void deviceChanged(int index);
    void addFixtureButonClick() override;

protected:
    QString outputTitle() const override;
    int defaultPixels() const override { return 10; }
    void buildFixtureRow(Fixture *f) override;

private:
    void showSettingsWidget();
    void releasePort();

    QComboBox *m_portCombo = nullptr;
    SerialPortDescriptor *m_port = nullptr;
    QTimer m_statusTimer;
};
