#pragma once

class QOpenGLContext;

namespace kovra {

// GPU fences through the current context's own entry points. A context
// without them (plain OpenGL 2.1 without ARB_sync) is reported once and the
// calls become no-ops; the caller falls back to glFinish ordering.
class GLFence
{
public:
    // Sets a fence in the current context and flushes; null when there is
    // no current context or no fence support.
    static void *create();
    // Makes the current context's command stream wait for the fence.
    static void waitOnGpu(void *fence);
    static void destroy(void *fence);
    // True when the current context resolves all three entry points.
    static bool isSupported();
};

} // namespace kovra
