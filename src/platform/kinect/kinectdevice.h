#pragma once
#include <QMutex>
#include <QPointer>
#include <QPolygonF>
#include <QSize>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <memory>

struct KinectDevicePrivate;
namespace kovra::platform {
struct KinectFrame;
}

// One body part a slice can follow: which tracked player, which joints, the
// shaping values its slice feeds in, and the outline the device computes.
struct KinectSkeletonElement
{
    qint32 playerOrdinal = 0;
    qint32 jointA = 0;
    qint32 jointB = 0;
    qint32 jointC = 0;
    qint32 jointD = 0;
    float size = 0;
    float widthFactor = 0;
    float lengthFactor = 0;
    qint32 trackMode = 0;
    float rotate = 0;
    float offset = 0;
    float widthScale = 0;
    QString name;
    QPolygonF outline;    // normalised, y up
    QPolygonF pictureRect; // on the reference figure, normalised, y up
};

// The depth sensor as the rest of the program sees it: a reader thread that
// publishes an 8-bit depth plane, six player planes, a colour frame and the
// tracked bodies. Readers take frameMutex while they copy planes or ask for
// outlines.
class KinectDeviceBase : public QThread
{
    Q_OBJECT
public:
    enum Capability { ColorFrames = 1, DepthFrames = 2, BodyTracking = 4, Gestures = 8 };
    static constexpr quint32 kTemporalFilter = 0x10000;

    explicit KinectDeviceBase(QObject *parent = nullptr);
    ~KinectDeviceBase() override;

    uchar *depthPlane = nullptr;
    uchar *colorFrame = nullptr;
    uchar *playerPlanes[6] = {};
    QMutex frameMutex;
    std::atomic<quint32> filterFlags{0};
    std::atomic<bool> paused{false};
    std::atomic<int> colorUsers{0};
    std::atomic<int> depthUsers{0};
    std::atomic<int> bodyUsers{0};
    std::atomic<int> gestureUsers{0};

    virtual void startDevice() = 0;
    virtual void stopDevice() = 0;
    virtual void suspend() = 0;
    virtual QSize colorFrameSize() const = 0;
    virtual QSize depthFrameSize() const = 0;
    virtual bool hasCapabilities(int mask) const = 0;
    virtual void setMirrored(bool on);
    virtual int maxPlayers() const;
    virtual QVector<KinectSkeletonElement> skeletonElements(int playerOrdinal) const;
    // Callers hold frameMutex for these three.
    virtual bool isElementTracked(const KinectSkeletonElement &element) const;
    virtual void elementOutline(KinectSkeletonElement &element) const;
    virtual int bodyIndexOfPlayer(int n) const;
    virtual void loadGesture(const QString &file, const QString &gesture);

    bool isSuspended() const { return m_suspended.load(); }
    bool isStreamEnded() const;
    // A depth frame has reached depthPlane since the sensor was opened.
    bool hasDepthFrame() const;

signals:
    void updatedData();
    void skeletonReady();
    void skeletonNotPresent();
    void triggerGesture(qulonglong tId, const QString &gesture, double confidence);

protected:
    enum FrameUse { FrameDepth = 1, FrameColor = 2, FrameBodiesTracked = 4, FrameBodiesNone = 8 };
    // What both generations share: open the sensor and publish fresh planes,
    // the reader loop, and the shut-down that frees the planes only once the
    // thread has ended.
    bool initialise(int generation);
    void startReader(int generation);
    void stopReader(const char *deinitText);
    void readerLoop(const char *startText, const char *endText);
    // Converts one frame into the planes and bodies (frameMutex held); which
    // parts it used.
    virtual int processFrame(const kovra::platform::KinectFrame &frame) = 0;

    KinectDevicePrivate *d = nullptr;
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_stopRequested{false};
};

// The capability mask a lease asks for and the counters it adds to.
class KinectDeviceLease
{
public:
    enum Kind { DepthAndBody = 6, GestureLease = 8 };
    explicit KinectDeviceLease(int mask = DepthAndBody);

    KinectDeviceBase *device() const { return m_state->device; }
    bool isAcquired() const { return m_state->acquired; }
    int mask() const { return m_state->mask; }

private:
    struct State
    {
        QPointer<KinectDeviceBase> device;
        int mask = DepthAndBody;
        bool acquired = false;
        ~State();
    };
    std::shared_ptr<State> m_state;
};

// The process-wide device: made on first use when a runtime is loaded and a
// sensor answers (the second generation first); null otherwise.
KinectDeviceBase *kinectDevice();
bool hasKinectDevice();
// Deletes the device (its reader thread ended first); the next kinectDevice()
// probes again.
void destroyKinectDevice();
bool isKinect1SensorPresent();
bool isKinect2SensorAvailable();
