/*
 * Plays a live input, a capture device or a network link, through the FFmpeg movie source.
 * setDevice() or restore() supplies the device record; load() then either refuses it or hands over
 * to the base class, which configures the player from that record. Once loaded, the source starts
 * by itself. For a stream with a time buffer, a 100 ms timer shows the buffer's fill level and
 * carries edits of the cache value to the player. The parameters are shared by these steps and
 * must outlive the player.
 */
#include "sources/ffmpegdevicesource.h"

#include <QDataStream>
#include <QImage>
#include <QTimer>

#include "core/msglog.h"
#include "core/streamcount.h"
#include "params/selectorparameter.h"
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/capturedevices.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"

namespace {

BaseMovieSource::Options liveInputOptions()
{
    return {{QStringLiteral("NOFILE"), true}};
}

} // namespace

FFmpegDeviceSource::FFmpegDeviceSource(WorkContext *context, const QString &name, const QString &id,
                                       const Options &options)
    : MovieSourceFFmpeg(context, name, id, liveInputOptions())
{
    Q_UNUSED(options)
    m_bufferTimer = new QTimer();
    // release() depends on this: with delayed release on, it would go straight to the base class
    // and skip its queued path.
    setDelayedRelease(false);
    m_volume = new Parameter(QStringLiteral("Volume"), Parameter::TYPE_REAL, true, 1.0,
                             [this](const QVariant &) { applyVolume(); });
    m_volume->setMaximum(100.0);
    m_volume->setValueQuiet(100.0);
    m_volume->setGroupStart(true);
    m_volume->setGroupTitle(QStringLiteral("Capture"));
    m_volume->setGroupCollapsed(true);
    Parameter *behavior = behaviorParameter();
    behavior->setGroupStart(true);
    behavior->setGroupTitle(QStringLiteral("Playback"));
    behavior->setGroupCollapsed(true);
    m_deinterlace = new Parameter(QStringLiteral("Deinterlace"), Parameter::TYPE_BOOL, false, false, nullptr);
    // There is no change callback here. refreshBuffer() polls the value instead, so an edit takes
    // effect at the next timer tick.
    m_cacheValue = new Parameter(QStringLiteral("Cache value, ms"), Parameter::TYPE_INT, false, 1000, nullptr);
    m_cacheValue->setMaximum(10000);
    m_cache = new Parameter(QStringLiteral("Cache, ms"), Parameter::TYPE_REAL, false, 0.0, nullptr);
    m_cache->setReadOnly(true);
    m_cache->syncWidgetStates();
    m_bufferTimer->setInterval(100);
    connect(m_bufferTimer, &QTimer::timeout, this, &FFmpegDeviceSource::refreshBuffer);
}

FFmpegDeviceSource::~FFmpegDeviceSource()
{
    // The timer has no parent and is deleted by hand. With it gone, nothing polls the player while
    // unload() takes it down.
    delete m_bufferTimer;
    m_bufferTimer = nullptr;
    // The player goes first: its callbacks reach the parameters.
    unload();
    delete m_volume;
    delete m_deinterlace;
    delete m_cache;
    delete m_cacheValue;
}

// Only records the device and its address. A player that is already configured keeps its buffer
// and frame rate until configurePlayer() runs again.
void FFmpegDeviceSource::setDevice(const CapDeviceInfo &device)
{
    m_device = device;
    m_deviceUrl = device.deviceUrl();
}

QString FFmpegDeviceSource::fileName() const
{
    return kovra::av::shownUrl(MovieSourceFFmpeg::fileName());
}

QString FFmpegDeviceSource::displayName() const
{
    return kovra::av::shownUrl(m_device.name);
}

// A negative cacheMs selects packet buffering, while 0 still counts as a time buffer.
bool FFmpegDeviceSource::isTimeBuffered() const
{
    return m_device.kind == CapDeviceInfo::NetworkStream && m_device.cacheMs >= 0;
}

bool FFmpegDeviceSource::isBufferTimerActive() const
{
    return m_bufferTimer && m_bufferTimer->isActive();
}

// The list holds borrowed pointers; this object still owns and deletes its own four parameters.
// The two cache entries appear just for network links.
QList<Parameter *> FFmpegDeviceSource::parameters()
{
    QList<Parameter *> list = playbackParameters();
    list << m_volume;
    if (m_device.kind == CapDeviceInfo::NetworkStream)
        list << m_cacheValue << m_cache;
    list << m_deinterlace;
    return list;
}

QString FFmpegDeviceSource::openRefusal() const
{
    if (m_deviceUrl.isEmpty())
        return m_device.kind == CapDeviceInfo::NetworkStream ? QStringLiteral("the link is empty")
                                                             : QStringLiteral("the device has no address");
    // A link is a stream or a file: devices and lavfi graphs come only
    // from the device entries.
    if (m_device.kind == CapDeviceInfo::NetworkStream
        && m_deviceUrl.trimmed().startsWith(QLatin1String("avdevice:"), Qt::CaseInsensitive))
        return QStringLiteral("a network link opens no device");
    return QString();
}

void FFmpegDeviceSource::load()
{
    const QString why = openRefusal();
    if (why.isEmpty()) {
        MovieSourceFFmpeg::load();
        return;
    }
    kWarn().noquote() << QStringLiteral("Capture device %1 cannot be opened: %2").arg(displayName(), why);
    // Goes past MovieSourceFFmpeg::load(), so the refused address is not given to its loading
    // code, and then marks the load as failed, which start() checks.
    BaseMovieSource::load();
    loadingFailed();
}

void FFmpegDeviceSource::release()
{
    if (referenceCount() != 1 || delayedRelease()) {
        AreaSource::release();
        return;
    }
    // The last user may be a slice deleted under the render mutex, which
    // the decoder thread takes on its way out: the source goes from the
    // event loop instead of waiting for that thread here.
    if (m_releasePending)
        return;
    m_releasePending = true;
    // Passing this as the context object makes Qt drop the queued call if the source is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the release, since the object may be gone when that call returns.
            m_releasePending = false;
            AreaSource::release();
        },
        Qt::QueuedConnection);
}

// The editable cache value is twice the player's buffer target. With a cacheMs of 500 the player
// gets 500, while the fill display ranges to 1000 and the cache value shows 1000. refreshBuffer()
// halves it again, so the two methods must keep the same factor.
void FFmpegDeviceSource::configurePlayer()
{
    MovieSourceFFmpeg::configurePlayer();
    kovra::av::AVPlayer *p = player();
    if (isTimeBuffered()) {
        p->setBufferMode(kovra::av::AVPlayer::BufferMode::Time);
        p->setBufferValue(qint64(m_device.cacheMs));
        m_cache->setMinimum(0.0);
        m_cache->setMaximum(2.0 * m_device.cacheMs);
        m_cache->setValueQuiet(double(p->buffered()));
        m_cache->setVisible(true);
        m_cacheValue->setVisible(true);
        m_cacheValue->setValueQuiet(int(2 * m_device.cacheMs));
        m_bufferTimer->start();
    } else {
        p->setBufferMode(kovra::av::AVPlayer::BufferMode::Packets);
        p->setBufferValue(1);
        p->setBufferMax(10);
    }
    p->setFrameRate(m_device.frameRate);
}

// Shows the current fill, then looks for an edited cache value. If 1000 was changed to 1500, half
// is 750: that becomes the new cacheMs and buffer target, and the display's range grows to 1500.
// When half equals cacheMs the player is left alone.
void FFmpegDeviceSource::refreshBuffer()
{
    kovra::av::AVPlayer *p = player();
    if (!p)
        return;
    m_cache->setValue(double(p->buffered()));
    const int half = m_cacheValue->toInt() / 2;
    if (half != int(m_device.cacheMs)) {
        m_device.cacheMs = float(half);
        p->setBufferValue(half);
        m_cache->setMaximum(2.0 * half);
    }
}

// Does nothing without an audio track. onLoaded() makes the control read-only in that case.
void FFmpegDeviceSource::applyVolume()
{
    if (!hasAudio())
        return;
    movieParameter()->setVolume(float(m_volume->toDouble()));
}

void FFmpegDeviceSource::onLoaded()
{
    m_volume->setReadOnly(!hasAudio());
    m_volume->syncWidgetStates();
    putVolume();
    MovieSourceFFmpeg::start(ActionReason::Auto);
    if (m_device.kind == CapDeviceInfo::NetworkStream)
        refreshBuffer();
}

// A player that exists but is no longer loaded is opened again before playing. The isLoading()
// test prevents a second open while the first is still under way.
void FFmpegDeviceSource::start(ActionReason::Type reason)
{
    // A dead link plays nothing; in a deck it ends as a clip does.
    if (isLoadFailed()) {
        MovieSourceFFmpeg::start(reason);
        return;
    }
    kovra::av::AVPlayer *p = player();
    if (p && !p->isLoaded() && !isLoading())
        p->load();
    MovieSourceFFmpeg::start(reason);
}

void FFmpegDeviceSource::extractPreview()
{
    const QString picture = m_device.previewPicture();
    QImage image = picture.isEmpty() ? QImage() : QImage(picture);
    // Covers both a device without a picture and a picture that cannot be read; either gives a
    // black 46 x 46 square.
    if (image.isNull()) {
        image = QImage(46, 46, QImage::Format_ARGB32);
        image.fill(Qt::black);
    }
    setPreviewImage(image, false);
    movieParameter()->refreshEditors();
    emit timecodeChange(statusText());
}

QString FFmpegDeviceSource::infoText() const
{
    kovra::av::AVPlayer *p = player();
    if (!p)
        return QString();
    const kovra::av::Statistics st = p->statistics();
    const QChar blank = QLatin1Char(' ');
    // Figures measured by the player win. Until it reports a width, height or frame rate above
    // zero, the value from the device record is shown instead.
    const int w = st.video.width ? st.video.width : m_device.width;
    const int h = st.video.height ? st.video.height : m_device.height;
    const double rate = st.video.measuredFrameRate > 0 ? st.video.measuredFrameRate : m_device.frameRate;
    return AreaSource::infoText()
           + QStringLiteral("\n%1[FFmpeg] %2 %3x%4 %5 fps")
                 .arg(m_device.kindText(), 0, blank)
                 .arg(st.video.codec, 0, blank)
                 .arg(w, 0, 10, blank)
                 .arg(h, 0, 10, blank)
                 .arg(rate, 0, 'f', 2, blank);
}

// The order is the file format and must match restore(). The cache value is not written, because
// restore() derives it from the device's cacheMs.
void FFmpegDeviceSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    m_volume->save(stream);
    m_deinterlace->save(stream);
    m_device.store(stream);
    stream << options();
}

// Records before 0x20300 hold the volume first and then just duration and fades; later ones begin
// with the whole AreaSource block. The device and options follow from 0x20203 on.
void FFmpegDeviceSource::restore(QDataStream &stream, int version)
{
    if (version >= 0x20300) {
        AreaSource::restore(stream, version);
        m_volume->load(stream, version);
    } else {
        m_volume->load(stream, version);
        durationParameter()->load(stream, version);
        fadeInParameter()->load(stream, version);
        fadeOutParameter()->load(stream, version);
    }
    m_deinterlace->load(stream, version);
    if (version >= 0x20203 && stream.status() == QDataStream::Ok) {
        // Device and options are read into locals and applied only when both came through, so a
        // damaged record leaves the present device in place. The stream's error status tells the
        // caller.
        CapDeviceInfo device;
        device.restore(stream, version);
        QHash<QString, QVariant> options;
        if (stream.status() == QDataStream::Ok && !kovra::readVariantHash(stream, &options)) {
            kWarn() << "Capture device options of" << id() << "are damaged";
            stream.setStatus(QDataStream::ReadCorruptData);
        }
        if (stream.status() != QDataStream::Ok)
            return;
        setDevice(device);
        setOptions(options);
        // Kept at twice cacheMs so that the next refreshBuffer() does not take the difference for
        // an edit.
        m_cacheValue->setValueQuiet(int(2 * m_device.cacheMs));
    }
    if (hasAudio()) {
        movieParameter()->setVolume(float(m_volume->toDouble()));
    }
}
