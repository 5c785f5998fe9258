#pragma once
#include <QAbstractVideoSurface>
#include <QMatrix4x4>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <memory>

class QOpenGLContext;
class QOpenGLShaderProgram;
class QPainter;

// Draws one kind of frame; made by the surface for its format.
class QAbstractVideoPainter
{
public:
    virtual ~QAbstractVideoPainter() = default;
    virtual QList<QVideoFrame::PixelFormat> supportedPixelFormats() const = 0;
    virtual bool isFormatSupported(const QVideoSurfaceFormat &format) const = 0;
    virtual QAbstractVideoSurface::Error start(const QVideoSurfaceFormat &format) = 0;
    virtual void stop() = 0;
    virtual QAbstractVideoSurface::Error setCurrentFrame(const QVideoFrame &frame) = 0;
    // `source` is the part of the frame in 0..1 frame coordinates.
    virtual QAbstractVideoSurface::Error paint(const QRectF &target, QPainter *painter,
                                               const QRectF &source) = 0;
    virtual bool hasFrame() const = 0;
};

// Frames drawn by QPainter from images: RGB formats only.
class QVideoSurfaceGenericPainter : public QAbstractVideoPainter
{
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats() const override;
    bool isFormatSupported(const QVideoSurfaceFormat &format) const override;
    QAbstractVideoSurface::Error start(const QVideoSurfaceFormat &format) override;
    void stop() override;
    QAbstractVideoSurface::Error setCurrentFrame(const QVideoFrame &frame) override;
    QAbstractVideoSurface::Error paint(const QRectF &target, QPainter *painter,
                                       const QRectF &source) override;
    bool hasFrame() const override { return m_frame.isValid(); }

private:
    QVideoFrame m_frame;
    QImage::Format m_imageFormat = QImage::Format_Invalid;
    QSize m_size;
};

// Frames uploaded into textures (one per plane, as wide as the rows are
// long) and converted by a GLSL 1.20 program. Use it with its context
// current; it draws into the bound framebuffer.
class QVideoSurfaceGLPainter : public QAbstractVideoPainter
{
public:
    // How one format is laid out in textures.
    struct TextureTable {
        int planes = 0;
        // Each plane's GL upload format and its width/height divisors.
        unsigned formats[3] = {0, 0, 0};
        int bytesPerPixel[3] = {1, 1, 1};
        int xDiv[3] = {1, 1, 1};
        int yDiv[3] = {1, 1, 1};
        // Planes stored in the order V, U (sampled as U, V).
        bool swapChroma = false;
        // 0 RGB, 1 planar YUV, 2 packed YUV, 3 semi-planar YUV.
        int kind = 0;
        bool alpha = false;
    };
    static bool textureTable(QVideoFrame::PixelFormat format, TextureTable *out);
    // The YCbCr to RGB matrix applied to (Y, Cb, Cr, 1).
    static QMatrix4x4 colorMatrix(QVideoSurfaceFormat::YCbCrColorSpace space);

    explicit QVideoSurfaceGLPainter(QOpenGLContext *context);
    ~QVideoSurfaceGLPainter() override;

    QList<QVideoFrame::PixelFormat> supportedPixelFormats() const override;
    bool isFormatSupported(const QVideoSurfaceFormat &format) const override;
    QAbstractVideoSurface::Error start(const QVideoSurfaceFormat &format) override;
    void stop() override;
    QAbstractVideoSurface::Error setCurrentFrame(const QVideoFrame &frame) override;
    QAbstractVideoSurface::Error paint(const QRectF &target, QPainter *painter,
                                       const QRectF &source) override;
    bool hasFrame() const override { return m_hasFrame; }

private:
    void releaseTextures();

    QOpenGLContext *m_context;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    TextureTable m_table;
    QMatrix4x4 m_colorMatrix;
    unsigned m_textures[3] = {0, 0, 0};
    QSize m_frameSize;
    // Frame width over texture width: rows may be padded.
    float m_widthScale = 1.0f;
    bool m_hasFrame = false;
};

// A video surface that keeps the frame presented last and paints it with
// the GL painter when given a context, else the generic painter.
// An inactive surface paints red, the GL painter without a frame green,
// the generic painter without a frame black.
class QPainterVideoSurface : public QAbstractVideoSurface
{
    Q_OBJECT
public:
    explicit QPainterVideoSurface(QObject *parent = nullptr);
    ~QPainterVideoSurface() override;

    // Null: the generic painter. Takes effect at the next start.
    void setGLContext(QOpenGLContext *context);
    QOpenGLContext *glContext() const { return m_glContext; }
    bool usesGLPainter() const;

    QList<QVideoFrame::PixelFormat>
    supportedPixelFormats(QAbstractVideoBuffer::HandleType handleType) const override;
    bool isFormatSupported(const QVideoSurfaceFormat &format) const override;
    bool start(const QVideoSurfaceFormat &format) override;
    void stop() override;
    bool present(const QVideoFrame &frame) override;

    // With the painter's context current for the GL painter (`painter` may
    // then be null: the bound framebuffer and its viewport are used).
    void paint(QPainter *painter, const QRectF &target, const QRectF &source = QRectF(0, 0, 1, 1));
    bool isReady() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    QSize frameSize() const { return surfaceFormat().frameSize(); }
    // The start time of the frame presented last in ms; -1 unknown.
    qint64 frameStartMs() const { return m_frameStartMs; }

signals:
    void frameChanged();

private:
    void createPainter();

    QOpenGLContext *m_glContext = nullptr;
    std::unique_ptr<QAbstractVideoPainter> m_painter;
    bool m_ready = false;
    qint64 m_frameStartMs = -1;
};
