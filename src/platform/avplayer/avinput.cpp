#include "platform/avplayer/avinput_p.h"

#include "core/msglog.h"

#include <mutex>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/hwcontext.h>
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

QVariantHash optionsFor(const QVariantHash &options, const QString &key)
{
    const auto nested = options.constFind(key);
    if (nested != options.constEnd())
        return nested->toHash();
    QVariantHash plain;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        if (it->userType() != QMetaType::QVariantHash && it->userType() != QMetaType::QVariantMap)
            plain.insert(it.key(), it.value());
    }
    return plain;
}

namespace detail {

void initFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] {
        avdevice_register_all();
        av_log_set_level(AV_LOG_ERROR);
    });
}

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
int interruptCallback(void *opaque)
{
    const auto *abort = static_cast<const std::atomic<bool> *>(opaque);
    return abort && abort->load() ? 1 : 0;
}
} // namespace

MediaInput::~MediaInput()
{
    if (m_format)
        avformat_close_input(&m_format);
}

bool MediaInput::open(const QString &url, const QVariantHash &formatOptions,
                      const std::atomic<bool> *abort, QString *error)
{
    initFFmpeg();
    const InputSpec spec = parseInputUrl(url);
    const AVInputFormat *inputFormat = nullptr;
    if (!spec.format.isEmpty()) {
        inputFormat = av_find_input_format(spec.format.toUtf8().constData());
        if (!inputFormat) {
            *error = QStringLiteral("Input device \"%1\" is not available").arg(spec.format);
            return false;
        }
    }
    m_format = avformat_alloc_context();
    if (!m_format) {
        *error = QStringLiteral("Out of memory");
        return false;
    }
    m_format->interrupt_callback.callback = interruptCallback;
    m_format->interrupt_callback.opaque = const_cast<std::atomic<bool> *>(abort);
    AVDictionary *dict = toDictionary(formatOptions);
    int ret = avformat_open_input(&m_format, spec.url.toUtf8().constData(), inputFormat, &dict);
    av_dict_free(&dict);
    if (ret < 0) {
        *error = errorText(ret);
        return false; // avformat_open_input freed the context
    }
    ret = avformat_find_stream_info(m_format, nullptr);
    if (ret < 0) {
        *error = errorText(ret);
        return false;
    }
    m_video = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m_audio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_video, nullptr, 0);
    if (m_video >= 0 && (m_format->streams[m_video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        m_video = -1;
    if (m_video < 0 && m_audio < 0) {
        *error = QStringLiteral("No audio or video stream");
        return false;
    }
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

int64_t MediaInput::startTime() const
{
    return m_format && m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time : 0;
}

qint64 MediaInput::durationMs() const
{
    if (!m_format || m_format->duration == AV_NOPTS_VALUE || m_format->duration <= 0)
        return 0;
    return m_format->duration / 1000;
}

bool MediaInput::seekable() const
{
    return m_format && m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL)
           && durationMs() > 0;
}

bool MediaInput::seek(qint64 ms)
{
    if (!m_format)
        return false;
    const int64_t ts = ms * 1000 + startTime();
    int ret = avformat_seek_file(m_format, -1, INT64_MIN, ts, ts, 0);
    if (ret < 0)
        ret = av_seek_frame(m_format, -1, ts, AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
        kWarn() << "Seek to" << ms << "ms failed:" << errorText(ret);
    return ret >= 0;
}

namespace {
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

void VideoDecoder::close()
{
    avcodec_free_context(&m_ctx);
    av_buffer_unref(&m_hwDevice);
    m_name.clear();
}

bool VideoDecoder::open(const AVStream *stream, const QVariantHash &codecOptions,
                        const QStringList &priority, QString *error)
{
    initFFmpeg();
    for (const QString &id : priority) {
        if (id.compare(QLatin1String("VAAPI"), Qt::CaseInsensitive) == 0) {
            QString why;
            if (openWith(stream, codecOptions, true, &why))
                return true;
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
