/*
 * Carries four header words in and out of the data window and decides, chunk by chunk, whether a
 * message may go on. The counts move forward only in advance.
 */
#include "outputs/channel/chunkheader.h"

#include <cstring>

ChunkHeader ChunkHeader::read(const void *window)
{
    qint32 words[4];
    std::memcpy(words, window, sizeof words);
    return ChunkHeader{words[0], words[1], words[2], words[3]};
}

void ChunkHeader::write(void *window) const
{
    const qint32 words[4] = {total, tag, index, length};
    std::memcpy(window, words, sizeof words);
}

ChunkAssembly::Verdict ChunkAssembly::check(const ChunkHeader &header)
{
    if (header.length < 0 || header.length > ChunkHeader::kMaxPayload || header.total <= 0)
        return Reject;
    // Chunk 0 is accepted even in mid-message and restarts the assembly.
    if (header.index == 0) {
        if (header.length > header.total)
            return Reject;
        total = header.total;
        received = 0;
        nextIndex = 0;
        tag = header.tag;
        return Accept;
    }
    // The subtraction cannot overflow: with total 100 and 90 received, a length of 11 is refused.
    if (total < 0 || header.index != nextIndex || header.tag != tag || header.total != total ||
        header.length > total - received)
        return Reject;
    return Accept;
}

void ChunkAssembly::advance(const ChunkHeader &header)
{
    received += header.length;
    ++nextIndex;
}
