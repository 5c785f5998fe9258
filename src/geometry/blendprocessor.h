#pragma once
#include <QPolygonF>
#include <array>

#include "geometry/processor.h"

class Area;

// Prepares a slice's soft-edge blending: a strip along each side with a
// width, in input and output coordinates, and with "Auto overlap of input"
// a texture quad widened by half the width on that side. Moves no grid point.
class BlendProcessor : public Processor
{
    Q_OBJECT
public:
    static const QString kTypeId;
    enum Side { Top = 0, Right = 1, Bottom = 2, Left = 3 };

    BlendProcessor();

    bool isBypassed() const override;
    void prepare() override;
    void finish() override {}
    void process(QPointF *) override {}
    Processor *clone() const override;

    Parameter *width(int side) const { return m_width[size_t(side)]; }
    Parameter *autoOverlap(int side) const { return m_autoOverlap[size_t(side)]; }

    // Pushes each point of a strip (unit square of the slice) outward by
    // about 1.48 target pixels, so that neighbouring strips leave no seam.
    static QPolygonF expandStrip(const Area &slice, const QPolygonF &strip);

private:
    std::array<Parameter *, 4> m_autoOverlap{};
    std::array<Parameter *, 4> m_width{};
};
