#pragma once
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>

#include "ffgl/scenecodec.h"

class DataStreamSupport;

// One GL object made from the scene.
struct GLResourceDescriptor
{
    enum Kind { VertexBuffer = 1, IndexBuffer = 2, Texture = 3 };
    int id = 0;
    int kind = 0;
    int subIndex = 0;
    std::uint32_t name = 0;
    int size = 0; // bytes (vertex buffers), index count (index buffers), width (textures)
    int height = 0;
    std::uint32_t format = 0;
    std::uint32_t internalFormat = 0;
    bool updated = false;
    int version = 0;

    // Bytes an upload of this descriptor reads.
    qint64 dataBytes() const;
};

// Resources are told apart by all four values, whole.
struct ResourceKey
{
    int id, kind, subIndex, size;
    bool operator==(const ResourceKey &o) const
    {
        return id == o.id && kind == o.kind && subIndex == o.subIndex && size == o.size;
    }
};
inline uint qHash(const ResourceKey &k, uint seed = 0)
{
    return ::qHash(qint64(k.id) << 32 | uint(k.kind << 28) | uint(k.subIndex << 20), seed) ^ ::qHash(k.size, seed);
}

// Where the decoded scene's objects go: GL in the plug-in, a recorder in tests.
class ResourceUploader
{
public:
    virtual ~ResourceUploader() = default;
    // `data` holds at least descriptor.dataBytes() bytes; returns the new name.
    virtual std::uint32_t create(const GLResourceDescriptor &descriptor, const char *data) = 0;
    virtual void update(const GLResourceDescriptor &descriptor, const char *data) = 0;
    virtual void destroy(const GLResourceDescriptor &descriptor) = 0;
    virtual void flush() = 0;
};

// The GL uploader of the core thread's shared context.
std::unique_ptr<ResourceUploader> makeGLUploader();

// One area of a decoded side: the record with GL names in place of array
// numbers, its mask blocks, and which mask buffers it needs.
struct DecodedArea
{
    QByteArray record;
    QVector<QByteArray> masks;
    bool decoded = false;
    bool inputSide = false;
    bool outputSide = false;
};

// The plug-in's copy of one key's scene, double-buffered: messages decode
// into the write side while the renderer draws the read side.
class RenderData : public QObject
{
    Q_OBJECT
public:
    // `uploader` null: the GL uploader, made on the first message.
    explicit RenderData(const QString &key, std::unique_ptr<ResourceUploader> uploader = {}, QObject *parent = nullptr);
    ~RenderData() override;

    QString key() const { return m_key; }
    void startReceiving();
    void stopReceiving();
    bool isReceiving() const { return m_channel != nullptr; }

    // For the renderer, while it holds mutex().
    QMutex &mutex() { return m_mutex; }
    const QByteArray &readHeader() const { return m_headers[m_read]; }
    QVector<DecodedArea> &readAreas() { return m_areas[m_read]; }
    bool editing() const { return m_editing; }
    bool highlightStyle() const { return m_highlight; }
    int messagesTaken() const { return m_taken; }
    int messagesDropped() const { return m_dropped; }

public slots:
    void recievedData(const QByteArray &message);

private:
    using Table = QHash<ResourceKey, GLResourceDescriptor>;
    void decodeScene(const scene::Message &message, bool structureChanged);
    std::uint32_t findResource(GLResourceDescriptor descriptor, const char *data, bool forced, QSet<ResourceKey> &used);
    void deleteTable(Table &table);

    QString m_key;
    DataStreamSupport *m_channel = nullptr;
    std::unique_ptr<ResourceUploader> m_uploader;
    Table m_tables[2];
    QVector<DecodedArea> m_areas[2];
    QByteArray m_headers[2];
    int m_read = 0;
    int m_write = 1;
    QMutex m_mutex;
    std::atomic_bool m_editing{false};
    std::atomic_bool m_highlight{false};
    int m_taken = 0;
    int m_dropped = 0;
};
