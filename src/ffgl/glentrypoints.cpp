/*
 * Fills a table of GL function pointers by asking GLX for each name. The frame buffer functions
 * are looked up under their EXT or their core names, as the caller chooses, and the others under
 * core names only. complete() tells afterwards whether the required slots were filled.
 */
#include "ffgl/glentrypoints.h"

#include <GL/glx.h>
#include <QByteArray>

namespace {

template <typename F> void resolve(F &slot, const char *name)
{
    // GLX may return a non-null pointer even for a function the driver does not support, so a
    // filled slot alone does not prove support.
    slot = reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)));
}

// The framebuffer group under its suffixed or its core name.
template <typename F> void resolveFbo(F &slot, const char *extName, bool useExt)
{
    if (useExt) {
        resolve(slot, extName);
        return;
    }
    QByteArray core(extName);
    // Drops the three letters of the suffix: "glGenFramebuffersEXT" becomes "glGenFramebuffers".
    // Names passed in must therefore end in EXT.
    core.chop(3);
    resolve(slot, core.constData());
}

} // namespace

// Not every slot is required. glBlendFuncSeparate, for one, is left out, and the frame renderer
// tests it for null before calling it.
bool GLEntryPoints::complete() const
{
    return glBindFramebufferEXT && glDeleteFramebuffersEXT && glFramebufferTexture2DEXT && glGenFramebuffersEXT &&
           glActiveTexture && glBindBuffer && glGenBuffers && glDeleteBuffers && glBufferData && glMapBuffer &&
           glUnmapBuffer && glCreateProgram && glCreateShader && glShaderSource && glCompileShader && glLinkProgram &&
           glUseProgram && glGetUniformLocation && glUniform1i && glUniform1f && glUniform4f && glUniformMatrix4fv;
}

// Overwrites every function slot, with null where the lookup fails, so a repeated call leaves no
// old pointers. The version numbers are not touched.
void loadGLExtensions(GLEntryPoints &t, bool useExtNames)
{
    resolveFbo(t.glBindFramebufferEXT, "glBindFramebufferEXT", useExtNames);
    resolveFbo(t.glCheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT", useExtNames);
    resolveFbo(t.glDeleteFramebuffersEXT, "glDeleteFramebuffersEXT", useExtNames);
    resolveFbo(t.glFramebufferTexture2DEXT, "glFramebufferTexture2DEXT", useExtNames);
    resolveFbo(t.glGenFramebuffersEXT, "glGenFramebuffersEXT", useExtNames);
    resolve(t.glBlendFuncSeparate, "glBlendFuncSeparate");
    resolve(t.glBlendEquation, "glBlendEquation");
    resolve(t.glActiveTexture, "glActiveTexture");
    resolve(t.glBindBuffer, "glBindBuffer");
    resolve(t.glGenBuffers, "glGenBuffers");
    resolve(t.glDeleteBuffers, "glDeleteBuffers");
    resolve(t.glBufferData, "glBufferData");
    resolve(t.glBufferSubData, "glBufferSubData");
    resolve(t.glMapBuffer, "glMapBuffer");
    resolve(t.glUnmapBuffer, "glUnmapBuffer");
    resolve(t.glCreateProgram, "glCreateProgram");
    resolve(t.glDeleteProgram, "glDeleteProgram");
    resolve(t.glCreateShader, "glCreateShader");
    resolve(t.glDeleteShader, "glDeleteShader");
    resolve(t.glShaderSource, "glShaderSource");
    resolve(t.glCompileShader, "glCompileShader");
    resolve(t.glGetShaderiv, "glGetShaderiv");
    resolve(t.glGetShaderInfoLog, "glGetShaderInfoLog");
    resolve(t.glAttachShader, "glAttachShader");
    resolve(t.glLinkProgram, "glLinkProgram");
    resolve(t.glGetProgramiv, "glGetProgramiv");
    resolve(t.glGetProgramInfoLog, "glGetProgramInfoLog");
    resolve(t.glUseProgram, "glUseProgram");
    resolve(t.glGetUniformLocation, "glGetUniformLocation");
    resolve(t.glUniform1i, "glUniform1i");
    resolve(t.glUniform1f, "glUniform1f");
    resolve(t.glUniform4f, "glUniform4f");
    resolve(t.glUniformMatrix4fv, "glUniformMatrix4fv");
}
