/*
 * Builds the projective map between two quads from their corners and applies it to points, as a
 * reference for tests.
 */
#pragma once
#include <QPointF>
#include <cmath>
#include <utility>

namespace geometrytest {

// Homography taking the unit square to the quad, solved from the four corner
// correspondences by Gaussian elimination (independent of the subdivision).
struct Homography
{
    double h[9];
    Homography(const QPointF src[4], const QPointF dst[4])
    {
        double a[8][9] = {};
        for (int i = 0; i < 4; ++i) {
            const double x = src[i].x(), y = src[i].y(), X = dst[i].x(), Y = dst[i].y();
            // Each corner gives two equations, for example X = h0 x + h1 y + h2 - h6 x X - h7 y X,
            // with the right-hand side in column 8.
            double r1[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, X};
            double r2[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, Y};
            for (int k = 0; k < 9; ++k) {
                a[2 * i][k] = r1[k];
                a[2 * i + 1][k] = r2[k];
            }
        }
        // The largest pivot is swapped up, then its column is cleared above and below. Only the
        // diagonal remains, so no back substitution is needed.
        for (int c = 0; c < 8; ++c) {
            int p = c;
            for (int r = c + 1; r < 8; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                    p = r;
            for (int k = 0; k < 9; ++k)
                std::swap(a[c][k], a[p][k]);
            for (int r = 0; r < 8; ++r) {
                if (r == c)
                    continue;
                const double f = a[r][c] / a[c][c];
                for (int k = c; k < 9; ++k)
                    a[r][k] -= f * a[c][k];
            }
        }
        for (int i = 0; i < 8; ++i)
            h[i] = a[i][8] / a[i][i];
        // Scale is free in a homography; fixing this entry leaves eight unknowns.
        h[8] = 1;
    }
    QPointF map(double x, double y) const
    {
        const double w = h[6] * x + h[7] * y + h[8];
        return {(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w};
    }
};

} // namespace geometrytest
