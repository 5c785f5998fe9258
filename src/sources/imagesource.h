#pragma once
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <functional>

#include "params/parameter.h"
#include "sources/areasource.h"

class QWidget;

// The picture of an image source for the parameter panel: its path and a
// preview. Stores nothing: the path travels as the source's name.
class ImageParameter : public Parameter
{
    Q_OBJECT
public:
    // Builds the editor; installed by the widget library above this one.
    using EditorBuilder = std::function<IParameterWidget *(ImageParameter *, QWidget *host)>;
    static void setEditorBuilder(EditorBuilder builder);

    explicit ImageParameter(const QString &path);

    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version) override;
    using Parameter::setValue;
    void setValue(const QString &text) override;
    IParameterWidget *createCustomWidget(QWidget *host) override;

    QString fileName() const { return m_path; }
    void setImageFile(const QString &path);
    const QImage &image() const { return m_image; }
    const QPixmap &previewPixmap() const { return m_preview; }

signals:
    void deleteImage();
    void changeImage();

private:
    QString m_path;
    QImage m_image;
    QPixmap m_preview;
};

// A still picture file, decoded once on the main thread and uploaded into
// one static texture (scaled down to the driver's texture limit).
class ImageSource : public AreaSource
{
    Q_OBJECT
public:
    static const char *const kDialogFilter;
    // Asks for a picture file; empty when cancelled. Replaces the dialog
    // (tests, scripted sessions); null restores it.
    using FileChooser = std::function<QString(QWidget *parent)>;
    static void setFileChooser(FileChooser chooser);

    ImageSource(WorkContext *context, const QString &path, const QString &id);
    ~ImageSource() override;

    void load() override;
    bool isLoaded() const override { return !m_image.isNull(); }
    bool isLoading() const override { return m_loading; }
    bool isLoadFailed() const override { return m_failed; }
    void unload() override;
    int sourceType() const override { return TypeImage; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override { return m_parameters; }
    QString infoText() const override;
    QString displayName() const override;
    QString typeName() const override { return QStringLiteral("Image file"); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;

    ImageParameter *imageParameter() const { return m_imageParameter; }
    Parameter *smoothParameter() const { return m_smooth; }
    const QImage &image() const { return m_image; }
    uint textureId() const { return m_texture; }
    QSize textureSize() const { return m_textureSize; }

    // Replaces the picture by another file (the model side of "Change"):
    // null when the path is the current one or the new source cannot be made.
    AreaSource *replaceImage(const QString &path);

    static QString formatName(QImage::Format format);
    // Caps the texture size below the driver's limit (0: the driver's only).
    static void setTextureSizeCap(int cap);
    // The image as uploaded: RGBA bytes, premultiplied, first row last,
    // scaled to fit `limit`.
    static QImage uploadImage(const QImage &image, int limit);

public slots:
    void createGLResources();
    AreaSource *changeImage();
    void deleteImage();
    void imageChanged();

private:
    QImage m_image;
    QList<Parameter *> m_parameters;
    ImageParameter *m_imageParameter = nullptr;
    Parameter *m_smooth = nullptr;
    uint m_texture = 0;
    QSize m_textureSize;
    bool m_loading = false;
    bool m_failed = false;
};

// Asks for a picture file and makes a loaded image source of it; null when
// the dialog is cancelled.
AreaSource *openImageSourceDialog(QWidget *parent, WorkContext *context);
