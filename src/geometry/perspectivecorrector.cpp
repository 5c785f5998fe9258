#include "geometry/perspectivecorrector.h"
#include "geometry/mapprimitive.h"
#include "params/proxyparameter.h"

using kovra::kGridPoints;
using kovra::kGridStride;

const QString PerspectiveCorrector::kTypeId = QStringLiteral("PERSPCORR");

PerspectiveCorrector::PerspectiveCorrector()
    : Processor(QStringLiteral("PerspectiveCorrector"), kTypeId, 1)
{
    m_autoPerspective = new ProxyParameter(m_bypass, QStringLiteral("Auto perspective"), true, false,
                                           [this](const QVariant &) {
                                               if (m_primitive)
                                                   m_primitive->notifyChanged(false);
                                           });
    m_autoPerspective->setInverted(true);
    m_autoPerspective->setValue(false);
    auto adjust = [](const char *name) {
        auto *p = new Parameter(Parameter::tableName(name), Parameter::TYPE_REAL, false, 0.5, [](const QVariant &) {});
        p->setMinimum(0.1);
        p->setMaximum(0.9);
        return p;
    };
    m_adjustX = adjust("Auto perspective adjust X");
    m_adjustY = adjust("Auto perspective adjust Y");
    m_parameters << m_autoPerspective << m_adjustX << m_adjustY;
}

void PerspectiveCorrector::prepare()
{
    MapPrimitive *p = m_primitive;
    if (!p || !p->isKind(KindSlice) || p->cornerCount() != 4) {
        prepareOutline(false, {}, {}, {}, {}, 0);
        return;
    }
    const int n = MapPrimitive::gridSize(p->quality());
    const PrimitiveMesh &mesh = p->mesh();
    prepareOutline(true, mesh.topEdge[0], mesh.topEdge[n], mesh.bottomEdge[n], mesh.bottomEdge[0], n);
}

void PerspectiveCorrector::prepareOutline(bool applies, QPointF p0, QPointF p1, QPointF p2, QPointF p3, int n)
{
    m_n = n;
    // The grid cache is large: only a slice that is really corrected has one.
    if (applies && m_cache.empty())
        m_cache.resize(kGridPoints);
    m_skip = !applies || !m_grid.build(p0, p1, p2, p3, n, m_cache.data());
}

void PerspectiveCorrector::process(QPointF *grid)
{
    if (m_skip)
        return;
    const int n = m_n;
    for (int index : {0, n, n * kGridStride, n * kGridStride + n})
        m_cache[size_t(index)] = grid[index];
    std::copy(m_cache.begin(), m_cache.end(), grid);
}

Processor *PerspectiveCorrector::clone() const
{
    auto *copy = new PerspectiveCorrector;
    copyBaseTo(copy);
    return copy;
}
