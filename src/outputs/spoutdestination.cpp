/*
 * Publishes the finished picture of the output window to a texture-sharing kit. activate() only
 * raises a flag, refreshes the size and requests a canvas update; the kit object is made inside
 * sendFrame(), which each later call reuses. deactivate() and the destructor release it, and the
 * next sendFrame() with a completed setup would build a new one. The two settings readers decide
 * DX9 or DX11 once, when a destination is constructed.
 */
#include "outputs/spoutdestination.h"

#include "core/msglog.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QMutexLocker>
#include <QOpenGLFramebufferObject>
#include <QSettings>

namespace kovra::spout {

// A store without this key counts as compatible; the constructor reads it once, so a later change
// affects only new objects.
bool dx9Compatible() { return QSettings().value(QStringLiteral("SPOUTDX9COMPAT"), true).toBool(); }

bool useDX9()
{
    return QSettings(QStringLiteral("Leading Edge"), QStringLiteral("Spout")).value(QStringLiteral("DX9"), false).toBool();
}

} // namespace kovra::spout

namespace {

QSize projectSize(WorkContext *context)
{
    Project *project = context ? context->project() : nullptr;
    return project ? project->targetSize() : QSize();
}

} // namespace

SpoutDestination::SpoutDestination(WorkContext *context, ScreenWindow2 *window)
    : AreaDestination(context, TypeSpout)
    , m_window(window)
    , m_size(projectSize(context))
    , m_useDX9(kovra::spout::useDX9())
    , m_dx9Compatible(kovra::spout::dx9Compatible())
{
}

SpoutDestination::~SpoutDestination()
{
    // Both are tested because sendFrame() makes the sender before it looks at m_active, so one can
    // exist without activation.
    if (m_active || m_sender)
        deactivate();
}

QByteArray SpoutDestination::senderNameFor(bool dx9, const QString &caption)
{
    // The local 8-bit encoding matches how SpoutSource::senderNames() decodes names. Caption
    // "Show" with dx9 false gives "KOVRA 2 DX11:Show".
    return (QStringLiteral("KOVRA 2 ") + (dx9 ? QStringLiteral("DX9") : QStringLiteral("DX11")) + QLatin1Char(':')
            + caption)
        .toLocal8Bit();
}

void SpoutDestination::activate()
{
    m_active = true;
    m_size = projectSize(m_workContext);
    if (m_workContext)
        m_workContext->updateCanvas();
}

void SpoutDestination::deactivate()
{
    m_active = false;
    // The flag drops first, then the kit is released and destroyed under the render mutex, when
    // the context has one.
    QMutex *mutex = m_workContext ? m_workContext->renderMutex() : nullptr;
    if (mutex)
        mutex->lock();
    if (m_sender)
        m_sender->releaseSender(0);
    m_sender.reset();
    m_failing = false;
    if (mutex)
        mutex->unlock();
}

void SpoutDestination::sendFrame()
{
    if (!m_workContext || !m_workContext->isSetupComplete())
        return;
    // Read again on each call, so a changed project size reaches the next sendTexture().
    m_size = projectSize(m_workContext);
    if (!m_sender) {
        m_sender = kovra::platform::createSpoutKit();
        m_sender->setDX9Compatible(m_dx9Compatible);
        m_sender->setDX9(m_useDX9);
        kMsg() << "Creating Spout sender via " + QString::fromLatin1(m_useDX9 ? "DX9" : "DX11");
        Project *project = m_workContext->project();
        m_sender->createSender(senderNameFor(m_useDX9, project ? project->caption() : QString()),
                               unsigned(m_size.width()), unsigned(m_size.height()), 0);
    }
    if (!m_active)
        return;
    // The window given at construction wins. With no window, or no buffer before its first frame,
    // the send counts as failed.
    ScreenWindow2 *window = m_window ? m_window : kovra::outputWindow();
    QOpenGLFramebufferObject *displayed = window ? window->displayedBuffer() : nullptr;
    const bool sent = displayed
                      && m_sender->sendTexture(displayed->texture(), 0x0DE1, unsigned(m_size.width()),
                                               unsigned(m_size.height()), true, 0);
    // Once per run of failures: a kit that never shares would fill the log.
    if (!sent && !m_failing)
        kMsg() << "Spout: sendtexture is failed";
    m_failing = !sent;
}
