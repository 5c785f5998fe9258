#pragma once
#include <QImage>

#include "geometry/maskbase.h"

class SelectorParameter;

// A mask from one channel of an image file.
class ImageMask : public MaskBase
{
    Q_OBJECT
public:
    enum Channel { Alpha = 0, Red = 1, Green = 2, Blue = 3, Brightness = 4 };

    ImageMask(WorkContext *context, const QString &fileName);
    ~ImageMask() override;

    Parameter *fileName() const { return m_fileName; }
    SelectorParameter *useChannel() const { return m_useChannel; }
    // The loaded picture as 32-bit ARGB, bottom row first.
    const QImage &picture() const { return m_picture; }
    // One byte per pixel, bottom row first.
    QByteArray channelBytes() const;

    // The key of a file name as the agent link matches pictures.
    static quint32 fileNameKey(const QString &fileName);

    QSize frameSize() const override;
    quint32 textureId() const override;
    QList<Parameter *> parameters() const override;
    // Draws the picture with the renderer's image-mask routine, from a copy
    // of the record taken under the render mutex.
    void render(MaskRenderer *renderer, MapPrimitive *primitive) override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    // Loads the picture again in the new context's GL context.
    void adoptWorkContext(WorkContext *context) override;
    QByteArray cacheData() const override;
    bool takeModified() override;
    quint32 contentKey() const override;

public slots:
    void loadImage();

private:
    void uploadTexture(const QByteArray &bytes, QSize size);

    QImage m_picture;
    quint32 m_texture = 0;
    bool m_modified = false;
    QByteArray m_channelBytes;
    Parameter *m_fileName = nullptr;
    SelectorParameter *m_useChannel = nullptr;
};
