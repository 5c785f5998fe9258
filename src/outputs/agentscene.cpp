#include "outputs/agentscene.h"

#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "geometry/maskrenderoptions.h"
#include "project/project.h"
#include "render/masterrender.h"
#include "sources/defaultsource.h"

#include <QHash>
#include <cstring>

namespace {

using namespace agentscene;

template <typename T> void put(char *base, int offset, T value)
{
    std::memcpy(base + offset, &value, sizeof value);
}

void putPoints(char *base, int offset, const QVector<QPointF> &points)
{
    for (int i = 0; i < 4 && !points.isEmpty(); ++i) {
        const QPointF &p = points.at(qMin(i, points.size() - 1));
        put(base, offset + 16 * i, p.x());
        put(base, offset + 16 * i + 8, p.y());
    }
}

// Corner lists of three repeat the third as the fourth.
QVector<QPointF> fourCorners(const QPolygonF &polygon)
{
    QVector<QPointF> points(polygon.begin(), polygon.begin() + qMin(4, polygon.size()));
    if (points.size() == 3)
        points << points.at(2);
    return points;
}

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
    if (!view.present)
        return 0;
    qint32 flags = 0;
    if (project.highlightSliceMode() && !project.showMode())
        flags |= 0x01;
    if (project.inputMode())
        flags |= 0x04;
    if (project.showMouse())
        flags |= 0x08;
    if (project.showGrid())
        flags |= 0x10;
    if (project.showVertices())
        flags |= 0x20;
    return flags;
}

} // namespace

QSizeF agentPictureScale(const AgentDescription &agent)
{
    // A host that has not reported its texture size yet draws at full size.
    const float sx = agent.hardwareWidth != 0 ? float(agent.inputWidth) / float(agent.hardwareWidth) : 1.0f;
    const float sy = agent.hardwareHeight != 0 ? float(agent.inputHeight) / float(agent.hardwareHeight) : 1.0f;
    return QSizeF(sx, sy);
}

void serializeScene(const AgentSceneInput &input, QByteArray &out)
{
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
    QHash<quint32, qint32> pictures;
    QByteArray records;
    records.reserve(slices.size() * (kRecordSize + MaskRenderOptions::kSize));

    for (Area *area : slices) {
        const AreaRenderState &state = area->renderRecord();
        char record[kRecordSize] = {};
        put(record, 0, qint32(kRecordSize));
        put(record, 4, qint32(MapPrimitive::gridSize(area->quality()) + 1));
        put(record, 8, qint32(area->geometryUpdated() ? 1 : 0));
        put(record, 12, qint32(project.currentElement() == area ? 1 : 0));
        putPoints(record, 16, fourCorners(area->inputPolygon()));
        std::memcpy(record + 80, &state, kAreaRenderHeadBytes);
        put(record, 92, qint32(area->quality()));
        put(record, 96, arrays.add(area->vertexData()));

        put(record, 317, 1.0f);
        put(record, 321, arrays.add(area->outputMaskQuads()));
        put(record, 325, qint32(area->outputMaskQuads().size()));
        put(record, 329, arrays.add(area->inputMaskQuads()));
        put(record, 333, qint32(area->inputMaskQuads().size()));

        const auto &ramps = area->blendZones()[0];
        for (int k = 0; k < 4; ++k) {
            const bool present = ramps[k].size() == 4;
            put(record, 337 + 4 * k, qint32(present ? 1 : 0));
            if (present)
                for (int j = 0; j < 4; ++j) {
                    put(record, 353 + 64 * k + 16 * j, state.quads[k][j][0]);
                    put(record, 353 + 64 * k + 16 * j + 8, state.quads[k][j][1]);
                }
        }
        put(record, 617, state.blendGamma);
        put(record, 621, state.centreOffset);
        put(record, 625, state.curvaturePower);
        put(record, 629, state.adjustingPattern);

        QByteArray maskRecords;
        qint32 maskCount = 0;
        for (PrimitiveMask *m : area->masks()) {
            const MaskRenderOptions *options = m->renderOptions();
            if (!options || options->size < MaskRenderOptions::kSize)
                continue;
            QByteArray sub(reinterpret_cast<const char *>(options), options->size);
            auto *mask = dynamic_cast<MaskBase *>(m);
            put(sub.data(), 8, arrays.add(mask ? mask->cacheData() : QByteArray()));
            maskRecords += sub;
            ++maskCount;
        }
        put(record, 633, maskCount);

        qint32 pictureIndex = 0;
        if (input.render && input.render->isInitializedGL()) {
            const quint32 key = input.render->renderEdgePatternTexture(area, scale);
            if (key != 0) {
                auto it = pictures.constFind(key);
                pictureIndex = it != pictures.constEnd() ? *it : arrays.add(input.render->readPixels());
                pictures.insert(key, pictureIndex);
            }
        }
        put(record, 637, pictureIndex);
        records.append(record, kRecordSize);
        records += maskRecords;
    }

    char header[kHeaderSize] = {};
    put(header, 0, qint32(kHeaderSize));
    put(header, 4, qint32(kVersion));
    put(header, 8, qint32(project.targetSize().width()));
    put(header, 12, qint32(project.targetSize().height()));
    // A renderer without GL keeps no size of its own; it follows the project.
    const QSize renderSize = input.render && input.render->isInitializedGL() ? input.render->targetSize() : project.targetSize();
    put(header, 16, qint32(renderSize.width()));
    put(header, 20, qint32(renderSize.height()));
    put(header, 24, qint32(slices.size()));
    put(header, 28, qint32(arrays.count()));
    const qint32 flags = viewFlags(project, input.view);
    if (flags & 0x08) {
        put(header, 32, float(input.view.mouse.x()));
        put(header, 36, float(input.view.mouse.y()));
    }
    if (input.context) {
        put(header, 44, qint32(input.context->isBlendChanged() ? 1 : 0));
        put(header, 52, qint32(input.context->isOrderChanged() ? 1 : 0));
    }
    put(header, 56, flags);
    if (flags & 0x20)
        putPoints(header, 60, input.view.entryCorners.mid(0, 4));

    out.reserve(int(kHeaderSize + records.size() + arrays.bytes()));
    out.append(header, kHeaderSize);
    out += records;
    arrays.appendTo(out);
}
