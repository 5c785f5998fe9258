/*
 * Fills the function table for the context that is current on the calling thread. Each extra entry
 * point is looked up by name, and those not found stay null and are collected in a list. Only the
 * 2.1 base decides the result of the initialisation, so callers test the extra pointers before
 * use.
 */
#include "render/kovraopenglfunctions.h"

#include "core/msglog.h"

#include <QOpenGLContext>

KovraOpenGLFunctions::~KovraOpenGLFunctions() = default;

namespace {

// Without a context the slot becomes null and its name is listed as missing, so stale pointers
// from an earlier call do not survive.
template <typename Fn>
void resolve(QOpenGLContext *context, Fn &slot, const QByteArray &name, QStringList &missing)
{
    slot = context ? reinterpret_cast<Fn>(context->getProcAddress(name)) : nullptr;
    if (!slot)
        missing << QString::fromLatin1(name);
}

} // namespace

bool KovraOpenGLFunctions::initFramebufferFunctions(bool extensionNames)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    // The base initialisation dereferences the current context.
    const bool ok = context && initializeOpenGLFunctions();
    // Kept apart from the extra pointers: the base can fail while some of them resolve, and
    // hasFramebufferFunctions() needs both.
    m_baseReady = ok;
    m_missing.clear();
    const QByteArray ext = extensionNames ? QByteArrayLiteral("EXT") : QByteArray();
    // With the suffix, "glGenFramebuffers" is looked up as "glGenFramebuffersEXT".
    auto fb = [&](auto &slot, const char *name) { resolve(context, slot, QByteArray(name) + ext, m_missing); };
    auto plain = [&](auto &slot, const char *name) { resolve(context, slot, QByteArray(name), m_missing); };
    fb(glBindFramebuffer, "glBindFramebuffer");
    fb(glBindRenderbuffer, "glBindRenderbuffer");
    fb(glCheckFramebufferStatus, "glCheckFramebufferStatus");
    fb(glDeleteFramebuffers, "glDeleteFramebuffers");
    fb(glDeleteRenderbuffers, "glDeleteRenderbuffers");
    fb(glFramebufferRenderbuffer, "glFramebufferRenderbuffer");
    fb(glFramebufferTexture1D, "glFramebufferTexture1D");
    fb(glFramebufferTexture2D, "glFramebufferTexture2D");
    fb(glFramebufferTexture3D, "glFramebufferTexture3D");
    fb(glGenFramebuffers, "glGenFramebuffers");
    fb(glGenRenderbuffers, "glGenRenderbuffers");
    fb(glGenerateMipmap, "glGenerateMipmap");
    fb(glGetFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv");
    fb(glGetRenderbufferParameteriv, "glGetRenderbufferParameteriv");
    fb(glIsFramebuffer, "glIsFramebuffer");
    fb(glIsRenderbuffer, "glIsRenderbuffer");
    fb(glRenderbufferStorage, "glRenderbufferStorage");
    fb(glBlitFramebuffer, "glBlitFramebuffer");
    fb(glRenderbufferStorageMultisample, "glRenderbufferStorageMultisample");
    // These are looked up without the suffix even when EXT names were asked for.
    plain(glBlendFuncSeparate, "glBlendFuncSeparate");
    plain(glFenceSync, "glFenceSync");
    plain(glIsSync, "glIsSync");
    plain(glDeleteSync, "glDeleteSync");
    plain(glClientWaitSync, "glClientWaitSync");
    plain(glWaitSync, "glWaitSync");
    if (!context)
        kWarn() << "OpenGL functions initialised without a current context";
    else if (!ok)
        kWarn() << "OpenGL 2.1 functions are not available in the context" << context->format();
    else if (!m_missing.isEmpty())
        kWarn() << "OpenGL entry points missing:" << m_missing.join(QLatin1Char(' '));
    // True even when extra entry points are missing.
    return ok;
}

bool KovraOpenGLFunctions::hasFramebufferFunctions() const
{
    return m_baseReady && glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D && glDeleteFramebuffers &&
           glCheckFramebufferStatus;
}
