/*
 * Makes drawing threads take turns through one process-wide mutex once a flag is on.
 * enableForCurrentContext sets the flag from the renderer's name, and a Scope looks at it once, in
 * its constructor.
 */
#include "platform/glcontext/glgate.h"

#include <QByteArray>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "core/msglog.h"

namespace kovra {

namespace {
// Recursive, so a thread may open a Scope inside another.
QMutex &gate()
{
    static QMutex mutex(QMutex::Recursive);
    return mutex;
}
} // namespace

std::atomic<bool> GLGate::s_enabled{false};

void GLGate::enableForCurrentContext()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx || enabled())
        return;
    const char *renderer = reinterpret_cast<const char *>(ctx->functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    if (name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")
        || name.contains("software rasterizer")) {
        kInfo() << "Software renderer" << renderer << ": the threads that draw take turns";
        setEnabled(true);
    }
}

void GLGate::setEnabled(bool on) { s_enabled.store(on, std::memory_order_release); }

GLGate::Scope::Scope(QMutex *first)
{
    // With the gate off nothing is locked, first included.
    if (!enabled())
        return;
    m_first = first;
    if (m_first)
        m_first->lock();
    gate().lock();
    m_held = true;
}

GLGate::Scope::~Scope()
{
    // Goes by what was locked, not by the flag, which may have changed since.
    if (!m_held)
        return;
    gate().unlock();
    if (m_first)
        m_first->unlock();
}

} // namespace kovra
