#pragma once
#include <QPointF>
#include <QRectF>
#include <QVector>

namespace kovra {

// Scan-line trapezoid decomposition of a polygon, in 1/32 fixed point.
// Every vertex and every edge crossing starts a new scan band; each band's
// inside spans (odd-even or non-zero winding) are handed over as trapezoids.
class QTessellator
{
public:
    typedef int Q27Dot5;
    struct Vertex
    {
        Q27Dot5 x;
        Q27Dot5 y;
    };
    struct Trapezoid
    {
        Q27Dot5 top;
        Q27Dot5 bottom;
        const Vertex *topLeft;
        const Vertex *bottomLeft;
        const Vertex *topRight;
        const Vertex *bottomRight;
    };

    QTessellator() = default;
    virtual ~QTessellator() = default;
    QTessellator(const QTessellator &) = delete;
    QTessellator &operator=(const QTessellator &) = delete;

    // Returns the bounds of the points. The polygon is closed implicitly.
    QRectF tessellate(const QPointF *points, int count);
    void setWinding(bool winding) { m_winding = winding; }
    bool winding() const { return m_winding; }

    virtual void addTrapezoid(Trapezoid *trapezoid) = 0;

    static Q27Dot5 toFixed(double value) { return Q27Dot5(value * 32.0); }

private:
    struct Edge
    {
        int top;    // index of the vertex with the smaller y
        int bottom; // index of the vertex with the larger y
        int dir;    // +1 running down in the input order, -1 up
        double xAt(double y, const Vertex *v) const;
    };
    bool m_winding = false;
};

// Turns a fixed-point trapezoid into its four corners.
class QOpenGLTessellator2 : public QTessellator
{
public:
    struct Corners
    {
        double top, bottom;
        double topLeftX, topRightX, bottomLeftX, bottomRightX;
        double topLeftZ = 0, topRightZ = 0, bottomLeftZ = 0, bottomRightZ = 0;
    };
    static Corners corners(const Trapezoid &trapezoid);
};

// Appends each trapezoid as one quad (top-left, top-right, bottom-right,
// bottom-left; x, y, z floats) to a growing array, ready for GL_QUADS.
class QOpenGLTrapezoidToArrayTessellator2 : public QOpenGLTessellator2
{
public:
    QOpenGLTrapezoidToArrayTessellator2() = default;
    ~QOpenGLTrapezoidToArrayTessellator2() override;

    // The polygon's last point must equal its first.
    void tessellate(const QPointF *points, int count, bool winding);
    void addTrapezoid(Trapezoid *trapezoid) override;

    const float *vertices() const { return m_vertices; }
    int size() const { return m_size; }
    int allocated() const { return m_allocated; }
    const QRectF &bounds() const { return m_bounds; }
    // False once the array could not grow; the quads written so far stay.
    bool ok() const { return m_ok; }

private:
    float *m_vertices = nullptr;
    int m_allocated = 0;
    int m_size = 0;
    bool m_ok = true;
    QRectF m_bounds;
};

} // namespace kovra
