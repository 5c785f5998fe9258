/*
 * Gives GL tests a current offscreen context and lets them check what a texture holds.
 * textureColour reads one texel back through a temporary framebuffer in whichever context is
 * current, so one must be current before the call; colourNear then compares the result with an
 * expected colour.
 */
#include "gltestsupport.h"

#include <QOpenGLFunctions>
#include <QVector>

namespace kovra::test {

void GLFixture::SetUp()
{
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
}

void GLFixture::TearDown()
{
    context.doneCurrent();
}

} // namespace kovra::test

QRgb textureColour(unsigned texture, int width, int height, int x, int y)
{
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    GLuint fbo = 0;
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    QVector<uchar> px(4, 0);
    // If the framebuffer is incomplete or the point lies past the edge, px stays zero and the
    // caller gets transparent black, not an error.
    if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && x < width && y < height)
        gl->glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &fbo);
    return qRgba(px[0], px[1], px[2], px[3]);
}

bool colourNear(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
           && qAbs(qBlue(a) - qBlue(b)) <= tolerance && qAbs(qAlpha(a) - qAlpha(b)) <= tolerance;
}
