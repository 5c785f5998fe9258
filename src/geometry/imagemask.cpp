/*
 * Turns one channel of an image file into a single-channel texture and a matching byte array for
 * masking. Changes of channel or inversion, a restore and a move to another context all lead to
 * loadImage(), which decodes the file, extracts the channel, uploads it and refreshes the render
 * record. Picture, bytes, texture id and record are replaced together under the context's render
 * mutex, and readers such as render() copy what they need under the same mutex. GL work needs the
 * canvas context to be current first.
 */
#include "geometry/imagemask.h"
#include <QDataStream>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "core/msglog.h"
#include "geometry/element.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "geometry/maskrenderer.h"
#include "core/workcontext.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif

namespace {

QStringList channelCases(bool hasAlpha)
{
    return {hasAlpha ? QStringLiteral("Alpha") : QStringLiteral("Alpha(not exist)"), QStringLiteral("Red"),
            QStringLiteral("Green"), QStringLiteral("Blue"), QStringLiteral("Brightness")};
}

// The brightness weights add up to 1000, so the result stays within 0-255: white gives 255 and
// pure green 587 * 255 / 1000 = 149, rounded down.
uchar channelOf(QRgb pixel, int channel)
{
    switch (channel) {
    case ImageMask::Alpha:
        return uchar(qAlpha(pixel));
    case ImageMask::Red:
        return uchar(qRed(pixel));
    case ImageMask::Green:
        return uchar(qGreen(pixel));
    case ImageMask::Blue:
        return uchar(qBlue(pixel));
    default:
        return uchar((299 * qRed(pixel) + 587 * qGreen(pixel) + 114 * qBlue(pixel)) / 1000);
    }
}

} // namespace

ImageMask::ImageMask(WorkContext *context, const QString &fileName) : MaskBase(context)
{
    m_kind = ImageKind;
    m_fileName = new Parameter(QStringLiteral("File name"), Parameter::TYPE_FILE, false, fileName, {});
    m_useChannel = new SelectorParameter(QStringLiteral("Use channel"), true, Alpha, channelCases(true),
                                         [this](const QVariant &) {
                                             loadImage();
                                             emit changed();
                                         });
    // Inversion is baked into the channel bytes.
    connect(invert(), &Parameter::valueChange, this, &ImageMask::loadImage);
    if (!fileName.isEmpty())
        loadImage();
    else
        updateRenderOptions();
}

ImageMask::~ImageMask()
{
    // The texture can be deleted only with a GL context current, hence the switch before the call.
    // With no work context, or while the main window is closing, the delete is skipped.
    if (m_texture && m_workContext && !m_workContext->isMainWindowClosing()) {
        m_workContext->toCanvasGLContext();
        if (QOpenGLContext *gl = QOpenGLContext::currentContext()) {
            QMutexLocker lock(m_workContext->renderMutex());
            gl->functions()->glDeleteTextures(1, &m_texture);
        }
    }
    delete m_fileName;
    delete m_useChannel;
}

// A polynomial hash over the UTF-8 bytes that wraps modulo 2^32: "AB" gives 65 * 31 + 66 = 2081.
// The cast to uchar keeps bytes above 127 positive where char is signed.
quint32 ImageMask::fileNameKey(const QString &fileName)
{
    quint32 h = 0;
    for (const char byte : fileName.toUtf8())
        h = h * 31 + quint32(uchar(byte));
    return h;
}

QSize ImageMask::frameSize() const { return m_picture.size(); }
quint32 ImageMask::textureId() const { return m_texture; }
quint32 ImageMask::contentKey() const { return fileNameKey(m_fileName->toString()); }

QByteArray ImageMask::channelBytes() const
{
    // A locker built on a null mutex does nothing, so the method also works without a context.
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    return m_channelBytes;
}

QByteArray ImageMask::cacheData() const { return channelBytes(); }

// Reading the flag clears it, so one load is reported to one caller.
bool ImageMask::takeModified()
{
    const bool was = m_modified;
    m_modified = false;
    return was;
}

QList<Parameter *> ImageMask::parameters() const
{
    return QList<Parameter *>{m_fileName} + MaskBase::parameters() + QList<Parameter *>{m_useChannel};
}

void ImageMask::adoptWorkContext(WorkContext *context)
{
    MaskBase::adoptWorkContext(context);
    loadImage();
}

void ImageMask::loadImage()
{
    const QString file = m_fileName->toString();
    // An empty or missing file, like one that fails to decode below, leaves the previous picture,
    // bytes and texture in place; just the render options are refreshed.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        updateRenderOptions();
        return;
    }
    if (m_workContext)
        m_workContext->toCanvasGLContext();
    QImage image;
    if (!image.load(file)) {
        kWarn().noquote() << "Loading is failed the image of mask: " + file;
        updateRenderOptions();
        return;
    }
    const int channel = qBound(int(Alpha), m_useChannel->toInt(), int(Brightness));
    if (channel == Alpha && !image.hasAlphaChannel()) {
        // The selector's change action loads again with the new channel.
        m_useChannel->setValue(int(Brightness));
        return;
    }
    m_useChannel->setCaseList(channelCases(image.hasAlphaChannel()));

    // The vertical flip puts the bottom row first, as GL expects texture data. The fixed ARGB32
    // format is what makes the cast of a scan line to QRgb valid.
    const QImage picture = image.convertToFormat(QImage::Format_ARGB32).mirrored(false, true);
    const int w = picture.width(), h = picture.height();
    // Rows are packed without padding, which uploadTexture() relies on.
    QByteArray bytes(w * h, '\0');
    const bool inverted = invert()->toBool();
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const uchar v = channelOf(line[x], channel);
            *out++ = inverted ? uchar(255 - v) : v;
        }
    }
    // The render loop may be drawing with the old texture: the swap and the
    // record that names the new one change together (the mutex is recursive).
    QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
    m_picture = picture;
    m_channelBytes = bytes;
    uploadTexture(bytes, picture.size());
    m_modified = true;
    notePictureChanged();
    updateRenderOptions();
}

void ImageMask::render(MaskRenderer *renderer, MapPrimitive *)
{
    if (!renderer)
        return;
    MaskRenderOptions record;
    {
        QMutexLocker lock(m_workContext ? m_workContext->renderMutex() : nullptr);
        record = m_record;
    }
    renderer->renderImageMask(record);
}

// Does nothing without a current GL context. loadImage() calls it with the render mutex held,
// since the old texture is deleted before the new one is made.
void ImageMask::uploadTexture(const QByteArray &bytes, QSize size)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    if (m_texture)
        gl->glDeleteTextures(1, &m_texture);
    m_texture = 0;
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    // Rows are w bytes long with no padding. With the default alignment of 4, a picture 5 pixels
    // wide would be read as 8 bytes per row and come out skewed. The default is put back after the
    // upload for other code that uses the context.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size.width(), size.height(), 0, GL_RED, GL_UNSIGNED_BYTE,
                     bytes.constData());
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

// The order of base block, file name and channel is the file format and must match the newer
// branch of restore().
void ImageMask::save(QDataStream &stream) const
{
    MaskBase::save(stream);
    m_fileName->save(stream);
    m_useChannel->save(stream);
}

void ImageMask::restore(QDataStream &stream, int version)
{
    if (version >= kVersionTreeLinks) {
        MaskBase::restore(stream, version);
        if (stream.status() == QDataStream::Ok) {
            m_fileName->load(stream, version);
            m_useChannel->load(stream, version);
        }
    } else {
        // The old record: the values alone, without a block.
        const QList<Parameter *> values = {m_fileName, moveX(),      moveY(),  scaleX(),
                                           scaleY(),   rotate(),     invert(), lockAspect(),
                                           m_useChannel, offset(),   contrast(), threshold()};
        // The sequence of the list is the order of the values in the old record, so it cannot be
        // rearranged. Reading stops at the first failure. The three flags set afterwards are not
        // in that record and get fixed values.
        for (Parameter *p : values)
            if (stream.status() == QDataStream::Ok)
                p->load(stream, version);
        m_stretch = false;
        m_active = true;
        m_inputSide = false;
    }
    loadImage();
}
