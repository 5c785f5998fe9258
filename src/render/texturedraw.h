#pragma once
#include <QRectF>
#include <QtGui/qopengl.h>

class KovraOpenGLFunctions;

// Fixed-function texture drawing with the caller's matrices, viewport,
// blending and bound framebuffer. Texturing stays enabled afterwards.
namespace kovra {

// Clears a 2-D texture to a colour through a temporary framebuffer; false
// (nothing done) when the context lacks framebuffer entry points.
bool clearTexture(KovraOpenGLFunctions *f, GLuint texture, int red, int green, int blue, int alpha);
// Draws the whole texture; a rectangle whose top is its smaller y shows the
// texture's v = 1 row at that edge.
void drawTexture(KovraOpenGLFunctions *f, const QRectF &target, GLuint texture);
// As drawTexture with texture coordinates from the texture rectangle.
void drawTextureRect(KovraOpenGLFunctions *f, const QRectF &target, GLuint texture, const QRectF &textureRect);

} // namespace kovra
