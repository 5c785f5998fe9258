/*
 * Shows a still image file as a source: it decodes the file, keeps the picture in memory and
 * uploads it as one static texture. load() fills the picture and the preview, and setupGL() builds
 * the texture later, once a context is available. A new path in the image parameter triggers
 * imageChanged(), which reads the file again and clears the GL-ready flag so that the texture is
 * rebuilt. Choosing another file through changeImage() works differently: it creates a new source
 * and puts it in this one's place.
 */
#include "sources/imagesource.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "core/msglog.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

namespace {

// Zero means no cap of our own, leaving just the driver's texture limit.
int g_textureCap = 0;

// A function-local static is built on first use, so the builder can be set at any point of
// start-up, even from another file's static initialiser.
ImageParameter::EditorBuilder &editorBuilder()
{
    static ImageParameter::EditorBuilder builder;
    return builder;
}

ImageSource::FileChooser &fileChooser()
{
    static ImageSource::FileChooser chooser;
    return chooser;
}

constexpr GLenum kUnsignedInt8888Rev = 0x8367;
constexpr GLenum kRgba8 = 0x8058;

// On failure the result is a null image, and the reason is written out if the caller asked for it.
QImage readImage(const QString &path, QString *error = nullptr)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

// An installed chooser replaces the dialog entirely. An empty string means that nothing was
// picked.
QString selectImageFile(QWidget *parent)
{
    if (fileChooser())
        return fileChooser()(parent);
    QFileDialog dialog(parent, QObject::tr("Open image file..."), QString(),
                       QString::fromLatin1(ImageSource::kDialogFilter));
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

const char *const ImageSource::kDialogFilter =
    "Images files (*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga *.wbmp);;All files(*.*)";

// ImageParameter.

void ImageParameter::setEditorBuilder(EditorBuilder builder)
{
    editorBuilder() = std::move(builder);
}

void ImageSource::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

// The file is decoded right here, before anyone can be connected to the parameter's signals.
ImageParameter::ImageParameter(const QString &path)
    : Parameter(QStringLiteral("Image file"), TYPE_CUSTOM, true, QVariant(0.0), [](const QVariant &) {})
{
    setImageFile(path);
}

// Nothing is written here and load() reads nothing, so the two match. Giving one of them content
// without the other would shift whatever follows in the stream.
void ImageParameter::save(QDataStream &stream) const
{
    Q_UNUSED(stream)
}

void ImageParameter::load(QDataStream &stream, int version)
{
    Q_UNUSED(stream) Q_UNUSED(version)
}

// setImageFile() announces the change itself, so signals are blocked around it and one
// announcement is sent at the end. Otherwise a listener such as imageChanged() could read the file
// twice for one edit.
void ImageParameter::setValue(const QString &text)
{
    if (m_value.toString() == text)
        return;
    m_value = text;
    const bool blocked = blockSignals(true);
    setImageFile(text);
    blockSignals(blocked);
    onChangeParameter();
}

IParameterWidget *ImageParameter::createCustomWidget(QWidget *host)
{
    // The editor widget belongs to a widget library above this one.
    return editorBuilder() ? editorBuilder()(this, host) : nullptr;
}

void ImageParameter::setImageFile(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    m_image = readImage(path);
    // An unreadable file is replaced with one transparent pixel, so the scaling below has
    // something to work on. The preview fits into 196 x 151: a 1920 x 1080 picture becomes 196 x
    // 110.
    if (m_image.isNull()) {
        kMsg() << "Image loading is failed: " << path;
        m_image = QImage(1, 1, QImage::Format_ARGB32);
        m_image.fill(Qt::transparent);
    }
    m_preview = QPixmap::fromImage(m_image.scaled(196, 151, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    onChangeParameter();
}

// ImageSource.

ImageSource::ImageSource(WorkContext *context, const QString &path, const QString &id)
    : AreaSource(context, path, id)
{
    m_imageParameter = new ImageParameter(path);
    m_imageParameter->setGroupStart(true);
    m_imageParameter->setGroupTitle(QStringLiteral("Image"));
    m_imageParameter->setGroupCollapsed(true);
    // Switching this rebuilds the texture at once, because the filter and the mipmaps are chosen
    // at upload. It takes effect only with a current context; otherwise createGLResources() just
    // logs a warning.
    m_smooth = new Parameter(QStringLiteral("Smooth"), Parameter::TYPE_BOOL, true, QVariant(false),
                             [this](const QVariant &) { createGLResources(); });
    m_parameters = playbackParameters();
    m_parameters << m_imageParameter << m_smooth;
    connect(m_imageParameter, &Parameter::valueChange, this, &ImageSource::imageChanged);
    connect(m_imageParameter, &ImageParameter::deleteImage, this, &ImageSource::deleteImage);
    connect(m_imageParameter, &ImageParameter::changeImage, this, &ImageSource::changeImage);
}

ImageSource::~ImageSource()
{
    // unload() deletes the texture only if a context is current, so the canvas context is asked
    // for first.
    if (m_context)
        m_context->toCanvasGLContext();
    unload();
    delete m_imageParameter;
    delete m_smooth;
}

QString ImageSource::displayName() const
{
    return QFileInfo(name()).fileName();
}

// Does nothing when the image is already loaded or a load is in progress. A missing file and one
// that cannot be decoded both end as failed, but the missing one also gets a placeholder preview.
void ImageSource::load()
{
    resetStateFlag();
    if (isLoaded() || m_loading)
        return;
    m_loading = true;
    m_failed = false;
    kMsg() << "Load image: " << m_imageParameter->fileName();
    QString path = name();
    const auto &host = kovra::sourcesHost();
    const bool available = host.resolveMissingMedia ? host.resolveMissingMedia(path, this) : QFileInfo::exists(path);
    if (available) {
        QString error;
        m_image = readImage(path, &error);
        // The picture has just been read, so signals are blocked to keep imageChanged() from
        // decoding the same file again. The parameter receives the path as it stands after the
        // host's resolver has run.
        const bool blocked = m_imageParameter->blockSignals(true);
        m_imageParameter->setValue(path);
        m_imageParameter->blockSignals(blocked);
        setFrameSize(m_image.size());
        setPreview(m_image);
        if (m_image.isNull()) {
            // A file that is there but cannot be decoded is a failure, not
            // an endless "not loaded".
            kWarn() << "Image file" << path << "cannot be decoded:" << error;
            m_failed = true;
        }
    } else {
        setPreview(QImage(QStringLiteral(":/img/images/movieLoadFailed.png")));
        m_failed = true;
    }
    m_loading = false;
}

void ImageSource::unload()
{
    m_image = QImage();
    if (m_texture) {
        if (QOpenGLContext *ctx = QOpenGLContext::currentContext())
            ctx->functions()->glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }
    m_textureSize = QSize();
    setStaticTexture(0);
    setGLReady(false);
}

// A null picture returns early and the source stays not GL-ready. Otherwise the flag is set after
// the texture exists, since renderers such as PreviewRender read texture() once it is true.
void ImageSource::setupGL(QOpenGLContext *context)
{
    if (!context || m_image.isNull())
        return;
    if (m_context)
        m_context->toCanvasGLContext();
    createGLResources();
    setGLReady(true);
    if (m_context)
        m_context->updateCanvas();
}

void ImageSource::setTextureSizeCap(int cap)
{
    g_textureCap = cap;
}

// Fits the picture into the limit and keeps its proportions: 8000 x 3000 with a limit of 4096
// becomes 4096 x 1536. A limit of zero or less means no scaling. The rows are flipped at the end
// because OpenGL takes the first row as the bottom one.
QImage ImageSource::uploadImage(const QImage &image, int limit)
{
    QImage copy = image;
    if (limit > 0 && (copy.width() > limit || copy.height() > limit)) {
        kWarn() << "The image is too large - do scale";
        copy = copy.scaled(qMin(copy.width(), limit), qMin(copy.height(), limit), Qt::KeepAspectRatio,
                           Qt::FastTransformation);
    }
    // Converted after scaling: every format Qt decodes (16-bit, indexed,
    // grey, mono) comes out as tightly packed 8-bit RGBA.
    return copy.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored();
}

// Also serves as the rebuild, so an existing texture is deleted first. Needs a current context
// that shares objects with the one that made the old texture.
void ImageSource::createGLResources()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx) {
        kWarn() << "Image texture of" << displayName() << "needs a current OpenGL context";
        return;
    }
    QOpenGLFunctions *gl = ctx->functions();
    if (m_texture) {
        gl->glDeleteTextures(1, &m_texture);
        m_texture = 0;
    }
    // Enabling GL_TEXTURE_2D is an error in core profile and in OpenGL ES 2 and later, so it is
    // done just for compatibility contexts.
    const bool compat = !ctx->isOpenGLES() && ctx->format().profile() != QSurfaceFormat::CoreProfile;
    if (compat)
        gl->glEnable(GL_TEXTURE_2D);
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A failed image uploads a single level with no mipmaps. A mipmap filter would make such a
    // texture incomplete, and it would not sample properly.
    const bool smooth = m_smooth->toBool() && !m_failed;
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, smooth ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (m_failed || m_image.isNull()) {
        // Transparent black in place of a picture that could not be read.
        const QByteArray zeros(16 * 16 * 4, '\0');
        gl->glTexImage2D(GL_TEXTURE_2D, 0, kRgba8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.constData());
        m_textureSize = QSize(16, 16);
    } else {
        kMsg() << "init image texture:" << m_image.size();
        GLint maxSize = 0;
        gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        // The smaller of the cap and the driver's limit wins. With a driver limit of 16384, a cap
        // of 2048 gives 2048, while a cap of 0 or 20000 gives 16384. If the driver reports
        // nothing, a positive cap is used alone.
        const int limit = g_textureCap > 0 && (maxSize <= 0 || g_textureCap < maxSize) ? g_textureCap : maxSize;
        const QImage upload = uploadImage(m_image, limit);
        // On little-endian machines this packed type has the same byte order as the image, red
        // first and alpha last.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, kRgba8, upload.width(), upload.height(), 0, GL_RGBA,
                         kUnsignedInt8888Rev, upload.constBits());
        if (smooth)
            gl->glGenerateMipmap(GL_TEXTURE_2D);
        // This can be smaller than the frame size, which keeps the dimensions of the decoded file.
        m_textureSize = upload.size();
    }
    setStaticTexture(m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    if (compat)
        gl->glDisable(GL_TEXTURE_2D);
}

// Reads the file anew instead of taking the parameter's picture, which would be a transparent
// pixel after a failure. The old texture stays until setupGL() runs again.
void ImageSource::imageChanged()
{
    m_image = readImage(m_imageParameter->fileName());
    setFrameSize(m_image.size());
    setGLReady(false);
}

AreaSource *ImageSource::changeImage()
{
    const QString path = selectImageFile(m_context ? m_context->mainWindow() : nullptr);
    if (path.isEmpty())
        return nullptr;
    return replaceImage(path);
}

// Returns the new source, or null if the path is unchanged, there is no factory, or creation
// failed; in those cases this source stays where it is.
AreaSource *ImageSource::replaceImage(const QString &path)
{
    if (path == m_imageParameter->fileName())
        return nullptr;
    SourcesFactory *f = factory();
    if (!f)
        return nullptr;
    DeckSource *deck = ownerDeck();
    // An anchor is needed only when this source is not the last in its deck, since a new source at
    // the end already takes the right place otherwise.
    AreaSource *anchor = nullptr;
    if (deck) {
        const QList<AreaSource *> list = deck->sources();
        if (list.size() >= 2 && list.last() != this)
            anchor = this;
    }
    auto *fresh = static_cast<ImageSource *>(f->createAndLoad(TypeImage, path, QString()));
    if (!fresh)
        return nullptr;
    // The user's settings carry over to the new source, so only the picture changes.
    fresh->smoothParameter()->setValueQuiet(m_smooth->value());
    fresh->fadeInParameter()->setValueQuiet(fadeInParameter()->value());
    fresh->fadeOutParameter()->setValueQuiet(fadeOutParameter()->value());
    fresh->durationParameter()->setValueQuiet(durationParameter()->value());
    if (deck) {
        // The new source goes in before the old one leaves, so the deck is not empty in between.
        // In a deck A, B, C, replacing B with D ends as A, D, C.
        deck->addSource(fresh);
        if (anchor)
            deck->moveSource(fresh, anchor, false);
        deck->removeSource(this);
        emit f->attachedChanged();
    } else {
        // Without a deck the source is shown directly in areas. The host's hook is optional; if it
        // is not set, the new source is returned unassigned.
        detachFromSelectedAreas();
        if (kovra::sourcesHost().assignToSelectedAreas)
            kovra::sourcesHost().assignToSelectedAreas(fresh);
    }
    if (m_context) {
        m_context->toolsFocusChanged();
        m_context->updateCanvas();
    }
    return fresh;
}

// Takes the image out of the selected areas and then asks for an undo state, if the host offers
// one. The source is not deleted directly here.
void ImageSource::deleteImage()
{
    detachFromSelectedAreas();
    if (kovra::sourcesHost().demandUndoState)
        kovra::sourcesHost().demandUndoState();
    if (m_context)
        m_context->updateCanvas();
}

// The table is indexed by the enum's value, so its order must follow QImage::Format: 5 is ARGB32
// and 24 is Grayscale8. Formats past the end give an empty string.
QString ImageSource::formatName(QImage::Format format)
{
    static const char *const names[] = {"Invalid",
                                        "Mono",
                                        "MonoLSB",
                                        "Indexed8",
                                        "RGB32",
                                        "ARGB32",
                                        "ARGB32 premultiplied",
                                        "RGB16",
                                        "ARGB8565 premultiplied",
                                        "RGB666",
                                        "ARGB6666 premultiplied",
                                        "RGB555",
                                        "ARGB8555 premultiplied",
                                        "RGB888",
                                        "RGB444",
                                        "ARGB4444 premultiplied",
                                        "RGBX8888",
                                        "RGBA8888",
                                        "RGBA8888 premultiplied",
                                        "BGR30",
                                        "A2BGR30 premultiplied",
                                        "RGB30",
                                        "A2RGB30 premultiplied",
                                        "Alpha8",
                                        "Grayscale8"};
    const int index = int(format);
    if (index < 0 || index >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[index]);
}

// Describes the decoded file, not the texture, which may have been scaled down. Before loading it
// reads 0 x 0 Invalid.
QString ImageSource::infoText() const
{
    return AreaSource::infoText() + QLatin1Char('\n')
           + QStringLiteral("%1 x %2 %3\n%4")
                 .arg(m_image.width())
                 .arg(m_image.height())
                 .arg(formatName(m_image.format()))
                 .arg(QFileInfo(name()).absolutePath());
}

// The image path is not written here; anything added must be read in the same order by restore().
void ImageSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    m_smooth->save(stream);
}

// Records have grown over time. Version 0x20003 has just the duration, 0x20004 to 0x202FF add
// fades and smoothing, and later ones start with the whole AreaSource block. Anything older reads
// nothing and keeps the present values.
void ImageSource::restore(QDataStream &stream, int version)
{
    if (version > 0x202FF) {
        AreaSource::restore(stream, version);
        m_smooth->load(stream, version);
    } else if (version >= 0x20004) {
        durationParameter()->load(stream, version);
        fadeInParameter()->load(stream, version);
        fadeOutParameter()->load(stream, version);
        m_smooth->load(stream, version);
    } else if (version == 0x20003) {
        durationParameter()->load(stream, version);
    }
}

// Null covers a cancelled dialog as well as a missing context or factory, both of which are
// checked after the dialog has closed.
AreaSource *openImageSourceDialog(QWidget *parent, WorkContext *context)
{
    const QString path = selectImageFile(parent);
    if (path.isEmpty() || !context || !context->sourcesFactory())
        return nullptr;
    return context->sourcesFactory()->createAndLoad(AreaSource::TypeImage, path, QString());
}
