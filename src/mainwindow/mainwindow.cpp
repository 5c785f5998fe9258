#include "mainwindow/mainwindow.h"

namespace kovra {

MainWindow::MainWindow(WorkContext *context, QWidget *parent, const QString &agentKey, const QString &projectFile,
                       bool disableRestore, bool openDisplay, bool openMultiDisplay, int displayIndex)
    : QMainWindow(parent)
    , m_context(context)
    , m_agentKey(agentKey)
{
    Q_UNUSED(projectFile)
    Q_UNUSED(disableRestore)
    Q_UNUSED(openDisplay)
    Q_UNUSED(openMultiDisplay)
    Q_UNUSED(displayIndex)
    setWindowTitle(QStringLiteral("KOVRA 2 Dravo"));
    resize(1280, 800);
}

MainWindow::~MainWindow() = default;

} // namespace kovra
