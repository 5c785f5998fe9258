// The context's members that open the render library's own windows.
#include "core/workcontext.h"

#include "render/performancevisualizerform.h"

void WorkContext::showPerfCharts()
{
    if (!m_perfCharts) {
        m_perfCharts = new PerformanceVisualizerForm(nullptr, this);
        m_perfChartsWidget = m_perfCharts;
    }
    m_perfCharts->show();
    m_perfCharts->raise();
}
