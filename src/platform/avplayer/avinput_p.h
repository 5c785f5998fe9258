#pragma once
// Internal: opening media and decoders, shared by the player and the frame
// extractor. Not for use outside this library.
#include "platform/avplayer/avinput.h"

#include <QStringList>
#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kovra::av::detail {

void initFFmpeg();
AVDictionary *toDictionary(const QVariantHash &options);
QString errorText(int averror);

// Whether FFmpeg reaches `url` over the network (udp, http, rtsp, ...).
bool isNetworkUrl(const QString &url);

// An open input with its chosen streams.
class MediaInput
{
public:
    MediaInput() = default;
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    // `abort` interrupts blocking I/O when set (may be null). Opening gives
    // up after `openTimeoutMs` (0: never); every read and seek after
    // `readTimeoutMs`. Refuses, with a log line, what refusalOf refuses;
    // the codec options are only checked.
    bool open(const QString &url, const QVariantHash &formatOptions,
              const QVariantHash &codecOptions, const std::atomic<bool> *abort, QString *error,
              int openTimeoutMs = 0, int readTimeoutMs = 0);
    AVFormatContext *format() const { return m_format; }
    // av_read_frame under the read deadline.
    int readFrame(AVPacket *pkt);
    // Whether the open, a read since the last seek, or the seek gave up at
    // its deadline.
    bool timedOut() const { return m_interrupt.timedOut; }
    int readTimeoutMs() const { return m_readTimeoutMs; }
    AVStream *videoStream() const;
    AVStream *audioStream() const;
    int videoIndex() const { return m_video; }
    int audioIndex() const { return m_audio; }
    int audioStreamCount() const;
    // Media start time (µs), the origin of every position.
    int64_t startTime() const;
    qint64 durationMs() const;
    bool seekable() const;
    // Seeks to the key frame at or before `ms`.
    bool seek(qint64 ms);

    // FFmpeg's interrupt callback reads it while it waits for I/O.
    struct Interrupt
    {
        const std::atomic<bool> *abort = nullptr;
        std::int64_t deadlineUs = 0; // av_gettime_relative; 0: none
        bool timedOut = false;
    };

private:
    void armDeadline(int ms);

    AVFormatContext *m_format = nullptr;
    int m_video = -1;
    int m_audio = -1;
    int m_readTimeoutMs = 0;
    Interrupt m_interrupt;
};

// A video decoder: tries the ids of `priority` in order ("VAAPI",
// "FFmpeg"), falling back to software decoding when none opens.
class VideoDecoder
{
public:
    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    bool open(const AVStream *stream, const QVariantHash &codecOptions,
              const QStringList &priority, QString *error);
    AVCodecContext *context() const { return m_ctx; }
    // "VAAPI" or "FFmpeg".
    QString name() const { return m_name; }

private:
    bool openWith(const AVStream *stream, const QVariantHash &codecOptions, bool hardware,
                  QString *error);
    void close();

    AVCodecContext *m_ctx = nullptr;
    AVBufferRef *m_hwDevice = nullptr;
    QString m_name;
};

} // namespace kovra::av::detail
