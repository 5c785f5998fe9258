/*
 * Turns raw depth frames into 8-bit planes: one for the whole scene and one for each of six
 * players. allocate() must come first, because the conversions write through the buffers without
 * checking them. With the temporal filter on, each pixel passes through a five-frame history that
 * moves on once per frame.
 */
#include "platform/kinect/kinectplanes.h"

#include <algorithm>

namespace kinectplanes {

void Planes::allocate(QSize depthSize, QSize colorSize)
{
    m_size = depthSize;
    const size_t n = size_t(depthSize.width()) * size_t(depthSize.height());
    m_depth.assign(n, 0);
    // 255 means no reading, so history slots not yet filled cannot win in filtered().
    for (auto &h : m_history)
        h.assign(n, 255);
    for (auto &p : m_players)
        p.assign(n, 0);
    m_color.assign(size_t(colorSize.width()) * size_t(colorSize.height()) * 4, 0);
    m_historyIndex = 0;
}

void Planes::release()
{
    m_depth = {};
    for (auto &h : m_history)
        h = {};
    for (auto &p : m_players)
        p = {};
    m_color = {};
    m_size = QSize();
}

uchar Planes::filtered(int p, uchar converted)
{
    m_history[m_historyIndex][size_t(p)] = converted;
    const uchar first = m_history[0][size_t(p)];
    // Takes the largest of the five stored values, leaving out 255: 100, 255, 120, 90, 255 gives
    // 120, and five 255s give 0.
    int best = (first >= 1 && first <= 254) ? first : 0;
    for (int k = 1; k < 5; ++k) {
        const int v = m_history[k][size_t(p)];
        // 255 (no reading) never wins.
        best = v < 255 && v > best ? v : best;
    }
    return uchar(best);
}

void Planes::advanceHistory(bool temporalFilter)
{
    // Called after the last pixel, so that one frame fills one slot. With the filter off, the
    // history stands still.
    if (temporalFilter)
        m_historyIndex = (m_historyIndex + 1) % 5;
}

void Planes::convertGen1(const quint16 *raw, bool mirrored, bool temporalFilter)
{
    const int w = m_size.width(), h = m_size.height();
    uchar *depth = m_depth.data();
    uchar *players[6];
    for (int k = 0; k < 6; ++k)
        players[k] = m_players[k].data();
    for (int i = 0; i < h; ++i) {
        const quint16 *row = raw + size_t(i) * size_t(w);
        for (int j = 0; j < w; ++j) {
            const quint16 r = row[mirrored ? w - 1 - j : j];
            const int p = i * w + j;
            uchar v = depthByteGen1(r);
            if (temporalFilter)
                v = filtered(p, v);
            depth[p] = v;
            // The low three bits pick the player. Raw 20002 is 2500 * 8 + 2: depth byte 135,
            // written to plane 1. Values 0 and 7 clear all six planes.
            const int k = r & 7;
            if (k >= 1 && k <= 6) {
                players[k - 1][p] = v;
            } else {
                players[0][p] = players[1][p] = players[2][p] = players[3][p] = players[4][p] = players[5][p] = 0;
            }
        }
    }
    advanceHistory(temporalFilter);
}

void Planes::convertGen2(const quint16 *mm, const uchar *bodyIndex, quint16 minMm, quint16 maxMm, bool mirrored,
                         bool temporalFilter)
{
    const int w = m_size.width(), h = m_size.height();
    uchar *depth = m_depth.data();
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const int s = i * w + (mirrored ? w - 1 - j : j);
            const int p = i * w + j;
            uchar v = depthByteGen2(mm[s], minMm, maxMm);
            if (temporalFilter)
                v = filtered(p, v);
            depth[p] = v;
            const uchar b = bodyIndex[s];
            if (b <= 5) {
                // A flat marker, not the depth byte that convertGen1() writes.
                m_players[b][size_t(p)] = 31;
            } else {
                for (auto &plane : m_players)
                    plane[size_t(p)] = 0;
            }
        }
    }
    advanceHistory(temporalFilter);
}

} // namespace kinectplanes
