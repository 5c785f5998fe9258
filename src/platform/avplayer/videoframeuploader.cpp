#include "platform/avplayer/videoframeuploader.h"

#include "core/msglog.h"
#include "platform/avplayer/videoframe.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <vector>

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kovra::av {

namespace {
int swsColorspace(VideoFrame::Matrix m)
{
    switch (m) {
    case VideoFrame::Matrix::BT709:
        return SWS_CS_ITU709;
    case VideoFrame::Matrix::BT2020:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_ITU601;
    }
}
} // namespace

// A picture converted in bands of rows, each by a scaler of its own on a
// thread of its own: for a picture at its own size a band is a picture of
// its own, so the bands give what one scaler gives for the whole.
struct Band {
    SwsContext *sws = nullptr;
    int y0 = 0, y1 = 0;
};

struct VideoFrameUploader::Private {
    int threads = 1;
    std::vector<Band> bands;
    QThreadPool pool;
    // What the scalers were made for.
    int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0;
    int colorspace = -1;
    bool fullRange = false;
    std::vector<uint8_t> rgba;
    // The size and row stride of the frame in rgba, empty before a conversion.
    QSize converted;
    int stride = 0;
    bool failureReported = false;

    ~Private() { freeBands(); }
    void freeBands()
    {
        for (Band &b : bands)
            sws_freeContext(b.sws);
        bands.clear();
    }
    bool prepare(const AVFrame *f, const QSize &size, int cs, bool full);
    bool convert(const AVFrame *f, const Band &band, int stride);
};

bool VideoFrameUploader::Private::prepare(const AVFrame *f, const QSize &size, int cs, bool full)
{
    if (!bands.empty() && srcW == f->width && srcH == f->height && srcFormat == f->format
        && dstW == size.width() && dstH == size.height() && colorspace == cs && fullRange == full)
        return true;
    freeBands();
    // Bands only at the picture's own size, of at least 64 rows, each
    // starting on a multiple of 16 rows (whole chroma rows for every format).
    const bool unscaled = size == QSize(f->width, f->height);
    int count = unscaled ? std::min(threads, f->height / 64) : 1;
    count = std::max(count, 1);
    const int step = ((f->height / count) + 15) / 16 * 16;
    for (int i = 0, y = 0; i < count && y < f->height; ++i, y += step) {
        Band b;
        b.y0 = y;
        b.y1 = i == count - 1 ? f->height : std::min(f->height, y + step);
        const int h = unscaled ? b.y1 - b.y0 : f->height;
        b.sws = sws_getContext(f->width, h, AVPixelFormat(f->format), size.width(),
                               unscaled ? h : size.height(), AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr,
                               nullptr);
        if (!b.sws) {
            freeBands();
            return false;
        }
        sws_setColorspaceDetails(b.sws, sws_getCoefficients(cs), full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        bands.push_back(b);
    }
    pool.setMaxThreadCount(std::max(int(bands.size()) - 1, 1));
    srcW = f->width;
    srcH = f->height;
    srcFormat = f->format;
    dstW = size.width();
    dstH = size.height();
    colorspace = cs;
    fullRange = full;
    return true;
}

// The picture's top row goes last, as textures hold images bottom row
// first: the band is read bottom up.
bool VideoFrameUploader::Private::convert(const AVFrame *f, const Band &band, int stride)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const uint8_t *src[4] = {nullptr, nullptr, nullptr, nullptr};
    int srcStride[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && f->data[i]; ++i) {
        const bool chroma = desc && (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_PAL);
        const int last = (chroma ? AV_CEIL_RSHIFT(band.y1, desc->log2_chroma_h) : band.y1) - 1;
        src[i] = f->data[i] + ptrdiff_t(f->linesize[i]) * last;
        srcStride[i] = -f->linesize[i];
    }
    const bool whole = bands.size() == 1;
    const int rows = band.y1 - band.y0;
    uint8_t *dst[4] = {rgba.data() + size_t(stride) * (whole ? 0 : dstH - band.y1), nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    return sws_scale(band.sws, src, srcStride, 0, rows, dst, dstStride) > 0;
}

VideoFrameUploader::VideoFrameUploader(int threads) : d(std::make_unique<Private>())
{
    // Two bands at least: the upload of one frame then takes less time than
    // the decoding of the next even on one decoder thread.
    d->threads = std::clamp(threads, 2, 16);
}

VideoFrameUploader::~VideoFrameUploader() = default;

bool VideoFrameUploader::upload(const VideoFrame &frame, unsigned texture, const QSize &size)
{
    if (!QOpenGLContext::currentContext() || !texture)
        return false;
    return convert(frame, size) && store(texture);
}

bool VideoFrameUploader::convert(const VideoFrame &frame, const QSize &size)
{
    d->converted = QSize();
    if (size.isEmpty())
        return false;
    const VideoFrame host = frame.toHost();
    const AVFrame *f = host.avFrame();
    if (!f || f->width <= 0 || f->height <= 0
        || !d->prepare(f, size, swsColorspace(host.colorMatrix()), host.fullRange())) {
        if (!d->failureReported) {
            d->failureReported = true;
            kWarn() << "Video frames of format" << host.pixelFormatName() << "cannot be converted for upload";
        }
        return false;
    }
    // FFmpeg's converters write whole pixel groups, past the end of a row of
    // an odd width: each row gets room for that, or a band would write over
    // the first pixel of the next band's row.
    const int stride = FFALIGN(size.width() * 4 + 64, 64);
    d->rgba.resize(size_t(stride) * size.height() + 64);
    QVector<QFuture<bool>> others;
    for (size_t i = 1; i < d->bands.size(); ++i) {
        const Band &band = d->bands[i];
        others << QtConcurrent::run(&d->pool, [this, f, &band, stride] { return d->convert(f, band, stride); });
    }
    bool ok = d->convert(f, d->bands[0], stride);
    for (QFuture<bool> &other : others)
        ok = other.result() && ok;
    if (!ok)
        return false;
    d->converted = size;
    d->stride = stride;
    return true;
}

bool VideoFrameUploader::store(unsigned texture)
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx || !texture || d->converted.isEmpty())
        return false;
    QOpenGLFunctions *gl = ctx->functions();
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, d->stride / 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, d->converted.width(), d->converted.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, d->rgba.data());
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool VideoFrameUploader::isSoftwareRenderer()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return false;
    const char *renderer = reinterpret_cast<const char *>(ctx->functions()->glGetString(GL_RENDERER));
    if (!renderer)
        return false;
    const QByteArray name = QByteArray(renderer).toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("software rasterizer")
           || name.contains("swrast");
}

} // namespace kovra::av
