#pragma once
#include "render/baserender.h"

#include <QColor>
#include <QHash>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

class Area;
class MapPrimitive;
class PrimitiveMask;
class Project;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLTexture;
class QOpenGLWidget;
class QOpenGLWindow;
class QSurface;
struct AreaRenderState;
struct OverlayItem;

// The GL target a renderer draws in, made current again when the project's
// output size changes and the framebuffers are rebuilt.
struct MasterRenderTarget
{
    enum Kind { None = -1, ContextSurface = 0, Window = 1, Widget = 2 };

    static MasterRenderTarget forSurface(QOpenGLContext *context, QSurface *surface);
    static MasterRenderTarget forWindow(QOpenGLWindow *window);
    static MasterRenderTarget forWidget(QOpenGLWidget *widget);

    bool makeCurrent() const;

    QOpenGLContext *context = nullptr;
    int kind = None;
    QSurface *surface = nullptr;     // ContextSurface
    QOpenGLWindow *window = nullptr; // Window
    QOpenGLWidget *widget = nullptr; // Widget
};

// One item of the overlay graphics a network peer or a tool shows on the
// output: 1 filled ellipse, 3 line to `second`, 4 quad; positions in unit
// coordinates, sizes in pixels.
struct OverlayGraphic
{
    int kind = 0;
    QPointF position;
    QPointF second;
    QSizeF size;
    QColor color = Qt::white;
};

// What the editing overlay takes from the editor canvas and the network.
struct EditingOverlayState
{
    bool hasCursor = false;
    QPointF cursor; // unit coordinates
    QVector<QPair<int, int>> highlightedPoints; // (element id, corner index)
    QVector<OverlayGraphic> graphics;
};

// The project's overlay list as the editing overlay draws it: points and
// markers take their size from the item's second point.
QVector<OverlayGraphic> overlayGraphicsOf(const QVector<OverlayItem> &items);

// Draws the whole project into a target framebuffer: every visible slice in
// drawing order with its mask passes and edge pattern, then the editing
// overlay. Each instance is bound to the GL context it was initialised in.
class MasterRender : public BaseRender
{
    Q_OBJECT
public:
    using SettingsReader = std::function<QVariant(const QString &key, const QVariant &fallback)>;
    using OverlaySource = std::function<EditingOverlayState()>;
    enum RenderFlag { NoEditingOverlay = 2, TransparentClear = 4 };

    // Reads "MSAA" and "PATTERN_MULT" from the default settings store unless
    // a reader is given. The project is not owned.
    explicit MasterRender(Project *project, QObject *parent = nullptr, SettingsReader settings = {});
    ~MasterRender() override;

    Project *project() const { return m_project; }

    // With the target's context current; a null context leaves the renderer
    // unusable and every drawing call a no-op.
    void initializeGL(const MasterRenderTarget &target);
    bool isInitializedGL() const { return m_initializedGL; }

    void setTargetSize(const QSize &size);
    bool maskSupersampling() const { return m_maskSupersampling; }
    float maskScale() const { return m_maskScale; }
    QOpenGLFramebufferObject *inputMaskFramebuffer() const { return m_inMask.get(); }
    QOpenGLFramebufferObject *outputMaskFramebuffer() const { return m_outMask.get(); }
    QOpenGLFramebufferObject *edgePatternFramebuffer() const { return m_edgePattern.get(); }

    // The canvas cursor, highlighted points and overlay graphics, asked once
    // per frame on the drawing thread (under the render mutex).
    void setOverlaySource(OverlaySource source) { m_overlaySource = std::move(source); }

    // Clears, draws the project and the editing overlay; leaves the target
    // bound as draw framebuffer.
    void renderToScreen(const QSize &viewport, GLuint targetFramebuffer, int flags = 0);
    // Blends every slice: the target's content is not known.
    void renderProject(const QSize &viewport, GLuint targetFramebuffer);
    // The slices of the last frame drawn without blending, over pixels that
    // still held the clear colour.
    int unblendedSlices() const { return m_unblendedSlices; }
    // Output-mask passes the last frame drew ahead of its slices (the others
    // were kept from earlier frames).
    int outputMaskPassesDrawn() const { return m_outputMaskPasses; }

    // The slice's edge pattern drawn alone into the edge-pattern framebuffer
    // (read it with readPixels); returns a signature of the strips, 0 when
    // nothing was drawn.
    quint32 renderEdgePatternTexture(Area *area, const QSizeF &viewportFactor);
    QByteArray readPixels();

    // The project's adjustment test pattern at a size, repainted only when
    // the pattern kind changes; 0 when the project shows none.
    GLuint testPatternTexture(const QSize &size);

    void drawMarker(float x, float y, float halfWidth, float halfHeight, bool highlighted);
    // n + 1 vertices on the ellipse, the last one where the first was.
    static void drawEllipseVertices(float cx, float cy, float rx, float ry, int segments);

private:
    // What the target holds before the first slice of a frame.
    enum class Cleared { Unknown, TransparentBlack, OpaqueBlack };
    void drawProject(const QSize &viewport, GLuint targetFramebuffer, Cleared cleared);
    void onTargetSizeChanged();
    void initFrameBuffers();
    void setTargetProjection(const QSize &size);
    bool highlighting() const;
    GLuint edgePattern(MapPrimitive *area, const AreaRenderState &record, const QSizeF &factor,
                       quint32 *signature);
    // `texels`, when known, bounds the part of the mask the slice reads;
    // the shared target is then drawn only there.
    // `into` replaces the side's shared target.
    GLuint maskPass(MapPrimitive *area, const AreaRenderState &record, bool inputSide,
                    const QRect *texels = nullptr, QOpenGLFramebufferObject *into = nullptr);
    bool needsMaskPass(MapPrimitive *area, const AreaRenderState &record, bool inputSide) const;
    struct FrameSlice;
    void drawOutputMasksFirst(std::vector<FrameSlice> &slices, const QSize &viewport);
    void drawOwnMasks(MapPrimitive *area, const AreaRenderState &record, bool inputSide);
    // Each bitmap mask of the side draws itself (multiplied into the target).
    void drawMaskShapes(MapPrimitive *primitive, bool inputSide);
    // Whether a mask of the side has a new picture since this renderer last
    // looked (or is new to it).
    bool picturesChanged(MapPrimitive *primitive, bool inputSide);
    GLuint renderEditingOverlay();

    Project *m_project = nullptr;
    SettingsReader m_settings;
    OverlaySource m_overlaySource;
    bool m_maskSupersampling = true;
    float m_maskScale = 2.0f;
    bool m_initializedGL = false;
    MasterRenderTarget m_target;
    std::unique_ptr<QOpenGLFramebufferObject> m_inMask, m_outMask, m_edgePattern, m_overlay;
    // More targets for output masks drawn ahead of their slices, made when
    // the parts that slices read of them would overlap in one.
    std::vector<std::unique_ptr<QOpenGLFramebufferObject>> m_outMaskLayers;
    // What an output-mask pass drawn ahead depends on: while it holds, the
    // texels it drew into its target are still right.
    struct MaskKey
    {
        quint64 ownStamp = 0, groupStamp = 0;
        const MapPrimitive *group = nullptr;
        GLuint buffer = 0;
        int bytes = 0;
        bool smooth = false;
        QVector<quint64> pictures;
        bool operator==(const MaskKey &o) const
        {
            return ownStamp == o.ownStamp && groupStamp == o.groupStamp && group == o.group && buffer == o.buffer &&
                   bytes == o.bytes && smooth == o.smooth && pictures == o.pictures;
        }
    };
    struct MaskRegion
    {
        const MapPrimitive *area = nullptr;
        QRect texels;
        MaskKey key;
    };
    // Per output-mask target (m_outMask first, then the layers): the regions
    // whose content is known, none overlapping another.
    std::vector<std::vector<MaskRegion>> m_outMaskRegions;
    bool outputMaskKey(MapPrimitive *area, const AreaRenderState &record, MaskKey *key) const;
    // The targets' red channels as the four channels of one texture: drawn
    // in the atlas framebuffer, copied to the texture the slices read.
    std::unique_ptr<QOpenGLFramebufferObject> m_outMaskAtlas;
    std::unique_ptr<QOpenGLTexture> m_outMaskTexture;
    std::unique_ptr<QOpenGLShaderProgram> m_atlasProgram;
    void composeMaskAtlas(const QRect &texels);
    // Forgets what a target held inside `texels` (all of it when null).
    void forgetMaskRegions(size_t target, const QRect *texels);
    int m_patternShown = 0;
    std::unique_ptr<QOpenGLTexture> m_testPattern;
    std::unique_ptr<QOpenGLTexture> m_white;
    // Made in this renderer's context on first use and freed with it.
    std::unique_ptr<QOpenGLTexture> m_markerCircle, m_markerMask, m_markerFired;
    struct SeenPicture
    {
        quint64 generation = 0;
        quint64 frame = 0; // the last frame that showed the mask
    };
    QHash<const PrimitiveMask *, SeenPicture> m_seenPictures;
    quint64 m_frame = 0;
    // A mask or edge-pattern pass of the slice being drawn moved the
    // framebuffer, projection, viewport or blending.
    bool m_passDrawn = false;
    // The pixels this frame's slices so far can have covered.
    QVector<QRect> m_drawnPixels;
    int m_unblendedSlices = 0;
    int m_outputMaskPasses = 0;
    GLint m_maxViewport[2] = {0, 0};
};
