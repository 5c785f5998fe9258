// The depth-sensor devices of both generations on the scripted fake sensor.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QLineF>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtMath>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/kinectruntime.h"
#include "platform/kinect/kinectdevice.h"
#include "platform/kinect/kinectplanes.h"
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

// libfreenect's 11-bit disparity against the distance its project publishes
// for the first sensor generation, 1 / (raw x -0.0030711016 + 3.3309495161)
// metres, worked out by hand; readings past 65535 mm, behind the sensor or
// 2047 (no reading) are 0.
TEST(KinectRuntime, DisparityFollowsThePublishedFormula)
{
    struct Case
    {
        quint16 raw, mm;
    };
    for (const Case &c : {Case{0, 300}, Case{300, 415}, Case{500, 557}, Case{700, 847}, Case{840, 1331},
                          Case{900, 1764}, Case{1000, 3848}, Case{1050, 9408}, Case{1067, 18490}, Case{1080, 0},
                          Case{1084, 0}, Case{1085, 0}, Case{2046, 0}, Case{2047, 0}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(kovra::platform::kinectDisparityToMm(c.raw), c.mm);
    }
    // The other way: the nearest raw value; nearer than the sensor's 300 mm
    // is raw 0, no distance is "no reading".
    for (const Case &c : {Case{759, 1000}, Case{922, 2000}, Case{992, 3500}, Case{433, 500}, Case{1044, 8000},
                          Case{0, 300}, Case{2047, 0}}) {
        SCOPED_TRACE(c.mm);
        EXPECT_EQ(kovra::platform::kinectMmToDisparity(c.mm), c.raw);
    }
}

namespace {

// A recording folder as libfreenect's recorder writes it: the files, then
// INDEX.txt with `index` (the file names, one a line) as given.
QString writeReplay(const QTemporaryDir &root, const QString &name, const QMap<QString, QByteArray> &files,
                    const QByteArray &index)
{
    const QString folder = root.filePath(name);
    QDir().mkpath(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile f(QDir(folder).filePath(it.key()));
        if (f.open(QIODevice::WriteOnly))
            f.write(it.value());
    }
    QFile f(QDir(folder).filePath(QStringLiteral("INDEX.txt")));
    if (f.open(QIODevice::WriteOnly))
        f.write(index);
    return folder;
}

} // namespace

// A replay folder the replay library could not play whole (it would end the
// process or read past a short frame) is refused with the reason; lines
// after the first empty one are never played, so they do not count.
TEST(KinectRuntime, ReplayFoldersAreCheckedBeforePlaying)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray depth = QByteArray("P5 640 480 65535\n") + QByteArray(640 * 480 * 2, '\x10');
    const QByteArray rgb = QByteArray("P6 640 480 255\n") + QByteArray(640 * 480 * 3, '\x20');
    const QByteArray accel(20, '\0');
    const QString d1 = QStringLiteral("d-1.000000-100-depth.pgm");
    const QString r1 = QStringLiteral("r-1.010000-101-rgb.ppm");
    const QString a1 = QStringLiteral("a-1.020000-101-accel.dump");
    const QString d2 = QStringLiteral("d-1.050000-102-depth.pgm");
    struct Case
    {
        const char *name;
        QMap<QString, QByteArray> files;
        QByteArray index;
        const char *fault; // empty: playable
    };
    const QList<Case> cases{
        {"whole", {{d1, depth}, {r1, rgb}, {a1, accel}, {d2, depth}},
         (d1 + '\n' + r1 + '\n' + a1 + '\n' + d2 + '\n').toLatin1(), ""},
        {"stops at an empty line", {{d1, depth}}, (d1 + "\n\nnot a file name\n").toLatin1(), ""},
        {"no index", {{d1, depth}}, QByteArray(), "names no frame"},
        {"accelerometer only", {{a1, accel}}, (a1 + '\n').toLatin1(), "names no frame"},
        {"missing file", {{d1, depth}}, (d1 + '\n' + d2 + '\n').toLatin1(), "cannot be read"},
        {"short depth frame", {{d1, depth.left(depth.size() - 1)}}, (d1 + '\n').toLatin1(), "no whole frame"},
        {"short colour frame", {{r1, rgb.left(1000)}}, (r1 + '\n').toLatin1(), "no whole frame"},
        {"no header line", {{d1, QByteArray(640 * 480 * 2 + 64, 'x')}}, (d1 + '\n').toLatin1(), "no whole frame"},
        {"outside the folder", {{d1, depth}}, QByteArray("d-1.0-100-../whole/") + d1.toLatin1() + '\n',
         "not a recorded file name"},
        {"not a recorded name", {{d1, depth}}, QByteArray("garbage\n"), "not a recorded file name"},
        {"carriage returns", {{d1, depth}}, (d1 + "\r\n").toLatin1(), "cannot be read"},
        {"zero byte", {{d1, depth}}, (d1 + '\n').toLatin1() + QByteArray(1, '\0'), "zero byte"},
        {"an hour's pause", {{d1, depth}, {QStringLiteral("d-3601.0-102-depth.pgm"), depth}},
         (d1 + "\nd-3601.0-102-depth.pgm\n").toLatin1(), "waits more than"},
        {"a pause of 1.9 s", {{d1, depth}, {QStringLiteral("d-2.9-102-depth.pgm"), depth}},
         (d1 + "\nd-2.9-102-depth.pgm\n").toLatin1(), ""},
        {"a pause of 3 s", {{d1, depth}, {QStringLiteral("d-4.0-102-depth.pgm"), depth}},
         (d1 + "\nd-4.0-102-depth.pgm\n").toLatin1(), "waits more than 2 s"},
        {"huge index", {{d1, depth}}, (d1 + '\n').toLatin1().repeated(300000), "larger than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = writeReplay(root, QString::fromLatin1(c.name), c.files, c.index);
        const QString fault = kovra::platform::kinectReplayFault(folder);
        if (!*c.fault)
            EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
        else
            EXPECT_TRUE(fault.contains(QLatin1String(c.fault))) << fault.toStdString();
    }
    // A frame file of more than 4 MiB, a folder that is not there, none at all.
    const QString big = writeReplay(root, QStringLiteral("big"), {{d1, depth}}, (d1 + '\n').toLatin1());
    ASSERT_TRUE(QFile::resize(QDir(big).filePath(d1), 5 << 20));
    EXPECT_TRUE(kovra::platform::kinectReplayFault(big).contains(QLatin1String("larger than")));
    EXPECT_TRUE(kovra::platform::kinectReplayFault(root.filePath(QStringLiteral("nowhere"))).contains("INDEX.txt"));
    EXPECT_FALSE(kovra::platform::kinectReplayFault(QString()).isEmpty());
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
