/*
 * Passes the calls an area destination receives on to one MultiDisplaySettings dialog, which holds
 * the selected wall, the output window and the project record. The dialog is made by the first
 * initGLContext call; before that, activation, storing and restoring do nothing and the getters
 * return empty values. Layout changes come back as the dialog's configurationChanged signal, which
 * is forwarded to the callbacks set through watchLayout.
 */
#include "outputs/multidisplaydestination.h"

#include "core/networknode.h"
#include "outputs/multidisplaysettings.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "core/workcontext.h"

MultiDisplayDestination::MultiDisplayDestination(WorkContext *context, ScreenWindow2 *window, NetworkSource network)
    : AreaDestination(context, TypeMultiDisplay), m_window(window),
      m_network(network ? std::move(network) : NetworkSource([] { return kovra::NetworkNode::instance(); }))
{
}

// The dialog is created without a parent widget, so it has to be deleted here.
MultiDisplayDestination::~MultiDisplayDestination() { delete m_settings; }

void MultiDisplayDestination::initGLContext(QOpenGLContext *context)
{
    Q_UNUSED(context)
    if (!m_settings) {
        // m_network is called here and not in the constructor, so the network controller is looked
        // up only when the dialog is built.
        m_settings = new MultiDisplaySettings(m_workContext, m_workContext ? m_workContext->project() : nullptr,
                                              m_network(), m_workContext ? m_workContext->mainWindow() : nullptr);
        // Closing the dialog stops the wall without announcing it.
        connect(m_settings, &MultiDisplaySettings::closed, this, [this] { m_active = false; });
        connect(m_settings, &MultiDisplaySettings::configurationChanged, this,
                &MultiDisplayDestination::configurationChanged);
    }
    m_settings->restoreSelection();
    // addOutputWindow ignores null, so if no window exists yet, windowAdded() stays false and the
    // next call tries again.
    if (!m_settings->windowAdded())
        m_settings->addOutputWindow(m_window ? m_window : kovra::outputWindow());
}

void MultiDisplayDestination::activate()
{
    if (!m_settings)
        return;
    m_settings->refresh();
    m_active = true;
}

void MultiDisplayDestination::deactivate()
{
    if (!m_settings)
        return;
    m_active = false;
    m_settings->hideOutput();
}

void MultiDisplayDestination::bringToFront()
{
    if (!m_settings)
        return;
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

QSize MultiDisplayDestination::outputSize() const { return m_settings ? m_settings->outputSize() : QSize(); }

void MultiDisplayDestination::storeToProject()
{
    if (m_settings)
        m_settings->storeSelection();
}

void MultiDisplayDestination::restoreFromProject()
{
    if (m_settings)
        m_settings->restoreSelection();
}

QOpenGLFramebufferObject *MultiDisplayDestination::frameBuffer() const
{
    return m_settings ? m_settings->frameBuffer() : nullptr;
}

QMap<QString, QRectF> MultiDisplayDestination::screenLayout() const
{
    return m_settings ? m_settings->screenLayout() : QMap<QString, QRectF>();
}

void MultiDisplayDestination::watchLayout(QObject *receiver, std::function<void()> changed)
{
    // With the receiver as context, the connection ends when either object is destroyed.
    connect(this, &MultiDisplayDestination::configurationChanged, receiver, std::move(changed));
}
