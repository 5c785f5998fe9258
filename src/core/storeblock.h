#pragma once
#include <QByteArray>
#include <QDataStream>

namespace kovra {

// Every block this program writes carries this id, so the marker is always
// 0xBDEAFFFF.
constexpr quint16 kStoreBlockId = 0xFFFF;
constexpr quint32 kStoreBlockTag = 0xBDEAu;

constexpr quint32 storeBlockMarker(quint16 id) { return (kStoreBlockTag << 16) | id; }

// True when the next four bytes of the stream's device are a block marker;
// nothing is consumed.
bool peekStoreBlock(QDataStream &stream);

// Reads one block's marker and content. A wrong marker consumes only the
// four marker bytes and marks the stream ReadCorruptData, so that a record
// reader checking status() stops instead of reading on from a misaligned
// place. A wrong id is only reported (warning and `wrongId`): the content is
// returned and the stream stays good. A stream that is already failed is
// not read at all.
QByteArray readStoreBlock(QDataStream &stream, quint16 expectedId, bool &wrongId);

namespace detail {
// Holds the block's bytes so that they exist before the stream base opens on
// them (base-from-member).
struct StoreBlockContent
{
    QByteArray *content = nullptr;
    bool wrongId = false;
};
} // namespace detail

// A data stream over one block's own bytes. Opened for writing, it puts the
// marker on the outer stream at once and appends its content when closed;
// opened for reading, it holds the block's content. Blocks nest: open a
// block on a block. Use it as a local object only (QDataStream has no
// virtual destructor).
class StoreBlock : private detail::StoreBlockContent, public QDataStream
{
public:
    // Write side.
    explicit StoreBlock(QDataStream *outer);
    // Read side; `version` is the version of the record the block holds.
    StoreBlock(QDataStream *outer, unsigned version);
    ~StoreBlock();

    StoreBlock(const StoreBlock &) = delete;
    StoreBlock &operator=(const StoreBlock &) = delete;

    // Writes the content to the outer stream (write side) and ends the block;
    // later calls do nothing. The destructor calls it.
    void close();

    bool isWrongId() const { return wrongId; }
    unsigned version() const { return m_version; }

private:
    QDataStream *m_outer = nullptr;
    bool m_armed = false;
    unsigned m_version = 0;
};

} // namespace kovra
