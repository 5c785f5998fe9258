/*
 * Wires the diagnostic tools into the editor: graphics adapter figures, the performance settings,
 * the bug report dialog and a key for the performance charts. connectDiagnostics() does the wiring
 * and needs m_context and the menu actions; a second call would install a second key filter. The
 * adapter function is handed to the context as a callback and queries the hardware details anew
 * each time it is called.
 */
#include "mainwindow/mainwindow.h"

#include "app/bugreportform.h"
#include "app/perfsettingsform.h"
#include "app/sysinformation.h"
#include "mainwindow/mainwindowui.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <cstring>

using namespace kovra;

namespace {

// The vendor table as the technical information window shows it.
QList<TechInfoGpu> sysInformationGpus()
{
    SysInformation *info = SysInformation::instance();
    info->queryGpuDetails();
    QList<TechInfoGpu> gpus;
    // Bounded twice, because the reported count may be larger than the fixed table.
    for (int i = 0; i < info->adapterCount && i < SysInformation::kMaxAdapters; ++i) {
        const GpuAdapterRecord &r = info->adapters[i];
        TechInfoGpu gpu;
        // The name may fill its array without a closing zero, so the length is limited to the
        // array size.
        gpu.name = QString::fromUtf8(r.name, int(strnlen(r.name, sizeof r.name)));
        gpu.temperature = r.temperature;
        gpu.fullFigures = r.vendorKind == 1;
        gpu.memoryUsagePercent = r.memoryUsedPercent;
        gpu.memoryTotalKb = qint64(r.memoryKB);
        gpu.coreLoad = r.load[0];
        gpu.fbLoad = r.load[1];
        gpu.videoLoad = r.load[2];
        gpu.busLoad = r.load[3];
        gpus.append(gpu);
    }
    return gpus;
}

// Ctrl+Shift+P in any window of the editor shows the performance charts,
// whichever window is active (also none, as under a test's display).
class PerfChartsKey : public QObject
{
public:
    PerfChartsKey(WorkContext *context, QObject *parent)
        : QObject(parent)
        , m_context(context)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application filter sees a key press first at the native window object and then at the
        // widget. Accepting widgets only keeps one press from acting twice.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_P || key->modifiers() != (Qt::ControlModifier | Qt::ShiftModifier))
            return false;
        m_context->showPerfCharts();
        event->accept();
        return true;
    }

private:
    WorkContext *m_context;
};

} // namespace

void MainWindow::connectDiagnostics()
{
    m_context->setGpuInfoSource(sysInformationGpus);

    QAction *performance = m_ui->action(QStringLiteral("actionPerformance"));
    performance->setEnabled(true);
    connect(performance, &QAction::triggered, this, [this] {
        activateWindow();
        // Looked up on each trigger, since the project may be another one, or none, by then.
        const Project *project = m_context ? m_context->project() : nullptr;
        PerfSettingsForm form(this, project && !project->agentKey().isEmpty());
        form.exec();
    });
    m_ui->action(QStringLiteral("actionSend_report"))->setEnabled(true);

    // Owned by the main window; Qt drops a filter by itself when the object is destroyed.
    qApp->installEventFilter(new PerfChartsKey(m_context, this));
}

void MainWindow::on_actionSend_report_triggered()
{
    auto *form = new BugReportForm(this);
    form->exec();
    // Deleted once control is back in the event loop, after pending events of the dialog are done.
    form->deleteLater();
}
