/*
 * Implements the uploader with GL buffers and textures in whatever context is current on the
 * calling thread. Callers create an object, update it by name and destroy it, and flush before
 * handing names to another context. Buffer calls go through entry points loaded at construction
 * and are skipped when those are absent, while texture calls are made directly.
 */
#include "ffgl/glentrypoints.h"
#include "ffgl/renderdata.h"

#include <QDebug>

namespace {

// Uploads into the core thread's context, which shares its objects with the host's.
class GLUploader : public ResourceUploader
{
public:
    GLUploader() { loadGLExtensions(m_gl, true); }

    std::uint32_t create(const GLResourceDescriptor &d, const char *data) override
    {
        qDebug() << "createGLResource:" << d.kind;
        GLuint name = 0;
        switch (d.kind) {
        case GLResourceDescriptor::VertexBuffer:
        case GLResourceDescriptor::IndexBuffer:
            // The 0 goes into the resource table as the name, where it marks an entry with nothing
            // to destroy.
            if (!m_gl.glGenBuffers)
                return 0;
            m_gl.glGenBuffers(1, &name);
            upload(d, name, data);
            return name;
        case GLResourceDescriptor::Texture:
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            // Rows arrive without padding. At the default alignment of 4, a one-channel mask 5
            // pixels wide would be read as 8 bytes a row, shearing the picture and running past
            // the data.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(d.internalFormat), d.size, d.height, 0, d.format, GL_UNSIGNED_BYTE, data);
            // The default minifying filter needs mipmaps, and with level 0 alone the texture would
            // be incomplete.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            return name;
        default:
            return 0;
        }
    }

    void update(const GLResourceDescriptor &d, const char *data) override
    {
        switch (d.kind) {
        case GLResourceDescriptor::VertexBuffer:
        case GLResourceDescriptor::IndexBuffer:
            upload(d, d.name, data);
            break;
        case GLResourceDescriptor::Texture: {
            glBindTexture(GL_TEXTURE_2D, d.name);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // Specifies the image anew instead of writing into the old one, so the height may
            // differ from before. Filters and wrapping stay as create set them.
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(d.internalFormat), d.size, d.height, 0, d.format, GL_UNSIGNED_BYTE, data);
            const GLenum error = glGetError();
            if (error != GL_NO_ERROR)
                qDebug() << "update glTexImage2D:" << error;
            // Back to the GL default, which other code in this context may count on.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            break;
        }
        default:
            qDebug() << "RenderData::updateGLResource: Unknown GL  resources.";
        }
    }

    void destroy(const GLResourceDescriptor &d) override
    {
        GLuint name = d.name;
        if (d.kind == GLResourceDescriptor::Texture)
            glDeleteTextures(1, &name);
        else if (m_gl.glDeleteBuffers)
            m_gl.glDeleteBuffers(1, &name);
    }

    // The host's context sees the uploads only once they are complete.
    void flush() override { glFinish(); }

private:
    void upload(const GLResourceDescriptor &d, GLuint name, const char *data)
    {
        if (!m_gl.glBindBuffer || !m_gl.glBufferData)
            return;
        const GLenum target =
            d.kind == GLResourceDescriptor::IndexBuffer ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
        m_gl.glBindBuffer(target, name);
        // Replaces the whole store, so create and update can share this path. The length comes
        // from dataBytes because an index buffer's size is a count: 100 indices are 400 bytes.
        m_gl.glBufferData(target, GLsizeiptr(d.dataBytes()), data, GL_STREAM_DRAW);
        m_gl.glBindBuffer(target, 0);
    }

    GLEntryPoints m_gl;
};

} // namespace

std::unique_ptr<ResourceUploader> makeGLUploader() { return std::make_unique<GLUploader>(); }
