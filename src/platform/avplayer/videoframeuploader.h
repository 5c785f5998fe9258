#pragma once
#include <QSize>
#include <memory>

namespace kovra::av {

class VideoFrame;

// Converts decoded frames to RGBA with FFmpeg's scaler (slices on several
// threads) and uploads them into a 2D RGBA texture of the current context,
// bottom row first as images are uploaded: one copy into the texture and
// no draw. Where the GL is a software rasteriser this is far cheaper than
// converting with a shader, which it would run on the CPU as well.
class VideoFrameUploader
{
public:
    explicit VideoFrameUploader(int threads = 1);
    ~VideoFrameUploader();
    VideoFrameUploader(const VideoFrameUploader &) = delete;
    VideoFrameUploader &operator=(const VideoFrameUploader &) = delete;

    // Scales `frame` to `size` (the texture's) and writes it into
    // `texture`, which must have that size. False when the frame cannot be
    // converted.
    bool upload(const VideoFrame &frame, unsigned texture, const QSize &size);
    // The two halves of upload: the conversion needs no context, so a
    // caller can run it outside the locks it holds for the GL call.
    bool convert(const VideoFrame &frame, const QSize &size);
    // Writes the last converted frame into `texture` of the current context.
    bool store(unsigned texture);

    // True when the current context draws on the CPU (llvmpipe, softpipe,
    // swrast).
    static bool isSoftwareRenderer();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kovra::av
