#pragma once
#include <QObject>
#include <QFuture>
#include <memory>

namespace kovra::av {

class VideoFrame;

// Takes one frame out of a media file on a worker thread, for previews:
// the frame shown at `position` (the nearest frame at or after it, the last
// one when the position lies beyond the end).
class VideoFrameExtractor : public QObject
{
    Q_OBJECT
public:
    explicit VideoFrameExtractor(QObject *parent = nullptr);
    ~VideoFrameExtractor() override; // waits for a running extraction to give up

    void setSource(const QString &url);
    QString source() const { return m_source; }
    // Extraction is always asynchronous; kept for callers that set it.
    void setAsync(bool) {}
    // Sets the position and extracts there.
    void setPosition(qint64 ms);
    qint64 position() const { return m_position; }
    void extract();

signals:
    void frameExtracted(const kovra::av::VideoFrame &frame);
    void error(const QString &message);

private:
    void cancel();

    QString m_source;
    qint64 m_position = 0;
    std::shared_ptr<std::atomic<bool>> m_abort;
    QFuture<void> m_job;
};

// The same work, synchronously: the frame at `ms` or an invalid frame with
// `error` set.
VideoFrame extractFrame(const QString &url, qint64 ms, const std::atomic<bool> *abort,
                        QString *error);

} // namespace kovra::av
