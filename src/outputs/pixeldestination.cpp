/*
 * Passes the output window's picture to a form made by a factory and ties the form's visibility to
 * an active flag. sendFrame() needs that flag, a form and a ready OpenGL context; activate() and
 * deactivate() switch the flag together with the form's window.
 */
#include "outputs/pixeldestination.h"

#include "core/msglog.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QMutexLocker>
#include <QWidget>

PixelDestination::PixelDestination(WorkContext *context, ScreenWindow2 *window, FormFactory factory)
    : AreaDestination(context, TypePixel), m_window(window)
{
    Project *project = context ? context->project() : nullptr;
    if (project) {
        m_size = project->targetSize();
        connect(project, &Project::targetSizeChanged, this, &PixelDestination::targetSizeChanged);
    }
    m_form = factory ? factory(context) : nullptr;
}

// Owns the form the factory made. The flag is cleared first, so isActive() already answers false
// while the form is hidden, closed and deleted.
PixelDestination::~PixelDestination()
{
    if (m_active) {
        m_active = false;
        if (m_form)
            m_form->mhide();
    }
    if (m_form) {
        m_form->formWidget()->close();
        delete m_form;
    }
}

void PixelDestination::targetSizeChanged()
{
    kInfo() << "PixelDestination - Project::targetSizeChanged";
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    // An unchanged size returns before the render mutex is taken, so a repeated signal doesn't
    // hold up rendering.
    if (!project || project->targetSize() == m_size)
        return;
    QMutexLocker lock(m_workContext->renderMutex());
    m_size = project->targetSize();
}

void PixelDestination::activate()
{
    m_active = true;
    if (m_form) {
        m_form->formWidget()->show();
        m_form->formWidget()->raise();
    }
}

void PixelDestination::deactivate()
{
    m_active = false;
    if (m_form)
        m_form->mhide();
}

void PixelDestination::bringToFront()
{
    if (m_form) {
        m_form->formWidget()->show();
        m_form->formWidget()->raise();
    }
}

void PixelDestination::sendFrame()
{
    if (!m_active || !m_form || !m_workContext || !m_workContext->isOpenGLReady())
        return;
    // The form skips a frame that has no picture yet.
    ScreenWindow2 *window = m_window ? m_window : kovra::outputWindow();
    m_form->processFrame(window ? window->displayedBuffer() : nullptr);
}

void PixelDestination::showElement(int elementId)
{
    if (!m_form)
        return;
    // Shown and activated first, so the form is already visible when it is asked to reveal the
    // element.
    activate();
    m_form->ensureViewVisible(elementId);
}
