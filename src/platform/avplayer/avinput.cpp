/*
 * Turns a player's address and option hashes into an open FFmpeg input and an open video decoder.
 * parseInputUrl splits the address, and refusalOf holds it and the option names against fixed
 * lists before MediaInput::open passes them on to FFmpeg. The open input picks one video and one
 * audio stream, discards the others, and runs its reads and seeks under a deadline that FFmpeg's
 * interrupt callback polls through the Interrupt struct. VideoDecoder then opens on a stream of
 * that input, so the input has to be open first. Failures come back as text through an error
 * parameter.
 */
#include "platform/avplayer/avinput_p.h"

#include "core/msglog.h"
#include "platform/avplayer/capturedevices.h"

#include <QRegularExpression>
#include <QSet>
#include <mutex>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/hwcontext.h>
#include <libavutil/time.h>
#include <libavutil/pixdesc.h>
}

namespace kovra::av {

InputSpec parseInputUrl(const QString &text)
{
    static const QString scheme = QStringLiteral("avdevice://");
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return {QString(), text};
    const QString rest = text.mid(scheme.size());
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {rest, QString()};
    return {rest.left(colon), rest.mid(colon + 1)};
}

// A nested hash wins outright and the plain entries beside it are ignored: {"threads": 2,
// "avcodec": {"threads": 4}} asked for "avcodec" gives threads 4.
QVariantHash optionsFor(const QVariantHash &options, const QString &key)
{
    const auto nested = options.constFind(key);
    if (nested != options.constEnd())
        return nested->toHash();
    QVariantHash plain;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        // A nested hash left here belongs to some other key; passed on, its name would be refused
        // as an unknown option.
        if (it->userType() != QMetaType::QVariantHash && it->userType() != QMetaType::QVariantMap)
            plain.insert(it.key(), it.value());
    }
    return plain;
}

// Used twice: refusalOf splits it at the commas to check the address itself, and MediaInput::open
// gives it to FFmpeg for the protocols opened in turn. Spaces around the commas would break the
// first use.
const char *const kProtocolWhitelist = "file,udp,rtp,tcp,rtsp,http,https,tls";

namespace {

// What one kind of input may be given beyond the options every input takes.
struct InputKind
{
    // In lower case, because refusalOf lowers the name in the address before comparing.
    QString format; // the device, empty for file and stream addresses
    QStringList options;
};

// Built on the first call and then constant, so refusalOf can keep a pointer to an entry. A new
// device needs an entry here before any address naming it is accepted.
const QVector<InputKind> &inputKinds()
{
    static const QVector<InputKind> kinds{
        // Files and streams: the network link's options and stream transport.
        {QString(), {"overrun_nonfatal", "fifo_size", "rtsp_transport", "buffer_size", "timeout"}},
        {"dshow",
         {"video_size", "framerate", "video_pin_name", "crossbar_video_input_pin_number",
          "show_video_device_dialog", "show_analog_tv_tuner_dialog",
          "show_video_crossbar_connection_dialog", "pixel_format"}},
        {"avfoundation", {"video_size", "framerate", "pixel_format"}},
        {"decklink", {"bm_v210", "format_code", "video_input"}},
        {"gdigrab", {"video_size", "framerate", "offset_x", "offset_y", "draw_mouse"}},
        // The screen grab of X displays, the counterpart of gdigrab.
        {"x11grab",
         {"video_size", "framerate", "offset_x", "offset_y", "draw_mouse", "grab_x", "grab_y"}},
        {"v4l2", {"video_size", "framerate", "input_format", "pixel_format", "standard"}},
        // No "graph_file": the graph is the address, checked below.
        {"lavfi", {}},
    };
    return kinds;
}

// These names pass for every kind of input, in the format options and in the codec options alike.
const QStringList &commonOptions()
{
    static const QStringList options{"probesize", "analyzeduration", "fflags", "rtbufsize"};
    return options;
}

// Filters that make a picture or a sound from their arguments alone, and a
// few that only convert one: none of them opens a file or loads a library.
const QSet<QString> &lavfiFilters()
{
    static const QSet<QString> filters{
        "testsrc", "testsrc2", "smptebars", "smptehdbars", "rgbtestsrc", "yuvtestsrc",
        "pal75bars", "pal100bars", "color", "colorspectrum", "colorchart", "allrgb", "allyuv",
        "nullsrc", "haldclutsrc", "mandelbrot", "gradients", "zoneplate", "sierpinski",
        "mptestsrc", "sine", "anullsrc", "anoisesrc", "aevalsrc",
        "scale", "format", "fps", "setsar", "setdar", "pad", "crop", "trim", "atrim", "null",
        "anull", "aformat", "aresample"};
    return filters;
}

// Without quotes and escapes FFmpeg ends a filter's name and arguments at
// the first of ",;[]", so between those and the "[label]"s stand exactly
// its filters.
QString lavfiRefusal(const QString &graph)
{
    // A quoted argument may contain a separator, as in color=c='a,b', and the plain split below
    // would then see two filters where FFmpeg sees one.
    if (graph.contains(QLatin1Char('\\')) || graph.contains(QLatin1Char('\''))
        || graph.contains(QLatin1Char('"')))
        return QStringLiteral("quoted or escaped filter arguments are not taken");
    static const QRegularExpression label(QStringLiteral("\\[[A-Za-z0-9_]*\\]"));
    QString flat = graph;
    // A label becomes a comma, not nothing, so that its neighbours stay apart:
    // "testsrc[a];[a]scale=320:240" turns into "testsrc,;,scale=320:240", which yields testsrc and
    // scale.
    flat.replace(label, QStringLiteral(","));
    // A bracket still standing was not part of a plain label, for instance "[a b]" with its space.
    if (flat.contains(QLatin1Char('[')) || flat.contains(QLatin1Char(']')))
        return QStringLiteral("not a filter graph");
    int filters = 0;
    for (const QString &piece : flat.split(QRegularExpression(QStringLiteral("[,;]")))) {
        if (piece.trimmed().isEmpty())
            continue;
        // Drops the arguments first and then an instance name: "scale@big=320:240" becomes
        // "scale@big" and then "scale".
        const QString name = piece.section(QLatin1Char('='), 0, 0).trimmed().section(QLatin1Char('@'), 0, 0);
        if (!lavfiFilters().contains(name))
            return QStringLiteral("filter \"%1\" is not a generator").arg(name);
        ++filters;
    }
    // A graph that is empty or holds nothing but labels and separators has named no filter and is
    // refused too.
    return filters ? QString() : QStringLiteral("not a filter graph");
}

// The protocol FFmpeg picks for an address: the scheme before the first
// ":", "subfile" for its own form, else a plain file.
QString protocolOf(const QString &url)
{
    int n = 0;
    while (n < url.size()
           && (url[n].isLetterOrNumber() || url[n] == QLatin1Char('+') || url[n] == QLatin1Char('-')
               || url[n] == QLatin1Char('.'))
           && url[n].unicode() < 128)
        ++n;
    if (n < url.size() && url[n] == QLatin1Char(':'))
        return url.left(n);
    // The count stopped at the comma after "subfile", so the colon is looked for behind it. Naming
    // this form apart from "file" lets the whitelist check in refusalOf turn it down.
    if (url.startsWith(QLatin1String("subfile,")) && url.indexOf(QLatin1Char(':'), n + 1) >= 0)
        return QStringLiteral("subfile");
    return QStringLiteral("file");
}

// Returns the first name, in sorted order, that is in neither list, or an empty string. Names are
// compared exactly, with case.
QString optionRefusal(const QVariantHash &options, const QStringList &allowed)
{
    QStringList keys = options.keys();
    keys.sort(); // the same name in every run
    for (const QString &key : keys) {
        if (!allowed.contains(key) && !commonOptions().contains(key))
            return QStringLiteral("option \"%1\" is not taken").arg(key);
    }
    return QString();
}

} // namespace

// Checks the kind of input, then its address, then the options, and returns the first objection
// found. Nothing is opened, so it can be asked ahead of a load.
QString refusalOf(const QString &url, const QVariantHash &formatOptions,
                  const QVariantHash &codecOptions)
{
    const InputSpec spec = parseInputUrl(url);
    const QString format = spec.format.toLower();
    const bool device = url.startsWith(QLatin1String("avdevice://"), Qt::CaseInsensitive);
    const InputKind *kind = nullptr;
    for (const InputKind &k : inputKinds()) {
        if (k.format == format && k.format.isEmpty() != device)
            kind = &k;
    }
    if (!kind)
        return QStringLiteral("device \"%1\" is not a capture device").arg(spec.format);
    if (format == QLatin1String("lavfi")) {
        const QString why = lavfiRefusal(spec.url);
        if (!why.isEmpty())
            return why;
    } else if (format.isEmpty()) {
        const QString protocol = protocolOf(spec.url);
        if (!QString::fromLatin1(kProtocolWhitelist).split(QLatin1Char(',')).contains(protocol))
            return QStringLiteral("protocol \"%1\" is not taken").arg(protocol);
    }
    QString why = optionRefusal(formatOptions, kind->options);
    // The codec options may use the names allowed for the input as well as "threads". They are
    // looked at last, so an objection to the format options is the one reported.
    if (why.isEmpty())
        why = optionRefusal(codecOptions, kind->options + QStringList{QStringLiteral("threads")});
    return why;
}

namespace detail {

// Both open methods call this, possibly from the threads of several players at once; call_once
// lets one of them do the work while the others wait for it.
void initFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] {
        avdevice_register_all();
        av_log_set_level(AV_LOG_ERROR);
    });
}

// The caller owns the result and frees it with av_dict_free. av_dict_set copies key and value
// here, so the temporary byte arrays may go. An empty hash gives a null dictionary, which FFmpeg
// takes as no options.
AVDictionary *toDictionary(const QVariantHash &options)
{
    AVDictionary *dict = nullptr;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        const QByteArray value = it->toString().toUtf8();
        av_dict_set(&dict, it.key().toUtf8().constData(), value.constData(), 0);
    }
    return dict;
}

QString errorText(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return QString::fromUtf8(text);
}

namespace {
// FFmpeg polls this while it blocks, and a non-zero answer makes it give up. An abort is tested
// first and leaves timedOut alone, so unloading a player is not reported as a missing answer.
int interruptCallback(void *opaque)
{
    auto *in = static_cast<MediaInput::Interrupt *>(opaque);
    if (in->abort && in->abort->load())
        return 1;
    if (in->deadlineUs > 0 && av_gettime_relative() > in->deadlineUs) {
        in->timedOut = true;
        return 1;
    }
    return 0;
}
} // namespace

bool isNetworkUrl(const QString &url)
{
    if (url.startsWith(QLatin1String("avdevice://"), Qt::CaseInsensitive))
        return false;
    const QString protocol = protocolOf(url);
    return protocol != QLatin1String("file") && protocol != QLatin1String("subfile");
}

// Sets the deadline for the next blocking calls, 5000 ms being 5,000,000 µs from now; 0 ms means
// none. It also clears timedOut, which readFrame has to undo.
void MediaInput::armDeadline(int ms)
{
    m_interrupt.timedOut = false;
    m_interrupt.deadlineUs = ms > 0 ? av_gettime_relative() + std::int64_t(ms) * 1000 : 0;
}

int MediaInput::readFrame(AVPacket *pkt)
{
    // A read cut off at its deadline may still hand back buffered packets;
    // the reads after it fail at once: it stays timed out until a seek.
    const bool timedOut = m_interrupt.timedOut;
    armDeadline(m_readTimeoutMs);
    // armDeadline has just cleared the flag; it is put back so that timedOut() holds until the
    // next seek.
    m_interrupt.timedOut = timedOut;
    // Tells a late failure from an early one. With a read timeout of 5000 ms, an error after 4900
    // ms or more counts as timed out, one after 200 ms keeps its own meaning.
    const std::int64_t started = av_gettime_relative();
    const int ret = av_read_frame(m_format, pkt);
    m_interrupt.deadlineUs = 0;
    // The protocol's own timeout may answer first.
    if (ret < 0 && m_readTimeoutMs > 0
        && av_gettime_relative() - started >= std::int64_t(m_readTimeoutMs) * 1000 - 100000)
        m_interrupt.timedOut = true;
    return ret;
}

// Closing frees the streams too, so pointers from videoStream() and audioStream() end with this
// object.
MediaInput::~MediaInput()
{
    if (m_format)
        avformat_close_input(&m_format);
}

// Meant to be called once on a fresh object, as it does not close an earlier input. When it fails
// after the context was opened, the destructor frees that context.
bool MediaInput::open(const QString &url, const QVariantHash &formatOptions,
                      const QVariantHash &codecOptions, const std::atomic<bool> *abort,
                      QString *error, int openTimeoutMs, int readTimeoutMs)
{
    initFFmpeg();
    const QString refusal = refusalOf(url, formatOptions, codecOptions);
    if (!refusal.isEmpty()) {
        kWarn().noquote() << QStringLiteral("Media %1 is refused: %2").arg(shownUrl(url), refusal);
        *error = refusal;
        return false;
    }
    InputSpec spec = parseInputUrl(url);
    // mapInput gets the address and a copy of the options by pointer, so what it leaves in them is
    // what FFmpeg is given below.
    QVariantHash deviceOptions = formatOptions;
    if (!spec.format.isEmpty())
        captureDeviceLayer().mapInput(&spec, &deviceOptions);
    // Left null for files and streams, which makes FFmpeg probe the data for its format.
    const AVInputFormat *inputFormat = nullptr;
    if (!spec.format.isEmpty()) {
        // FFmpeg matches device names without regard to case.
        inputFormat = av_find_input_format(spec.format.toLower().toUtf8().constData());
        if (!inputFormat) {
            *error = QStringLiteral("Input device \"%1\" is not available").arg(spec.format);
            return false;
        }
    }
    // Allocated by hand because the interrupt callback must be in place before avformat_open_input
    // starts its first I/O.
    m_format = avformat_alloc_context();
    if (!m_format) {
        *error = QStringLiteral("Out of memory");
        return false;
    }
    // The callback reads this pointer during every blocking call, so the flag must outlive the
    // input.
    m_interrupt.abort = abort;
    m_readTimeoutMs = std::max(0, readTimeoutMs);
    m_format->interrupt_callback.callback = interruptCallback;
    m_format->interrupt_callback.opaque = &m_interrupt;
    AVDictionary *dict = toDictionary(deviceOptions);
    // Set after the options, since av_dict_set replaces an entry of the same name.
    av_dict_set(&dict, "protocol_whitelist", kProtocolWhitelist, 0);
    // The protocols' own I/O timeout as well, where a link has one: a
    // second behind the deadlines, which say what ran out.
    const int ioTimeoutMs = std::max(openTimeoutMs, m_readTimeoutMs);
    // The value is in microseconds: 10000 ms to open and 5000 ms to read give (10000 + 1000) *
    // 1000 = 11,000,000. If either timeout is 0 the option stays unset, or it would cut off a wait
    // meant to have no limit.
    if (openTimeoutMs > 0 && m_readTimeoutMs > 0 && isNetworkUrl(spec.url))
        av_dict_set_int(&dict, "rw_timeout", (std::int64_t(ioTimeoutMs) + 1000) * 1000, 0);
    // After an interrupt FFmpeg's own code would not say why, so a passed deadline gets its own
    // text unless the abort flag is set.
    const auto failed = [&](int ret) {
        *error = m_interrupt.timedOut && !(abort && abort->load())
                     ? QStringLiteral("no answer within %1 s").arg(openTimeoutMs / 1000.0)
                     : errorText(ret);
        return false;
    };
    // One deadline covers both the opening and the stream probing that follows.
    armDeadline(openTimeoutMs);
    int ret = avformat_open_input(&m_format, spec.url.toUtf8().constData(), inputFormat, &dict);
    av_dict_free(&dict);
    if (ret < 0)
        return failed(ret); // avformat_open_input freed the context
    ret = avformat_find_stream_info(m_format, nullptr);
    m_interrupt.deadlineUs = 0;
    if (ret < 0)
        return failed(ret);
    m_video = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m_audio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_video, nullptr, 0);
    // A cover picture is stored as a video stream; without this a music file with cover art would
    // play as a video of one frame.
    if (m_video >= 0 && (m_format->streams[m_video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        m_video = -1;
    if (m_video < 0 && m_audio < 0) {
        *error = QStringLiteral("No audio or video stream");
        return false;
    }
    // The demuxer drops packets of discarded streams itself, so readFrame has less to hand back.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (int(i) != m_video && int(i) != m_audio)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    return true;
}

AVStream *MediaInput::videoStream() const
{
    return m_format && m_video >= 0 ? m_format->streams[m_video] : nullptr;
}

AVStream *MediaInput::audioStream() const
{
    return m_format && m_audio >= 0 ? m_format->streams[m_audio] : nullptr;
}

int MediaInput::audioStreamCount() const
{
    int count = 0;
    for (unsigned i = 0; m_format && i < m_format->nb_streams; ++i)
        count += m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return count;
}

// In microseconds, 0 when the format gives none.
int64_t MediaInput::startTime() const
{
    return m_format && m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
}

// Microseconds cut down to whole milliseconds; 0 stands for an unknown length, which also makes
// seekable() false.
qint64 MediaInput::durationMs() const
{
    if (!m_format || m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0)
        return 0;
    return m_format->duration / 1000;
}

// Needs an I/O context, which some inputs do not have, random access in it, and a known length.
bool MediaInput::seekable() const
{
    return m_format && m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL)
           && durationMs() > 0;
}

// Positions count from the media start: with a start time of 1,400,000 µs, 2000 ms becomes
// 3,400,000. The upper bound equals the target, so the seek does not land behind it. The older
// av_seek_frame is tried if that fails.
bool MediaInput::seek(qint64 ms)
{
    if (!m_format)
        return false;
    const int64_t ts = ms * 1000 + startTime();
    armDeadline(m_readTimeoutMs);
    int ret = avformat_seek_file(m_format, -1, INT64_MIN, ts, ts, 0);
    if (ret < 0)
        ret = av_seek_frame(m_format, -1, ts, AVSEEK_FLAG_BACKWARD);
    m_interrupt.deadlineUs = 0;
    if (ret < 0)
        kWarn() << "Seek to" << ms << "ms failed:" << errorText(ret);
    return ret >= 0;
}

namespace {
// FFmpeg calls this with the formats the stream can be decoded to, ended by AV_PIX_FMT_NONE. The
// fallback to software means that a decoder opened for VA-API can still deliver ordinary frames.
enum AVPixelFormat pickVaapi(AVCodecContext *, const enum AVPixelFormat *formats)
{
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI)
            return *f;
    }
    // No VA-API surface for this stream: the first software format.
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(*f);
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *f;
    }
    return AV_PIX_FMT_NONE;
}

// The loop ends at the null that follows the last configuration. The device context method is
// required because openWith supplies the device through hw_device_ctx.
bool codecSupportsVaapi(const AVCodec *codec)
{
    for (int i = 0;; ++i) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(codec, i);
        if (!config)
            return false;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI
            && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    }
}
} // namespace

VideoDecoder::~VideoDecoder() { close(); }

// Both free functions accept null and reset the pointer, so this may run at any stage of a failed
// openWith and more than once.
void VideoDecoder::close()
{
    avcodec_free_context(&m_ctx);
    av_buffer_unref(&m_hwDevice);
    m_name.clear();
}

// A failed VAAPI entry goes on to the next id, whereas an FFmpeg entry ends the search whatever
// its result. Unknown ids are skipped: {"DXVA", "VAAPI", "FFmpeg"} tries VA-API first, then
// software. An empty list means software.
bool VideoDecoder::open(const AVStream *stream, const QVariantHash &codecOptions,
                        const QStringList &priority, QString *error)
{
    initFFmpeg();
    for (const QString &id : priority) {
        if (id.compare(QLatin1String("VAAPI"), Qt::CaseInsensitive) == 0) {
            QString why;
            if (openWith(stream, codecOptions, true, &why))
                return true;
            // One line per process with the first reason; the caller does not get this text, as a
            // fallback follows.
            static std::once_flag logged;
            std::call_once(logged, [&] { kInfo() << "VA-API decoding not available:" << why; });
        } else if (id.compare(QLatin1String("FFmpeg"), Qt::CaseInsensitive) == 0) {
            return openWith(stream, codecOptions, false, error);
        }
        // Decoders of other systems ("GLA", "DXVA", "DX11VA") do not exist here.
    }
    return openWith(stream, codecOptions, false, error);
}

bool VideoDecoder::openWith(const AVStream *stream, const QVariantHash &codecOptions,
                            bool hardware, QString *error)
{
    // A hardware attempt that failed may come right before this call, so each attempt starts from
    // nothing.
    close();
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        *error = QStringLiteral("No decoder for codec %1")
                     .arg(QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id)));
        return false;
    }
    if (hardware && !codecSupportsVaapi(codec)) {
        *error = QStringLiteral("codec %1 has no VA-API decoder").arg(QLatin1String(codec->name));
        return false;
    }
    m_ctx = avcodec_alloc_context3(codec);
    if (!m_ctx || avcodec_parameters_to_context(m_ctx, stream->codecpar) < 0) {
        *error = QStringLiteral("Decoder set-up failed");
        close();
        return false;
    }
    m_ctx->pkt_timebase = stream->time_base;
    if (hardware) {
        const int ret =
            av_hwdevice_ctx_create(&m_hwDevice, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        if (ret < 0) {
            *error = errorText(ret);
            close();
            return false;
        }
        // The context takes a reference of its own; close() drops both.
        m_ctx->hw_device_ctx = av_buffer_ref(m_hwDevice);
        m_ctx->get_format = pickVaapi;
    }
    AVDictionary *dict = toDictionary(codecOptions);
    const int ret = avcodec_open2(m_ctx, codec, &dict);
    av_dict_free(&dict);
    if (ret < 0) {
        *error = errorText(ret);
        close();
        return false;
    }
    m_name = hardware ? QStringLiteral("VAAPI") : QStringLiteral("FFmpeg");
    return true;
}

} // namespace detail
} // namespace kovra::av
