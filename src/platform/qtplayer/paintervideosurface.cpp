/*
 * Draws video frames held in ordinary memory, either as images through QPainter or as OpenGL
 * textures that a shader converts to RGB. The surface creates one painter, chosen by whether a GL
 * context is set, and passes start(), new frames and paint() on to it. start() fixes the format,
 * present() stores or uploads a frame and announces it with frameChanged(), and paint() draws the
 * latest one. m_ready goes false with an announcement, so further frames replace the picture
 * quietly until it is set again. The GL painter needs its own context current to start, upload and
 * draw.
 */
#include "paintervideosurface.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QDebug>
#include <QPainter>

namespace {

// The text starts right behind the opening parenthesis because #version must come before any other
// code. Positions arrive already in clip space, so no matrix is applied.
const char *kVertex = R"(#version 120
attribute vec2 a_position;
attribute vec2 a_texCoord;
varying vec2 v_texCoord;
void main() {
    gl_Position = vec4(a_position, 0.0, 1.0);
    v_texCoord = a_texCoord;
}
)";

// KIND: 0 RGB, 1 planar YUV, 2 packed YUV, 3 semi-planar YUV.
const char *kFragment = R"(
uniform sampler2D u_plane0;
uniform sampler2D u_plane1;
uniform sampler2D u_plane2;
uniform mat4 u_colorMatrix;
varying vec2 v_texCoord;
void main() {
#if KIND == 0
    vec4 c = texture2D(u_plane0, v_texCoord);
#if !ALPHA
    c.a = 1.0;
#endif
    gl_FragColor = c;
#else
#if KIND == 1
    vec4 yuv = vec4(texture2D(u_plane0, v_texCoord).r, texture2D(u_plane1, v_texCoord).r,
                    texture2D(u_plane2, v_texCoord).r, 1.0);
#elif KIND == 2
    vec4 yuv = vec4(texture2D(u_plane0, v_texCoord).rgb, 1.0);
#else
    vec4 uv = texture2D(u_plane1, v_texCoord);
#if SWAP
    vec4 yuv = vec4(texture2D(u_plane0, v_texCoord).r, uv.a, uv.r, 1.0);
#else
    vec4 yuv = vec4(texture2D(u_plane0, v_texCoord).r, uv.r, uv.a, 1.0);
#endif
#endif
    gl_FragColor = vec4(clamp((u_colorMatrix * yuv).rgb, 0.0, 1.0), 1.0);
#endif
}
)";

// Format_Invalid doubles as the answer "not supported" for isFormatSupported().
QImage::Format imageFormatOf(QVideoFrame::PixelFormat format)
{
    switch (format) {
    case QVideoFrame::Format_RGB32: return QImage::Format_RGB32;
    case QVideoFrame::Format_ARGB32: return QImage::Format_ARGB32;
    case QVideoFrame::Format_ARGB32_Premultiplied: return QImage::Format_ARGB32_Premultiplied;
    case QVideoFrame::Format_RGB24: return QImage::Format_RGB888;
    case QVideoFrame::Format_RGB565: return QImage::Format_RGB16;
    default: return QImage::Format_Invalid;
    }
}

// Paints `colour` over `target`: through the painter, else into the bound
// framebuffer of the current context.
void fill(QPainter *painter, const QRectF &target, const QColor &colour)
{
    if (painter) {
        painter->fillRect(target, colour);
        return;
    }
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    GLint viewport[4];
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    // Rounds outwards to whole pixels, as the scissor box takes integers.
    const QRect r = target.toAlignedRect();
    gl->glEnable(GL_SCISSOR_TEST);
    // glClear() ignores the viewport, so the scissor box limits it. GL counts rows from the
    // bottom: with a viewport 600 high, a target at y 100 and 200 high starts at 600 - 100 - 200 =
    // 300.
    gl->glScissor(viewport[0] + r.x(), viewport[1] + viewport[3] - r.y() - r.height(), r.width(),
                  r.height());
    gl->glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glDisable(GL_SCISSOR_TEST);
}

} // namespace

// Generic painter ------------------------------------------------------------

QList<QVideoFrame::PixelFormat> QVideoSurfaceGenericPainter::supportedPixelFormats() const
{
    return {QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32,
            QVideoFrame::Format_ARGB32_Premultiplied, QVideoFrame::Format_RGB24,
            QVideoFrame::Format_RGB565};
}

bool QVideoSurfaceGenericPainter::isFormatSupported(const QVideoSurfaceFormat &format) const
{
    // NoHandle means the pixels are reached by mapping the frame, not through a texture handle.
    return format.handleType() == QAbstractVideoBuffer::NoHandle
           && imageFormatOf(format.pixelFormat()) != QImage::Format_Invalid;
}

QAbstractVideoSurface::Error QVideoSurfaceGenericPainter::start(const QVideoSurfaceFormat &format)
{
    if (!isFormatSupported(format))
        return QAbstractVideoSurface::UnsupportedFormatError;
    m_imageFormat = imageFormatOf(format.pixelFormat());
    m_size = format.frameSize();
    return QAbstractVideoSurface::NoError;
}

void QVideoSurfaceGenericPainter::stop()
{
    // Lets go of the shared frame buffer; a later paint() fills black.
    m_frame = QVideoFrame();
}

QAbstractVideoSurface::Error QVideoSurfaceGenericPainter::setCurrentFrame(const QVideoFrame &frame)
{
    // Shares the buffer instead of copying pixels; mapping waits until paint().
    m_frame = frame;
    return QAbstractVideoSurface::NoError;
}

QAbstractVideoSurface::Error QVideoSurfaceGenericPainter::paint(const QRectF &target, QPainter *painter,
                                                                const QRectF &source)
{
    if (!painter)
        return QAbstractVideoSurface::ResourceError;
    if (!m_frame.isValid()) {
        painter->fillRect(target, Qt::black);
        return QAbstractVideoSurface::NoError;
    }
    if (!m_frame.map(QAbstractVideoBuffer::ReadOnly))
        return QAbstractVideoSurface::IncorrectFormatError;
    // QImage reads the raw memory without knowing its size, so the buffer must hold every row.
    // Each exit after map() has to unmap.
    if (m_frame.mappedBytes() < m_frame.bytesPerLine() * m_frame.height()) {
        m_frame.unmap();
        return QAbstractVideoSurface::IncorrectFormatError;
    }
    // Wraps the mapped bytes without a copy, so it must be drawn before unmap().
    const QImage image(m_frame.bits(), m_frame.width(), m_frame.height(), m_frame.bytesPerLine(),
                       m_imageFormat);
    // The source rectangle is given in fractions of the frame: x 0.25 and width 0.5 of a 640 pixel
    // frame become 160 and 320.
    const QRectF from(source.x() * image.width(), source.y() * image.height(),
                      source.width() * image.width(), source.height() * image.height());
    painter->drawImage(target, image, from);
    m_frame.unmap();
    return QAbstractVideoSurface::NoError;
}

// GL painter ------------------------------------------------------------------

bool QVideoSurfaceGLPainter::textureTable(QVideoFrame::PixelFormat format, TextureTable *out)
{
    // Each entry lists, in order: plane count, GL formats, bytes per texel, width divisors, height
    // divisors, chroma swap, shader KIND and whether the alpha of the frame is kept.
    TextureTable t;
    switch (format) {
    case QVideoFrame::Format_RGB32:
    case QVideoFrame::Format_ARGB32:
        // Both formats share one layout; for RGB32 the fourth byte carries no alpha, so the shader
        // sets 1.0 instead.
        t = {1, {GL_BGRA}, {4}, {1}, {1}, false, 0, format == QVideoFrame::Format_ARGB32};
        break;
    case QVideoFrame::Format_RGB24:
        t = {1, {GL_RGB}, {3}, {1}, {1}, false, 0, false};
        break;
    case QVideoFrame::Format_BGR24:
        t = {1, {GL_BGR}, {3}, {1}, {1}, false, 0, false};
        break;
    case QVideoFrame::Format_YUV444:
        // Uploaded as if it were RGB, so the shader finds Y, U and V in r, g and b.
        t = {1, {GL_RGB}, {3}, {1}, {1}, false, 2, false};
        break;
    case QVideoFrame::Format_YUV420P:
    case QVideoFrame::Format_YV12:
        // For planar formats the swap is made at upload, by exchanging the plane offsets.
        t = {3, {GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE}, {1, 1, 1}, {1, 2, 2}, {1, 2, 2},
             format == QVideoFrame::Format_YV12, 1, false};
        break;
    case QVideoFrame::Format_NV12:
    case QVideoFrame::Format_NV21:
        // Chroma is one plane of two-byte texels: the first byte is read as r, the second as a.
        // For NV21 the shader swaps them.
        t = {2, {GL_LUMINANCE, GL_LUMINANCE_ALPHA}, {1, 2}, {1, 2}, {1, 2},
             format == QVideoFrame::Format_NV21, 3, false};
        break;
    default:
        return false;
    }
    // isFormatSupported() passes null, as it needs only the yes or no.
    if (out)
        *out = t;
    return true;
}

// The rows give R, G and B from the column (Y, U, V, 1); the last column takes off the offsets of
// luma and chroma.
QMatrix4x4 QVideoSurfaceGLPainter::colorMatrix(QVideoSurfaceFormat::YCbCrColorSpace space)
{
    switch (space) {
    case QVideoSurfaceFormat::YCbCr_JPEG:
        // Full range: luma has no offset and chroma is centred on 0.5, so red loses 1.402 * 0.5 =
        // 0.701.
        return QMatrix4x4(1.0f, 0.0f, 1.402f, -0.701f,
                          1.0f, -0.344136f, -0.714136f, 0.529136f,
                          1.0f, 1.772f, 0.0f, -0.886f,
                          0.0f, 0.0f, 0.0f, 1.0f);
    case QVideoSurfaceFormat::YCbCr_BT709:
    case QVideoSurfaceFormat::YCbCr_xvYCC709:
        return QMatrix4x4(1.164383f, 0.0f, 1.792741f, -0.972945f,
                          1.164383f, -0.213249f, -0.532909f, 0.301483f,
                          1.164383f, 2.112402f, 0.0f, -1.133402f,
                          0.0f, 0.0f, 0.0f, 1.0f);
    default: // BT.601, limited range
        // Black is luma 16 with chroma 128. For red, 1.164383 * 16/255 + 1.596027 * 128/255 =
        // 0.874202, which the last column brings to 0. Colour spaces not named above, an undefined
        // one included, end here too.
        return QMatrix4x4(1.164383f, 0.0f, 1.596027f, -0.874202f,
                          1.164383f, -0.391762f, -0.812968f, 0.531668f,
                          1.164383f, 2.017232f, 0.0f, -1.085631f,
                          0.0f, 0.0f, 0.0f, 1.0f);
    }
}

QVideoSurfaceGLPainter::QVideoSurfaceGLPainter(QOpenGLContext *context) : m_context(context) {}

QVideoSurfaceGLPainter::~QVideoSurfaceGLPainter()
{
    // Textures of a context that is not current here are left to it.
    if (QOpenGLContext::currentContext() == m_context)
        releaseTextures();
}

QList<QVideoFrame::PixelFormat> QVideoSurfaceGLPainter::supportedPixelFormats() const
{
    return {QVideoFrame::Format_YUV420P, QVideoFrame::Format_YV12, QVideoFrame::Format_NV12,
            QVideoFrame::Format_NV21, QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32,
            QVideoFrame::Format_RGB24, QVideoFrame::Format_BGR24, QVideoFrame::Format_YUV444};
}

bool QVideoSurfaceGLPainter::isFormatSupported(const QVideoSurfaceFormat &format) const
{
    return format.handleType() == QAbstractVideoBuffer::NoHandle
           && textureTable(format.pixelFormat(), nullptr) && !format.frameSize().isEmpty();
}

void QVideoSurfaceGLPainter::releaseTextures()
{
    // The three names are made together, so the first tells for all. They are deleted in whatever
    // context is current; callers check beforehand that it is m_context.
    if (m_textures[0] && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->functions()->glDeleteTextures(3, m_textures);
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
}

QAbstractVideoSurface::Error QVideoSurfaceGLPainter::start(const QVideoSurfaceFormat &format)
{
    if (!isFormatSupported(format))
        return QAbstractVideoSurface::UnsupportedFormatError;
    // The textures and the program made below belong to the current context, so it must be the one
    // later used for drawing.
    if (QOpenGLContext::currentContext() != m_context)
        return QAbstractVideoSurface::ResourceError;
    textureTable(format.pixelFormat(), &m_table);
    m_colorMatrix = colorMatrix(format.yCbCrColorSpace());
    m_frameSize = format.frameSize();
    // The #version line has to come first and the defines before the shader text that tests them.
    // NV21, for example, gives KIND 3, ALPHA 0, SWAP 1.
    const QByteArray defines = QByteArray("#version 120\n#define KIND ") + QByteArray::number(m_table.kind)
                               + "\n#define ALPHA " + (m_table.alpha ? "1" : "0") + "\n#define SWAP "
                               + (m_table.swapChroma ? "1" : "0") + "\n";
    m_program = std::make_unique<QOpenGLShaderProgram>();
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex)
        || !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, defines + kFragment)
        || !m_program->link()) {
        qWarning("Video surface: the GL program does not build: %s", qPrintable(m_program->log()));
        // Without a program setCurrentFrame() refuses frames and paint() fills the target green.
        m_program.reset();
        return QAbstractVideoSurface::ResourceError;
    }
    // start() may follow another start() without a stop(); the old names must go before new ones
    // overwrite them.
    releaseTextures();
    QOpenGLFunctions *gl = m_context->functions();
    // Three names are made whatever the format; with fewer planes the rest get no image.
    gl->glGenTextures(3, m_textures);
    for (int i = 0; i < 3; ++i) {
        gl->glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        // Chroma from the co-sited sample, as FFmpeg's converter takes it.
        const GLint filter = i == 0 ? GL_LINEAR : GL_NEAREST;
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        // Keeps filtering at the border from mixing in the opposite edge.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // The new textures are still empty, so nothing may be drawn from them before an upload
    // succeeds.
    m_hasFrame = false;
    return QAbstractVideoSurface::NoError;
}

void QVideoSurfaceGLPainter::stop()
{
    if (QOpenGLContext::currentContext() == m_context)
        releaseTextures();
    m_program.reset();
    m_hasFrame = false;
}

QAbstractVideoSurface::Error QVideoSurfaceGLPainter::setCurrentFrame(const QVideoFrame &input)
{
    if (!m_program || QOpenGLContext::currentContext() != m_context)
        return QAbstractVideoSurface::ResourceError;
    // map() is not const, so a copy is mapped; it shares the pixels with the input.
    QVideoFrame frame = input;
    if (!frame.map(QAbstractVideoBuffer::ReadOnly))
        return QAbstractVideoSurface::IncorrectFormatError;
    // This is the stride of the first plane; those of the others are derived from it.
    const int stride = frame.bytesPerLine();
    const int height = frame.height();
    // Every plane's offset from the first, its row length and its rows; the
    // planes follow each other, their strides divided like their widths in
    // samples (an interleaved chroma row of NV12 is as long as a luma row).
    qint64 offsets[3] = {0, 0, 0};
    int rowBytes[3] = {0, 0, 0};
    int rows[3] = {0, 0, 0};
    qint64 end = 0;
    // Also ends the loop below at the first plane that does not fit.
    bool sane = stride > 0 && frame.width() > 0 && height > 0;
    for (int i = 0; i < m_table.planes && sane; ++i) {
        // YUV420P at 640x480 with stride 640: luma takes 640 * 480 = 307200 bytes, each chroma
        // plane 320 * 240 = 76800, so the offsets are 0, 307200 and 384000 and the end is 460800.
        // For NV12 the chroma row is 640 * 2 / (2 * 1) = 640 bytes.
        rowBytes[i] = int(qint64(stride) * m_table.bytesPerPixel[i] / (m_table.xDiv[i] * m_table.bytesPerPixel[0]));
        // Rounded up, so an odd height keeps its last chroma row: 5 luma rows need 3.
        rows[i] = (height + m_table.yDiv[i] - 1) / m_table.yDiv[i];
        offsets[i] = end;
        end += qint64(rowBytes[i]) * rows[i];
        // A row may be longer than the picture, through padding, but not shorter; an odd width is
        // rounded up as well.
        sane = rowBytes[i] >= m_table.bytesPerPixel[i] * ((frame.width() + m_table.xDiv[i] - 1) / m_table.xDiv[i]);
    }
    // glTexImage2D() gets bare pointers and cannot check the length, so the planes must be known
    // to lie within the mapped bytes.
    if (!sane || end > frame.mappedBytes()) {
        frame.unmap();
        return QAbstractVideoSurface::IncorrectFormatError;
    }
    QOpenGLFunctions *gl = m_context->functions();
    // At the default of 4, GL would skip bytes after a row whose length is no multiple of four,
    // such as a chroma row of 322 bytes.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < m_table.planes; ++i) {
        // YV12 keeps V before U; plane 1 is sampled as U.
        int from = i;
        if (m_table.kind == 1 && m_table.swapChroma && i > 0)
            from = 3 - i;
        gl->glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        // The texture is as wide as the whole stride, padding included. Luminance formats stay as
        // they are because the shader reads their r and a; the colour formats are stored as RGBA.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, m_table.formats[i] == GL_LUMINANCE_ALPHA ? GL_LUMINANCE_ALPHA
                                            : m_table.formats[i] == GL_LUMINANCE     ? GL_LUMINANCE
                                                                                     : GL_RGBA,
                         rowBytes[i] / m_table.bytesPerPixel[i], rows[i], 0, m_table.formats[i],
                         GL_UNSIGNED_BYTE, frame.bits() + offsets[from]);
    }
    // Back to GL's default, which other code in this context may count on.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The share of the texture width that holds picture: width 640 in a stride of 704 gives about
    // 0.909. paint() scales by it to keep the padding out of view.
    m_widthScale = float(frame.width()) / float(stride / m_table.bytesPerPixel[0]);
    m_frameSize = frame.size();
    // glTexImage2D() has taken its copy of the pixels by now, so the frame need not be kept.
    frame.unmap();
    m_hasFrame = true;
    return QAbstractVideoSurface::NoError;
}

QAbstractVideoSurface::Error QVideoSurfaceGLPainter::paint(const QRectF &target, QPainter *painter,
                                                           const QRectF &source)
{
    // Green marks a started painter without a picture; this counts as success.
    if (!m_hasFrame || !m_program) {
        fill(painter, target, Qt::green);
        return QAbstractVideoSurface::NoError;
    }
    if (QOpenGLContext::currentContext() != m_context)
        return QAbstractVideoSurface::ResourceError;
    // QPainter has to put aside its own GL state before raw GL calls. No return may come between
    // this and endNativePainting().
    if (painter)
        painter->beginNativePainting();
    QOpenGLFunctions *gl = m_context->functions();
    GLint viewport[4];
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const float w = viewport[2], h = viewport[3];
    // From pixels to clip space: in a viewport 800 wide, left 200 gives 2 * 200 / 800 - 1 = -0.5.
    // The y axis is turned over, as the target counts downwards: with height 600, top 150 gives
    // 0.5.
    const float x0 = 2.0f * target.left() / w - 1.0f, x1 = 2.0f * target.right() / w - 1.0f;
    const float y0 = 1.0f - 2.0f * target.top() / h, y1 = 1.0f - 2.0f * target.bottom() / h;
    // Strip order: bottom left, bottom right, top left, top right. texCoords must keep the same
    // order.
    const GLfloat positions[] = {x0, y1, x1, y1, x0, y0, x1, y0};
    const float s0 = source.left() * m_widthScale, s1 = source.right() * m_widthScale;
    // The first uploaded row lies at t = 0 and is the top of the picture, so the top corners take
    // t0.
    const float t0 = source.top(), t1 = source.bottom();
    const GLfloat texCoords[] = {s0, t1, s1, t1, s0, t0, s1, t0};
    m_program->bind();
    for (int i = 0; i < m_table.planes; ++i) {
        gl->glActiveTexture(GL_TEXTURE0 + i);
        gl->glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        // Ties sampler i to texture unit i; the program must be bound for this.
        m_program->setUniformValue(QByteArray("u_plane" + QByteArray::number(i)).constData(), i);
    }
    // The RGB shader does not use this matrix; setting a uniform that is not there has no effect.
    m_program->setUniformValue("u_colorMatrix", m_colorMatrix);
    const int pos = m_program->attributeLocation("a_position");
    const int tex = m_program->attributeLocation("a_texCoord");
    m_program->enableAttributeArray(pos);
    m_program->enableAttributeArray(tex);
    // Qt hands GL a pointer to the local array, which must live until glDrawArrays() has read it.
    m_program->setAttributeArray(pos, positions, 2);
    m_program->setAttributeArray(tex, texCoords, 2);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(pos);
    m_program->disableAttributeArray(tex);
    m_program->release();
    // The loop may leave another unit active; later GL code commonly expects unit 0.
    gl->glActiveTexture(GL_TEXTURE0);
    if (painter)
        painter->endNativePainting();
    return QAbstractVideoSurface::NoError;
}

// Surface ---------------------------------------------------------------------

QPainterVideoSurface::QPainterVideoSurface(QObject *parent) : QAbstractVideoSurface(parent) {}

QPainterVideoSurface::~QPainterVideoSurface()
{
    // An active surface has a painter, since start() creates it before the surface becomes active.
    if (isActive())
        m_painter->stop();
}

void QPainterVideoSurface::setGLContext(QOpenGLContext *context)
{
    if (m_glContext == context)
        return;
    // Stop first: the running painter must still exist for it, and an active surface without a
    // painter would break the other methods.
    if (isActive())
        stop();
    m_glContext = context;
    // The next format query or start() creates the painter that suits the new context.
    m_painter.reset();
}

bool QPainterVideoSurface::usesGLPainter() const
{
    return m_glContext != nullptr;
}

void QPainterVideoSurface::createPainter()
{
    if (m_painter)
        return;
    if (m_glContext)
        m_painter = std::make_unique<QVideoSurfaceGLPainter>(m_glContext);
    else
        m_painter = std::make_unique<QVideoSurfaceGenericPainter>();
}

QList<QVideoFrame::PixelFormat>
QPainterVideoSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType handleType) const
{
    if (handleType != QAbstractVideoBuffer::NoHandle)
        return {};
    // The kind of painter decides the list, and this may be asked before start(), so a const query
    // has to create it too.
    const_cast<QPainterVideoSurface *>(this)->createPainter();
    return m_painter->supportedPixelFormats();
}

bool QPainterVideoSurface::isFormatSupported(const QVideoSurfaceFormat &format) const
{
    const_cast<QPainterVideoSurface *>(this)->createPainter();
    return m_painter->isFormatSupported(format);
}

bool QPainterVideoSurface::start(const QVideoSurfaceFormat &format)
{
    // Restarting a running surface stops only the painter; the base class stays active until the
    // outcome is known.
    if (isActive())
        m_painter->stop();
    createPainter();
    const Error error = m_painter->start(format);
    if (error != NoError) {
        qWarning() << "Video surface: cannot start on" << format.pixelFormat() << format.frameSize() << "error" << error;
        setError(error);
        // The painter is already stopped or never started, so only the base class has to become
        // inactive.
        QAbstractVideoSurface::stop();
        return false;
    }
    // Set before the base class sends its signals, so a frame that follows is announced.
    m_ready = true;
    return QAbstractVideoSurface::start(format);
}

void QPainterVideoSurface::stop()
{
    if (isActive())
        m_painter->stop();
    m_ready = false;
    QAbstractVideoSurface::stop();
}

bool QPainterVideoSurface::present(const QVideoFrame &frame)
{
    // A stopped surface drops the frame but takes it: refusing it would end
    // GStreamer's stream for good, and the next start brings frames back.
    if (!isActive()) {
        qDebug("skip");
        setError(StoppedError);
        return true;
    }
    // The format changed under a running surface: it stops.
    if (frame.isValid()
        && (frame.pixelFormat() != surfaceFormat().pixelFormat() || frame.size() != surfaceFormat().frameSize())) {
        setError(IncorrectFormatError);
        qDebug("QPainterVideoSurface::present IncorrectFormatError");
        stop();
        return false;
    }
    // An invalid frame passes the check above. The generic painter takes it and draws black; the
    // GL painter, with its context current, cannot map it and reports IncorrectFormatError.
    const Error error = m_painter->setCurrentFrame(frame);
    if (error != NoError) {
        qDebug() << "m_painter->setCurrentFrame error:" << error;
        setError(error);
        return false;
    }
    // Qt gives the start time in microseconds: 41708 becomes 41 ms. A negative time, meaning none,
    // becomes -1.
    m_frameStartMs = frame.startTime() >= 0 ? frame.startTime() / 1000 : -1;
    // A frame that comes before the last one was handled replaces it; only
    // the first is announced. Refusing it would end GStreamer's stream.
    const bool announce = m_ready;
    // Cleared before the signal, so a slot that runs at once already finds it false.
    m_ready = false;
    if (announce)
        emit frameChanged();
    else
        qDebug("QPainterVideoSurface::present skip");
    return true;
}

void QPainterVideoSurface::paint(QPainter *painter, const QRectF &target, const QRectF &source)
{
    // Red marks a stopped surface, unlike the green of a GL painter that waits for its first
    // frame.
    if (!isActive()) {
        fill(painter, target, Qt::red);
        return;
    }
    // A null painter works only with the GL painter, which draws into the bound framebuffer; the
    // generic one answers ResourceError.
    const Error error = m_painter->paint(target, painter, source);
    if (error != NoError)
        setError(error);
}
