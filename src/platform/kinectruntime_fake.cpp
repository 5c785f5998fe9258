/*
 * Feeds Kinect frames from an in-memory queue instead of a device. pushFrame adds frames at the
 * back, and a sensor from openSensor takes them from the front in readFrame, waiting on the
 * runtime's condition when the queue is empty. The sensors keep no state of their own: the queue,
 * counters and flags live in the runtime under one mutex, so the runtime must outlive its sensors.
 */
#include "platform/kinectruntime.h"

#include <QMutexLocker>

namespace kovra::platform {

class FakeKinectRuntime::Sensor : public KinectSensor
{
public:
    explicit Sensor(FakeKinectRuntime *runtime) : m_runtime(runtime) {}

    bool readFrame(int timeoutMs, KinectFrame &frame) override
    {
        QMutexLocker lock(&m_runtime->m_mutex);
        // m_held counts the reads that met a hold and never goes down. The wait gives up the
        // mutex, so holdReads(false) can get in and end the loop.
        if (m_runtime->m_hold) {
            ++m_runtime->m_held;
            while (m_runtime->m_hold)
                m_runtime->m_released.wait(&m_runtime->m_mutex);
        }
        if (m_runtime->m_frames.empty() && !m_runtime->m_ended)
            m_runtime->m_queued.wait(&m_runtime->m_mutex, ulong(timeoutMs));
        // An empty queue after the wait is a plain time-out and returns true with frame untouched.
        // False comes only once the stream has ended and the frames queued before that are used
        // up.
        if (m_runtime->m_frames.empty())
            return !m_runtime->m_ended;
        frame = m_runtime->m_frames.front();
        m_runtime->m_frames.pop_front();
        ++m_runtime->m_served;
        return true;
    }

private:
    FakeKinectRuntime *m_runtime;
};

FakeKinectRuntime::FakeKinectRuntime(int generation, bool gestures) : m_generation(generation), m_gestures(gestures)
{
}

QSize FakeKinectRuntime::depthSize() const { return m_generation == 2 ? QSize(512, 424) : QSize(640, 480); }
QSize FakeKinectRuntime::colorSize() const { return m_generation == 2 ? QSize(1920, 1080) : QSize(640, 480); }

bool FakeKinectRuntime::sensorPresent()
{
    QMutexLocker lock(&m_mutex);
    return m_present;
}

std::unique_ptr<KinectSensor> FakeKinectRuntime::openSensor(QString *why)
{
    QMutexLocker lock(&m_mutex);
    ++m_opens;
    if (!m_present || m_openFails) {
        if (why)
            *why = QStringLiteral("Kinect device not found");
        return nullptr;
    }
    return std::make_unique<Sensor>(this);
}

void FakeKinectRuntime::setPresent(bool present)
{
    QMutexLocker lock(&m_mutex);
    m_present = present;
}

void FakeKinectRuntime::setOpenFails(bool fails)
{
    QMutexLocker lock(&m_mutex);
    m_openFails = fails;
}

void FakeKinectRuntime::pushFrame(const KinectFrame &frame)
{
    QMutexLocker lock(&m_mutex);
    m_frames.push_back(frame);
    m_queued.wakeAll();
}

void FakeKinectRuntime::endStream()
{
    QMutexLocker lock(&m_mutex);
    m_ended = true;
    m_queued.wakeAll();
}

int FakeKinectRuntime::openCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_opens;
}

void FakeKinectRuntime::holdReads(bool hold)
{
    QMutexLocker lock(&m_mutex);
    m_hold = hold;
    if (!hold)
        m_released.wakeAll();
}

int FakeKinectRuntime::heldReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_held;
}

int FakeKinectRuntime::framesServed() const
{
    QMutexLocker lock(&m_mutex);
    return m_served;
}

} // namespace kovra::platform
