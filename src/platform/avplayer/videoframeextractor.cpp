/*
 * Seeks a media file to a position and decodes forward until a frame lies there, on the calling
 * thread or as a background job. An object runs one job at a time: extract cancels the running one
 * and waits for it, then starts another with its own abort flag. Results come back through queued
 * calls, so the signals are emitted on the object's thread.
 */
#include "platform/avplayer/videoframeextractor.h"
#include "platform/avplayer/avplayer.h"

#include "platform/avplayer/avinput_p.h"
#include "platform/avplayer/videoframe.h"
#include "core/msglog.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kovra::av {

// error must not be null: failures write to it and the end of the function reads it. After an
// abort the frame returned can lie before the position asked for, so extract checks the flag
// before it uses the result.
VideoFrame extractFrame(const QString &url, qint64 ms, const std::atomic<bool> *abort,
                        QString *error)
{
    detail::MediaInput input;
    if (!input.open(url, {}, {}, abort, error, AVPlayer::kDefaultOpenTimeoutMs, AVPlayer::kDefaultReadTimeoutMs))
        return {};
    AVStream *vs = input.videoStream();
    if (!vs) {
        *error = QStringLiteral("No video stream");
        return {};
    }
    detail::VideoDecoder decoder;
    if (!decoder.open(vs, {}, {QStringLiteral("FFmpeg")}, error))
        return {};
    if (ms > 0 && input.seekable())
        input.seek(ms);
    const AVRational fr = av_guess_frame_rate(input.format(), vs, nullptr);
    // Half a frame of tolerance absorbs rounded timestamps: at 25 fps it is 500 / 25 = 20 ms, so
    // for ms = 1000 a frame at 980 ms ends the search and one at 960 does not.
    const double halfFrameMs = fr.num > 0 && fr.den > 0 ? 500.0 / av_q2d(fr) : 20.0;
    AVCodecContext *ctx = decoder.context();
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    VideoFrame last;
    bool draining = false;
    while (!(abort && *abort)) {
        int ret = avcodec_receive_frame(ctx, f);
        if (ret == 0) {
            const int64_t ts = f->best_effort_timestamp == AV_NOPTS_VALUE ? 0
                                   : av_rescale_q(f->best_effort_timestamp, vs->time_base,
                                                  AVRational{1, 1000000});
            const double pts = (ts - input.startTime()) / 1e6;
            last = VideoFrame(f, pts);
            av_frame_unref(f);
            if (pts * 1000.0 >= ms - halfFrameMs)
                break;
            continue;
        }
        if (ret == AVERROR_EOF)
            break;
        if (draining)
            break;
        ret = input.readFrame(pkt);
        if (ret < 0) {
            // End of file or a read error: the null packet makes the decoder hand out the frames
            // it still holds, so last becomes the final picture when the position lies beyond the
            // end.
            draining = true;
            avcodec_send_packet(ctx, nullptr);
            continue;
        }
        if (pkt->stream_index == input.videoIndex())
            avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    if (!last.isValid() && error->isEmpty())
        *error = QStringLiteral("No frame decoded");
    return last;
}

VideoFrameExtractor::VideoFrameExtractor(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<VideoFrame>();
}

VideoFrameExtractor::~VideoFrameExtractor() { cancel(); }

void VideoFrameExtractor::cancel()
{
    // The flag goes up before the wait, or the caller would block for the whole extraction. The
    // destructor comes through here too, which keeps this valid while the job runs.
    if (m_abort)
        *m_abort = true;
    m_job.waitForFinished();
    m_abort.reset();
}

void VideoFrameExtractor::setSource(const QString &url) { m_source = url; }

void VideoFrameExtractor::setPosition(qint64 ms)
{
    m_position = ms;
    extract();
}

void VideoFrameExtractor::extract()
{
    cancel();
    auto abort = std::make_shared<std::atomic<bool>>(false);
    m_abort = abort;
    const QString url = m_source;
    const qint64 ms = m_position;
    m_job = QtConcurrent::run([this, abort, url, ms] {
        QString why;
        const VideoFrame frame = extractFrame(url, ms, abort.get(), &why);
        if (*abort)
            return;
        // Delivered on this object's thread; dropped when it is gone first.
        if (frame.isValid()) {
            QMetaObject::invokeMethod(this, [this, frame] { emit frameExtracted(frame); },
                                      Qt::QueuedConnection);
        } else {
            kWarn() << "Frame extraction from" << url << "failed:" << why;
            QMetaObject::invokeMethod(this, [this, why] { emit error(why); },
                                      Qt::QueuedConnection);
        }
    });
}

} // namespace kovra::av
