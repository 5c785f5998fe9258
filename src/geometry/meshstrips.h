#pragma once
#include <QVector>
#include <QtGlobal>

// Index lists over a square mesh of (cells + 1)^2 points, row-major: shared
// by the editor's renderer and the FFGL plug-in, which builds them itself
// because the editor sends no indices.
namespace meshstrips {

// One triangle strip, row by row, joined by degenerate triangles.
inline QVector<quint32> triangleStrip(int n)
{
    QVector<quint32> idx;
    if (n <= 0)
        return idx;
    idx.reserve(2 * n * (n + 1) + 2 * (n - 1));
    for (int r = 0; r < n; ++r) {
        if (r > 0) {
            idx.append(quint32(r * (n + 1) + n));
            idx.append(quint32(r * (n + 1)));
        }
        for (int c = 0; c <= n; ++c) {
            idx.append(quint32(r * (n + 1) + c));
            idx.append(quint32((r + 1) * (n + 1) + c));
        }
    }
    return idx;
}

// One line strip over every `s`-th row (alternating directions, joined along
// the outer columns), then every `s`-th column from the last to the first.
inline QVector<quint32> gridLineStrip(int n, int s)
{
    QVector<quint32> out;
    if (n <= 0 || s <= 0 || n % s != 0)
        return out;
    out.reserve(2 * (n + 1) * (n + 1));
    const auto at = [n](int r, int c) { return quint32(r * (n + 1) + c); };
    bool forward = true;
    for (int r = 0; r <= n; r += s) {
        for (int i = 0; i <= n; ++i)
            out << at(r, forward ? i : n - i);
        const int end = forward ? n : 0;
        if (r < n)
            for (int k = 1; k < s; ++k)
                out << at(r + k, end);
        forward = !forward;
    }
    bool up = true;
    for (int c = n; c >= 0; c -= s) {
        for (int i = 0; i <= n; ++i)
            out << at(up ? n - i : i, c);
        const int row = up ? 0 : n;
        if (c > 0)
            for (int k = 1; k < s; ++k)
                out << at(row, c - k);
        up = !up;
    }
    return out;
}

// Two triangles per quad of a quad list (four vertices each, in drawing
// order): the indices the slice's tessellated outline is sent with.
inline QVector<quint32> quadTriangles(int vertices)
{
    static const quint32 kCorners[6] = {0, 1, 2, 0, 2, 3};
    QVector<quint32> out;
    out.reserve(vertices / 4 * 6);
    for (quint32 base = 0; vertices > 0 && base + 4 <= quint32(vertices); base += 4)
        for (quint32 c : kCorners)
            out << base + c;
    return out;
}

} // namespace meshstrips
