#pragma once
#include "geometry/perspectivegrid.h"
#include "geometry/processor.h"
#include <vector>

class ProxyParameter;

// Replaces a four-cornered slice's straight grid by the perspective-correct
// one while "Auto perspective" is on (the processor is bypassed when off).
class PerspectiveCorrector : public Processor
{
    Q_OBJECT
public:
    static const QString kTypeId;

    PerspectiveCorrector();

    void prepare() override;
    void finish() override {}
    void process(QPointF *grid) override;
    Processor *clone() const override;
    int savedCount() const override { return 3; }
    void saveValues(QDataStream &stream) const override;
    void loadValues(QDataStream &stream, int version, int count) override;

    // The part of prepare after the primitive was read: `applies` is false
    // for a non-slice or a three-cornered shape; n is the grid size.
    void prepareOutline(bool applies, QPointF p0, QPointF p1, QPointF p2, QPointF p3, int n);

    ProxyParameter *autoPerspective() const;
    Parameter *adjustX() const;
    Parameter *adjustY() const;
    QPointF vanishingRow() const { return m_grid.vanishingRow; }
    QPointF vanishingColumn() const { return m_grid.vanishingColumn; }
    bool isSkipped() const { return m_skip; }

protected:
    void makeParameters() override;

private:
    QVariant adjustValue(int which) const;

    // The adjust values while their parameters are not made.
    QVariant m_adjustValues[2] = {0.5, 0.5};
    ProxyParameter *m_autoPerspective = nullptr;
    Parameter *m_adjustX = nullptr;
    Parameter *m_adjustY = nullptr;
    kovra::PerspectiveGrid m_grid;
    std::vector<QPointF> m_cache;
    bool m_skip = true;
    int m_n = 0;
};
