/*
 * Reads a scene message from raw bytes and builds the index and vertex data that a message does
 * not carry. parse walks the header, then the records with their masks, then the arrays, and
 * checks each length before moving past it. Records refer to arrays by number, so those references
 * are checked once the array list is complete. The caller's message is replaced only if the whole
 * input passes, which lets the decoder use sizes and numbers without testing them again.
 */
#include "ffgl/scenecodec.h"

#include "geometry/meshstrips.h"

namespace scene {

namespace {

// Borrows the input and the optional error text for the length of one parse call.
struct Reader
{
    const QByteArray &bytes;
    QString *error;

    // Returns false so that a check can record its reason and leave in one statement.
    bool fail(const QString &why) const
    {
        if (error)
            *error = why;
        return false;
    }
    bool inside(qint64 offset, qint64 length) const
    {
        // Works in 64 bits, so a 32-bit length from the input cannot wrap the sum. An empty range
        // right at the end counts as inside.
        return offset >= 0 && length >= 0 && offset + length <= bytes.size();
    }
};

bool checkBlock(const Reader &r, const Message &m, std::int32_t index, qint64 needed, const char *what)
{
    if (index < 0 || index >= m.blocks.size())
        return r.fail(QStringLiteral("%1: array %2 is not in the list of %3").arg(what).arg(index).arg(m.blocks.size()));
    // The array may be longer than needed; the surplus is ignored.
    if (needed < 0 || needed > m.blocks[index].length)
        return r.fail(QStringLiteral("%1: %2 bytes do not fit array %3 of %4")
                          .arg(what)
                          .arg(needed)
                          .arg(index)
                          .arg(m.blocks[index].length));
    return true;
}

// Every outline index must name one of the outline's vertices: the GL
// draw would otherwise read past its buffer.
bool checkOutline(const Reader &r, const Message &m, const QByteArray &rec, const QString &where)
{
    const std::int32_t vertexBytes = get<std::int32_t>(rec, RecOutlineVertexBytes);
    const std::int32_t indexBytes = get<std::int32_t>(rec, RecOutlineIndexBytes);
    if (vertexBytes < 0 || vertexBytes % kMaskVertexBytes != 0 || indexBytes < 0 || indexBytes % kOutlineIndexBytes != 0)
        return r.fail(where + QStringLiteral(": outline of %1 vertex and %2 index bytes").arg(vertexBytes).arg(indexBytes));
    if (vertexBytes > 0 && !checkBlock(r, m, get<std::int32_t>(rec, RecOutlineVertices), vertexBytes, "outline vertices"))
        return false;
    // Vertices without indices are accepted, and decodeScene then makes no outline.
    if (indexBytes == 0)
        return true;
    const std::int32_t block = get<std::int32_t>(rec, RecOutlineIndices);
    if (!checkBlock(r, m, block, indexBytes, "outline indices"))
        return false;
    const std::uint32_t vertices = std::uint32_t(vertexBytes / kMaskVertexBytes);
    // Read through the reader, because the message receives its own bytes after the checks have
    // passed.
    const char *indices = r.bytes.constData() + m.blocks[block].offset;
    for (int k = 0; k < indexBytes / kOutlineIndexBytes; ++k) {
        const std::uint32_t index = get<std::uint32_t>(indices, k * kOutlineIndexBytes);
        // With no vertices the limit is 0, so a single index is enough to reject the message.
        if (index >= vertices)
            return r.fail(where + QStringLiteral(": outline index %1 past %2 vertices").arg(index).arg(vertices));
    }
    return true;
}

bool checkArea(const Reader &r, const Message &m, const Area &area, int n)
{
    const QByteArray &rec = area.record;
    const QString where = QStringLiteral("record %1").arg(n);
    const int quality = get<std::int32_t>(rec, RecQuality);
    const int cells = meshCells(quality);
    if (cells < 0)
        return r.fail(where + QStringLiteral(": mesh quality %1").arg(quality));
    const std::int32_t vertexBytes = get<std::int32_t>(rec, RecVertexBytes);
    if (vertexBytes != 0) {
        // A mesh of n cells has n + 1 points a side: quality 0 means 4 cells and 25 vertices,
        // quality 2 means 64 cells and 4225. A negative byte count fails the comparison below as
        // well.
        const qint64 meshBytes = qint64(kMeshVertexBytes) * (cells + 1) * (cells + 1);
        if (get<std::int32_t>(rec, RecPointsPerSide) != cells + 1 || vertexBytes < meshBytes)
            return r.fail(where + QStringLiteral(": %1 vertex bytes for a mesh of %2 cells").arg(vertexBytes).arg(cells));
        if (!checkBlock(r, m, get<std::int32_t>(rec, RecVertexBuffer), vertexBytes, "mesh vertices"))
            return false;
    }
    if (!checkOutline(r, m, rec, where))
        return false;
    const std::int32_t picture = get<std::int32_t>(rec, RecPicture);
    // 0 means no picture, so array 0 cannot serve as one, though other fields may name it.
    if (picture != 0) {
        const qint64 w = get<std::int32_t>(m.header, HeadPictureWidth);
        const qint64 h = get<std::int32_t>(m.header, HeadPictureHeight);
        if (w <= 0 || h <= 0)
            return r.fail(where + QStringLiteral(": picture of %1 x %2").arg(w).arg(h));
        if (!checkBlock(r, m, picture, w * h * 4, "area picture"))
            return false;
    }
    for (const QByteArray &mask : area.masks) {
        const qint64 w = get<std::int32_t>(mask, MaskWidth);
        const qint64 h = get<std::int32_t>(mask, MaskHeight);
        // An empty mask passes and needs 0 bytes, but its array number must still exist.
        if (w < 0 || h < 0)
            return r.fail(where + QStringLiteral(": mask of %1 x %2").arg(w).arg(h));
        if (!checkBlock(r, m, get<std::int32_t>(mask, MaskPicture), w * h, "mask picture"))
            return false;
    }
    return true;
}

} // namespace

// Gives -1 for an unknown quality, which checkArea turns into a rejected message before a mesh is
// built.
int meshCells(int quality)
{
    static const int kCells[3] = {4, 16, 64};
    return quality >= 0 && quality < 3 ? kCells[quality] : -1;
}

QVector<std::uint32_t> meshStripIndices(int n) { return meshstrips::triangleStrip(n); }

QVector<std::uint32_t> gridLineStrip(int n, int s) { return meshstrips::gridLineStrip(n, s); }

// Builds one quad for the area and one for each blended edge, as vertices of two position floats
// and four equal ramp values. A vertex takes 24 bytes and a quad 96. Edges without a flag leave no
// gap: with flags 0, 1, 0, 1 the quad of edge 1 starts at byte 96 and that of edge 3 at 192.
QByteArray blendQuads(const QByteArray &record)
{
    QByteArray out;
    const auto addQuad = [&out, &record](int offset, bool ramp) {
        for (int j = 0; j < 4; ++j) {
            // On an edge quad the first two corners get 0 and the last two 1, so the value rises
            // across the edge. The area's own quad has 1 throughout.
            const float v = ramp && j < 2 ? 0.0f : 1.0f;
            const float vertex[6] = {float(get<double>(record, offset + 16 * j)),
                                     float(get<double>(record, offset + 16 * j + 8)), v, v, v, v};
            out.append(reinterpret_cast<const char *>(vertex), sizeof vertex);
        }
    };
    addQuad(RecCorners, false);
    // A corner is two doubles, 16 bytes, so the four corners of an edge lie 64 bytes behind those
    // of the one before.
    for (int k = 0; k < 4; ++k)
        if (get<std::int32_t>(record, RecEdgeFlags + 4 * k) != 0)
            addQuad(RecEdgeQuads + 64 * k, true);
    return out;
}

bool parse(const QByteArray &bytes, Message *out, QString *error)
{
    const Reader r{bytes, error};
    if (bytes.size() < kHeaderSize)
        return r.fail(QStringLiteral("header of %1 bytes").arg(bytes.size()));
    Message m;
    m.header = bytes.left(kHeaderSize);
    const std::int32_t headerSize = get<std::int32_t>(bytes, HeadSize);
    const std::int32_t areaCount = get<std::int32_t>(bytes, HeadAreaCount);
    const std::int32_t blockCount = get<std::int32_t>(bytes, HeadBlockCount);
    if (headerSize < kHeaderSize || headerSize > bytes.size())
        return r.fail(QStringLiteral("header size %1").arg(headerSize));
    // Every record and array header takes bytes: counts beyond that are lies.
    if (areaCount < 0 || qint64(areaCount) * kRecordSize > bytes.size() || blockCount < 0 ||
        qint64(blockCount) * kBlockHeaderSize > bytes.size())
        return r.fail(QStringLiteral("%1 records and %2 arrays").arg(areaCount).arg(blockCount));

    // Starts at the size the header states, which may exceed the part kept in m.header; the extra
    // bytes are skipped.
    qint64 at = headerSize;
    m.areas.reserve(areaCount);
    for (int i = 0; i < areaCount; ++i) {
        if (!r.inside(at, 4))
            return r.fail(QStringLiteral("record %1 past the end").arg(i));
        const std::int32_t size = get<std::int32_t>(bytes, int(at));
        if (size < kRecordSize || !r.inside(at, size))
            return r.fail(QStringLiteral("record %1 of size %2").arg(i).arg(size));
        Area area;
        // A longer record is cut to the known size, while the position moves on by its full size
        // to reach the masks.
        area.record = bytes.mid(int(at), kRecordSize);
        at += size;
        const std::int32_t maskCount = get<std::int32_t>(area.record, RecMaskCount);
        if (maskCount < 0 || qint64(maskCount) * kImageMaskSize > bytes.size())
            return r.fail(QStringLiteral("record %1 with %2 masks").arg(i).arg(maskCount));
        for (int j = 0; j < maskCount; ++j) {
            // Length and kind are read before the length can be tested, so the first eight bytes
            // are checked on their own.
            if (!r.inside(at, 8))
                return r.fail(QStringLiteral("record %1 mask %2 past the end").arg(i).arg(j));
            const std::uint32_t length = get<std::uint32_t>(bytes, int(at));
            const std::int32_t kind = get<std::int32_t>(bytes, int(at) + MaskKind);
            const std::uint32_t needed = kind == 2 ? kDepthMaskSize : kImageMaskSize;
            // The length is unsigned and widened for the check, so a value above the int range is
            // seen as too long, not as negative.
            if (length < needed || !r.inside(at, length))
                return r.fail(QStringLiteral("record %1 mask %2 of length %3").arg(i).arg(j).arg(length));
            area.masks << bytes.mid(int(at), int(length));
            at += length;
        }
        m.areas << area;
    }
    m.blocks.reserve(blockCount);
    for (int i = 0; i < blockCount; ++i) {
        if (!r.inside(at, kBlockHeaderSize))
            return r.fail(QStringLiteral("array %1 past the end").arg(i));
        const std::int32_t head = get<std::int32_t>(bytes, int(at));
        const std::int32_t length = get<std::int32_t>(bytes, int(at) + 8);
        // The header states its own size, and the data begins right behind it. An array of length
        // 0 is accepted.
        if (head < kBlockHeaderSize || length < 0 || !r.inside(at + head, length))
            return r.fail(QStringLiteral("array %1 of %2 bytes behind a header of %3").arg(i).arg(length).arg(head));
        // Offsets count from the start of the whole message, not from the array section.
        m.blocks << Block{int(at + head), length};
        at += qint64(head) + length;
    }
    for (int i = 0; i < m.areas.size(); ++i)
        if (!checkArea(r, m, m.areas[i], i))
            return false;
    // The blocks are mere offsets, so the message has to keep the bytes they point into.
    m.bytes = bytes;
    *out = std::move(m);
    return true;
}

} // namespace scene
