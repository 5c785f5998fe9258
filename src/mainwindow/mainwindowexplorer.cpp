// The main window's explorer, snapshot selector and quick positioning panels.
#include "project/explorer/projectexplorer.h"
#include "project/explorer/rectquickset.h"
#include "project/explorer/snapshotselector.h"
#include "mainwindow/mainwindow.h"
#include "outputs/multidisplaydestination.h"
#include "params/widgets/parametersview.h"
#include "project/project.h"
#include "render/areaiconengine.h"
#include "core/workcontext.h"

#include <QDebug>

// Puts one quick positioning panel on top of each parameter view, so both views must exist
// already; they also own the panels. The two panels share the same handlers and differ only in the
// flag, false for the input side and true for the output side.
void MainWindow::createQuickSetViews()
{
    m_inputQuickSetView = new RectQuickSetView(m_context, m_inputParametersView);
    connect(m_inputQuickSetView, &RectQuickSetView::initRect, this,
            [this](QRectF rect) { quickPositionRect(false, rect); });
    connect(m_inputQuickSetView, &RectQuickSetView::orientationRect, this,
            [this](int corner) { quickPositionOrientation(false, corner); });
    m_inputParametersView->setHeaderWidget(m_inputQuickSetView);

    m_outputQuickSetView = new RectQuickSetView(m_context, m_outputParametersView);
    connect(m_outputQuickSetView, &RectQuickSetView::initRect, this,
            [this](QRectF rect) { quickPositionRect(true, rect); });
    connect(m_outputQuickSetView, &RectQuickSetView::orientationRect, this,
            [this](int corner) { quickPositionOrientation(true, corner); });
    m_outputParametersView->setHeaderWidget(m_outputQuickSetView);
}

void MainWindow::createExplorerAndSelector()
{
    // The rows draw their shapes through the context's icon engine.
    kovra::setExplorerIconsView([](AreaIconEngine *engine) -> ExplorerIcons * { return engine; });
    // Built after the icon function is set, so that rows made during construction can already use
    // it.
    m_projectExplorer = new ProjectExplorer(m_context, this);
    m_snapshotSelector = new SnapshotSelector(m_context, this);
}

void MainWindow::quickPositionRect(bool output, const QRectF &rect)
{
    m_project->fitSelectedToRect(rect, output);
}

void MainWindow::quickPositionOrientation(bool output, int corner)
{
    m_project->reorderSelectedCorners(corner, output);
}

// Offers the screens of an active multi-display output as zones in the output panel. Does nothing
// for an agent or before createQuickSetViews() has run.
void MainWindow::initOutputQuickPositioning()
{
    qDebug() << "initOutputQuickPositioning";
    if (isAgentMode() || !m_outputQuickSetView)
        return;
    QList<QRectF> zones;
    if (m_multiDisplay && m_multiDisplay->isActive()) {
        const QMap<QString, QRectF> layout = m_multiDisplay->screenLayout();
        // A single screen yields no zones. The vertical axis is turned over: a screen with y 0 and
        // height 0.4 becomes y 1.0 and height -0.4, covering 1.0 down to 0.6. The negative height
        // is intended and must survive.
        if (layout.size() > 1)
            for (const QRectF &r : layout)
                zones << QRectF(r.x(), 1.0 - r.y(), r.width(), -r.height());
    }
    // Also called with an empty list, when there is no layout to offer.
    m_outputQuickSetView->addDisplayZones(zones, m_project->targetSize());
}
