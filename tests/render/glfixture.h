#pragma once
#include "render/kovraopenglfunctions.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <gtest/gtest.h>
#include <memory>

// A current GL context with a small framebuffer bound and a unit projection
// (0..1 in both directions); pixels are read back as an upright QImage.
class GLFixture : public ::testing::Test
{
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        // One context for the binary: the renderer's programs and function
        // table are process-wide and belong to the context that made them.
        static QOpenGLContext *shared = nullptr;
        static QOffscreenSurface *sharedSurface = nullptr;
        if (!shared) {
            shared = new QOpenGLContext;
            ASSERT_TRUE(shared->create());
            sharedSurface = new QOffscreenSurface;
            sharedSurface->setFormat(shared->format());
            sharedSurface->create();
        }
        context = shared;
        ASSERT_TRUE(context->makeCurrent(sharedSurface));
        ASSERT_TRUE(f.initFramebufferFunctions(false));
        fbo = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize);
        ASSERT_TRUE(fbo->bind());
        f.glViewport(0, 0, kSize, kSize);
        f.glMatrixMode(GL_PROJECTION);
        f.glLoadIdentity();
        f.glOrtho(0, 1, 0, 1, -1, 1);
        f.glMatrixMode(GL_MODELVIEW);
        f.glLoadIdentity();
        f.glDisable(GL_BLEND);
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
    }

    void TearDown() override
    {
        if (!textures.empty())
            f.glDeleteTextures(GLsizei(textures.size()), textures.data());
        fbo.reset();
        if (context)
            context->doneCurrent();
    }

    // Pixel (x, y) of the bound framebuffer, y counted from the bottom as GL
    // counts it; raw values, not un-premultiplied.
    QColor pixel(int x, int y)
    {
        uchar c[4] = {};
        f.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
        return QColor(c[0], c[1], c[2], c[3]);
    }

    GLuint solidTexture(const QColor &c) { return imageTexture(QImage(1, 1, QImage::Format_RGBA8888), c); }

    GLuint imageTexture(QImage image, const QColor &fill = QColor())
    {
        if (fill.isValid())
            image.fill(fill);
        image = image.convertToFormat(QImage::Format_RGBA8888);
        GLuint tex = 0;
        f.glGenTextures(1, &tex);
        f.glBindTexture(GL_TEXTURE_2D, tex);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Row 0 of the image becomes texture row v = 0.
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       image.constBits());
        f.glBindTexture(GL_TEXTURE_2D, 0);
        textures.push_back(tex);
        return tex;
    }

    QOpenGLContext *context = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    KovraOpenGLFunctions f;
    std::vector<GLuint> textures;
};
