/*
 * Drives a first-generation Kinect through libfreenect, loaded at run time, and keeps the
 * process-wide table of runtimes. loadKinectRuntimes fills the table, openSensor builds a context
 * and device and hands both to a sensor, and each readFrame pumps library events whose callbacks
 * write into the caller's frame. When the loaded library is the replay one, its recording is
 * checked before the library is initialised. Sensors call through function pointers held by the
 * runtime, so they must be destroyed before unloadKinectRuntimes.
 */
#include "platform/kinectruntime.h"

#include "core/lograte.h"
#include "core/msglog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QMutexLocker>
#include <QRegularExpression>
#include <cmath>
#include <libfreenect.h>
#include <sys/time.h>

namespace kovra::platform {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Raw values from here up carry no distance: they convert to 0 mm, and 0 mm converts back to this
// value.
constexpr quint16 kNoDisparity = 2047;

// The entry points of libfreenect, resolved by name so that the editor runs
// without the library.
struct FreenectApi
{
    decltype(&freenect_init) init = nullptr;
    decltype(&freenect_shutdown) shutdown = nullptr;
    decltype(&freenect_num_devices) numDevices = nullptr;
    decltype(&freenect_select_subdevices) selectSubdevices = nullptr;
    decltype(&freenect_open_device) openDevice = nullptr;
    decltype(&freenect_close_device) closeDevice = nullptr;
    decltype(&freenect_set_user) setUser = nullptr;
    decltype(&freenect_get_user) getUser = nullptr;
    decltype(&freenect_set_depth_callback) setDepthCallback = nullptr;
    decltype(&freenect_set_video_callback) setVideoCallback = nullptr;
    decltype(&freenect_find_depth_mode) findDepthMode = nullptr;
    decltype(&freenect_find_video_mode) findVideoMode = nullptr;
    decltype(&freenect_set_depth_mode) setDepthMode = nullptr;
    decltype(&freenect_set_video_mode) setVideoMode = nullptr;
    decltype(&freenect_start_depth) startDepth = nullptr;
    decltype(&freenect_start_video) startVideo = nullptr;
    decltype(&freenect_stop_depth) stopDepth = nullptr;
    decltype(&freenect_stop_video) stopVideo = nullptr;
    decltype(&freenect_process_events_timeout) processEventsTimeout = nullptr;
    decltype(&freenect_set_log_level) setLogLevel = nullptr;

    // A missing name clears ok but the remaining names are still looked up. The two optional
    // entries do not affect the result, so their callers must test them for null.
    bool resolve(QLibrary &lib)
    {
        bool ok = true;
        auto get = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(name));
            ok = ok && fn;
        };
        get(init, "freenect_init");
        get(shutdown, "freenect_shutdown");
        get(numDevices, "freenect_num_devices");
        get(openDevice, "freenect_open_device");
        get(closeDevice, "freenect_close_device");
        get(setUser, "freenect_set_user");
        get(getUser, "freenect_get_user");
        get(setDepthCallback, "freenect_set_depth_callback");
        get(setVideoCallback, "freenect_set_video_callback");
        get(findDepthMode, "freenect_find_depth_mode");
        get(findVideoMode, "freenect_find_video_mode");
        get(setDepthMode, "freenect_set_depth_mode");
        get(setVideoMode, "freenect_set_video_mode");
        get(startDepth, "freenect_start_depth");
        get(startVideo, "freenect_start_video");
        get(stopDepth, "freenect_stop_depth");
        get(stopVideo, "freenect_stop_video");
        get(processEventsTimeout, "freenect_process_events_timeout");
        // Optional: the replay library lacks some.
        selectSubdevices = reinterpret_cast<decltype(selectSubdevices)>(lib.resolve("freenect_select_subdevices"));
        setLogLevel = reinterpret_cast<decltype(setLogLevel)>(lib.resolve("freenect_set_log_level"));
        return ok;
    }
};

class FreenectSensor : public KinectSensor
{
public:
    FreenectSensor(const FreenectApi &api, freenect_context *context, freenect_device *device)
        : m_api(api), m_context(context), m_device(device)
    {
    }
    // The streams stop before the device closes, and the context goes last because the device
    // belongs to it. This also runs after a failed start(), when openSensor drops the sensor.
    ~FreenectSensor() override
    {
        m_api.stopDepth(m_device);
        m_api.stopVideo(m_device);
        m_api.closeDevice(m_device);
        m_api.shutdown(m_context);
    }

    // The user pointer is set before the streams start, since the callbacks find their sensor
    // through it. Without depth the start fails; without color it only logs a warning, and the
    // sensor then delivers depth alone.
    bool start()
    {
        m_api.setUser(m_device, this);
        m_api.setDepthCallback(m_device, &FreenectSensor::onDepth);
        m_api.setVideoCallback(m_device, &FreenectSensor::onVideo);
        const freenect_frame_mode depth = m_api.findDepthMode(FREENECT_RESOLUTION_MEDIUM, FREENECT_DEPTH_11BIT);
        if (!depth.is_valid || m_api.setDepthMode(m_device, depth) < 0 || m_api.startDepth(m_device) < 0)
            return false;
        const freenect_frame_mode video = m_api.findVideoMode(FREENECT_RESOLUTION_MEDIUM, FREENECT_VIDEO_RGB);
        if (!video.is_valid || m_api.setVideoMode(m_device, video) < 0 || m_api.startVideo(m_device) < 0)
            kWarn() << "Color NuiImageStreamOpen is failed";
        return true;
    }

    // Lends frame to the callbacks for the length of one event call. The result is false only when
    // the library reports an error: a time-out returns true, and the bits in frame.parts tell what
    // arrived. The callbacks only add bits, so clearing old ones is up to the caller.
    bool readFrame(int timeoutMs, KinectFrame &frame) override
    {
        m_frame = &frame;
        // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 us.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int result = m_api.processEventsTimeout(m_context, &tv);
        // Events also run outside readFrame, for instance while the streams stop; with a null
        // m_frame the callbacks return instead of writing to a frame that may be gone.
        m_frame = nullptr;
        return result >= 0;
    }

private:
    // Turns each raw reading into millimetres, caps it at 8191 so that it fits 13 bits, and shifts
    // it above the three player bits. A raw 600 is 672 mm and is stored as 672 * 8 = 5376; the cap
    // gives 65528, which still fits 16 bits.
    static void onDepth(freenect_device *device, void *data, uint32_t)
    {
        auto *self = static_cast<FreenectSensor *>(gApi().getUser(device));
        if (!self || !self->m_frame)
            return;
        KinectFrame &f = *self->m_frame;
        f.depth.resize(kWidth * kHeight);
        const auto *raw = static_cast<const quint16 *>(data);
        quint16 *out = f.depth.data();
        // No player index from this runtime: the lower three bits stay 0.
        for (int i = 0; i < kWidth * kHeight; ++i)
            out[i] = quint16(qMin<unsigned>(kinectDisparityToMm(raw[i]), 8191u) << 3);
        f.parts |= KinectFrame::Depth;
    }
    static void onVideo(freenect_device *device, void *data, uint32_t)
    {
        auto *self = static_cast<FreenectSensor *>(gApi().getUser(device));
        if (!self || !self->m_frame)
            return;
        KinectFrame &f = *self->m_frame;
        f.color.resize(kWidth * kHeight * 4);
        const auto *rgb = static_cast<const uchar *>(data);
        auto *out = reinterpret_cast<uchar *>(f.color.data());
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // Red and blue change places and an opaque alpha is added: the RGB bytes 10, 20, 30
            // become 30, 20, 10, 255.
            out[4 * i] = rgb[3 * i + 2];
            out[4 * i + 1] = rgb[3 * i + 1];
            out[4 * i + 2] = rgb[3 * i];
            out[4 * i + 3] = 255;
        }
        f.parts |= KinectFrame::Color;
    }
    // The library passes a callback only the device, so the function table has to come from the
    // loaded runtime before the sensor can be looked up.
    static const FreenectApi &gApi();

    // Refers to the table inside FreenectRuntime, not to a copy.
    const FreenectApi &m_api;
    freenect_context *m_context;
    freenect_device *m_device;
    KinectFrame *m_frame = nullptr;
};

class FreenectRuntime : public KinectRuntime
{
public:
    // On failure the library does not stay loaded, and the caller discards this object.
    bool load()
    {
        m_lib.setFileNameAndVersion(QStringLiteral("freenect"), QStringLiteral("0.5"));
        if (!m_lib.load())
            return false;
        if (!m_api.resolve(m_lib)) {
            kWarn() << "libfreenect lacks entry points:" << m_lib.fileName();
            m_lib.unload();
            return false;
        }
        // The replay library exports its own timing helper; the device
        // library does not.
        m_replay = m_lib.resolve("sleep_highres") != nullptr;
        return true;
    }
    // m_api keeps its old pointers after this, so nothing may be called through them any more.
    void unload() { m_lib.unload(); }
    const FreenectApi &api() const { return m_api; }

    int generation() const override { return 1; }
    QSize depthSize() const override { return {kWidth, kHeight}; }
    QSize colorSize() const override { return {kWidth, kHeight}; }

    // Probes with a short-lived context that is shut down again before returning. The replay check
    // comes first because initialising the library is already a call into it.
    bool sensorPresent() override
    {
        if (!replayPlayable(nullptr))
            return false;
        freenect_context *context = nullptr;
        if (m_api.init(&context, nullptr) < 0 || !context)
            return false;
        quiet(context);
        const bool present = m_api.numDevices(context) > 0;
        m_api.shutdown(context);
        return present;
    }

    // Until the sensor object exists, each failure has to shut the context down by hand. On
    // failure the result is null and why, if given, holds the message.
    std::unique_ptr<KinectSensor> openSensor(QString *why) override
    {
        if (!replayPlayable(why))
            return nullptr;
        freenect_context *context = nullptr;
        if (m_api.init(&context, nullptr) < 0 || !context) {
            if (why)
                *why = QStringLiteral("Kinect device not found");
            return nullptr;
        }
        quiet(context);
        // Has to come before openDevice, which opens the selected parts of the device. Only the
        // camera is asked for.
        if (m_api.selectSubdevices)
            m_api.selectSubdevices(context, FREENECT_DEVICE_CAMERA);
        freenect_device *device = nullptr;
        if (m_api.numDevices(context) <= 0 || m_api.openDevice(context, &device, 0) < 0 || !device) {
            m_api.shutdown(context);
            if (why)
                *why = QStringLiteral("Kinect device not found");
            return nullptr;
        }
        // From here the sensor owns context and device, so a failed start needs no cleanup of its
        // own: its destructor does it.
        auto sensor = std::make_unique<FreenectSensor>(m_api, context, device);
        if (!sensor->start()) {
            if (why)
                *why = QStringLiteral("Depth NuiImageStreamOpen is failed");
            return nullptr;
        }
        return sensor;
    }

private:
    void quiet(freenect_context *context) const
    {
        if (m_api.setLogLevel)
            m_api.setLogLevel(context, FREENECT_LOG_ERROR);
    }
    // The replay library ends the process on a file it cannot read and
    // copies whole frames out of short ones: its folder is checked first,
    // and a damaged one means no sensor.
    bool replayPlayable(QString *why)
    {
        if (!m_replay)
            return true;
        const QString folder = qEnvironmentVariable("FAKENECT_PATH");
        const QFileInfo index(QDir(folder).filePath(QStringLiteral("INDEX.txt")));
        // The key joins folder, index size and modification time, as in /rec|120|1700000000000. A
        // change in one of them makes the folder be checked again.
        const QString key = folder + QLatin1Char('|') + QString::number(index.size()) + QLatin1Char('|') +
                            QString::number(index.lastModified().toMSecsSinceEpoch());
        // Probes repeat while no sensor exists: an unchanged index keeps its verdict.
        QMutexLocker lock(&m_checkMutex);
        if (key != m_checkedKey) {
            m_checkedKey = key;
            m_fault = kinectReplayFault(folder);
        }
        if (m_fault.isEmpty())
            return true;
        static kovra::LogRate rate(60000);
        kovra::warnRated(rate, folder, [&] { return QStringLiteral("Kinect replay refused: %1").arg(m_fault); });
        if (why)
            *why = QStringLiteral("Kinect device not found");
        return false;
    }
    QLibrary m_lib;
    FreenectApi m_api;
    bool m_replay = false;
    // Held during the whole check, so a second caller waits for the verdict instead of scanning
    // the folder too.
    QMutex m_checkMutex;
    QString m_checkedKey;
    QString m_fault;
};

// The mutex guards the other members. Generation 1 sits at index 0 and generation 2 at index 1.
// freenect is a second reference to the runtime loaded here, kept with its concrete type for
// unload() and api(); it stays even when another runtime is installed over index 0.
struct Runtimes
{
    QMutex mutex;
    std::shared_ptr<KinectRuntime> generation[2];
    std::shared_ptr<FreenectRuntime> freenect;
    bool loaded = false;
};

Runtimes &runtimes()
{
    // Built on the first call, so it is ready whichever function is used first.
    static Runtimes r;
    return r;
}

const FreenectApi &FreenectSensor::gApi()
{
    // Callbacks run inside processEventsTimeout of the loaded library.
    return runtimes().freenect->api();
}

} // namespace

// Returns an empty string for a folder that can be replayed, otherwise a message about the first
// fault found. The checks stop at the first empty line.
QString kinectReplayFault(const QString &folder)
{
    // Bounds: the index is read whole, every file it names is looked at.
    constexpr qint64 kMaxIndexBytes = 4 << 20;
    constexpr int kMaxLines = 100000;
    constexpr qint64 kMaxFileBytes = 4 << 20;
    // The library sleeps through a pause in the reader thread, which a stop waits for.
    constexpr double kMaxPauseSeconds = 2;
    constexpr int kMaxHeaderBytes = 64;
    if (folder.isEmpty())
        return QStringLiteral("FAKENECT_PATH is not set");
    const QDir dir(folder);
    QFile indexFile(dir.filePath(QStringLiteral("INDEX.txt")));
    if (!indexFile.open(QIODevice::ReadOnly))
        return QStringLiteral("no readable INDEX.txt in %1").arg(folder);
    // The size is tested before reading, so an oversized index never gets into memory.
    if (indexFile.size() > kMaxIndexBytes)
        return QStringLiteral("INDEX.txt is larger than %1 bytes").arg(kMaxIndexBytes);
    const QByteArray index = indexFile.read(kMaxIndexBytes + 1);
    if (index.contains('\0'))
        return QStringLiteral("INDEX.txt holds a zero byte");
    // The replay stops at the first empty line.
    const int end = index.indexOf("\n\n");
    const QList<QByteArray> lines = (end < 0 ? index : index.left(end)).split('\n');
    // Matches a type letter, a time in seconds, a number and a free tail: d-12.5-300.pgm gives d,
    // 12.5 and 300. The tail admits no slash or backslash, which keeps the name inside the folder.
    static const QRegularExpression pattern(QStringLiteral("^([dra])-([0-9]+(?:\\.[0-9]+)?)-([0-9]+)[^/\\\\]*$"));
    int frames = 0;
    double previous = -1;
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromLatin1(lines[n]);
        if (line.isEmpty())
            break;
        // n starts at 0, so exactly 100000 lines pass and one more is refused.
        if (n >= kMaxLines)
            return QStringLiteral("INDEX.txt has more than %1 lines").arg(kMaxLines);
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch())
            return QStringLiteral("line %1 of INDEX.txt is not a recorded file name").arg(n + 1);
        const double time = m.captured(2).toDouble();
        // The first line has no predecessor, which the -1 marks. After 10.0 a time of 12.0 passes
        // and 12.5 is refused; a step backwards is negative and passes.
        if (previous >= 0 && time - previous > kMaxPauseSeconds)
            return QStringLiteral("line %1 of INDEX.txt waits more than %2 s").arg(n + 1).arg(kMaxPauseSeconds);
        previous = time;
        QFile file(dir.filePath(line));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 cannot be read").arg(line);
        if (file.size() > kMaxFileBytes)
            return QStringLiteral("%1 is larger than %2 bytes").arg(line).arg(kMaxFileBytes);
        const char type = lines[n].at(0);
        if (type == 'a')
            continue;
        // A picture: a one-line header, then the whole frame.
        const int header = file.read(kMaxHeaderBytes).indexOf('\n') + 1;
        // Depth takes two bytes a pixel, 614400 in all, and the other pictures three, 921600. With
        // a 15-byte header a depth file therefore needs at least 614415 bytes; longer ones pass.
        const qint64 frame = type == 'd' ? qint64(kWidth) * kHeight * 2 : qint64(kWidth) * kHeight * 3;
        if (header <= 0 || file.size() - header < frame)
            return QStringLiteral("%1 holds no whole frame").arg(line);
        ++frames;
    }
    // An index that lists only type a entries ends up here.
    if (frames == 0)
        return QStringLiteral("INDEX.txt names no frame");
    return QString();
}

// The distance is the inverse of a value that falls linearly with raw: 600 gives 1000 / 1.4883,
// rounded to 672 mm. The 0 for no distance also covers results that would not fit 16 bits: 1079
// gives 58035 mm, 1080 would give about 70600 and returns 0, and from 1085 on the divisor is
// negative.
quint16 kinectDisparityToMm(quint16 raw)
{
    if (raw >= kNoDisparity)
        return 0;
    const double d = 3.3309495161 - 0.0030711016 * raw;
    if (d <= 0)
        return 0;
    const double mm = 1000.0 / d;
    return mm >= 65535.0 ? 0 : quint16(std::lround(mm));
}

// The inverse of kinectDisparityToMm: 672 mm gives 600.06, rounded to 600. Distances too near for
// the formula, such as 200 mm, come out negative and are clamped to 0. The upper bound keeps a
// real distance from turning into the no-distance value.
quint16 kinectMmToDisparity(quint16 mm)
{
    if (mm == 0)
        return kNoDisparity;
    const double raw = (3.3309495161 - 1000.0 / mm) / 0.0030711016;
    return quint16(qBound(0.0, std::round(raw), double(kNoDisparity - 1)));
}

// Can be called repeatedly: a runtime already at index 0, loaded or installed, is kept, and a
// failed load leaves the slot empty so that the next call tries again. Index 1 is filled only by
// installKinectRuntime.
bool loadKinectRuntimes()
{
    Runtimes &r = runtimes();
    QMutexLocker lock(&r.mutex);
    if (!r.generation[0]) {
        auto freenect = std::make_shared<FreenectRuntime>();
        if (freenect->load()) {
            r.freenect = freenect;
            r.generation[0] = freenect;
            kMsg() << "Found MS Kinect1 API";
        }
    }
    r.loaded = r.generation[0] || r.generation[1];
    return r.loaded;
}

bool kinectRuntimesLoaded()
{
    Runtimes &r = runtimes();
    QMutexLocker lock(&r.mutex);
    return r.loaded;
}

void unloadKinectRuntimes()
{
    Runtimes &r = runtimes();
    QMutexLocker lock(&r.mutex);
    if (r.generation[0])
        kMsg() << "Unload Kinect1 DLL";
    if (r.generation[1])
        kMsg() << "Unload Kinect2 DLL";
    // Goes through freenect rather than index 0, which may hold an installed runtime by now.
    if (r.freenect)
        r.freenect->unload();
    r.freenect.reset();
    r.generation[0].reset();
    r.generation[1].reset();
    r.loaded = false;
}

// The pointer is borrowed: unloading, or installing another runtime for the same generation, may
// destroy the object behind it. An empty slot or an unknown generation gives null.
KinectRuntime *kinectRuntime(int generation)
{
    Runtimes &r = runtimes();
    QMutexLocker lock(&r.mutex);
    if (generation < 1 || generation > 2)
        return nullptr;
    return r.generation[generation - 1].get();
}

// Replaces what the slot held; a null runtime empties it, and loaded is worked out again from both
// slots.
void installKinectRuntime(int generation, std::shared_ptr<KinectRuntime> runtime)
{
    Runtimes &r = runtimes();
    QMutexLocker lock(&r.mutex);
    if (generation < 1 || generation > 2)
        return;
    r.generation[generation - 1] = std::move(runtime);
    r.loaded = r.generation[0] || r.generation[1];
}

} // namespace kovra::platform
