#pragma once
#include <array>
#include <functional>
#include <vector>

#include "geometry/bezierloft.h"
#include "geometry/processor.h"

// Bends a slice's four edges into cubic curves through two handles per
// corner and lofts the grid between them. Bypassed until a corner is touched.
class SplineEdgeFx : public Processor
{
    Q_OBJECT
public:
    static const QString kTypeId;

    SplineEdgeFx();

    // Texture-side editing ignores handle drags; the editor installs this.
    static void setInputEditingQuery(std::function<bool()> query);

    bool isBypassed() const override;
    void setPrimitive(MapPrimitive *primitive) override;
    QList<ProcessorHandle *> handles(int corner, int kind) override;
    void moveHandle(const ProcessorHandle &handle, QPointF position) override;
    // Splits this slice's curved edge ending at `corner` at `point` between
    // the two new slices, so that together they keep the curve.
    void adjustHandles(const QPair<MapPrimitive *, MapPrimitive *> &shapes, int unused, int corner,
                       QPointF point) override;
    // Relative arc position (0..1) of a point on the outline's edge from
    // corner index `corner` - 1 to `corner`.
    double edgePosition(int corner, QPointF point) const;
    void prepare() override {}
    void finish() override {}
    void process(QPointF *grid) override;
    Processor *clone() const override;

    void resetHandles();
    // Handle offset (A or B) of corner index 0..3.
    QPointF handleA(int corner) const;
    QPointF handleB(int corner) const;
    void setHandleA(int corner, QPointF offset);
    void setHandleB(int corner, QPointF offset);
    bool isTouched(int corner) const;
    void setTouched(int corner, bool on);
    Parameter *handleValue(int index) const { return m_handleValues[size_t(index)]; }

private:
    // Output positions of corners 1..4 (index 0..3) from the outline.
    std::array<QPointF, 4> outlineCorners() const;
    void buildNodes(BezierNode nodes[4]) const;

    std::array<Parameter *, 16> m_handleValues{};
    std::array<Parameter *, 4> m_touched{};
    std::vector<QPointF> m_cache;
    std::array<ProcessorHandle, 8> m_handleStore{};
};
