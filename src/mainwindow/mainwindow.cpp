#include "mainwindow/mainwindow.h"

#include "app/settingsstore.h"
#include "control/osc/oscport.h"
#include "control/oscinput.h"
#include "core/msglog.h"
#include "render/workcontext.h"
#include <QCloseEvent>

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

    bool valid = false;
    const uint port = SettingsStore::instance()->value(QString::fromLatin1(kOscInputPortKey), kDefaultOscInputPort)
                          .toUInt(&valid);
    if (!valid || port > 0xFFFF)
        kWarn() << "OSC input port setting is not a port number, using" << kDefaultOscInputPort;
    m_oscInput.reset(createOscInputPort(valid && port <= 0xFFFF ? quint16(port) : kDefaultOscInputPort));
    if (m_context)
        m_context->setOscInputPort(m_oscInput.get());
    // No start-up project is loaded here yet, so the input listens at once.
    m_oscInput->startOnce();
    m_oscInput->setSuspended(false);
}

MainWindow::~MainWindow()
{
    if (m_context && m_context->oscInputPort() == m_oscInput.get())
        m_context->setOscInputPort(nullptr);
    m_oscInput->stop();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_oscInput->stop();
    QMainWindow::closeEvent(event);
}

} // namespace kovra
