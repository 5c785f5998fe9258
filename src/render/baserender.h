#pragma once
#include <QObject>
#include <QPolygonF>
#include <QSize>
#include <QtGui/qopengl.h>

#include "geometry/maskrenderer.h"

struct AreaRenderState;
struct MaskRenderOptions;
struct KinectMaskRenderOptions;
class GLShader;
class KovraOpenGLFunctions;

// Textures that take part in a slice's draw beside its inputs: masks and
// overlays (0 = none) and the colour used when the slice has no input.
struct AreaRenderTextures
{
    GLuint outputMask = 0;
    GLuint inputMask = 0;
    GLuint outputOverlay = 0;
    GLuint inputOverlay = 0;
    quint32 fillColor = 0xFF000000; // 0xAARRGGBB
    // Writes alpha 1: the caller draws the slice without blending where the
    // target still holds opaque black, over which blending gives alpha 1.
    bool opaqueAlpha = false;
    // The channel of outputMask that holds this slice's mask (0 red .. 3 alpha).
    int outputMaskChannel = 0;
};

// Soft-edge ramp shape of a slice.
struct BlendSettings
{
    float gamma = 2.0f;
    float correction = 0.5f;
    float curvature = 2.0f;
};

// Draws slices, ramps and vector masks with OpenGL 2.1. The programs, their
// uniform locations and the grid wireframe buffers are shared by the whole
// process and made by the first initShaderProgram(); the caller sets
// matrices, viewport, framebuffer and blending.
class BaseRender : public QObject, public MaskRenderer
{
    Q_OBJECT
public:
    explicit BaseRender(QObject *parent = nullptr);
    ~BaseRender() override;

    // With this renderer's GL context current.
    void initShaderProgram();
    bool isInitialized() const { return m_initialized; }

    void setTargetSize(const QSize &size) { m_targetSize = size; }
    QSize targetSize() const { return m_targetSize; }
    void setSmoothMasks(bool smooth) { m_smoothMasks = smooth; }
    bool smoothMasks() const { return m_smoothMasks; }

    void renderArea(const AreaRenderState &record, const AreaRenderTextures &extra = {});
    // Between these, renderArea leaves the area program bound for the next
    // slice (release() binds program 0, which costs a state change).
    void beginSlices();
    void endSlices();
    void drawMesh(const AreaRenderState &record);
    void renderWireframe(const AreaRenderState &record);
    // Multiplies the four soft-edge ramps into the current (mask) target.
    void renderBlend(const QPolygonF strips[4], const BlendSettings &settings);
    // Draws a slice's feather quads (buffer of x, y, mask value per vertex).
    void renderMask(const AreaRenderState &record, bool inputSide, bool alphaMode);
    // Draws an image mask's picture through its transform as mask values
    // (a, 0, 0, a); the caller's blend function combines them.
    void renderImageMask(const MaskRenderOptions &options) override;
    // Filters a Kinect depth picture (band, median, blur) in this renderer's
    // two 640 x 480 buffers and draws it through the mask transform as mask
    // values, over the unit quad or over `mesh` when onAreaMesh is set.
    void renderKinectMask(bool onAreaMesh, bool flipQuad, const KinectMaskRenderOptions &options,
                          const AreaRenderState *mesh) override;
    // The draws the last Kinect mask took: band, median and blur passes.
    struct KinectPasses
    {
        int band = 0;
        int median = 0;
        int blur = 0;
    };
    KinectPasses lastKinectPasses() const { return m_kinectPasses; }
    static constexpr int kKinectFilterWidth = 640;
    static constexpr int kKinectFilterHeight = 480;
    // Draws the adjustment pattern on the edge strips; outlines give the
    // pattern's pixel size.
    void renderEdgePattern(const QPolygonF strips[4], const QPolygonF outlines[4], bool flipY);

    // The process-wide table and programs (null before initShaderProgram or
    // when a program failed to build).
    static KovraOpenGLFunctions *functions();
    enum Program { AreaProgram, ImageMaskProgram, MaskProgram, BlendProgram, KinectProgram, ProgramCount };
    static GLShader *program(Program which);
    // Builds one shared program from these files in place of the current one
    // (the renderer's context current). One that fails is logged and left
    // out: its draw routine then draws nothing. Also lets tests swap in
    // broken sources.
    static bool installProgram(Program which, const QString &vertexFile, const QString &fragmentFile);
    // Index count of a grid wireframe buffer (levels 0-2).
    static int gridIndexCount(int level);
    // The wireframe line strip over an (n+1) x (n+1) grid drawing every s-th line.
    static QVector<quint32> gridLineStrip(int cells, int step);

protected:
    // Inside a run of slices, before drawing anything else: fixed-function
    // and other programs' draws need the area program unbound and the
    // client state as it was.
    void releaseSliceProgram();

private:
    void initKinectBuffers();
    void kinectPass(GLuint input, int iteration, int target);

    QSize m_targetSize;
    GLuint m_kinectFramebuffers[2] = {0, 0};
    GLuint m_kinectTextures[2] = {0, 0};
    KinectPasses m_kinectPasses;
    bool m_smoothMasks = true;
    bool m_initialized = false;
    bool m_slicesBatch = false;
    // A run of slices saves the client state with its first mesh and
    // restores it when the run ends or another pass comes between.
    bool m_sliceClientState = false;
    void restoreSliceClientState();
};
