/*
 * Wraps one AVFrame in a shared handle and answers questions about its size, format, planes and
 * colours. An empty handle is a normal state: queries then give neutral answers such as 0, -1 or
 * null, and a failed reference, download or conversion yields an empty result. toImage goes
 * through toHost first, so libswscale reads host memory, and picks its conversion by colorMatrix
 * and fullRange.
 */
#include "platform/avplayer/videoframe.h"

#include "core/msglog.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kovra::av {

namespace {
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

// av_frame_ref shares reference-counted pixel buffers, so the picture outlives the caller's own
// av_frame_unref. When either step fails the pointer is empty and the VideoFrame invalid.
std::shared_ptr<AVFrame> refFrame(const AVFrame *frame)
{
    AVFrame *copy = av_frame_alloc();
    if (!copy || av_frame_ref(copy, frame) < 0) {
        av_frame_free(&copy);
        return {};
    }
    return std::shared_ptr<AVFrame>(copy, FrameDeleter());
}

const AVPixFmtDescriptor *descriptor(const AVFrame *f)
{
    return f ? av_pix_fmt_desc_get(AVPixelFormat(f->format)) : nullptr;
}
} // namespace

VideoFrame::VideoFrame(const AVFrame *frame, double timestamp)
    : m_timestamp(timestamp)
{
    if (frame)
        m_frame = refFrame(frame);
}

int VideoFrame::width() const { return m_frame ? m_frame->width : 0; }
int VideoFrame::height() const { return m_frame ? m_frame->height : 0; }
int VideoFrame::pixelFormat() const { return m_frame ? m_frame->format : -1; }

QString VideoFrame::pixelFormatName() const
{
    const char *name = m_frame ? av_get_pix_fmt_name(AVPixelFormat(m_frame->format)) : nullptr;
    return name ? QString::fromLatin1(name) : QString();
}

bool VideoFrame::isHardware() const
{
    const AVPixFmtDescriptor *d = descriptor(m_frame.get());
    return d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool VideoFrame::hasAlpha() const
{
    const AVPixFmtDescriptor *d = descriptor(m_frame.get());
    return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

int VideoFrame::planeCount() const
{
    const AVPixFmtDescriptor *d = descriptor(m_frame.get());
    return d ? av_pix_fmt_count_planes(AVPixelFormat(m_frame->format)) : 0;
}

// The bound is the size of AVFrame's data array, not planeCount, so an index past the format's
// planes can pass and normally gives null. Hardware frames hold no host pixels here; call toHost
// first.
const uchar *VideoFrame::bits(int plane) const
{
    if (!m_frame || plane < 0 || plane >= AV_NUM_DATA_POINTERS)
        return nullptr;
    return m_frame->data[plane];
}

int VideoFrame::bytesPerLine(int plane) const
{
    if (!m_frame || plane < 0 || plane >= AV_NUM_DATA_POINTERS)
        return 0;
    return m_frame->linesize[plane];
}

VideoFrame::Matrix VideoFrame::colorMatrix() const
{
    if (!m_frame)
        return Matrix::BT601;
    switch (m_frame->colorspace) {
    case AVCOL_SPC_BT709:
        return Matrix::BT709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return Matrix::BT2020;
    default:
        return Matrix::BT601;
    }
}

bool VideoFrame::fullRange() const
{
    if (!m_frame)
        return false;
    // The YUVJ formats mean full range by themselves, so they are settled before color_range is
    // looked at. For the rest, an unspecified range counts as limited.
    switch (m_frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
        return true;
    default:
        return m_frame->color_range == AVCOL_RANGE_JPEG;
    }
}

VideoFrame VideoFrame::toHost() const
{
    if (!isHardware())
        return *this;
    AVFrame *sw = av_frame_alloc();
    if (!sw)
        return {};
    // The blank target has no format set, so FFmpeg picks a software format and allocates the
    // buffers.
    if (av_hwframe_transfer_data(sw, m_frame.get(), 0) < 0) {
        av_frame_free(&sw);
        kWarn() << "Hardware frame download failed";
        return {};
    }
    // Colour space and range are frame properties, not pixels; without this copy toImage could
    // fall back to BT.601 and limited range.
    av_frame_copy_props(sw, m_frame.get());
    VideoFrame host;
    host.m_frame = std::shared_ptr<AVFrame>(sw, FrameDeleter());
    host.m_timestamp = m_timestamp;
    return host;
}

QImage VideoFrame::toImage(QImage::Format format) const
{
    const VideoFrame host = toHost();
    const AVFrame *f = host.avFrame();
    if (!f || f->width <= 0 || f->height <= 0)
        return {};
    AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
    switch (format) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
        // QImage's 32-bit formats are native words 0xAARRGGBB, so a little-endian machine stores
        // the bytes as B, G, R, A.
        dstFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
        break;
    case QImage::Format_RGB888:
        dstFormat = AV_PIX_FMT_RGB24;
        break;
    case QImage::Format_RGBA8888:
        dstFormat = AV_PIX_FMT_RGBA;
        break;
    default:
        // Other formats take a detour through ARGB32, which the switch handles itself, so the
        // recursion is one level deep.
        return toImage(QImage::Format_ARGB32).convertToFormat(format);
    }
    SwsContext *sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width,
                                     f->height, dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    const int *coefficients = sws_getCoefficients(
        host.colorMatrix() == Matrix::BT709    ? SWS_CS_ITU709
        : host.colorMatrix() == Matrix::BT2020 ? SWS_CS_BT2020
                                               : SWS_CS_ITU601);
    // The source range follows the frame and the output is full range (1). Brightness is 0;
    // contrast and saturation are 1.0 in 16.16 fixed point, 1 << 16 = 65536.
    sws_setColorspaceDetails(sws, coefficients, host.fullRange(), coefficients, 1, 0, 1 << 16,
                             1 << 16);
    QImage image(f->width, f->height, format);
    uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    sws_freeContext(sws);
    return image;
}

} // namespace kovra::av
