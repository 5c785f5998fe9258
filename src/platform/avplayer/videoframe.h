#pragma once
#include <QImage>
#include <QMetaType>
#include <memory>

struct AVFrame;

namespace kovra::av {

// One decoded picture: a shared reference to the decoder's frame, cheap to
// copy between threads. A frame decoded on the GPU (VA-API) is "hardware";
// `toHost` downloads it.
class VideoFrame
{
public:
    VideoFrame() = default;
    // Takes a new reference to `frame`; `timestamp` in seconds.
    VideoFrame(const AVFrame *frame, double timestamp);

    bool isValid() const { return bool(m_frame); }
    int width() const;
    int height() const;
    QSize size() const { return {width(), height()}; }
    double timestamp() const { return m_timestamp; }
    // AVPixelFormat value, -1 when invalid.
    int pixelFormat() const;
    QString pixelFormatName() const;
    bool isHardware() const;
    bool hasAlpha() const;
    int planeCount() const;
    const uchar *bits(int plane) const;
    int bytesPerLine(int plane) const;
    // Colour description for the conversion to RGB: BT.601 unless the
    // frame says otherwise (what FFmpeg's own scaler assumes).
    enum class Matrix { BT601, BT709, BT2020 };
    Matrix colorMatrix() const;
    bool fullRange() const;

    // A copy in system memory (the frame itself when it already is).
    VideoFrame toHost() const;
    // Converted to RGB at its own size; null image when that fails.
    QImage toImage(QImage::Format format = QImage::Format_ARGB32) const;

    const AVFrame *avFrame() const { return m_frame.get(); }

private:
    std::shared_ptr<AVFrame> m_frame;
    double m_timestamp = 0.0;
};

} // namespace kovra::av

Q_DECLARE_METATYPE(kovra::av::VideoFrame)
