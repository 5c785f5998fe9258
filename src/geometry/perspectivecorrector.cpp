/*
 * Computes a perspective-correct grid for a four-cornered slice in prepare and copies it over the
 * shape's grid in process, so prepare has to run first. The bypass and two adjust values are kept
 * plain until a caller asks for the parameters; from then on the parameters hold them, and saving,
 * loading and cloning go by whichever form is current.
 */
#include "geometry/perspectivecorrector.h"
#include "geometry/mapprimitive.h"
#include "params/proxyparameter.h"
#include <QDataStream>

using kovra::kGridPoints;
using kovra::kGridStride;

namespace {
const char *const kAdjustNames[2] = {"Auto perspective adjust X", "Auto perspective adjust Y"};
}

const QString PerspectiveCorrector::kTypeId = QStringLiteral("PERSPCORR");

// Off until the operator turns it on: the corrector starts bypassed.
PerspectiveCorrector::PerspectiveCorrector()
    : Processor(QStringLiteral("PerspectiveCorrector"), kTypeId, 1)
{
    setBypassQuiet(true);
}

void PerspectiveCorrector::makeParameters()
{
    // Shows the stored bypass inverted: bypass true reads as "Auto perspective" off. The base
    // class makes m_bypass before it calls this method, so the proxy has its target.
    m_autoPerspective = new ProxyParameter(m_bypass, QStringLiteral("Auto perspective"), true, false,
                                           [this](const QVariant &) {
                                               if (m_primitive)
                                                   m_primitive->notifyChanged(false);
                                           });
    m_autoPerspective->setInverted(true);
    auto adjust = [this](int which) {
        auto *p = new Parameter(Parameter::tableName(kAdjustNames[which]), Parameter::TYPE_REAL, false, 0.5, [](const QVariant &) {});
        p->setMinimum(0.1);
        p->setMaximum(0.9);
        p->setValueQuiet(m_adjustValues[which]);
        return p;
    };
    m_adjustX = adjust(0);
    m_adjustY = adjust(1);
    m_parameters << m_autoPerspective << m_adjustX << m_adjustY;
}

ProxyParameter *PerspectiveCorrector::autoPerspective() const
{
    // Makes the parameters on first use; without this call the pointer could still be null.
    parameters();
    return m_autoPerspective;
}

Parameter *PerspectiveCorrector::adjustX() const
{
    parameters();
    return m_adjustX;
}

Parameter *PerspectiveCorrector::adjustY() const
{
    parameters();
    return m_adjustY;
}

QVariant PerspectiveCorrector::adjustValue(int which) const
{
    // Once the parameters exist the plain values go stale: edits and loads reach the parameters
    // alone.
    if (parametersMade())
        return (which ? m_adjustY : m_adjustX)->value();
    return m_adjustValues[which];
}

// Saved as the parameter list is: the bypass, which the switch shows
// inverted, then the two adjust values.
void PerspectiveCorrector::saveValues(QDataStream &stream) const
{
    if (parametersMade()) {
        Processor::saveValues(stream);
        return;
    }
    Parameter::writeStoredValue(stream, bypassValue());
    Parameter::writeStoredValue(stream, m_adjustValues[0]);
    Parameter::writeStoredValue(stream, m_adjustValues[1]);
}

void PerspectiveCorrector::loadValues(QDataStream &stream, int version, int count)
{
    if (parametersMade()) {
        Processor::loadValues(stream, version, count);
        return;
    }
    if (count > 0) {
        QVariant bypass = bypassValue();
        if (Parameter::readStoredValue(stream, bypass, "ByPass"))
            setBypassQuiet(bypass);
    }
    // k counts saved values, with the bypass as 0, so k = 1 fills adjust X. A record with count 2
    // leaves adjust Y as it was.
    for (int k = 1; k < count && k < 3; ++k)
        Parameter::readStoredValue(stream, m_adjustValues[k - 1], kAdjustNames[k - 1]);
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
    // The order matters: build is not reached while applies is false, when the cache may be empty.
    m_skip = !applies || !m_grid.build(p0, p1, p2, p3, n, m_cache.data());
}

void PerspectiveCorrector::process(QPointF *grid)
{
    if (m_skip)
        return;
    const int n = m_n;
    // build leaves the corners at zero, so they come from the incoming grid. For n = 4 these are
    // indices 0, 4, 260 and 264.
    for (int index : {0, n, n * kGridStride, n * kGridStride + n})
        m_cache[size_t(index)] = grid[index];
    std::copy(m_cache.begin(), m_cache.end(), grid);
}

Processor *PerspectiveCorrector::clone() const
{
    auto *copy = new PerspectiveCorrector;
    copyBaseTo(copy);
    // The copy's parameter list is still empty, so copyBaseTo has not carried these over.
    copy->m_adjustValues[0] = adjustValue(0);
    copy->m_adjustValues[1] = adjustValue(1);
    return copy;
}
