/*
 * Wraps OpenGL fence objects so that one context can wait on the GPU for another's commands,
 * looking up the entry points in the current context at each call.
 */
#include "sources/glsync.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <atomic>

#include "core/msglog.h"

namespace kovra {
namespace {

using FenceSyncFn = GLsync(QOPENGLF_APIENTRYP)(GLenum, GLbitfield);
using WaitSyncFn = void(QOPENGLF_APIENTRYP)(GLsync, GLbitfield, GLuint64);
using DeleteSyncFn = void(QOPENGLF_APIENTRYP)(GLsync);

constexpr GLenum kSyncGpuCommandsComplete = 0x9117;
constexpr GLuint64 kTimeoutIgnored = 0xFFFFFFFFFFFFFFFFull;

std::atomic<bool> g_reported{false};

// Returns null without a current context. The exchange lets just the first missing name through to
// the log, whichever thread finds it.
QFunctionPointer resolve(const char *name)
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return nullptr;
    QFunctionPointer f = ctx->getProcAddress(name);
    if (!f && !g_reported.exchange(true))
        kWarn() << "OpenGL entry point" << name << "is missing; frames are handed over without GPU fences";
    return f;
}

} // namespace

void *GLFence::create()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return nullptr;
    auto fenceSync = reinterpret_cast<FenceSyncFn>(resolve("glFenceSync"));
    GLsync fence = fenceSync ? fenceSync(kSyncGpuCommandsComplete, 0) : nullptr;
    // Flushes even without a fence. A fence still sitting in this context's queue might never be
    // signalled for a context that waits on it.
    ctx->functions()->glFlush();
    return fence;
}

void GLFence::waitOnGpu(void *fence)
{
    if (!fence)
        return;
    // The wait is queued on the GPU and does not block the calling thread. OpenGL requires zero
    // flags and the ignored timeout here.
    if (auto waitSync = reinterpret_cast<WaitSyncFn>(resolve("glWaitSync")))
        waitSync(static_cast<GLsync>(fence), 0, kTimeoutIgnored);
}

void GLFence::destroy(void *fence)
{
    if (!fence)
        return;
    if (auto deleteSync = reinterpret_cast<DeleteSyncFn>(resolve("glDeleteSync")))
        deleteSync(static_cast<GLsync>(fence));
}

bool GLFence::isSupported()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    return ctx && ctx->getProcAddress("glFenceSync") && ctx->getProcAddress("glWaitSync")
           && ctx->getProcAddress("glDeleteSync");
}

} // namespace kovra
