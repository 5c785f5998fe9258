/*
 * Runs a depth sensor on its own thread and turns the bodies it reports into outlines. A lease
 * finds or creates the single device, raises its user counters and starts the reader, which opens
 * a sensor, allocates planes and loops over frames. The derived device converts each frame in
 * processFrame() under frameMutex, and signals go out once the lock is released. Outline queries
 * read the same body slots, so they need that mutex too. When the last user leaves, the reader is
 * only suspended; stopping it closes the sensor.
 */
#include "platform/kinect/kinectdevice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineF>
#include <QMutexLocker>
#include <QThread>
#include <QtMath>
#include <cmath>
#include <cstring>

#include "core/msglog.h"
#include "platform/kinect/kinectdeviceprivate.h"
#include "platform/kinect/mskinectdevice.h"

using kovra::platform::KinectBody;
using kovra::platform::KinectFrame;

namespace {

// Template for one body part. Equal a and b mark a part on a single joint, which elementOutline()
// sizes by the distance to c in track mode 0. Rectangles have y up, so top exceeds bottom.
struct ElementRow
{
    const char *name;
    int a, b, c, d;
    float widthFactor, lengthFactor;
    float left, right, top, bottom;
};

constexpr ElementRow kElements[12] = {
    {"Head", 3, 3, 2, 0, 2.0f, 2.5f, 0.476481f, 0.526132f, 0.842044f, 0.783972f},
    {"Left shoulder", 4, 5, 0, 0, 0.5f, 2.5f, 0.435976f, 0.452196f, 0.761394f, 0.690434f},
    {"Left forearm", 5, 6, 0, 0, 0.5f, 2.5f, 0.438839f, 0.448789f, 0.690434f, 0.619869f},
    {"Right shoulder", 8, 9, 0, 0, 0.5f, 2.5f, 0.550141f, 0.567398f, 0.761905f, 0.687151f},
    {"Right forearm", 9, 10, 0, 0, 0.5f, 2.5f, 0.553342f, 0.564150f, 0.687151f, 0.620648f},
    {"Left hip", 12, 13, 0, 0, 0.5f, 2.5f, 0.466264f, 0.497070f, 0.562194f, 0.430894f},
    {"Left foot", 13, 14, 0, 0, 0.5f, 2.5f, 0.470865f, 0.492314f, 0.430894f, 0.312228f},
    {"Right hip", 16, 17, 0, 0, 0.5f, 2.5f, 0.503071f, 0.534979f, 0.562216f, 0.430950f},
    {"Right foot", 17, 18, 0, 0, 0.5f, 2.5f, 0.507504f, 0.529561f, 0.430949f, 0.312465f},
    {"Trunk", 2, 0, 4, 8, 1.5f, 2.5f, 0.459930f, 0.543554f, 0.761905f, 0.562137f},
    {"Left hand", 7, 7, 6, 0, 2.0f, 2.0f, 0.421300f, 0.455191f, 0.614121f, 0.570768f},
    {"Right hand", 11, 11, 10, 0, 2.0f, 2.0f, 0.544999f, 0.578012f, 0.616359f, 0.574061f},
};
// Must follow the trunk row if rows move: that row's width factor is replaced by the caller's.
constexpr int kTrunk = 9;

QPointF unit(QPointF v)
{
    const double len = std::hypot(v.x(), v.y());
    return len > 0 ? v / len : QPointF();
}

QPointF jointPosition(const KinectBody &body, int joint)
{
    if (joint < 0 || joint >= body.joints.size())
        return {};
    return {body.joints[joint].x, body.joints[joint].y};
}

bool jointSeen(const KinectBody &body, int joint)
{
    return joint >= 0 && joint < body.joints.size() && body.joints[joint].state != 0;
}

// The body slot of the n-th tracked player, or -1.
int trackedSlot(const KinectDevicePrivate *d, int n)
{
    if (!d || n < 0)
        return -1;
    int count = 0;
    for (int slot = 0; slot < 6; ++slot) {
        // Players count in slot order. With slots 2 and 4 tracked, n = 1 passes slot 2 at count 1
        // and returns 4 at count 2; if slot 2 loses its body, slot 4 becomes player 0.
        if (d->bodies[slot].tracked && ++count == n + 1)
            return slot;
    }
    return -1;
}

KinectDeviceBase *&theDevice()
{
    static KinectDeviceBase *device = nullptr;
    return device;
}

} // namespace

QVector<KinectSkeletonElement> defaultSkeletonElements(int playerOrdinal, float trunkWidthFactor)
{
    QVector<KinectSkeletonElement> list;
    for (int i = 0; i < 12; ++i) {
        const ElementRow &row = kElements[i];
        KinectSkeletonElement e;
        e.playerOrdinal = playerOrdinal;
        e.outline = QPolygonF(4);
        e.size = 1;
        e.widthFactor = i == kTrunk ? trunkWidthFactor : row.widthFactor;
        e.lengthFactor = row.lengthFactor;
        e.widthScale = 1;
        e.name = QString::fromLatin1(row.name);
        e.jointA = row.a;
        e.jointB = row.b;
        e.jointC = row.c;
        e.jointD = row.d;
        e.pictureRect = QPolygonF({QPointF(row.left, row.top), QPointF(row.right, row.top),
                                   QPointF(row.right, row.bottom), QPointF(row.left, row.bottom)});
        list << e;
    }
    return list;
}

KinectDevicePrivate::KinectDevicePrivate(KinectDeviceBase *owner, int gen) : device(owner), generation(gen)
{
    for (int k = 0; k < 6; ++k)
        elements[k] = defaultSkeletonElements(k, gen == 2 ? 1.0f : 1.5f);
    // initialise() allocates the planes from these sizes and processFrame() skips depth or colour
    // of another size, so they must match the real frames.
    depthSize = gen == 2 ? QSize(512, 424) : QSize(640, 480);
    colorSize = gen == 2 ? QSize(1920, 1080) : QSize(640, 480);
}

// Device base -------------------------------------------------------------

KinectDeviceBase::KinectDeviceBase(QObject *parent) : QThread(parent)
{
    setProperty("log_thread_name", QStringLiteral("Kinect"));
}

KinectDeviceBase::~KinectDeviceBase() = default;

void KinectDeviceBase::setMirrored(bool on)
{
    if (d)
        d->mirrored = on;
}

int KinectDeviceBase::maxPlayers() const { return d ? 6 : 0; }

QVector<KinectSkeletonElement> KinectDeviceBase::skeletonElements(int playerOrdinal) const
{
    if (!d || playerOrdinal < 0 || playerOrdinal > 5)
        return {};
    return d->elements[playerOrdinal];
}

bool KinectDeviceBase::isElementTracked(const KinectSkeletonElement &element) const
{
    // The ordinal is resolved anew on each call, so an element may change slots as players come
    // and go. Joint C is not checked.
    const int slot = trackedSlot(d, element.playerOrdinal);
    if (slot < 0)
        return false;
    const KinectBody &body = d->bodies[slot];
    return jointSeen(body, element.jointA) && jointSeen(body, element.jointB);
}

void KinectDeviceBase::elementOutline(KinectSkeletonElement &e) const
{
    const int slot = trackedSlot(d, e.playerOrdinal);
    if (slot < 0)
        return;
    const KinectBody &body = d->bodies[slot];
    const QPointF a = jointPosition(body, e.jointA), b = jointPosition(body, e.jointB),
                  c = jointPosition(body, e.jointC);
    const double s = e.size, wf = e.widthFactor, lf = e.lengthFactor, ws = e.widthScale;
    QPointF p1, p2;
    double h = 0;
    // A part between two joints: mode 0 scales with their distance, mode 1 with a fixed 40 pixels.
    // For joints 100 px apart, size 1 and lengthFactor 2.5, w is 50 and half is 62.5, so the line
    // passes each joint by 12.5 px. h is 25, which a width factor of 0.5 makes 12.5 px to either
    // side.
    if ((e.trackMode == 0 || e.trackMode == 1) && e.jointA != e.jointB) {
        const double w = e.trackMode == 0 ? s * QLineF(a, b).length() / 2 : s * 40;
        const QPointF m = (a + b) / 2;
        const double half = w * lf / 2;
        p1 = m + unit(a - m) * half;
        p2 = m + unit(b - m) * half;
        h = w / 2;
    } else if (e.trackMode == 0 || e.trackMode == 1) {
        // A part on one joint, laid along the direction to C; lengthFactor has no effect. In mode
        // 0 at size 1, a distance of 40 gives w = 20, and width factor 2 makes a 40 px square
        // around A.
        const double w = e.trackMode == 0 ? s * QLineF(a, c).length() / 2 : s * 20;
        const QPointF u = unit(c - a);
        p1 = a - w * u;
        p2 = a + w * u;
        h = w / 2;
    } else {
        const QPointF m = e.jointA == e.jointB ? a : (a + b) / 2;
        const double len = s * 20 * lf;
        const double phi = qDegreesToRadians(double(e.rotate) + 90.0);
        // Image y points down, hence the minus: rotate 0 gives (0, -1), putting p1 above the
        // centre, and rotate 90 puts it to the left, before mirroring.
        const QPointF dir(std::cos(phi), -std::sin(phi));
        p1 = m + len * dir;
        p2 = m - len * dir;
        h = s * 20;
    }
    if (e.offset != 0.0f || std::isnan(e.offset)) {
        // Slides the part along its own line in units of its length: 0.5 moves it half a length
        // towards p2.
        const QPointF shift = double(e.offset) * (p2 - p1);
        p1 += shift;
        p2 += shift;
    }
    QPolygonF corners(4);
    if (p1 == p2) {
        corners.fill(p1);
    } else {
        const QPointF n = unit(QPointF(-(p2.y() - p1.y()), p2.x() - p1.x()));
        const double w = h * ws * wf;
        corners[0] = p1 + w * n;
        corners[1] = p1 - w * n;
        corners[2] = p2 - w * n;
        corners[3] = p2 + w * n;
    }
    const double w0 = d->depthSize.width(), h0 = d->depthSize.height();
    // Pixels become fractions with y up, and x flips in step with the planes. In a 512 x 424
    // image, (128, 106) becomes (0.75, 0.75) when mirrored, else (0.25, 0.75).
    for (QPointF &pt : corners)
        pt = QPointF(d->mirrored ? 1 - pt.x() / w0 : pt.x() / w0, 1 - pt.y() / h0);
    e.outline = corners;
}

int KinectDeviceBase::bodyIndexOfPlayer(int n) const { return d ? trackedSlot(d, n) : n; }

void KinectDeviceBase::loadGesture(const QString &, const QString &) {}

bool KinectDeviceBase::isStreamEnded() const { return d && d->streamEnded.load(); }

bool KinectDeviceBase::hasDepthFrame() const { return d && d->depthSeen.load(); }

bool KinectDeviceBase::initialise(int generation)
{
    kovra::platform::KinectRuntime *runtime = kovra::platform::kinectRuntime(generation);
    if (!runtime)
        return false;
    kMsg() << (generation == 2 ? "Kinect2 initializing..." : "Kinect retriever initializing...");
    QString why;
    // Opened before frameMutex is taken, so a slow open does not block plane readers and a failed
    // one leaves the old planes untouched.
    std::unique_ptr<kovra::platform::KinectSensor> sensor = runtime->openSensor(&why);
    if (!sensor) {
        kWarn().noquote() << (generation == 2 ? QStringLiteral("Kinect2 device not found") : why);
        return false;
    }
    QMutexLocker lock(&frameMutex);
    d->sensor = std::move(sensor);
    d->streamEnded = false;
    d->depthSeen = false;
    // allocate() may move the storage, so the public pointers are fetched again under the same
    // lock; pointers kept from before a restart may dangle.
    d->planes.allocate(d->depthSize, d->colorSize);
    depthPlane = d->planes.depth();
    colorFrame = d->planes.color();
    for (int k = 0; k < 6; ++k)
        playerPlanes[k] = d->planes.player(k);
    for (KinectBody &body : d->bodies)
        body = KinectBody();
    return true;
}

void KinectDeviceBase::startReader(int generation)
{
    if (isRunning()) {
        // A live thread resumes with its sensor and planes kept. Only initialise() clears
        // streamEnded, so after an ended stream the reader must be stopped before a start can read
        // again.
        m_suspended = false;
        return;
    }
    m_suspended = false;
    m_stopRequested = false;
    if (initialise(generation))
        start(QThread::currentThread()->priority() == QThread::InheritPriority ? QThread::NormalPriority
                                                                                : QThread::currentThread()->priority());
}

void KinectDeviceBase::stopReader(const char *deinitText)
{
    m_stopRequested = true;
    if (isRunning() && !wait(1000)) {
        // The planes and the sensor stay until the reader has let go of them.
        kWarn() << "Kinect reader thread did not end within 1000 ms; waiting for it";
        wait();
    }
    kMsg() << deinitText;
    // The reader uses the sensor without a lock, so it may go only after the thread has ended. The
    // planes stay allocated.
    d->sensor.reset();
}

void KinectDeviceBase::readerLoop(const char *startText, const char *endText)
{
    qDebug() << startText;
    if (!d->sensor) {
        kWarn() << "Cannot start Kinect thread. Kinect not initialized";
        return;
    }
    QEventLoop events;
    bool toldEnd = false;
    while (!m_stopRequested) {
        events.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
        if (m_suspended || paused || d->streamEnded) {
            if (d->streamEnded && !toldEnd) {
                toldEnd = true;
                kMsg() << "Kinect stream ended; the last frame stays";
            }
            QThread::msleep(200);
            continue;
        }
        KinectFrame frame;
        // Read outside frameMutex, so consumers can copy planes during the wait. The time-out lets
        // the loop notice a stop or suspend.
        if (!d->sensor->readFrame(250, frame)) {
            d->streamEnded = true;
            continue;
        }
        if (!frame.parts)
            continue;
        int used = 0;
        {
            QMutexLocker lock(&frameMutex);
            used = processFrame(frame);
            if (used & FrameDepth)
                d->depthSeen = true;
        }
        // Emitted after unlocking, so a directly connected slot can take the non-recursive
        // frameMutex. Depth with a tracked body (1 | 4 = 5) gives skeletonReady, then updatedData.
        if (used & FrameBodiesTracked)
            emit skeletonReady();
        else if (used & FrameBodiesNone)
            emit skeletonNotPresent();
        if (used & (FrameDepth | FrameColor | FrameBodiesTracked | FrameBodiesNone))
            emit updatedData();
    }
    qDebug() << endText;
}

// Lease -------------------------------------------------------------------

KinectDeviceLease::KinectDeviceLease(int mask) : m_state(std::make_shared<State>())
{
    m_state->mask = mask;
    KinectDeviceBase *device = kinectDevice();
    m_state->device = device;
    if (!device || !device->hasCapabilities(mask))
        return;
    if (mask & GestureLease) {
        ++device->gestureUsers;
    } else {
        ++device->bodyUsers;
        ++device->depthUsers;
    }
    // The counters rise first because processFrame() skips depth while depthUsers is 0.
    // startDevice() returns nothing, so acquired means the counters were raised, not that a sensor
    // opened.
    device->startDevice();
    m_state->acquired = true;
}

// Copies of a lease share one State, so the counters drop once, with the last copy. If the device
// was deleted first, the QPointer is null and nothing is touched.
KinectDeviceLease::State::~State()
{
    if (!acquired || !device)
        return;
    if (mask & GestureLease) {
        --device->gestureUsers;
    } else {
        --device->bodyUsers;
        --device->depthUsers;
    }
    // Suspending keeps the sensor open, so the next lease only has to wake the thread.
    if (device->colorUsers + device->depthUsers + device->bodyUsers + device->gestureUsers == 0)
        device->suspend();
    acquired = false;
}

// Getter ------------------------------------------------------------------

bool isKinect1SensorPresent()
{
    kovra::platform::KinectRuntime *runtime = kovra::platform::kinectRuntime(1);
    return runtime && runtime->sensorPresent();
}

bool isKinect2SensorAvailable()
{
    kovra::platform::KinectRuntime *runtime = kovra::platform::kinectRuntime(2);
    if (runtime && runtime->sensorPresent())
        return true;
    qDebug() << "Kinect2 not found";
    return false;
}

KinectDeviceBase *kinectDevice()
{
    KinectDeviceBase *&device = theDevice();
    if (!kovra::platform::kinectRuntimesLoaded())
        return nullptr;
    if (device)
        return device;
    if (isKinect2SensorAvailable())
        device = new MSKinect2Device;
    else if (isKinect1SensorPresent())
        device = new MSKinectDevice;
    // The device goes before the runtimes, since its sensor came from one of them. As the
    // connection's context it also ends the connection when deleted, so a later device makes its
    // own.
    if (device && QCoreApplication::instance())
        QObject::connect(
            QCoreApplication::instance(), &QObject::destroyed, device,
            [] {
                destroyKinectDevice();
                kovra::platform::unloadKinectRuntimes();
            },
            Qt::DirectConnection);
    return device;
}

bool hasKinectDevice() { return kinectDevice() != nullptr; }

void destroyKinectDevice()
{
    KinectDeviceBase *&device = theDevice();
    delete device;
    device = nullptr;
}
