#pragma once
// Interfaces and managers of the tests' own for the DMX output.
#include <QMutex>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

#include "devices/dmx/dmxdevicebase.h"
#include "devices/dmx/usbdevicesmanager.h"
#include "pixelmap/pixelmaptestsupport.h"
#include "platform/ftdidriver.h"
#include "platform/usbbus.h"

namespace kovra::test {

// A 512-channel interface that records what it is given.
class RecordingDmxDevice : public DMXDeviceBase
{
public:
    struct Write
    {
        int start;
        QByteArray data;
    };
    RecordingDmxDevice(WorkContext *wc, int type = 250, int key = 77) : DMXDeviceBase(wc), key(key)
    {
        m_typeId = type;
    }
    QWidget *settingsWidget(QWidget *) override { return nullptr; }
    void write(int start, const char *data, int length) override
    {
        QMutexLocker lock(&mutex);
        writes.append({start, QByteArray(data, length)});
    }
    int deviceId() override { return key; }
    QString typeName() override { return QStringLiteral("Recorder"); }
    QString title() override { return QStringLiteral("Recorder[1]"); }
    void dispose() override { ++disposed; }
    // Stores nothing, as the USB kinds.
    void save(QDataStream &) override {}
    void load(QDataStream &, int) override {}
    QList<Write> taken()
    {
        QMutexLocker lock(&mutex);
        QList<Write> out;
        out.swap(writes);
        return out;
    }
    QMutex mutex;
    QList<Write> writes;
    int key;
    int disposed = 0;
};

QStringList &capturedLog();
struct LogCapture
{
    LogCapture();
    ~LogCapture();
    int count(const QString &text) const;
    QtMessageHandler previous;
};

// A project, and the program's USB interface manager over fake layers.
struct DmxTest : ::testing::Test
{
    ProjectFixture fx;
    WorkContext &wc = fx.wc;
    std::unique_ptr<platform::FakeUsbBus> pendingBus = std::make_unique<platform::FakeUsbBus>();
    platform::FakeUsbBus *bus = pendingBus.get();
    std::shared_ptr<platform::FakeFtdiDriver> ftdi = std::make_shared<platform::FakeFtdiDriver>();

    // Devices are put on the bus first: the manager takes its list once.
    UsbDevicesManager *startManager()
    {
        UsbDevicesManager::setInstance(std::make_unique<UsbDevicesManager>(std::move(pendingBus), ftdi));
        UsbDevicesManager::instance()->setOwnerContext(&wc);
        return UsbDevicesManager::instance();
    }
    void SetUp() override { startManager(); }
    void TearDown() override { UsbDevicesManager::setInstance(nullptr); }
};

} // namespace kovra::test
