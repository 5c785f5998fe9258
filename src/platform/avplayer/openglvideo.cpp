#include "platform/avplayer/openglvideo.h"

#include "platform/avplayer/videoframe.h"
#include "core/msglog.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace kovra::av {

namespace {
const char *kVertex = R"(#version 120
attribute vec2 a_pos;
attribute vec2 a_tex;
uniform mat4 u_mvp;
varying vec2 v_tex;
void main() {
    gl_Position = u_mvp * vec4(a_pos, 0.0, 1.0);
    v_tex = a_tex;
})";

// Texels are fetched at their centres (nearest), chroma from the sample
// that covers the luma pixel, so a frame drawn at its own size is exact.
const char *kFragment = R"(#version 120
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
uniform sampler2D u_tex2;
uniform vec2 u_size0;
uniform vec2 u_size1;
uniform vec2 u_sub;
uniform int u_mode;
uniform mat3 u_matrix;
uniform vec3 u_offset;
varying vec2 v_tex;
void main() {
    vec2 p = clamp(floor(v_tex), vec2(0.0), u_size0 - 1.0);
    vec4 c0 = texture2D(u_tex0, (p + 0.5) / u_size0);
    if (u_mode == 2) {
        gl_FragColor = c0;
        return;
    }
    vec2 cp = clamp(floor(p / u_sub), vec2(0.0), u_size1 - 1.0);
    vec2 ct = (cp + 0.5) / u_size1;
    vec3 yuv;
    if (u_mode == 1) {
        vec4 uv = texture2D(u_tex1, ct);
        yuv = vec3(c0.r, uv.r, uv.a);
    } else {
        yuv = vec3(c0.r, texture2D(u_tex1, ct).r, texture2D(u_tex2, ct).r);
    }
    gl_FragColor = vec4(clamp(u_matrix * (yuv - u_offset), 0.0, 1.0), 1.0);
})";

enum Mode { Planar = 0, SemiPlanar = 1, Rgba = 2 };

struct Layout {
    Mode mode;
    int subX, subY;
};

bool layoutOf(int format, Layout *out)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        *out = {Planar, 2, 2};
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        *out = {Planar, 2, 1};
        return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        *out = {Planar, 1, 1};
        return true;
    case AV_PIX_FMT_NV12:
        *out = {SemiPlanar, 2, 2};
        return true;
    default:
        return false;
    }
}

// YUV to RGB for normalised values after the offset is taken off.
void colorMatrix(VideoFrame::Matrix m, bool full, float out[9], float offset[3])
{
    double kr = 0.299, kb = 0.114;
    if (m == VideoFrame::Matrix::BT709) {
        kr = 0.2126;
        kb = 0.0722;
    } else if (m == VideoFrame::Matrix::BT2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    const double kg = 1.0 - kr - kb;
    const double ys = full ? 1.0 : 255.0 / 219.0;
    const double cs = full ? 1.0 : 255.0 / 224.0;
    offset[0] = full ? 0.0f : 16.0f / 255.0f;
    offset[1] = offset[2] = 128.0f / 255.0f;
    // Column-major: columns are the Y, U and V contributions.
    const double r[3] = {ys, 0.0, 2.0 * (1.0 - kr) * cs};
    const double g[3] = {ys, -2.0 * kb * (1.0 - kb) / kg * cs, -2.0 * kr * (1.0 - kr) / kg * cs};
    const double b[3] = {ys, 2.0 * (1.0 - kb) * cs, 0.0};
    for (int c = 0; c < 3; ++c) {
        out[c * 3 + 0] = float(r[c]);
        out[c * 3 + 1] = float(g[c]);
        out[c * 3 + 2] = float(b[c]);
    }
}
} // namespace

struct OpenGLVideo::Private {
    QOpenGLContext *context = nullptr;
    QOpenGLFunctions *gl = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> program;
    bool programFailed = false;
    GLuint textures[3] = {0, 0, 0};
    QSize textureSizes[3];
    GLenum textureFormats[3] = {0, 0, 0};
    QRectF projection;
    VideoFrame frame;
    bool uploaded = false;
    Layout layout{Rgba, 1, 1};
    QSize planeSizes[3];
    SwsContext *sws = nullptr;
    std::vector<uint8_t> rgba;

    ~Private()
    {
        sws_freeContext(sws);
        if (gl && QOpenGLContext::currentContext() == context && textures[0])
            gl->glDeleteTextures(3, textures);
    }
    bool ensureResources();
    void uploadPlane(int index, GLenum format, int width, int height, const uint8_t *data,
                     int rowPixels);
    bool upload();
};

bool OpenGLVideo::Private::ensureResources()
{
    if (!context)
        context = QOpenGLContext::currentContext();
    if (!context || QOpenGLContext::currentContext() != context)
        return false;
    if (!gl)
        gl = context->functions();
    if (program)
        return true;
    if (programFailed)
        return false;
    program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex)
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment)
        || !program->link()) {
        kWarn() << "Video frame shader failed:" << program->log();
        program.reset();
        programFailed = true;
        return false;
    }
    gl->glGenTextures(3, textures);
    for (GLuint t : textures) {
        gl->glBindTexture(GL_TEXTURE_2D, t);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void OpenGLVideo::Private::uploadPlane(int index, GLenum format, int width, int height,
                                       const uint8_t *data, int rowPixels)
{
    gl->glBindTexture(GL_TEXTURE_2D, textures[index]);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
    const QSize size(width, height);
    if (textureSizes[index] != size || textureFormats[index] != format) {
        gl->glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, format, GL_UNSIGNED_BYTE,
                         data);
        textureSizes[index] = size;
        textureFormats[index] = format;
    } else {
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE,
                            data);
    }
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

bool OpenGLVideo::Private::upload()
{
    const VideoFrame host = frame.toHost();
    const AVFrame *f = host.avFrame();
    if (!f || f->width <= 0 || f->height <= 0)
        return false;
    const int w = f->width, h = f->height;
    if (layoutOf(f->format, &layout)) {
        const int cw = (w + layout.subX - 1) / layout.subX;
        const int ch = (h + layout.subY - 1) / layout.subY;
        planeSizes[0] = {w, h};
        planeSizes[1] = planeSizes[2] = {cw, ch};
        uploadPlane(0, GL_LUMINANCE, w, h, f->data[0], f->linesize[0]);
        if (layout.mode == SemiPlanar) {
            uploadPlane(1, GL_LUMINANCE_ALPHA, cw, ch, f->data[1], f->linesize[1] / 2);
        } else {
            uploadPlane(1, GL_LUMINANCE, cw, ch, f->data[1], f->linesize[1]);
            uploadPlane(2, GL_LUMINANCE, cw, ch, f->data[2], f->linesize[2]);
        }
        return true;
    }
    // Any other format: to RGBA on the CPU.
    layout = {Rgba, 1, 1};
    sws = sws_getCachedContext(sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_RGBA,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    // The converters write whole pixel groups, past the end of a row of an
    // odd width: room for that in every row and after the last.
    const int rowBytes = FFALIGN(w * 4 + 64, 64);
    rgba.resize(size_t(rowBytes) * h + 64);
    uint8_t *dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int stride[4] = {rowBytes, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, h, dst, stride);
    planeSizes[0] = planeSizes[1] = planeSizes[2] = {w, h};
    uploadPlane(0, GL_RGBA, w, h, rgba.data(), rowBytes / 4);
    return true;
}

OpenGLVideo::OpenGLVideo() : d(std::make_unique<Private>()) {}
OpenGLVideo::~OpenGLVideo() = default;

void OpenGLVideo::setOpenGLContext(QOpenGLContext *context)
{
    if (context == d->context)
        return;
    d->program.reset();
    d->gl = nullptr;
    d->textures[0] = d->textures[1] = d->textures[2] = 0;
    d->textureSizes[0] = d->textureSizes[1] = d->textureSizes[2] = QSize();
    d->programFailed = false;
    d->context = context;
}

void OpenGLVideo::setProjectionMatrixToRect(const QRectF &rect) { d->projection = rect; }

void OpenGLVideo::setCurrentFrame(const VideoFrame &frame)
{
    d->frame = frame;
    d->uploaded = false;
}

bool OpenGLVideo::render(const QRectF &target, const QRectF &roi, const QMatrix4x4 &transform)
{
    if (!d->frame.isValid() || !d->ensureResources())
        return false;
    if (!d->uploaded) {
        if (!d->upload())
            return false;
        d->uploaded = true;
    }
    QOpenGLFunctions *gl = d->gl;
    QRectF area = d->projection;
    if (area.isEmpty()) {
        GLint vp[4] = {0, 0, 0, 0};
        gl->glGetIntegerv(GL_VIEWPORT, vp);
        area = QRectF(0, 0, vp[2], vp[3]);
    }
    const QRectF to = target.isEmpty() ? area : target;
    const QRectF from = roi.isEmpty() ? QRectF(QPointF(0, 0), QSizeF(d->frame.size())) : roi;
    QMatrix4x4 ortho;
    ortho.ortho(float(area.left()), float(area.right()), float(area.bottom()), float(area.top()),
                -1.0f, 1.0f);
    const QMatrix4x4 mvp = transform * ortho;
    const GLfloat pos[8] = {float(to.left()),  float(to.top()),    float(to.right()),
                            float(to.top()),   float(to.left()),   float(to.bottom()),
                            float(to.right()), float(to.bottom())};
    const GLfloat tex[8] = {float(from.left()),  float(from.top()),    float(from.right()),
                            float(from.top()),   float(from.left()),   float(from.bottom()),
                            float(from.right()), float(from.bottom())};
    float matrix[9], offset[3];
    colorMatrix(d->frame.colorMatrix(), d->frame.fullRange(), matrix, offset);

    QOpenGLShaderProgram &p = *d->program;
    p.bind();
    for (int i = 0; i < 3; ++i) {
        gl->glActiveTexture(GL_TEXTURE0 + i);
        gl->glBindTexture(GL_TEXTURE_2D, d->textures[i]);
    }
    gl->glActiveTexture(GL_TEXTURE0);
    p.setUniformValue("u_tex0", 0);
    p.setUniformValue("u_tex1", 1);
    p.setUniformValue("u_tex2", 2);
    p.setUniformValue("u_size0", QSizeF(d->planeSizes[0]));
    p.setUniformValue("u_size1", QSizeF(d->planeSizes[1]));
    p.setUniformValue("u_sub", QSizeF(d->layout.subX, d->layout.subY));
    p.setUniformValue("u_mode", int(d->layout.mode));
    p.setUniformValue("u_mvp", mvp);
    gl->glUniformMatrix3fv(p.uniformLocation("u_matrix"), 1, GL_FALSE, matrix);
    gl->glUniform3fv(p.uniformLocation("u_offset"), 1, offset);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    p.enableAttributeArray("a_pos");
    p.enableAttributeArray("a_tex");
    p.setAttributeArray("a_pos", pos, 2);
    p.setAttributeArray("a_tex", tex, 2);
    gl->glDisable(GL_BLEND);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p.disableAttributeArray("a_pos");
    p.disableAttributeArray("a_tex");
    for (int i = 2; i >= 0; --i) {
        gl->glActiveTexture(GL_TEXTURE0 + i);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    p.release();
    return true;
}

} // namespace kovra::av
