#pragma once
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <array>

class MapPrimitive;
class ObjectFactory;
class QDataStream;

// One draggable handle of a warp; positions are in the slice's output unit
// square. nodeView and tangentView are filled by apply, for drawing.
struct WarpHandle
{
    QPointF origin;
    QPointF target;
    QPointF nodeView;
    QPointF tangentView[4];
    // Per direction (0 +row, 1 +column, 2 -row, 3 -column): x relative
    // length change, y angle change in degrees.
    QPointF tangents[4];
    double handleTension = 1.0;
};

// Stream versions of operation data.
constexpr quint32 kWarpTangentsVersion = 0x20300; // tangents, mode, tension above this

// The end of from -> to after scaling its length by factor and adding angle
// degrees (counter-clockwise, y up).
QPointF scaleRotatePoint(QPointF from, QPointF to, double factor, double angle);

// A free-form deformation of part of a slice's grid, evaluated as bezier
// patches whose corners follow the handles; adds its displacement.
class WarpOperation : public QObject
{
    Q_OBJECT
public:
    // What a patch corner carries.
    struct Corner
    {
        int row = 0;
        int col = 0;
        QPointF displacement;
        QPointF tangents[4];
        double tension = 1.0;
        WarpHandle *handle = nullptr; // moving corners only
    };

    WarpOperation() = default;

    virtual QList<WarpHandle *> handles() = 0;
    void apply(MapPrimitive *slice);
    // The same on the grid the chain is processing.
    void apply(MapPrimitive *slice, QPointF *grid);
    virtual void save(QDataStream &stream) const;

    void update(QSize size) { m_size = size; }
    QRectF area() const { return m_area; }
    void setArea(const QRectF &area) { m_area = area; }
    // The area in grid nodes of an n-segment grid (halves round up), and
    // back.
    QRect gridRect(int n) const;
    void setAreaFromGrid(const QRect &rect, int n);
    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    double tension() const { return m_tension; }
    void setTension(double tension) { m_tension = tension; }
    QSize size() const { return m_size; }

public:
    struct Context;

protected:
    // Reads the data `save` writes, after the subclass sized its handles.
    void read(QDataStream &stream, quint32 version);
    void dropNonFiniteValues();
    virtual void evaluate(Context &ctx) = 0;

    Corner moving(WarpHandle *h, int row, int col, const Context &ctx) const;
    void patch(Context &ctx, int left, int top, int right, int bottom, Corner c[4]) const;
    // The nine patches around four inner corners.
    void ninePatch(Context &ctx, Corner &bl, Corner &br, Corner &tr, Corner &tl) const;

    QRectF m_area{0, 0, 1, 1};
    int m_mode = 1;
    double m_tension = 1.0;
    QSize m_size;

public:
    struct Context
    {
        MapPrimitive *slice = nullptr;
        QPointF *grid = nullptr;
        QPointF *field = nullptr;
        int n = 0;
        int left = 0, top = 0, right = 0, bottom = 0;
        QPointF nodeOf(const WarpHandle &h, int &row, int &col) const;
        QPointF displacement(const WarpHandle &h) const;
    };
};

class PointWarpOperation : public WarpOperation
{
    Q_OBJECT
public:
    Q_INVOKABLE PointWarpOperation() = default;
    Q_INVOKABLE PointWarpOperation(QDataStream &stream, quint32 version);
    QList<WarpHandle *> handles() override { return {&m_handles[0]}; }

protected:
    void evaluate(Context &ctx) override;

private:
    std::array<WarpHandle, 1> m_handles{};
};

class LineWarpOperation : public WarpOperation
{
    Q_OBJECT
public:
    Q_INVOKABLE LineWarpOperation() = default;
    Q_INVOKABLE LineWarpOperation(QDataStream &stream, quint32 version);
    QList<WarpHandle *> handles() override { return {&m_handles[0], &m_handles[1]}; }

protected:
    void evaluate(Context &ctx) override;

private:
    std::array<WarpHandle, 2> m_handles{};
};

class RectWarpOperation : public WarpOperation
{
    Q_OBJECT
public:
    Q_INVOKABLE RectWarpOperation() = default;
    Q_INVOKABLE RectWarpOperation(QDataStream &stream, quint32 version);
    QList<WarpHandle *> handles() override
    {
        return {&m_handles[0], &m_handles[1], &m_handles[2], &m_handles[3]};
    }

protected:
    void evaluate(Context &ctx) override;

private:
    std::array<WarpHandle, 4> m_handles{};
};

// The factory's built-in classes: the three operations.
void registerWarpOperationClasses(ObjectFactory *factory);
