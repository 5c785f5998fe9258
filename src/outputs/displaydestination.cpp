/*
 * Shows, hides and places an output window, and carries its geometry and full-screen state across
 * periods of inactivity. deactivate captures the state from the window and activate puts it back;
 * restoreFromProject fills the same two fields from the project, while storeToProject reads the
 * live window. The window is looked up on each use and may be null, in which case nothing is shown
 * or stored.
 */
#include "outputs/displaydestination.h"

#include "core/msglog.h"
#include "outputs/displayrecords.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "core/workcontext.h"

DisplayDestination::DisplayDestination(WorkContext *context, ScreenWindow2 *window)
    : AreaDestination(context, TypeDisplay), m_window(window)
{
}

DisplayDestination::~DisplayDestination()
{
    if (m_active)
        deactivate();
}

ScreenWindow2 *DisplayDestination::window() const { return m_window ? m_window : kovra::outputWindow(); }

void DisplayDestination::activate()
{
    kInfo() << "DisplayDestination::activate()";
    ScreenWindow2 *w = window();
    if (!w)
        return;
    // Activating twice without a deactivate must not connect twice, or one closing would emit
    // deactivated twice.
    connect(w, &ScreenWindow2::justClosed, this, &DisplayDestination::screenClosed, Qt::UniqueConnection);
    w->setFullScreen(m_savedFullScreen);
    w->setScreenFlags();
    w->setRectMode(false);
    // A null rectangle means no placement was saved or restored yet, so the window keeps its own.
    if (!m_savedGeometry.isNull())
        w->setWindowRect(m_savedGeometry);
    w->show();
    w->raise();
    m_active = true;
}

void DisplayDestination::deactivate()
{
    ScreenWindow2 *w = window();
    // Cleared before the window test, so the destination becomes inactive even when the window has
    // gone.
    m_active = false;
    if (!w)
        return;
    // Disconnected before hiding, so nothing the window signals from here on is taken for a
    // closing by the user.
    disconnect(w, nullptr, this, nullptr);
    // Must be read before the next activate, which applies these two values.
    m_savedFullScreen = w->isFullScreen();
    m_savedGeometry = w->geometry();
    w->hide();
}

// Only passes the news on: m_active stays set and nothing is saved until deactivate is called.
void DisplayDestination::screenClosed() { emit deactivated(); }

void DisplayDestination::bringToFront()
{
    if (ScreenWindow2 *w = window()) {
        w->setRectMode(false);
        w->raise();
    }
}

void DisplayDestination::openOnScreen(int screen)
{
    if (ScreenWindow2 *w = window())
        w->showOnScreen(screen);
}

void DisplayDestination::initGLContext(QOpenGLContext *context)
{
    Q_UNUSED(context)
    ScreenWindow2 *w = window();
    // A new context brings the window up only while active; otherwise it would reappear after
    // deactivate.
    if (m_active && w) {
        w->show();
        w->raise();
    }
}

QSize DisplayDestination::outputSize() const
{
    ScreenWindow2 *w = window();
    // Without a window the size is invalid (-1 x -1), not zero.
    return w ? w->size() : QSize();
}

void DisplayDestination::storeToProject()
{
    ScreenWindow2 *w = window();
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    if (!w || !project || !project->properties().current())
        return;
    project->properties().current()->datas.insert(
        QString::fromLatin1(kovra::kDisplayKey),
        kovra::encodeDisplayPlacement({w->geometry(), w->isFullScreen()}));
}

void DisplayDestination::restoreFromProject()
{
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    const PropertyGroup *group = project ? project->properties().current() : nullptr;
    const QString key = QString::fromLatin1(kovra::kDisplayKey);
    if (!group || !group->datas.contains(key))
        return;
    kovra::DisplayPlacement placement;
    // A record that fails to decode changes neither the saved fields nor the window.
    if (!kovra::decodeDisplayPlacement(group->datas.value(key), placement)) {
        kWarn() << "DisplayDestination: unreadable display placement, kept the window as it is";
        return;
    }
    // Kept even when there is no window yet, so the next activate applies them. Restoring neither
    // shows the window nor makes the destination active.
    m_savedGeometry = placement.geometry;
    m_savedFullScreen = placement.fullScreen;
    if (ScreenWindow2 *w = window()) {
        w->setFullScreen(m_savedFullScreen);
        w->setScreenFlags();
        if (m_savedGeometry.isValid())
            w->setWindowRect(m_savedGeometry);
    }
}

QOpenGLFramebufferObject *DisplayDestination::frameBuffer() const
{
    ScreenWindow2 *w = window();
    return w ? w->displayedBuffer() : nullptr;
}
