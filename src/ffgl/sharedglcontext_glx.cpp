/*
 * Makes a second GLX context that shares objects with the one current when create() is called, and
 * gives it a one-pixel pbuffer so that it can be made current without a window. create() must
 * succeed first, on the thread where the host's context is current; isValid() then finds both
 * handles set, and makeCurrent() refuses without them.
 */
#include "ffgl/sharedglcontext.h"

#include <GL/glx.h>
#include <QDebug>
#include <cerrno>

struct SharedGLContext::Private
{
    Display *display = nullptr;
    GLXContext host = nullptr;
    GLXContext own = nullptr;
    GLXPbuffer surface = 0;
};

SharedGLContext::SharedGLContext() : d(std::make_unique<Private>()) {}

SharedGLContext::~SharedGLContext() = default; // lives until the host process ends

bool SharedGLContext::isValid() const { return d->own != nullptr && d->surface != 0; }

bool SharedGLContext::create()
{
    d->display = glXGetCurrentDisplay();
    d->host = glXGetCurrentContext();
    if (!d->display || !d->host) {
        qDebug() << "Create shared context is failed";
        return false;
    }
    int screen = 0;
    glXQueryContext(d->display, d->host, GLX_SCREEN, &screen);
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                              GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(d->display, screen, attributes, &count);
    if (!configs || count == 0) {
        if (configs)
            XFree(configs);
        qDebug() << "Create shared context is failed";
        return false;
    }
    // XFree() releases only the array. The copied handle stays usable, and one config serves both
    // context and pbuffer so that they are compatible.
    const GLXFBConfig config = configs[0];
    XFree(configs);
    // Directness follows the host's context, since a direct and an indirect context cannot share
    // objects.
    d->own = glXCreateNewContext(d->display, config, GLX_RGBA_TYPE, d->host, glXIsDirect(d->display, d->host));
    if (!d->own) {
        qDebug() << "Create shared context is failed";
        qDebug() << "Link shared context is failed:" << errno;
        return false;
    }
    const int surfaceAttributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    d->surface = glXCreatePbuffer(d->display, config, surfaceAttributes);
    XSync(d->display, False);
    return isValid();
}

bool SharedGLContext::makeCurrent()
{
    if (!isValid())
        return false;
    return glXMakeContextCurrent(d->display, d->surface, d->surface, d->own);
}
