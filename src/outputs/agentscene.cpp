/*
 * Packs the project's slices into one binary message: a header, a record per slice with its mask
 * sub-records, then the byte arrays. Records carry no bulk data, only the index that
 * ArrayList::add() returned, so vertices, outlines and pictures are gathered during the slice loop
 * and appended last. The header is filled after that loop, since the number of arrays is known
 * only then. Slice pictures need an initialized renderer; without one their index stays 0, an
 * empty array.
 */
#include "outputs/agentscene.h"

#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "geometry/maskrenderoptions.h"
#include "geometry/meshstrips.h"
#include "project/project.h"
#include "render/masterrender.h"
#include "sources/defaultsource.h"

#include <QHash>
#include <cstring>

namespace {

using namespace agentscene;
using namespace scene;

// Fills four slots of 16 bytes, x at 0 and y at 8, repeating the last point when the list is
// short: points A, B give A, B, B, B. An empty list writes nothing, which leaves zeros in the
// callers' cleared buffers.
void putPoints(char *base, int offset, const QVector<QPointF> &points)
{
    for (int i = 0; i < 4 && !points.isEmpty(); ++i) {
        const QPointF &p = points.at(qMin(i, points.size() - 1));
        put(base, offset + 16 * i, p.x());
        put(base, offset + 16 * i + 8, p.y());
    }
}

// Two triangles per tessellated quad, as 4-byte indices.
QByteArray quadTriangleIndices(int vertices)
{
    const QVector<quint32> indices = meshstrips::quadTriangles(vertices);
    return QByteArray(reinterpret_cast<const char *>(indices.constData()), int(indices.size() * sizeof(quint32)));
}

// Corner lists of three repeat the third as the fourth.
QVector<QPointF> fourCorners(const QPolygonF &polygon)
{
    // A longer polygon is cut to its first four corners; one or two corners pass unchanged and are
    // filled up by putPoints().
    QVector<QPointF> points(polygon.begin(), polygon.begin() + qMin(4, polygon.size()));
    if (points.size() == 3)
        points << points.at(2);
    return points;
}

// Collects the arrays that follow the records. An array's position is its index in the message, so
// entries are only appended. The kEmptyArrays empty ones at the start take indices 0 to 2, and the
// first add() returns 3.
class ArrayList
{
public:
    ArrayList()
    {
        for (int i = 0; i < kEmptyArrays; ++i)
            m_arrays << QByteArray();
    }
    qint32 add(const QByteArray &bytes)
    {
        m_arrays << bytes;
        return qint32(m_arrays.size() - 1);
    }
    int count() const { return m_arrays.size(); }
    // Counts a header for each array, empty ones included, to match what appendTo() writes.
    qint64 bytes() const
    {
        qint64 n = 0;
        for (const QByteArray &a : m_arrays)
            n += kArrayHeaderSize + a.size();
        return n;
    }
    void appendTo(QByteArray &out) const
    {
        for (int i = 0; i < m_arrays.size(); ++i) {
            char head[kArrayHeaderSize];
            put(head, 0, qint32(kArrayHeaderSize));
            put(head, 4, qint32(i));
            put(head, 8, qint32(m_arrays[i].size()));
            out.append(head, kArrayHeaderSize);
            out.append(m_arrays[i]);
        }
    }

private:
    QVector<QByteArray> m_arrays;
};

qint32 viewFlags(const Project &project, const AgentCanvasView &view)
{
    // Without a canvas no flag is set, whatever the project's settings, so the header gets neither
    // cross hair nor handles.
    if (!view.present)
        return 0;
    qint32 flags = 0;
    if (project.highlightSliceMode() && !project.showMode())
        flags |= ViewEditing;
    if (project.inputMode())
        flags |= ViewHighlightStyle;
    if (project.showMouse())
        flags |= ViewCrossHair;
    if (project.showGrid())
        flags |= ViewMesh;
    if (project.showVertices())
        flags |= ViewHandles;
    return flags;
}

} // namespace

QSizeF agentPictureScale(const AgentDescription &agent)
{
    // A host that has not reported its texture size yet draws at full size.
    const float sx = agent.hardwareWidth != 0 ? float(agent.inputWidth) / float(agent.hardwareWidth) : 1.0f;
    const float sy = agent.hardwareHeight != 0 ? float(agent.inputHeight) / float(agent.hardwareHeight) : 1.0f;
    // Each axis is scaled on its own: a 1920 x 1080 input in a 2048 x 2048 texture gives 0.9375
    // and about 0.527.
    return QSizeF(sx, sy);
}

void serializeScene(const AgentSceneInput &input, QByteArray &out)
{
    // Leaves before `out` is touched; callers take a buffer that stayed empty as "nothing to
    // send".
    if (!input.project || !input.reference)
        return;
    Project &project = *input.project;
    QVector<Area *> slices;
    for (MapPrimitive *p : project.areas(false))
        if (auto *area = dynamic_cast<Area *>(p))
            slices << area;
    if (slices.isEmpty())
        return;

    const QSizeF scale = agentPictureScale(*input.reference);
    ArrayList arrays;
    // Texture key to array index: slices whose pictures share a texture also share one copy of the
    // pixels.
    QHash<quint32, qint32> pictures;
    QByteArray records;
    records.reserve(slices.size() * (kRecordSize + MaskRenderOptions::kSize));

    for (Area *area : slices) {
        const AreaRenderState &state = area->renderRecord();
        char record[kRecordSize] = {};
        put(record, 0, qint32(kRecordSize));
        // A grid of n cells has n + 1 points along a side, so 8 cells are written as 9.
        put(record, RecPointsPerSide, qint32(MapPrimitive::gridSize(area->quality()) + 1));
        put(record, 8, qint32(area->geometryUpdated() ? 1 : 0));
        put(record, RecEdited, qint32(project.currentElement() == area ? 1 : 0));
        putPoints(record, RecCorners, fourCorners(area->inputPolygon()));
        // The leading bytes of AreaRenderState are copied raw, so the order and size of its first
        // members are part of the message layout.
        std::memcpy(record + 80, &state, kAreaRenderHeadBytes);
        put(record, 92, qint32(area->quality()));
        put(record, RecVertexBuffer, arrays.add(area->vertexData()));

        // The outline is the slice's tessellated output-side mask.
        const QByteArray &outline = area->outputMaskQuads();
        // The vertex count is derived from the byte size, so kOutlineVertexBytes has to match the
        // layout of outputMaskQuads().
        const QByteArray outlineIndices = quadTriangleIndices(outline.size() / kOutlineVertexBytes);
        put(record, RecSmoothing, 1.0f);
        put(record, RecOutlineVertices, arrays.add(outline));
        put(record, RecOutlineVertexBytes, qint32(outline.size()));
        put(record, RecOutlineIndices, arrays.add(outlineIndices));
        put(record, RecOutlineIndexBytes, qint32(outlineIndices.size()));

        const auto &ramps = area->blendZones()[0];
        for (int k = 0; k < 4; ++k) {
            // A ramp counts only with exactly four points; otherwise its flag is 0 and its quad
            // keeps the record's zeros.
            const bool present = ramps[k].size() == 4;
            put(record, RecEdgeFlags + 4 * k, qint32(present ? 1 : 0));
            if (present)
                for (int j = 0; j < 4; ++j) {
                    // 64 bytes per edge and 16 per corner: edge 1, corner 2 puts x at RecEdgeQuads
                    // + 96 and y at + 104.
                    put(record, RecEdgeQuads + 64 * k + 16 * j, state.quads[k][j][0]);
                    put(record, RecEdgeQuads + 64 * k + 16 * j + 8, state.quads[k][j][1]);
                }
        }
        put(record, RecBlendGamma, state.blendGamma);
        put(record, RecBlendCorrection, state.centreOffset);
        put(record, RecBlendCurvature, state.curvaturePower);
        put(record, 629, state.adjustingPattern);

        QByteArray maskRecords;
        qint32 maskCount = 0;
        for (PrimitiveMask *m : area->masks()) {
            const MaskRenderOptions *options = m->renderOptions();
            // Masks without options, or with a shorter block than kSize, are left out and not
            // counted, so RecMaskCount agrees with the sub-records written.
            if (!options || options->size < MaskRenderOptions::kSize)
                continue;
            // A copy, so that the picture index can be written into it while the mask's own
            // options stay unchanged.
            QByteArray sub(reinterpret_cast<const char *>(options), options->size);
            auto *mask = dynamic_cast<MaskBase *>(m);
            put(sub.data(), MaskPicture, arrays.add(mask ? mask->cacheData() : QByteArray()));
            maskRecords += sub;
            ++maskCount;
        }
        put(record, RecMaskCount, maskCount);

        qint32 pictureIndex = 0;
        if (input.render && input.render->isInitializedGL()) {
            const quint32 key = input.render->renderEdgePatternTexture(area, scale);
            if (key != 0) {
                auto it = pictures.constFind(key);
                // readPixels() takes no key, so it has to follow the render call for this slice
                // directly. It runs only for a key not seen before; a known key reuses its index.
                pictureIndex = it != pictures.constEnd() ? *it : arrays.add(input.render->readPixels());
                pictures.insert(key, pictureIndex);
            }
        }
        put(record, RecPicture, pictureIndex);
        records.append(record, kRecordSize);
        records += maskRecords;
    }

    char header[kHeaderSize] = {};
    put(header, HeadSize, qint32(kHeaderSize));
    put(header, 4, qint32(kVersion));
    put(header, HeadOutputWidth, qint32(project.targetSize().width()));
    put(header, 12, qint32(project.targetSize().height()));
    // A renderer without GL keeps no size of its own; it follows the project.
    const QSize renderSize = input.render && input.render->isInitializedGL() ? input.render->targetSize() : project.targetSize();
    put(header, HeadPictureWidth, qint32(renderSize.width()));
    put(header, HeadPictureHeight, qint32(renderSize.height()));
    put(header, HeadAreaCount, qint32(slices.size()));
    put(header, HeadBlockCount, qint32(arrays.count()));
    const qint32 flags = viewFlags(project, input.view);
    if (flags & ViewCrossHair) {
        // The mouse position is written only along with its flag; otherwise both fields stay 0.
        put(header, HeadCrossX, float(input.view.mouse.x()));
        put(header, HeadCrossY, float(input.view.mouse.y()));
    }
    if (input.context) {
        put(header, HeadPicturesChanged, qint32(input.context->isBlendChanged() ? 1 : 0));
        put(header, HeadStructureChanged, qint32(input.context->isOrderChanged() ? 1 : 0));
    }
    put(header, HeadFlags, flags);
    if (flags & ViewHandles)
        putPoints(header, HeadHandles, input.view.entryCorners.mid(0, 4));

    out.reserve(int(kHeaderSize + records.size() + arrays.bytes()));
    out.append(header, kHeaderSize);
    out += records;
    // The arrays go out in index order, so the indices stored in the records match their
    // positions.
    arrays.appendTo(out);
}
