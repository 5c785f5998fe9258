/*
 * Turns received scene messages into GL objects and keeps two copies of the result, one being
 * drawn and one being filled. A message is parsed, decoded into the write side and flushed, and
 * then the two sides swap under the mutex. Since a side is refilled on every second accepted
 * message, a change has to be applied twice, and the change flags and versions carry it over to
 * the following message. Each side owns its GL names in its own table, so cleaning up the write
 * side leaves the drawn side's objects alone.
 */
#include "ffgl/renderdata.h"

#include "outputs/channel/datastreamsupport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>

// Records are written through QByteArray::data(); GCC cannot see that
// they are never the shared empty array and warns on every field.
#pragma GCC diagnostic ignored "-Wstringop-overflow"

using namespace scene;

namespace {

constexpr std::uint32_t kRGBA = 0x1908;  // GL_RGBA
constexpr std::uint32_t kRGBA8 = 0x8058; // GL_RGBA8
constexpr std::uint32_t kRed = 0x1903;   // GL_RED
constexpr std::uint32_t kR8 = 0x8229;    // GL_R8

GLResourceDescriptor descriptor(int id, int kind, int sub, int size, int height = 0)
{
    GLResourceDescriptor d;
    d.id = id;
    d.kind = kind;
    d.subIndex = sub;
    d.size = size;
    d.height = height;
    return d;
}

// The height is no part of the key; for an index buffer the size is a count, not bytes.
ResourceKey keyOf(const GLResourceDescriptor &d) { return {d.id, d.kind, d.subIndex, d.size}; }

} // namespace

qint64 GLResourceDescriptor::dataBytes() const
{
    switch (kind) {
    case VertexBuffer:
        return size;
    case IndexBuffer:
        return qint64(size) * 4;
    case Texture:
        // Rows are counted without padding: 640 x 480 gives 1228800 bytes as RGBA and 307200 with
        // one channel. The first factor is widened so that the product is formed in 64 bits.
        return qint64(size) * height * (format == kRGBA ? 4 : 1);
    default:
        return 0;
    }
}

RenderData::RenderData(const QString &key, std::unique_ptr<ResourceUploader> uploader, QObject *parent)
    : QObject(parent), m_key(key), m_uploader(std::move(uploader))
{
    // The first message is compared with these zeros, so a scene with at least one area counts as
    // a changed structure.
    m_headers[0] = m_headers[1] = QByteArray(kHeaderSize, '\0');
}

RenderData::~RenderData()
{
    // Comes first because it can still deliver a last message, which fills the tables emptied
    // below.
    stopReceiving();
    if (m_uploader) {
        deleteTable(m_tables[0]);
        deleteTable(m_tables[1]);
        m_uploader->flush();
    }
}

void RenderData::startReceiving()
{
    // A repeated start replaces the channel, so messages are not taken twice.
    stopReceiving();
    m_channel = new DataStreamSupport(m_key, this);
    connect(m_channel, &DataStreamSupport::recievedData, this, &RenderData::recievedData);
    m_channel->startReceiver();
}

void RenderData::stopReceiving()
{
    if (!m_channel)
        return;
    // A message completed just before the writer left is still taken.
    QCoreApplication::sendPostedEvents(m_channel, QEvent::MetaCall);
    m_channel->disconnect(this);
    delete m_channel;
    m_channel = nullptr;
}

void RenderData::deleteTable(Table &table)
{
    // Name 0 means the uploader made no object, so there is nothing to destroy.
    for (const GLResourceDescriptor &d : qAsConst(table))
        if (d.name)
            m_uploader->destroy(d);
    table.clear();
}

void RenderData::recievedData(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    Message message;
    QString error;
    // A rejected message touches neither side, and the last good scene stays on show.
    if (!parse(bytes, &message, &error)) {
        ++m_dropped;
        qDebug().noquote() << "Scene message of" << bytes.size() << "bytes dropped:" << error;
        return;
    }
    const QByteArray &previous = m_headers[m_read];
    // The previous message's flag counts too. If message 5 changes the structure and fills side A,
    // message 6 fills side B, which still has the layout of message 4 and must be rebuilt as well.
    const bool structureChanged = get<std::int32_t>(message.header, HeadStructureChanged) != 0 ||
                                  get<std::int32_t>(previous, HeadStructureChanged) != 0 ||
                                  get<std::int32_t>(message.header, HeadAreaCount) !=
                                      get<std::int32_t>(previous, HeadAreaCount);
    m_headers[m_write] = message.header;
    const std::int32_t flags = get<std::int32_t>(message.header, HeadFlags);
    m_editing = (flags & ViewEditing) != 0;
    m_highlight = (flags & ViewHighlightStyle) != 0;
    if (!m_uploader)
        m_uploader = makeGLUploader();
    // The marks of this side's last message are cleared, so that findResource can upload a
    // resource once per message.
    for (GLResourceDescriptor &d : m_tables[m_write])
        d.updated = false;
    decodeScene(message, structureChanged);
    // Uploads have to be complete before the swap makes their names visible to the renderer.
    m_uploader->flush();
    // Decoding stays outside the lock, so the renderer waits for no more than the swap.
    QMutexLocker lock(&m_mutex);
    m_read = m_write;
    m_write = 1 - m_write;
    ++m_taken;
}

void RenderData::decodeScene(const Message &message, bool structureChanged)
{
    Table &table = m_tables[m_write];
    QVector<DecodedArea> &areas = m_areas[m_write];
    const QVector<DecodedArea> &previous = m_areas[m_read];
    if (structureChanged) {
        deleteTable(table);
        areas.clear();
    }
    QSet<ResourceKey> used;
    const int pictureWidth = get<std::int32_t>(message.header, HeadPictureWidth);
    const int pictureHeight = get<std::int32_t>(message.header, HeadPictureHeight);
    const bool picturesForced = get<std::int32_t>(message.header, HeadPicturesChanged) != 0 || structureChanged;
    areas.resize(message.areas.size());

    for (int i = 0; i < message.areas.size(); ++i) {
        const Area &in = message.areas[i];
        DecodedArea &area = areas[i];
        // The record is shared with the message until data() below detaches it, so the names are
        // written into this side's copy.
        area.record = in.record;
        area.masks = in.masks;
        area.decoded = true;
        area.inputSide = area.outputSide = false;
        char *rec = area.record.data();

        std::uint32_t picture = 0;
        // Number 0 stands for no picture here. Areas naming the same array share one texture, as
        // the array number is the id in the key.
        if (const std::int32_t block = get<std::int32_t>(rec, RecPicture)) {
            GLResourceDescriptor d = descriptor(block, GLResourceDescriptor::Texture, 3, pictureWidth, pictureHeight);
            d.format = kRGBA;
            d.internalFormat = kRGBA8;
            picture = findResource(d, message.blockData(block), picturesForced, used);
        }
        put(rec, RecInOverlay, picture);
        // The editor's own texture name means nothing in the host's context.
        put(rec, RecOutOverlay, std::uint32_t(0));

        // The editor sends no indices: every mesh of one quality shares one strip.
        const int cells = meshCells(get<std::int32_t>(rec, RecQuality));
        const std::int32_t vertexBytes = get<std::int32_t>(rec, RecVertexBytes);
        std::uint32_t vertices = 0, indices = 0;
        std::int32_t indexCount = 0;
        if (vertexBytes > 0) {
            const QVector<std::uint32_t> strip = meshStripIndices(cells);
            indexCount = strip.size();
            // With id 0 and the index count as size, areas of equal quality meet at one key, and
            // the strip is uploaded once per message although it is forced.
            indices = findResource(descriptor(0, GLResourceDescriptor::IndexBuffer, 0, indexCount),
                                   reinterpret_cast<const char *>(strip.constData()), true, used);
            // The field holds the array number until the GL name overwrites it below, so it must
            // be read first.
            const int block = get<std::int32_t>(rec, RecVertexBuffer);
            vertices = findResource(descriptor(i, GLResourceDescriptor::VertexBuffer, 0, vertexBytes),
                                    message.blockData(block), true, used);
        }
        put(rec, RecIndexBuffer, indices);
        put(rec, RecVertexBuffer, vertices);
        put(rec, RecQuality + 4, indexCount);

        bool anyEdge = false;
        for (int k = 0; k < 4; ++k)
            anyEdge = anyEdge || get<std::int32_t>(rec, RecEdgeFlags + 4 * k) != 0;
        if (anyEdge) {
            // The buffer's size is part of its key: going from one blended edge to two takes it
            // from 192 to 288 bytes, which makes a new buffer and leaves the old one to the sweep
            // at the end.
            const QByteArray quads = blendQuads(area.record);
            const std::uint32_t name =
                findResource(descriptor(i, GLResourceDescriptor::VertexBuffer, 1, quads.size()), quads.constData(), true, used);
            put(rec, RecBlendBuffer, name);
            put(rec, RecBlendBytes, std::int32_t(quads.size()));
            area.inputSide = true;
        } else {
            put(rec, RecBlendBuffer, std::uint32_t(0));
            put(rec, RecBlendBytes, std::int32_t(0));
        }

        // The outline is the output-side mask geometry, drawn through its indices.
        const std::int32_t outlineBytes = get<std::int32_t>(rec, RecOutlineVertexBytes);
        const std::int32_t outlineIndices = get<std::int32_t>(rec, RecOutlineIndexBytes) / kOutlineIndexBytes;
        std::uint32_t outlineVertexName = 0, outlineIndexName = 0;
        if (outlineBytes > 0 && outlineIndices > 0) {
            outlineVertexName = findResource(descriptor(i, GLResourceDescriptor::VertexBuffer, 2, outlineBytes),
                                             message.blockData(get<std::int32_t>(rec, RecOutlineVertices)), true, used);
            outlineIndexName = findResource(descriptor(i, GLResourceDescriptor::IndexBuffer, 1, outlineIndices),
                                            message.blockData(get<std::int32_t>(rec, RecOutlineIndices)), true, used);
            area.outputSide = true;
        }
        put(rec, RecOutlineVertices, outlineVertexName);
        put(rec, RecOutlineIndices, outlineIndexName);

        // Guards the access to previous[i].masks[j] below: the area must exist on the read side
        // with as many masks.
        const bool sameMasks = i < previous.size() && previous[i].masks.size() == area.masks.size();
        for (int j = 0; j < area.masks.size(); ++j) {
            char *mask = area.masks[j].data();
            GLResourceDescriptor d = descriptor(i, GLResourceDescriptor::Texture, j + 10,
                                                get<std::int32_t>(mask, MaskWidth), get<std::int32_t>(mask, MaskHeight));
            d.format = kRed;
            d.internalFormat = kR8;
            const char *data = message.blockData(get<std::int32_t>(mask, MaskPicture));
            // Each side holds its own copy: a change reaches the other side with the next message.
            const bool changed = get<std::int32_t>(mask, MaskChanged) != 0 ||
                                 (sameMasks && get<std::int32_t>(previous[i].masks[j], MaskChanged) != 0);
            std::uint32_t name = 0;
            // An unchanged mask keeps its texture, but one without an entry on this side is
            // uploaded whatever its flag says.
            const auto it = table.constFind(keyOf(d));
            if (!changed && it != table.constEnd()) {
                name = it->name;
                used.insert(keyOf(d));
            } else {
                name = findResource(d, data, true, used);
            }
            put(mask, MaskPicture, name);
            (get<std::uint32_t>(mask, MaskFlags) & kMaskInputSide ? area.inputSide : area.outputSide) = true;
        }
    }

    // Whatever this message did not use is destroyed. That is why the branch above that reuses a
    // mask must also add its key to the used set.
    for (auto it = table.begin(); it != table.end();) {
        if (used.contains(it.key())) {
            ++it;
            continue;
        }
        if (it->name)
            m_uploader->destroy(*it);
        it = table.erase(it);
    }
}

// Returns the GL name for a descriptor on the write side, creating the object if its key is new
// and uploading again when forced or when the stored version differs. The key is marked as used in
// either case, which spares it from the sweep in decodeScene.
std::uint32_t RenderData::findResource(GLResourceDescriptor d, const char *data, bool forced, QSet<ResourceKey> &used)
{
    Table &table = m_tables[m_write];
    const ResourceKey key = keyOf(d);
    used.insert(key);
    auto it = table.find(key);
    if (it == table.end()) {
        d.name = m_uploader->create(d, data);
        d.updated = true;
        table.insert(key, d);
        return d.name;
    }
    d.name = it->name;
    if (!forced && it->version == d.version)
        return d.name;
    // Another area already uploaded this resource during the current message.
    if (it->updated)
        return d.name;
    d.updated = true;
    m_uploader->update(d, data);
    *it = d;
    // The other side still holds the old contents. Version -1 differs from the 0 of a fresh
    // descriptor, so the next message uploads there even when its own flag is clear.
    if (forced) {
        auto other = m_tables[m_read].find(key);
        if (other != m_tables[m_read].end())
            other->version = -1;
    }
    return d.name;
}
