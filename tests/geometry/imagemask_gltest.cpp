/*
 * Uploads a small picture through an image mask in a real OpenGL context and reads the texture
 * back to compare it with the mask's bytes. It then follows the texture's name through a change of
 * picture and the mask's destruction.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QTemporaryDir>
#include <memory>

#include "geometry/imagemask.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif

// The mask's texture holds its channel bytes, bottom row first, whatever
// the row width (odd widths need unpack alignment 1).
TEST(ImageMaskGLTest, TextureHoldsTheChannelBytes)
{
    QOpenGLContext gl;
    ASSERT_TRUE(gl.create());
    QOffscreenSurface surface;
    surface.setFormat(gl.format());
    surface.create();
    ASSERT_TRUE(gl.makeCurrent(&surface));
    auto *f = gl.versionFunctions<QOpenGLFunctions_2_1>();
    ASSERT_TRUE(f && f->initializeOpenGLFunctions());

    QTemporaryDir dir;
    QImage image(3, 2, QImage::Format_RGB32);
    // Red runs 0, 40, 80 in the top row and 100, 140, 180 in the bottom row, so swapped rows or
    // columns would show.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, qRgb(40 * x + 100 * y, 0, 0));
    const QString path = dir.filePath(QStringLiteral("odd.png"));
    ASSERT_TRUE(image.save(path));

    WorkContext context([](const QString &, const QVariant &v) { return v; });
    auto mask = std::make_unique<ImageMask>(&context, path);
    mask->useChannel()->setValue(int(ImageMask::Red));
    const GLuint texture = mask->textureId();
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(mask->renderOptions()->texture, texture);

    f->glBindTexture(GL_TEXTURE_2D, texture);
    GLint format = 0, width = 0, height = 0;
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(format, GL_R8);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    QByteArray back(6, '\0');
    // With the default alignment of 4 each 3-byte row would be padded, and the read would run past
    // the 6-byte buffer.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(back, mask->channelBytes());
    EXPECT_EQ(uchar(back[0]), 100); // bottom row first
    GLint unpack = 0;
    f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    // The upload has to leave the unpack alignment at its default, since other uploads share this
    // state.
    EXPECT_EQ(unpack, 4);

    // A new picture replaces the texture; the old name is given back.
    mask->invert()->setValue(true);
    EXPECT_NE(mask->textureId(), 0u);
    // The driver may reuse the freed name, so the old name may only still be a texture if it is
    // the current one.
    EXPECT_FALSE(f->glIsTexture(texture) && mask->textureId() != texture);
    const GLuint last = mask->textureId();
    // The mask goes while the context is current, as deleting a texture needs one.
    mask.reset();
    EXPECT_FALSE(f->glIsTexture(last));
    gl.doneCurrent();
}
