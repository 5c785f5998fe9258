/*
 * Clears textures through a temporary framebuffer and draws textured rectangles with the
 * fixed-function pipeline. The two public draw functions differ just in their texture coordinates
 * and leave the drawing to drawQuad, which pairs those coordinates with the rectangle's corners in
 * the order top-left, top-right, bottom-right, bottom-left.
 */
#include "render/texturedraw.h"

#include "render/kovraopenglfunctions.h"

namespace kovra {

bool clearTexture(KovraOpenGLFunctions *f, GLuint texture, int red, int green, int blue, int alpha)
{
    if (!f || !f->hasFramebufferFunctions())
        return false;
    GLuint fbo = 0;
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glClearColor(float(red), float(green), float(blue), float(alpha));
    f->glClear(GL_COLOR_BUFFER_BIT);
    // Deleting the bound framebuffer puts the draw binding back to framebuffer 0, so a caller that
    // was drawing into another one must bind it again.
    f->glDeleteFramebuffers(1, &fbo);
    return true;
}

namespace {

void drawQuad(KovraOpenGLFunctions *f, const QRectF &r, GLuint texture, const GLfloat *tex)
{
    const GLfloat vtx[] = {float(r.left()),  float(r.top()),    float(r.right()), float(r.top()),
                           float(r.right()), float(r.bottom()), float(r.left()),  float(r.bottom())};
    f->glEnable(GL_TEXTURE_2D);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    // Replace mode shows the texel as it is; the current colour does not tint it.
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps just the pointers and reads vtx and tex when glDrawArrays runs, so both must live
    // until then.
    f->glVertexPointer(2, GL_FLOAT, 0, vtx);
    f->glTexCoordPointer(2, GL_FLOAT, 0, tex);
    f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    f->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glDisableClientState(GL_VERTEX_ARRAY);
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace

void drawTexture(KovraOpenGLFunctions *f, const QRectF &target, GLuint texture)
{
    static const GLfloat tex[] = {0, 1, 1, 1, 1, 0, 0, 0};
    drawQuad(f, target, texture, tex);
}

void drawTextureRect(KovraOpenGLFunctions *f, const QRectF &target, GLuint texture, const QRectF &t)
{
    // Corners bottom-left, bottom-right, top-right, top-left (QRectF's bottom
    // is its larger y), matching drawTexture for (0, 0, 1, 1).
    const GLfloat tex[] = {float(t.left()),  float(t.bottom()), float(t.right()), float(t.bottom()),
                           float(t.right()), float(t.top()),    float(t.left()),  float(t.top())};
    drawQuad(f, target, texture, tex);
}

} // namespace kovra
