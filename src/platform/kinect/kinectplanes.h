#pragma once
#include <QSize>
#include <QtGlobal>
#include <vector>

// The published planes of a depth sensor and the conversions that fill them.
// Plain code without Qt objects, so that tests and the benchmark drive it
// directly.
namespace kinectplanes {

// First generation: the upper 13 bits are mm (x 8 in the value), 800 mm
// (6400) gives 0 and 4000 mm (32007) 255; no reading (0) gives 255. Values
// outside that range clamp.
inline uchar depthByteGen1(quint16 raw)
{
    if (raw == 0)
        return 255;
    if (raw <= 6400)
        return 0;
    if (raw >= 32007)
        return 255;
    return uchar((quint32(raw) * 255u - 1632000u) / 25607u);
}

// Second generation: mm over the frame's reliable range; no reading gives
// 255, as does a range of no width (no division by zero).
inline uchar depthByteGen2(quint16 mm, quint16 minMm, quint16 maxMm)
{
    if (mm == 0 || maxMm <= minMm)
        return 255;
    if (mm <= minMm)
        return 0;
    if (mm >= maxMm)
        return 255;
    return uchar(quint32(mm - minMm) * 255u / quint32(maxMm - minMm));
}

class Planes
{
public:
    void allocate(QSize depthSize, QSize colorSize);
    void release();
    bool isAllocated() const { return !m_depth.empty(); }
    QSize size() const { return m_size; }

    uchar *depth() { return m_depth.data(); }
    uchar *player(int k) { return m_players[k].data(); }
    uchar *color() { return m_color.data(); }
    int historyIndex() const { return m_historyIndex; }

    // raw: width x height first-generation values, rows top to bottom.
    void convertGen1(const quint16 *raw, bool mirrored, bool temporalFilter);
    // mm and bodyIndex: width x height each.
    void convertGen2(const quint16 *mm, const uchar *bodyIndex, quint16 minMm, quint16 maxMm, bool mirrored,
                     bool temporalFilter);

private:
    uchar filtered(int p, uchar converted);
    void advanceHistory(bool temporalFilter);

    QSize m_size;
    std::vector<uchar> m_depth;
    std::vector<uchar> m_history[5];
    std::vector<uchar> m_players[6];
    std::vector<uchar> m_color;
    int m_historyIndex = 0;
};

} // namespace kinectplanes
