#pragma once
#include <QByteArray>

// Message bytes both sides of a channel test can rebuild: not periodic at the
// chunk size, so a chunk copied to the wrong place shows.
inline QByteArray agentPeerPattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}
