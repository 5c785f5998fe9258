#pragma once
#include <QOpenGLFunctions_2_1>
#include <QStringList>

// OpenGL 2.1 plus the framebuffer, blending and sync entry points that the
// 2.1 profile lacks, resolved by hand through the current context.
class KovraOpenGLFunctions : public QOpenGLFunctions_2_1
{
public:
    KovraOpenGLFunctions() = default;
    virtual ~KovraOpenGLFunctions();

    // Initialises the base for the current context and resolves the extra
    // entry points (with the "EXT" suffix for the framebuffer ones when asked).
    // Entry points the driver lacks stay null and are logged; use
    // hasFramebufferFunctions()/missingEntryPoints() before calling them.
    bool initFramebufferFunctions(bool extensionNames = false);

    QStringList missingEntryPoints() const { return m_missing; }
    // The 2.1 functions took the current context (a context of another
    // profile leaves them unset).
    bool isBaseReady() const { return m_baseReady; }
    // True when the 2.1 base is ready and every entry point a draw into a
    // texture needs is present.
    bool hasFramebufferFunctions() const;

    void(QOPENGLF_APIENTRYP glBindFramebuffer)(GLenum, GLuint) = nullptr;
    void(QOPENGLF_APIENTRYP glBindRenderbuffer)(GLenum, GLuint) = nullptr;
    GLenum(QOPENGLF_APIENTRYP glCheckFramebufferStatus)(GLenum) = nullptr;
    void(QOPENGLF_APIENTRYP glDeleteFramebuffers)(GLsizei, const GLuint *) = nullptr;
    void(QOPENGLF_APIENTRYP glDeleteRenderbuffers)(GLsizei, const GLuint *) = nullptr;
    void(QOPENGLF_APIENTRYP glFramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;
    void(QOPENGLF_APIENTRYP glFramebufferTexture1D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    void(QOPENGLF_APIENTRYP glFramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    void(QOPENGLF_APIENTRYP glFramebufferTexture3D)(GLenum, GLenum, GLenum, GLuint, GLint, GLint) = nullptr;
    void(QOPENGLF_APIENTRYP glGenFramebuffers)(GLsizei, GLuint *) = nullptr;
    void(QOPENGLF_APIENTRYP glGenRenderbuffers)(GLsizei, GLuint *) = nullptr;
    void(QOPENGLF_APIENTRYP glGenerateMipmap)(GLenum) = nullptr;
    void(QOPENGLF_APIENTRYP glGetFramebufferAttachmentParameteriv)(GLenum, GLenum, GLenum, GLint *) = nullptr;
    void(QOPENGLF_APIENTRYP glGetRenderbufferParameteriv)(GLenum, GLenum, GLint *) = nullptr;
    GLboolean(QOPENGLF_APIENTRYP glIsFramebuffer)(GLuint) = nullptr;
    GLboolean(QOPENGLF_APIENTRYP glIsRenderbuffer)(GLuint) = nullptr;
    void(QOPENGLF_APIENTRYP glRenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
    void(QOPENGLF_APIENTRYP glBlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                                              GLenum) = nullptr;
    void(QOPENGLF_APIENTRYP glRenderbufferStorageMultisample)(GLenum, GLsizei, GLenum, GLsizei, GLsizei) = nullptr;
    void(QOPENGLF_APIENTRYP glBlendFuncSeparate)(GLenum, GLenum, GLenum, GLenum) = nullptr;
    GLsync(QOPENGLF_APIENTRYP glFenceSync)(GLenum, GLbitfield) = nullptr;
    GLboolean(QOPENGLF_APIENTRYP glIsSync)(GLsync) = nullptr;
    void(QOPENGLF_APIENTRYP glDeleteSync)(GLsync) = nullptr;
    GLenum(QOPENGLF_APIENTRYP glClientWaitSync)(GLsync, GLbitfield, GLuint64) = nullptr;
    void(QOPENGLF_APIENTRYP glWaitSync)(GLsync, GLbitfield, GLuint64) = nullptr;

private:
    QStringList m_missing;
    bool m_baseReady = false;
};
