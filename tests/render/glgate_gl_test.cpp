/*
 * Runs four GL threads, each with its own context in one share group, and checks that each ends up
 * with its own picture while the gate is on. The test turns the gate on, builds the painters,
 * starts them together and waits. Each painter makes its textures, draws until its time is up and
 * reads back one pixel, holding a Scope during each of these steps. The results come back through
 * atomics.
 */
#include "platform/glcontext/glgate.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 64;
// More textures in one frame than the driver keeps in one block of its list
// of what a frame uses.
constexpr int kTextures = 48;

// Maps a_pos from -1..1 to texture coordinates 0..1, so the quad shows the whole texture on the
// whole target.
const char *const kVertex = R"(
attribute vec2 a_pos;
varying vec2 v_tex;
void main() { v_tex = a_pos * 0.5 + 0.5; gl_Position = vec4(a_pos, 0.0, 1.0); }
)";
const char *const kFragment = R"(
uniform sampler2D u_tex;
varying vec2 v_tex;
void main() { gl_FragColor = texture2D(u_tex, v_tex); }
)";

// What the editor's drawing threads do each frame, in a context of its own on
// its own thread: a decoder fills a texture and draws it, the render loop
// draws many textures into one frame; then each flushes.
class Painter : public QThread
{
public:
    // Runs on the creating thread. The context is created here and then handed to the new thread,
    // because a QOpenGLContext can only be made current on the thread it belongs to.
    Painter(QOpenGLContext *share, QOffscreenSurface *surface, QRgb colour, bool uploads, int milliseconds)
        : m_surface(surface), m_colour(colour), m_uploads(uploads), m_milliseconds(milliseconds)
    {
        m_context.setShareContext(share);
        m_context.setFormat(share->format());
        m_context.create();
        m_context.moveToThread(this);
    }
    // run() uses the members, so they must outlive it.
    ~Painter() override { wait(); }

    int rounds() const { return m_rounds; }
    QRgb drawn() const { return m_drawn; }
    bool failed() const { return m_failed; }

protected:
    void run() override
    {
        bool current;
        {
            kovra::GLGate::Scope turn;
            current = m_context.makeCurrent(m_surface);
        }
        if (!current) {
            m_failed = true;
            return;
        }
        QOpenGLFunctions *gl = m_context.functions();
        std::vector<uchar> pixels;
        pixels.reserve(size_t(kSide) * kSide * 4);
        // One solid colour, so a single pixel of the result tells whose picture it is. The buffer
        // holds 64 * 64 * 4 = 16384 bytes in R, G, B, A order.
        for (int i = 0; i < kSide * kSide; ++i)
            pixels.insert(pixels.end(), {uchar(qRed(m_colour)), uchar(qGreen(m_colour)), uchar(qBlue(m_colour)),
                                         uchar(qAlpha(m_colour))});
        GLuint textures[kTextures] = {};
        std::unique_ptr<QOpenGLFramebufferObject> target;
        QOpenGLShaderProgram program;
        {
            kovra::GLGate::Scope turn;
            gl->glGenTextures(kTextures, textures);
            for (GLuint texture : textures) {
                gl->glBindTexture(GL_TEXTURE_2D, texture);
                // Only level 0 is uploaded; with the default mipmap filter the texture would be
                // incomplete and would not sample its colour.
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            }
            target = std::make_unique<QOpenGLFramebufferObject>(kSide, kSide);
            if (!program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex)
                || !program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment) || !program.link()) {
                m_failed = true;
                return;
            }
        }
        // Triangle strip order: bottom left, bottom right, top left, top right. The attribute
        // points at this array itself, so it must live as long as the loop draws.
        const GLfloat quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < m_milliseconds) {
            // One turn spans a whole round, from bind to flush, and ends before the next time
            // check, so other painters come in between frames and not within one.
            kovra::GLGate::Scope turn;
            target->bind();
            gl->glViewport(0, 0, kSide, kSide);
            program.bind();
            program.setUniformValue("u_tex", 0);
            program.enableAttributeArray("a_pos");
            program.setAttributeArray("a_pos", quad, 2);
            if (m_uploads) {
                // A decoder: one new picture, drawn once.
                gl->glBindTexture(GL_TEXTURE_2D, textures[0]);
                gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
                gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            } else {
                // The render loop: many textures in one frame.
                for (GLuint texture : textures) {
                    gl->glBindTexture(GL_TEXTURE_2D, texture);
                    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                }
            }
            program.disableAttributeArray("a_pos");
            program.release();
            target->release();
            // Submits the round's commands while the turn is still held, before another thread can
            // take the gate.
            gl->glFlush();
            ++m_rounds;
        }
        {
            kovra::GLGate::Scope turn;
            m_drawn = target->toImage().pixel(kSide / 2, kSide / 2);
            // The framebuffer and the textures go while the context is still current.
            target.reset();
            gl->glDeleteTextures(kTextures, textures);
        }
        kovra::GLGate::Scope turn;
        m_context.doneCurrent();
    }

private:
    QOpenGLContext m_context;
    QOffscreenSurface *m_surface;
    QRgb m_colour;
    bool m_uploads;
    int m_milliseconds;
    std::atomic<int> m_rounds{0};
    // Starts as transparent black, which is none of the test's colours, so a painter that never
    // reads back cannot match.
    std::atomic<QRgb> m_drawn{0};
    std::atomic<bool> m_failed{false};
};

} // namespace

// On the software renderer a texture upload or a textured draw in one
// context reads the others' pending work; with the gate on, threads that
// draw at once in contexts of one share group take turns and each gets its
// own picture.
TEST(GLGate, ContextsDrawingOnSeveralThreadsTakeTurns)
{
    QOpenGLContext share;
    ASSERT_TRUE(share.create());
    QOffscreenSurface probe;
    probe.setFormat(share.format());
    probe.create();
    ASSERT_TRUE(share.makeCurrent(&probe));
    // The gate is a process-wide switch, so it is turned off even when an ASSERT returns early.
    // Being declared before the painters, this is destroyed after them, and the gate stays on
    // until their threads have ended.
    struct GateOff {
        ~GateOff() { kovra::GLGate::setEnabled(false); }
    } off;
    kovra::GLGate::enableForCurrentContext();
    // Copied while the context is current, to name the renderer if the gate did not come on.
    const QByteArray renderer = reinterpret_cast<const char *>(share.functions()->glGetString(GL_RENDERER));
    share.doneCurrent();
    EXPECT_TRUE(kovra::GLGate::enabled()) << renderer.constData();

    const QRgb colours[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255), qRgba(255, 255, 0, 255)};
    // Declared before the painters so that the surfaces outlive the threads drawing with them.
    std::vector<std::unique_ptr<QOffscreenSurface>> surfaces;
    std::vector<std::unique_ptr<Painter>> painters;
    for (int i = 0; i < 4; ++i) {
        const QRgb colour = colours[i];
        surfaces.push_back(std::make_unique<QOffscreenSurface>());
        surfaces.back()->setFormat(share.format());
        surfaces.back()->create();
        // Painters 0 and 2 draw many textures per frame, 1 and 3 upload one picture per frame, so
        // both kinds of work meet.
        painters.push_back(std::make_unique<Painter>(&share, surfaces.back().get(), colour, i % 2 == 1, 3000));
    }
    // Started only when all are built, so no context is created on this thread while a painter
    // draws.
    for (auto &p : painters)
        p->start();
    for (size_t i = 0; i < painters.size(); ++i) {
        // Drawing takes about 3 seconds, so a minute without an end means a stuck thread. The
        // results are read only after the thread has finished.
        ASSERT_TRUE(painters[i]->wait(60000));
        EXPECT_FALSE(painters[i]->failed());
        EXPECT_GT(painters[i]->rounds(), 0);
        EXPECT_EQ(painters[i]->drawn(), colours[i]) << "painter " << i;
    }
}
