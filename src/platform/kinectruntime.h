#pragma once
#include <QByteArray>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWaitCondition>
#include <QtGlobal>
#include <deque>
#include <memory>

namespace kovra::platform {

// What the depth-sensor runtimes hand the editor, in the runtimes' own frame
// formats. First generation: 640 x 480 16-bit values, distance in mm in the
// upper 13 bits and the player index (0 none, 1-6 slot + 1) in the lower 3.
// Second generation: 512 x 424 16-bit mm (0 no reading) with a body-index
// frame (0-5 slot, 255 none) and the reliable range.
struct KinectJoint
{
    float x = 0; // depth-image pixels
    float y = 0;
    int state = 0; // 0 not tracked, 1 inferred, 2 tracked
};

struct KinectBody
{
    bool tracked = false;
    quint64 trackingId = 0;
    QVector<KinectJoint> joints;
};

struct KinectFrame
{
    enum Part { Depth = 1, Color = 2, Bodies = 4 };
    int parts = 0;
    QVector<quint16> depth;
    QByteArray bodyIndex;
    quint16 minReliable = 0;
    quint16 maxReliable = 0;
    QByteArray color; // blue, green, red, alpha
    QVector<KinectBody> bodies; // six slots when Bodies is set
    // Set by the runtime when the body frame could not be smoothed: no
    // signal for it.
    bool bodiesUnusable = false;
};

// One open sensor. readFrame waits at most timeoutMs and fills what came
// (parts 0: nothing in time); false once the stream has ended for good (a
// replay's last frame was served, or the device went away).
class KinectSensor
{
public:
    virtual ~KinectSensor() = default;
    virtual bool readFrame(int timeoutMs, KinectFrame &frame) = 0;
};

class KinectRuntime
{
public:
    virtual ~KinectRuntime() = default;
    virtual int generation() const = 0;
    virtual QSize depthSize() const = 0;
    virtual QSize colorSize() const = 0;
    virtual bool sensorPresent() = 0;
    virtual bool hasGestures() const { return false; }
    // Null with the reason when no sensor opens.
    virtual std::unique_ptr<KinectSensor> openSensor(QString *why) = 0;
};

// Loads the runtimes by name (libfreenect for the first generation; the
// second generation has none on this system). True when one was found.
bool loadKinectRuntimes();
bool kinectRuntimesLoaded();
void unloadKinectRuntimes();
// The runtime of a generation (1 or 2), or null.
KinectRuntime *kinectRuntime(int generation);
// Puts a runtime in place of a generation's (null removes it) and marks the
// runtimes loaded when any is present.
void installKinectRuntime(int generation, std::shared_ptr<KinectRuntime> runtime);

// Why libfreenect's replay library could not play the recording folder
// (INDEX.txt and the files it names, as its recorder writes them); empty
// when it can.
QString kinectReplayFault(const QString &folder);

// Converts libfreenect's 11-bit disparity to millimetres; 0 for no reading.
quint16 kinectDisparityToMm(quint16 raw);
// The 11-bit value whose distance is nearest to mm (for recordings).
quint16 kinectMmToDisparity(quint16 mm);

// A scripted sensor for either generation: serves the queued frames in order
// and then waits; "ends" its stream when told.
class FakeKinectRuntime : public KinectRuntime
{
public:
    explicit FakeKinectRuntime(int generation, bool gestures = false);

    int generation() const override { return m_generation; }
    QSize depthSize() const override;
    QSize colorSize() const override;
    bool sensorPresent() override;
    bool hasGestures() const override { return m_gestures; }
    std::unique_ptr<KinectSensor> openSensor(QString *why) override;

    void setPresent(bool present);
    void setOpenFails(bool fails);
    void pushFrame(const KinectFrame &frame);
    // The stream ends after the queued frames.
    void endStream();
    int openCount() const;
    int framesServed() const;
    // Held, a read overruns its time-out until released, as a stalled
    // device does.
    void holdReads(bool hold);
    int heldReads() const;

private:
    class Sensor;
    friend class Sensor;
    int m_generation;
    bool m_gestures;
    mutable QMutex m_mutex;
    QWaitCondition m_queued;
    std::deque<KinectFrame> m_frames;
    bool m_present = true;
    bool m_openFails = false;
    bool m_ended = false;
    int m_opens = 0;
    int m_served = 0;
    bool m_hold = false;
    int m_held = 0;
    QWaitCondition m_released;
};

} // namespace kovra::platform
