// The depth-sensor devices of both generations on the scripted fake sensor.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLineF>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtMath>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/kinectruntime.h"
#include "qml/kinect/kinectdevice.h"
#include "qml/kinect/kinectplanes.h"
#include "support/testutil.h"

using kovra::platform::FakeKinectRuntime;
using kovra::platform::KinectBody;
using kovra::platform::KinectFrame;
using kovra::test::waitFor;

namespace {

QSize sizeOf(int generation) { return generation == 2 ? QSize(512, 424) : QSize(640, 480); }

KinectFrame depthFrame(int generation, quint16 fill)
{
    const QSize s = sizeOf(generation);
    KinectFrame f;
    f.parts = KinectFrame::Depth;
    f.depth.fill(fill, s.width() * s.height());
    if (generation == 2) {
        f.bodyIndex = QByteArray(s.width() * s.height(), char(255));
        f.minReliable = 500;
        f.maxReliable = 4500;
    }
    return f;
}

KinectBody bodyWith(const QVector<QPair<int, QPointF>> &joints)
{
    KinectBody b;
    b.tracked = true;
    b.joints.resize(25);
    for (const auto &j : joints)
        b.joints[j.first] = {float(j.second.x()), float(j.second.y()), 2};
    return b;
}

class KinectDeviceTest : public ::testing::TestWithParam<int>
{
protected:
    void TearDown() override
    {
        m_lease.reset();
        destroyKinectDevice();
        kovra::platform::installKinectRuntime(1, nullptr);
        kovra::platform::installKinectRuntime(2, nullptr);
    }

    int generation() const { return GetParam(); }
    int width() const { return sizeOf(generation()).width(); }

    // The device on a fake sensor, started by a depth-and-body lease.
    KinectDeviceBase *start(bool gestures = false)
    {
        m_runtime = std::make_shared<FakeKinectRuntime>(generation(), gestures);
        kovra::platform::installKinectRuntime(generation(), m_runtime);
        m_lease = std::make_unique<KinectDeviceLease>(KinectDeviceLease::DepthAndBody);
        KinectDeviceBase *device = m_lease->device();
        if (device)
            m_spy = std::make_unique<QSignalSpy>(device, &KinectDeviceBase::updatedData);
        return device;
    }

    // Serves the frame and waits until the device published it.
    bool serve(const KinectFrame &frame)
    {
        const int before = m_spy->count();
        m_runtime->pushFrame(frame);
        return waitFor([&] { return m_spy->count() > before; }, 20000);
    }

    uchar depthAt(KinectDeviceBase *device, int x, int y)
    {
        QMutexLocker lock(&device->frameMutex);
        return device->depthPlane[y * width() + x];
    }
    uchar playerAt(KinectDeviceBase *device, int k, int x, int y)
    {
        QMutexLocker lock(&device->frameMutex);
        return device->playerPlanes[k][y * width() + x];
    }

    std::shared_ptr<FakeKinectRuntime> m_runtime;
    std::unique_ptr<KinectDeviceLease> m_lease;
    std::unique_ptr<QSignalSpy> m_spy;
};

} // namespace

// Depth readings become bytes over the generation's range; readings out of
// range clamp, no reading is 255, and an empty reliable range gives 255
// instead of dividing by zero.
TEST(KinectPlanes, DepthBytesOfBothGenerations)
{
    struct Case
    {
        quint16 raw;
        uchar expected;
    };
    for (const Case &c : {Case{0, 255}, Case{6400, 0}, Case{32007, 255}, Case{800, 0}, Case{60000, 255},
                          Case{(2400 * 8), uchar((2400u * 8 * 255 - 1632000u) / 25607u)}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kinectplanes::depthByteGen1(c.raw), c.expected);
    }
    struct Case2
    {
        quint16 mm, min, max;
        uchar expected;
    };
    for (const Case2 &c : {Case2{500, 500, 4500, 0}, Case2{4500, 500, 4500, 255}, Case2{0, 500, 4500, 255},
                           Case2{2500, 500, 4500, 127}, Case2{100, 500, 4500, 0}, Case2{8000, 500, 4500, 255},
                           Case2{1000, 1000, 1000, 255}, Case2{1000, 2000, 1000, 255}}) {
        SCOPED_TRACE(c.mm);
        EXPECT_EQ(kinectplanes::depthByteGen2(c.mm, c.min, c.max), c.expected);
    }
}

TEST(KinectRuntime, DisparityRoundTripAndNoReading)
{
    EXPECT_EQ(kovra::platform::kinectDisparityToMm(2047), 0);
    for (quint16 mm : {1000, 2000, 3500}) {
        const quint16 raw = kovra::platform::kinectMmToDisparity(mm);
        EXPECT_NEAR(kovra::platform::kinectDisparityToMm(raw), mm, mm / 100.0 + 10) << mm;
    }
}

TEST_P(KinectDeviceTest, PublishesDepthMirroredAndCounted)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->depthFrameSize(), sizeOf(generation()));
    EXPECT_EQ(device->property("log_thread_name").toString(), generation() == 2 ? "Knct2" : "Knct1");
    EXPECT_EQ(device->depthUsers.load(), 1);
    EXPECT_EQ(device->bodyUsers.load(), 1);
    // Near on the left of the sensor, far on its right: mirrored, the far
    // side comes first.
    KinectFrame f = depthFrame(generation(), 0);
    const quint16 nearValue = generation() == 2 ? 500 : 6400;
    const quint16 farValue = generation() == 2 ? 4500 : 32007;
    for (int y = 0; y < sizeOf(generation()).height(); ++y)
        for (int x = 0; x < width(); ++x)
            f.depth[y * width() + x] = x < width() / 2 ? nearValue : farValue;
    f.depth[0] = 0;
    ASSERT_TRUE(serve(f));
    EXPECT_EQ(depthAt(device, width() - 1, 0), 255); // sensor column 0: no reading
    EXPECT_EQ(depthAt(device, width() - 1, 1), 0);
    EXPECT_EQ(depthAt(device, 0, 1), 255);
    EXPECT_EQ(depthAt(device, width() / 4, 5), 255);
    EXPECT_EQ(depthAt(device, width() * 3 / 4, 5), 0);
}

// A pixel of a body sets only that body's plane; a pixel of no body clears all six.
TEST_P(KinectDeviceTest, PlayerPlanes)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    const int x = width() - 1 - 10; // sensor column 10, mirrored
    auto frameWithBody = [&](int body) {
        KinectFrame f = depthFrame(generation(), generation() == 2 ? 2500 : 16000);
        const int s = 5 * width() + 10;
        if (generation() == 2)
            f.bodyIndex[s] = char(body);
        else
            f.depth[s] = quint16(16000 | (body == 255 ? 0 : body + 1));
        return f;
    };
    const uchar value = generation() == 2 ? 31 : kinectplanes::depthByteGen1(16000);
    ASSERT_TRUE(serve(frameWithBody(0)));
    EXPECT_EQ(playerAt(device, 0, x, 5), value);
    // Index 3 in the first generation's bits, body 2 in the second's frame.
    ASSERT_TRUE(serve(frameWithBody(2)));
    EXPECT_EQ(playerAt(device, 2, x, 5), value);
    EXPECT_EQ(playerAt(device, 0, x, 5), value) << "the other planes keep their value";
    EXPECT_EQ(playerAt(device, 1, x, 5), 0);
    ASSERT_TRUE(serve(frameWithBody(255)));
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(playerAt(device, k, x, 5), 0) << k;
}

// With the temporal filter a pixel without reading in all five history
// frames publishes 0, and a reading is held over four missing frames.
TEST_P(KinectDeviceTest, TemporalFilter)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    device->filterFlags |= KinectDeviceBase::kTemporalFilter;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(serve(depthFrame(generation(), 0)));
    EXPECT_EQ(depthAt(device, 3, 3), 0);
    ASSERT_TRUE(serve(depthFrame(generation(), generation() == 2 ? 2500 : 16000)));
    const uchar held = depthAt(device, 3, 3);
    EXPECT_GT(held, 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(serve(depthFrame(generation(), 0)));
        EXPECT_EQ(depthAt(device, 3, 3), held) << i;
    }
    ASSERT_TRUE(serve(depthFrame(generation(), 0)));
    EXPECT_EQ(depthAt(device, 3, 3), 0);
}

// Both depth-and-body leases count; the device is suspended when the last
// goes, whichever order they go in. Gestures only with the gesture runtime.
TEST_P(KinectDeviceTest, LeasesAndCapabilities)
{
    KinectDeviceBase *device = start(generation() == 2);
    ASSERT_TRUE(device);
    m_lease.reset();
    EXPECT_TRUE(device->isSuspended());
    EXPECT_TRUE(device->hasCapabilities(6));
    EXPECT_EQ(device->hasCapabilities(8), generation() == 2);
    for (bool firstGoesFirst : {true, false}) {
        auto first = std::make_unique<KinectDeviceLease>();
        auto second = std::make_unique<KinectDeviceLease>();
        EXPECT_TRUE(first->isAcquired() && second->isAcquired());
        EXPECT_FALSE(device->isSuspended());
        EXPECT_EQ(device->depthUsers.load(), 2);
        (firstGoesFirst ? first : second).reset();
        EXPECT_FALSE(device->isSuspended());
        (firstGoesFirst ? second : first).reset();
        EXPECT_TRUE(device->isSuspended());
        EXPECT_EQ(device->depthUsers + device->bodyUsers + device->gestureUsers + device->colorUsers, 0);
    }
    {
        KinectDeviceLease gesture(KinectDeviceLease::GestureLease);
        EXPECT_EQ(gesture.isAcquired(), generation() == 2);
        EXPECT_EQ(device->gestureUsers.load(), generation() == 2 ? 1 : 0);
    }
    EXPECT_EQ(device->gestureUsers.load(), 0);
}

TEST_P(KinectDeviceTest, BodyIndexOfPlayer)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    KinectFrame f;
    f.parts = KinectFrame::Bodies;
    f.bodies.resize(6);
    f.bodies[2] = bodyWith({});
    ASSERT_TRUE(serve(f));
    {
        QMutexLocker lock(&device->frameMutex);
        EXPECT_EQ(device->bodyIndexOfPlayer(0), 2);
        EXPECT_EQ(device->bodyIndexOfPlayer(1), -1);
    }
    f.bodies[4] = bodyWith({});
    ASSERT_TRUE(serve(f));
    QMutexLocker lock(&device->frameMutex);
    EXPECT_EQ(device->bodyIndexOfPlayer(1), 4);
}

// The outlines of tracked body parts in depth-image pixels, normalised.
TEST_P(KinectDeviceTest, ElementOutlines)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    const QSizeF size = sizeOf(generation());
    KinectFrame f;
    f.parts = KinectFrame::Bodies;
    f.bodies.resize(6);
    // Head at (200, 100), neck 30 px below; left shoulder to elbow 100 px across.
    f.bodies[1] = bodyWith({{3, {200, 100}}, {2, {200, 130}}, {4, {100, 200}}, {5, {200, 200}}});
    QSignalSpy ready(device, &KinectDeviceBase::skeletonReady);
    ASSERT_TRUE(serve(f));
    EXPECT_GE(ready.count(), 1);
    // Back to pixels, undoing the mirror and the upward y.
    auto pixels = [&](const QPolygonF &outline) {
        QPolygonF px;
        for (const QPointF &p : outline)
            px << QPointF((1 - p.x()) * size.width(), (1 - p.y()) * size.height());
        return px;
    };
    auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1e-3; };
    QMutexLocker lock(&device->frameMutex);
    QVector<KinectSkeletonElement> elements = device->skeletonElements(0);
    ASSERT_EQ(elements.size(), 12);
    EXPECT_EQ(elements[9].widthFactor, generation() == 2 ? 1.0f : 1.5f);

    KinectSkeletonElement head = elements[0];
    EXPECT_TRUE(device->isElementTracked(head));
    head.trackMode = 1;
    head.widthScale = 1.5f;
    device->elementOutline(head);
    QPolygonF px = pixels(head.outline);
    // Axis of 40 along head to neck, half width 10 x 1.5 x 2.
    EXPECT_TRUE(near(px[0], QPointF(170, 80))) << px[0].x() << "," << px[0].y();
    EXPECT_TRUE(near(px[2], QPointF(230, 120))) << px[2].x() << "," << px[2].y();

    KinectSkeletonElement limb = elements[1];
    device->elementOutline(limb);
    px = pixels(limb.outline);
    // 125 px centred between the joints, half width 25 x 0.5.
    EXPECT_TRUE(near(px[0], QPointF(87.5, 212.5))) << px[0].x() << "," << px[0].y();
    EXPECT_TRUE(near(px[2], QPointF(212.5, 187.5))) << px[2].x() << "," << px[2].y();

    KinectSkeletonElement shifted = elements[1];
    shifted.offset = 0.5f;
    device->elementOutline(shifted);
    px = pixels(shifted.outline);
    EXPECT_TRUE(near(px[0], QPointF(150, 212.5))) << px[0].x() << "," << px[0].y();

    for (float rotate : {0.0f, 90.0f}) {
        KinectSkeletonElement fixed = elements[1];
        fixed.trackMode = 2;
        fixed.rotate = rotate;
        device->elementOutline(fixed);
        px = pixels(fixed.outline);
        const QPointF axis = (px[2] + px[3]) / 2 - (px[0] + px[1]) / 2;
        EXPECT_NEAR(QLineF(QPointF(), axis).length(), 100.0, 1e-3) << rotate; // 2 x 20 x 2.5
        if (rotate == 0.0f)
            EXPECT_NEAR(axis.x(), 0.0, 1e-3);
        else
            EXPECT_NEAR(axis.y(), 0.0, 1e-3);
    }

    // Unmirrored the x coordinates are x / width; y is flipped either way.
    device->setMirrored(false);
    KinectSkeletonElement plain = elements[1];
    device->elementOutline(plain);
    EXPECT_NEAR(plain.outline[0].x(), 87.5 / size.width(), 1e-6);
    EXPECT_NEAR(plain.outline[0].y(), 1 - 212.5 / size.height(), 1e-6);

    // Player 2 is not tracked: nothing is touched.
    KinectSkeletonElement other = device->skeletonElements(1)[0];
    EXPECT_FALSE(device->isElementTracked(other));
    device->elementOutline(other);
    EXPECT_EQ(other.outline, QPolygonF(4));
}

// At the end of a replay the last frame stays and the device idles.
TEST_P(KinectDeviceTest, LastFrameStaysAfterTheStreamEnds)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    ASSERT_TRUE(serve(depthFrame(generation(), generation() == 2 ? 4500 : 32007)));
    m_runtime->endStream();
    ASSERT_TRUE(waitFor([&] { return device->isStreamEnded(); }, 20000));
    EXPECT_EQ(depthAt(device, 1, 1), 255);
    // Stopping ends the reader before the sensor goes; a new start opens it again.
    device->stopDevice();
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(depthAt(device, 1, 1), 255);
}

// A reader stuck in the sensor past the 1000 ms wait still ends before the
// sensor and the planes go: stopping waits for it.
TEST_P(KinectDeviceTest, StopWaitsForAStalledReader)
{
    KinectDeviceBase *device = start();
    ASSERT_TRUE(device);
    ASSERT_TRUE(serve(depthFrame(generation(), 0)));
    m_runtime->holdReads(true);
    ASSERT_TRUE(waitFor([&] { return m_runtime->heldReads() > 0; }, 20000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        device->stopDevice();
        stopped = true;
    });
    QThread::msleep(1500);
    EXPECT_FALSE(stopped.load()) << "the sensor went while its reader still used it";
    EXPECT_TRUE(device->isRunning());
    m_runtime->holdReads(false);
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(depthAt(device, 0, 0), 255);
}

INSTANTIATE_TEST_SUITE_P(Generations, KinectDeviceTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 2 ? std::string("Second") : std::string("First");
                         });

// Without a runtime there is no device and a lease holds nothing; the
// second generation, absent, says so.
TEST(KinectGetter, NoRuntimeNoDevice)
{
    kovra::platform::installKinectRuntime(1, nullptr);
    kovra::platform::installKinectRuntime(2, nullptr);
    EXPECT_FALSE(kinectDevice());
    KinectDeviceLease lease;
    EXPECT_FALSE(lease.device());
    EXPECT_FALSE(lease.isAcquired());

    static QStringList lines;
    lines.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    EXPECT_FALSE(isKinect2SensorAvailable());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(lines.contains(QStringLiteral("Kinect2 not found")));

    // A sensor that does not open leaves the device made and not running.
    auto runtime = std::make_shared<FakeKinectRuntime>(1);
    runtime->setOpenFails(true);
    kovra::platform::installKinectRuntime(1, runtime);
    KinectDeviceLease failing;
    ASSERT_TRUE(failing.device());
    EXPECT_FALSE(failing.device()->isRunning());
    runtime->setOpenFails(false);
    KinectDeviceLease next;
    EXPECT_TRUE(next.device()->isRunning());
    EXPECT_EQ(runtime->openCount(), 2);
    destroyKinectDevice();
    kovra::platform::installKinectRuntime(1, nullptr);
}
