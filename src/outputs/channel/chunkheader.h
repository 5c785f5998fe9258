#pragma once
#include <QtGlobal>

// The 16-byte header at the start of the data window before each chunk.
struct ChunkHeader
{
    static constexpr int kSize = 16;
    static constexpr int kWindowSize = 0x100000;
    static constexpr int kMaxPayload = 0xFFFF0;

    qint32 total = 0;
    qint32 tag = 0;
    qint32 index = 0;
    qint32 length = 0;

    static ChunkHeader read(const void *window);
    void write(void *window) const;
};

// The reader's reassembly of one message from chunks: the checks that keep a
// bad chunk from reaching past the message buffer.
struct ChunkAssembly
{
    enum Verdict { Accept, Reject };

    qint32 total = -1; // -1: no message started
    qint32 received = 0;
    qint32 nextIndex = 0;
    qint32 tag = -1;

    void reset() { *this = ChunkAssembly(); }
    bool complete() const { return total >= 0 && received >= total; }
    // Whether `header` continues (or, as chunk 0, starts) this message; on
    // Accept the caller copies header.length bytes to offset `received`,
    // then calls `advance`.
    Verdict check(const ChunkHeader &header);
    void advance(const ChunkHeader &header);
};
