// Files dropped on the canvas and the work zone's background picture.
#include "render/canvas/canvas.h"

#include "project/project.h"
#include "render/canvas/canvassources.h"
#include "render/canvas/glcanvas.h"
#include "core/workcontext.h"

#include <QDebug>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLTexture>
#include <QUrl>

namespace {

// Turns files dragged onto the canvas into sources or a loaded project, and swaps the background
// picture. The enter handler judges only the first URL by suffix, while the drop handles each URL
// on its own, so one skipped file does not stop the rest. Images and movies end in the binder,
// which needs selected areas; the background setter is separate and works on an OpenGL texture the
// canvas owns.
const char kAcceptedDrags[] =
    "*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga *.wbmp *.avi *.asf *.mov *.mp4 *.m4v "
    "*.wmv *.divx *.mp2 *.mpeg *.mpg *.flv *.mkv *.gif *.webm *.ts *.265 *.264 *.wav *.mp3 *.ogg *.flac *.ape "
    "*.ac3 *.ra *.wma *.m4a kva";
const char kImages[] = "*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga *.wbmp";
// Source kinds: a still image and the two movie players.
constexpr int kImage = 3;
constexpr int kMovieFFmpeg = 4;
constexpr int kMovieMediaFoundation = 13;
const char kAudio[] = "*.wav *.mp3 *.ogg *.flac *.ape *.ac3 *.ra *.wma *.m4a";

// The suffix is looked up as a substring of the list, as the file filters
// were always matched; an empty suffix passes every list.
bool suffixIn(const QFileInfo &file, const char *list)
{
    // Lowercasing the suffix makes the match case-blind: "Photo.JPG" yields "jpg", which is found
    // in "*.jpg".
    return QString::fromLatin1(list).contains(file.suffix().toLower());
}

} // namespace

void Canvas::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasUrls() && !data->urls().isEmpty() &&
        suffixIn(QFileInfo(data->urls().first().toLocalFile()), kAcceptedDrags))
        event->acceptProposedAction();
}

void Canvas::dragMoveEvent(QDragMoveEvent *event)
{
    // No suffix test here: Qt sends move events only after the enter event was accepted.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void Canvas::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    qDebug() << "drop data:" << urls;
    const bool ctrl = event->keyboardModifiers() & Qt::ControlModifier;
    for (const QUrl &url : urls)
        dropUrl(url, ctrl);
    event->acceptProposedAction();
}

void Canvas::dropUrl(const QUrl &url, bool ctrl)
{
    if (!m_context || !m_project)
        return;
    // Only files on this machine can become sources or projects.
    if (!url.isLocalFile()) {
        qWarning() << "Dropped" << url.toString() << "is not a local file; skipped";
        return;
    }
    const QFileInfo file(url.toLocalFile());
    // Also false for directories and missing paths, so neither gets past this point.
    if (!file.isFile()) {
        qWarning() << "Dropped" << file.filePath() << "is not a readable file; skipped";
        return;
    }
    const QString path = file.absoluteFilePath();
    // The order matters: images and audio are tested first, and whatever matches no earlier branch
    // is bound as a movie, with Ctrl choosing the Media Foundation player over FFmpeg.
    if (suffixIn(file, kImages)) {
        bindDroppedFile(kImage, path);
    } else if (suffixIn(file, kAudio)) {
        QMessageBox::warning(this, tr("Warning"), tr("You can add audio files into decks only"), QMessageBox::Ok);
    } else if (file.suffix() == QLatin1String("kva")) {
        m_project->load(path, true);
    } else {
        bindDroppedFile(ctrl ? kMovieMediaFoundation : kMovieFFmpeg, path);
    }
}

void Canvas::bindDroppedFile(int type, const QString &path)
{
    const CanvasSources &sources = kovra::canvasSources();
    // Without a selected area or an installed bindFile callback, the drop changes nothing.
    if (m_context->hasSelectedAreas() && sources.bindFile)
        sources.bindFile(m_context, type, path);
}

void Canvas::setBackgroundImage(const QString &path)
{
    // Deleting and creating textures both need the GL context current.
    if (m_glContext)
        m_glCanvas->makeCurrent();
    delete m_background;
    // The early returns below rely on this null: hasBackgroundImage() then reports false and no
    // deleted texture is left behind.
    m_background = nullptr;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        update();
        return;
    }
    // Flipped vertically because QImage stores the top row first, while OpenGL texture coordinates
    // start at the bottom. A failed load stays null through the flip.
    const QImage image = QImage(path).mirrored(false, true);
    if (image.isNull()) {
        qWarning() << "The background image" << path << "could not be read";
        update();
        return;
    }
    m_background = new QOpenGLTexture(image, QOpenGLTexture::GenerateMipMaps);
    // This filter samples between mipmap levels, so it depends on the GenerateMipMaps above.
    m_background->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
    m_background->setMagnificationFilter(QOpenGLTexture::Linear);
    update();
}
