/*
 * Adapts the two sensor generations to the shared reader. Each class creates the private state for
 * its generation, runs the common loop and supplies processFrame(), which that loop calls with
 * frameMutex held. There, depth and colour are used only while they have users and their size
 * matches the allocated planes. The returned bits tell the loop which signals to emit.
 */
#include "platform/kinect/mskinectdevice.h"

#include <cstring>

#include "core/msglog.h"
#include "platform/kinect/kinectdeviceprivate.h"

using kovra::platform::KinectBody;
using kovra::platform::KinectFrame;

namespace {

bool anyTracked(const KinectFrame &frame)
{
    for (const KinectBody &body : frame.bodies)
        if (body.tracked)
            return true;
    return false;
}

int takeBodies(KinectDevicePrivate *d, const KinectFrame &frame)
{
    // Slots the frame does not list are reset, so a body from an earlier frame cannot linger as
    // tracked.
    for (int slot = 0; slot < 6; ++slot)
        d->bodies[slot] = slot < frame.bodies.size() ? frame.bodies[slot] : KinectBody();
    // The values of FrameBodiesTracked and FrameBodiesNone, which are protected in the device
    // class and so out of reach for this free function.
    return anyTracked(frame) ? 4 : 8;
}

} // namespace

// First generation ----------------------------------------------------------

MSKinectDevice::MSKinectDevice(QObject *parent) : KinectDeviceBase(parent)
{
    d = new KinectDevicePrivate(this, 1);
    qDebug() << "Create Kinect1 driver";
    setProperty("log_thread_name", QStringLiteral("Knct1"));
}

MSKinectDevice::~MSKinectDevice()
{
    // The thread has to end here, not in the base destructor: its loop calls the virtual
    // processFrame() and uses d, which is deleted next. If no thread runs, deleting d also frees a
    // sensor still held.
    if (isRunning())
        stopReader("Kinect deinitializing...");
    delete d;
    d = nullptr;
}

void MSKinectDevice::startDevice() { startReader(1); }
void MSKinectDevice::stopDevice() { stopReader("Kinect deinitializing..."); }

void MSKinectDevice::suspend()
{
    m_suspended = true;
    qDebug() << "Kinect suspend";
}

void MSKinectDevice::run() { readerLoop("Kinect read start...", "Kinect read finalize."); }

int MSKinectDevice::processFrame(const KinectFrame &frame)
{
    int used = 0;
    const QSize size = d->depthSize;
    const int pixels = size.width() * size.height();
    // The size test guards the conversion, which reads exactly 640 * 480 = 307200 values whatever
    // the vector holds.
    if (depthUsers > 0 && (frame.parts & KinectFrame::Depth) && frame.depth.size() == pixels) {
        d->planes.convertGen1(frame.depth.constData(), d->mirrored, filterFlags & kTemporalFilter);
        used |= FrameDepth;
    }
    if (colorUsers > 0 && (frame.parts & KinectFrame::Color) && frame.color.size() == pixels * 4) {
        uchar *out = d->planes.color();
        std::memcpy(out, frame.color.constData(), size_t(pixels) * 4);
        // Sets the fourth byte of each pixel, alpha, to opaque whatever the runtime delivered.
        for (int i = 3; i < pixels * 4; i += 4)
            out[i] = 255;
        used |= FrameColor;
    }
    // A frame the runtime could not smooth is dropped without a signal.
    if (bodyUsers > 0 && (frame.parts & KinectFrame::Bodies) && !frame.bodiesUnusable)
        used |= takeBodies(d, frame);
    return used;
}

// Second generation ---------------------------------------------------------

MSKinect2Device::MSKinect2Device(QObject *parent) : KinectDeviceBase(parent)
{
    d = new KinectDevicePrivate(this, 2);
    qDebug() << "Create Kinect2 driver";
    setProperty("log_thread_name", QStringLiteral("Knct2"));
}

MSKinect2Device::~MSKinect2Device()
{
    if (isRunning())
        stopReader("Kinect2 deinitializing...");
    delete d;
    d = nullptr;
}

bool MSKinect2Device::hasCapabilities(int mask) const
{
    kovra::platform::KinectRuntime *runtime = kovra::platform::kinectRuntime(2);
    // Bits 1, 2 and 4 are always supported, 8 only with a gesture runtime. Without one, a gesture
    // lease (mask 8) leaves 8 & ~7 = 8 and is refused.
    const int supported = 7 | (runtime && runtime->hasGestures() ? 8 : 0);
    return (mask & ~supported) == 0;
}

void MSKinect2Device::startDevice() { startReader(2); }
void MSKinect2Device::stopDevice() { stopReader("Kinect2 deinitializing..."); }

void MSKinect2Device::suspend()
{
    m_suspended = true;
    qDebug() << "Kinect2 suspend";
}

// No gesture source is made for the tracked bodies, so there is nothing to
// add a gesture to (see the gesture item).
void MSKinect2Device::loadGesture(const QString &, const QString &) {}

void MSKinect2Device::run() { readerLoop("Kinect2 read start...", "Kinect2 read finalize."); }

int MSKinect2Device::processFrame(const KinectFrame &frame)
{
    int used = 0;
    const QSize size = d->depthSize;
    const int pixels = size.width() * size.height();
    // convertGen2() reads both arrays at the same index, so depth is skipped unless the body-index
    // frame has full size too.
    if (depthUsers > 0 && (frame.parts & KinectFrame::Depth) && frame.depth.size() == pixels &&
        frame.bodyIndex.size() == pixels) {
        d->planes.convertGen2(frame.depth.constData(), reinterpret_cast<const uchar *>(frame.bodyIndex.constData()),
                              frame.minReliable, frame.maxReliable, d->mirrored, filterFlags & kTemporalFilter);
        used |= FrameDepth;
    }
    const QSize colour = d->colorSize;
    if (colorUsers > 0 && (frame.parts & KinectFrame::Color) &&
        frame.color.size() == colour.width() * colour.height() * 4) {
        std::memcpy(d->planes.color(), frame.color.constData(), size_t(frame.color.size()));
        used |= FrameColor;
    }
    // No user counter is asked here, so a gesture lease, which raises only gestureUsers, still
    // gets bodies and skeleton signals.
    if (frame.parts & KinectFrame::Bodies)
        used |= takeBodies(d, frame);
    return used;
}
