#pragma once
#include <gtest/gtest.h>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QRgb>

namespace kovra::test {

// A current OpenGL context on the test's (main) thread.
class GLFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QOffscreenSurface surface;
    QOpenGLContext context;
};

} // namespace kovra::test

// One texel of a 2D texture of the current context, as RGBA read back
// through a framebuffer.
QRgb textureColour(unsigned texture, int width, int height, int x = 0, int y = 0);

// Channels within `tolerance` of each other.
bool colourNear(QRgb a, QRgb b, int tolerance);
