#pragma once
#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QVector>
#include <array>
#include <functional>
#include <memory>

#include "geometry/element.h"
#include "geometry/primitivecontour.h"
#include "geometry/primitivechain.h"

class QMutex;
class QOpenGLFramebufferObject;
class QOpenGLFunctions;
class Parameter;
struct MaskRenderOptions;

// What a primitive needs of its bitmap masks; the image and Kinect masks
// implement it. A primitive owns its masks.
class PrimitiveMask
{
public:
    virtual ~PrimitiveMask() = default;
    // 1 image mask, 2 Kinect mask.
    virtual int maskType() const = 0;
    virtual bool isInputSide() const = 0;
    virtual bool wantsLiveDrawing() const = 0;
    // Announces the change of owner when it differs.
    virtual void setOwnerPrimitive(MapPrimitive *owner) = 0;
    // Moves the mask to the work context its owner is adopted into.
    virtual void adoptWorkContext(WorkContext *) {}
    virtual void saveMask(QDataStream &stream) const = 0;
    virtual void restoreMask(QDataStream &stream, int version) = 0;
    // The renderer's record (read under the render mutex); null when the
    // kind keeps none.
    virtual const MaskRenderOptions *renderOptions() const { return nullptr; }
    // Rises with every new picture.
    virtual quint64 pictureGeneration() const { return 0; }
};

// Makes the mask of a saved type code (1 image, 2 Kinect), or null. Without
// one installed, the masks of this library are made (MaskBase::create).
using PrimitiveMaskFactory = std::function<PrimitiveMask *(int type, WorkContext *context)>;

// What a mesh build hands to the render record.
struct MeshRenderInfo
{
    int quality = 1;
    int indexCount = 0;
    int vertexBytes = 0;
    quint32 indexBuffer = 0;
    quint32 vertexBuffer = 0;
};

// The deformed grid of a mesh, 65 x 65 points (66 KiB), made on first use:
// an element read but not yet built (or never drawn) holds none of it.
class MeshGrid
{
public:
    static constexpr int kPoints = 65 * 65;
    using Points = std::array<QPointF, kPoints>;

    MeshGrid() = default;
    MeshGrid(const MeshGrid &other) : m_points(other.m_points ? std::make_unique<Points>(*other.m_points) : nullptr) {}
    MeshGrid &operator=(const MeshGrid &other)
    {
        if (this != &other)
            m_points = other.m_points ? std::make_unique<Points>(*other.m_points) : nullptr;
        return *this;
    }
    bool isAllocated() const { return m_points != nullptr; }
    // Callers write through the pointer of a const mesh too (the warps), so
    // either form makes the points.
    QPointF *data() const { return points().data(); }
    QPointF &operator[](size_t i) const { return points()[i]; }
    const QPointF *begin() const { return data(); }
    const QPointF *end() const { return data() + kPoints; }
    static constexpr size_t size() { return kPoints; }

private:
    Points &points() const
    {
        if (!m_points)
            m_points = std::make_unique<Points>();
        return *m_points;
    }
    mutable std::unique_ptr<Points> m_points;
};

// The shape's grid and outline, sized for the largest quality so that a
// rebuild allocates nothing once the grid is made.
struct PrimitiveMesh
{
    static constexpr int kStride = 65;
    static constexpr int kPoints = kStride * kStride;
    static_assert(kPoints == MeshGrid::kPoints, "grid size");

    int built = 0;
    std::array<QPointF, kStride> leftEdge{};
    std::array<QPointF, kStride> rightEdge{};
    std::array<QPointF, kStride> topEdge{};
    std::array<QPointF, kStride> bottomEdge{};
    MeshGrid grid;
    std::array<float, kStride> columnLengths{};
    std::array<float, kStride> rowLengths{};
    int columns = 0;
    int rows = 0;
    QPolygonF textureQuad;

    const QPointF &at(int row, int column) const { return grid[size_t(row * kStride + column)]; }
};

// The mapped shape: three or four corners in the input (texture) map and in
// the output map, one parameter per corner coordinate, the processing chain,
// bitmap masks and the lazily rebuilt mesh.
class MapPrimitive : public Element
{
    Q_OBJECT
public:
    enum Quality { Low = 0, Medium = 1, High = 2 };
    // Grid size n of a quality index (4, 16, 64).
    static int gridSize(int quality);
    static QString qualityName(int quality);

    MapPrimitive(WorkContext *context, int corners);
    explicit MapPrimitive(const MapPrimitive &other);
    MapPrimitive(WorkContext *context, QDataStream &stream, int version);
    ~MapPrimitive() override;

    int quality() const { return m_quality; }
    void setQualityIndex(int quality);
    bool isOutOfRange() const { return m_outOfRange; }
    int cornerCount() const { return m_cornerCount; }
    void setCornerCount(int corners);
    bool isRectangleInput() const { return m_rectangleInput; }
    void setRectangleInput(bool on) { m_rectangleInput = on; }
    // Cell number given by the grid generators; -1 for every other slice and for copies.
    int gridIndex() const { return m_gridIndex; }
    void setGridIndex(int index) { m_gridIndex = index; }
    bool isClockwise() const { return m_clockwise; }
    const QPolygonF &inputCorners() const { return m_inputCorners; }
    const QPolygonF &outputCorners() const { return m_outputCorners; }
    const PrimitiveContour &contour() const { return m_contour; }
    PrimitiveContour &contour() { return m_contour; }
    const PrimitiveMesh &mesh() const { return m_mesh; }
    // The processors' widened input quad for this build (TL, TR, BR, BL).
    void setTextureQuad(const QPolygonF &quad) { m_mesh.textureQuad = quad; }
    PrimitiveChain *chain() const { return m_chain.get(); }
    static void setChainFactory(PrimitiveChainFactory factory);
    const QByteArray &vertexData() const { return m_vertexData; }
    quint32 vertexBuffer() const { return m_vertexBuffer; }
    // The smallest rectangle holding the output positions of the last mesh
    // build, as the vertex buffer holds them; none before a build or when a
    // position is not finite.
    bool hasMeshBounds() const { return m_hasMeshBounds; }
    const QRectF &meshBounds() const { return m_meshBounds; }

    // Corner polygons as the canvas sees them: mapped through the parent's
    // own polygon when the parent is a primitive.
    QPolygonF inputPolygon() const;
    QPolygonF outputPolygon() const;
    QPointF toArea(QPointF uv, bool input) const;
    QPointF fromArea(QPointF p, bool input) const;
    // Locked itself or through a locked ancestor.
    bool isLocked() const override;
    bool isHiddenInTree() const;

    // Made on first use: a loaded project of many slices rarely shows or
    // addresses most of them, and the corners themselves hold the values.
    const QList<Parameter *> &inputCornerParameters() const;
    const QList<Parameter *> &outputCornerParameters() const;
    // Drops the corner parameters; the next use makes them again, with the
    // corners as they are now as their defaults.
    void createCornerParameters();
    void setCornerRanges(QSize target);
    void setInputCornerParameters(const QVector<QPointF> &corners);
    void setOutputCornerParameters(const QVector<QPointF> &corners);
    void setInputCorners(QPointF c0, QPointF c1, QPointF c2, QPointF c3);
    void setOutputCorners(QPointF c0, QPointF c1, QPointF c2, QPointF c3);
    void applyCornerParameters(bool input);
    void rotateCorners(int direction);
    void setInputPolygon(const QPointF *points, int count);
    void setOutputPolygon(const QPointF *points, int count);
    void setInputPolygon(const QVector<QPointF> &points);
    void setOutputPolygon(const QVector<QPointF> &points);

    const QList<PrimitiveMask *> &masks() const { return m_masks; }
    void addMask(PrimitiveMask *mask);
    // Takes the mask out of the list; the caller deletes it.
    void removeMask(int index);
    QList<PrimitiveMask *> inputMasks(int type = 0) const;
    QList<PrimitiveMask *> outputMasks(int type = 0) const;
    bool hasInputMasks() const;
    bool hasOutputMasks() const;
    void restoreMasks(QDataStream &stream, int version, int count);
    // The type code of a saved mask that no reader could take at the last
    // restore (the read then stopped there), or 0.
    int unreadableMaskType() const { return m_unreadableMaskType; }
    static void setMaskFactory(PrimitiveMaskFactory factory);

    bool inputMasksLive() const { return m_inputMasksLive; }
    bool outputMasksLive() const { return m_outputMasksLive; }
    bool inputMaskBufferValid() const { return m_inputMaskBufferValid; }
    bool outputMaskBufferValid() const { return m_outputMaskBufferValid; }
    QOpenGLFramebufferObject *&inputMaskBuffer() { return m_inputMaskBuffer; }
    QOpenGLFramebufferObject *&outputMaskBuffer() { return m_outputMaskBuffer; }
    void setInputMaskBufferValid(bool valid)
    {
        m_inputMaskBufferValid = valid;
        if (!valid)
            m_inputMaskStamp = nextMaskStamp();
    }
    void setOutputMaskBufferValid(bool valid)
    {
        m_outputMaskBufferValid = valid;
        if (!valid)
            m_outputMaskStamp = nextMaskStamp();
    }
    // Changes whenever a side's mask picture may have changed; unique across
    // primitives, so a renderer can tell whether what it drew still holds.
    quint64 maskStamp(bool inputSide) const { return inputSide ? m_inputMaskStamp : m_outputMaskStamp; }
    static quint64 nextMaskStamp();

    // Shared index data of the three qualities. Without a function table
    // the tables are built in memory only and no GL buffer is made.
    static void initMeshTables(QOpenGLFunctions *gl);
    static bool meshTablesReady();
    static const QVector<quint32> &meshIndices(int quality);
    static int meshIndexCount(int quality);
    // False (nothing built) before the mesh tables exist.
    bool rebuildMesh(MeshRenderInfo &out, bool flipV);
    void updateGLVertexBuffer(const char *bytes, int size);

    bool isDrawable() const override;
    bool matchesCurrentSource() const override;
    bool isGeometryValid() const override;
    void setIconValid(bool valid) override;
    void save(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version, bool constructing) override;
    void adoptWorkContext(WorkContext *context) override;

    virtual void applyQuality(bool silent);
    virtual bool acceptsMasksInInput() const;
    virtual bool acceptsMasksInOutput() const;
    // A Kinect slice with "Disable mask" on is drawn without its group's masks.
    virtual bool skipsGroupMasks() const { return false; }
    virtual bool updateGeometry();
    virtual bool updateMesh();
    // The winding of the output corners as they stand now; a saved record
    // must not depend on whether a frame has rebuilt the geometry yet.
    virtual bool outputClockwise() const;
    virtual void notifyChanged(bool meshOnly);
    virtual const void *renderState() const;

signals:
    void qualityChanged();

protected:
    // The work context's render mutex; null without a context.
    QMutex *renderMutex() const;
    void buildEdges(const QPolygonF &outline);
    void buildGrid();
    void restoreOldForm(QDataStream &stream, int version);
    void restoreCornersAndChain(QDataStream &stream, int version);
    void onInputCorner(int index, double value);
    void onOutputCorner(int index, double value);

    int m_quality = Medium;
    bool m_outOfRange = false;
    int m_cornerCount = 4;
    bool m_rectangleInput = false;
    int m_gridIndex = -1;
    QPolygonF m_inputCorners;
    QPolygonF m_outputCorners;
    PrimitiveContour m_contour;
    PrimitiveMesh m_mesh;
    mutable QList<Parameter *> m_inputCornerParameters;
    mutable QList<Parameter *> m_outputCornerParameters;
    mutable bool m_cornerParametersMade = false;
    QPolygonF m_inputCornerDefaults;
    QPolygonF m_outputCornerDefaults;
    // The target the corner parameters were last ranged for, if they were.
    QSize m_rangedTarget;
    bool m_ranged = false;
    QList<PrimitiveMask *> m_masks;
    std::unique_ptr<PrimitiveChain> m_chain;
    bool m_clockwise = true;
    QOpenGLFramebufferObject *m_inputMaskBuffer = nullptr;
    bool m_inputMaskBufferValid = false;
    int m_unreadableMaskType = 0;
    bool m_inputMasksLive = true;
    QOpenGLFramebufferObject *m_outputMaskBuffer = nullptr;
    bool m_outputMaskBufferValid = false;
    bool m_outputMasksLive = true;
    quint64 m_inputMaskStamp = nextMaskStamp();
    quint64 m_outputMaskStamp = nextMaskStamp();
    QByteArray m_vertexData;
    quint32 m_vertexBuffer = 0;
    QRectF m_meshBounds;
    bool m_hasMeshBounds = false;

private:
    void initPrimitive(int corners);
    void resetLiveFlags();
    void noteMaskLive(const PrimitiveMask *mask);
    QPolygonF mappedPolygon(bool input) const;
    void makeCornerParameters() const;
    void rangeCornerParameters() const;
    void setCornerParameters(const QList<Parameter *> &params, const QVector<QPointF> &corners);
    void setCornerCoordinate(bool input, int corner, bool x, double value, bool updateParameter);
};

// Bounded polygon read: a count that cannot fit in the bytes left marks the
// stream corrupt instead of allocating.
bool readPolygon(QDataStream &stream, QPolygonF &polygon);
