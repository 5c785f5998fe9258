// Kinect masks: the renderer's band, median and blur passes against a CPU
// reference, and the mask fed by the fake sensor through its unpack buffers.
#include <gtest/gtest.h>
#include <QDataStream>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "geometry/kinectmask.h"
#include "geometry/maskrenderoptions.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "platform/kinectruntime.h"
#include "platform/kinect/kinectdevice.h"
#include "render/baserender.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using kovra::platform::FakeKinectRuntime;
using kovra::platform::KinectFrame;

namespace {

constexpr int W = 640;
constexpr int H = 480;

using Plane = std::vector<float>;

// Clamps and rounds to the nearest of 256 levels, as a write to an 8-bit target does: 0.5 gives
// 127.5 + 0.5 = 128, hence 128 / 255.
float q8(float v) { return std::floor(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f) / 255.0f; }

// Coordinates outside the picture read the nearest edge texel, like GL_CLAMP_TO_EDGE: x = -3 reads
// column 0.
float at(const Plane &p, int x, int y)
{
    return p[size_t(std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1))];
}

// Linear sampling at a texel offset along one axis from a texel centre.
float linear(const Plane &p, int x, int y, float offset, bool horizontal)
{
    // floor() rather than a cast, so that negative offsets work: -1.407333 gives base -2 and
    // fraction 0.592667, which mixes the texel at -2 with weight 0.407333 and the one at -1 with
    // 0.592667.
    const float base = std::floor(offset);
    const float frac = offset - base;
    const int o = int(base);
    const float a = horizontal ? at(p, x + o, y) : at(p, x, y + o);
    const float b = horizontal ? at(p, x + o + 1, y) : at(p, x, y + o + 1);
    return a * (1 - frac) + b * frac;
}

// The renderer's filter chain as plain arithmetic, 8-bit after every pass.
Plane reference(const std::vector<uchar> &depth, float near, float far, float centre, bool invert, bool median,
                int blur, bool flip)
{
    Plane v(size_t(W * H));
    for (int i = 0; i < W * H; ++i) {
        const float d = depth[size_t(i)] / 255.0f;
        // Both limits are exclusive: a depth equal to near or far counts as outside.
        const bool inside = near < d && d < far;
        // Centre is the level given to the masked-down part. Normally that is everything outside
        // the band; inverted, it is the band itself.
        v[size_t(i)] = q8(invert ? (inside ? centre : 1.0f) : (inside ? 1.0f : centre));
    }
    auto medianPass = [&](bool horizontal) {
        Plane out(v.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float s[9];
                for (int k = -4; k <= 4; ++k)
                    s[k + 4] = horizontal ? at(v, x + k, y) : at(v, x, y + k);
                // Places the fifth smallest of nine samples, the median, at index 4 without
                // sorting the rest.
                std::nth_element(s, s + 4, s + 9);
                out[size_t(y * W + x)] = q8(s[4]);
            }
        v = out;
    };
    if (median) {
        // The vertical pass comes first. Two one-dimensional medians are not the same in the other
        // order, so this must match the renderer.
        medianPass(false);
        medianPass(true);
    }
    for (int k = 1; k <= blur; ++k) {
        // Odd passes blur vertically and even ones horizontally, so three passes run vertical,
        // horizontal, vertical.
        const bool horizontal = k % 2 == 0;
        Plane out(v.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A nine-tap blur in five fetches: the fractional offsets let one linear sample
                // cover two neighbouring texels. The weights add up to 0.204164 + 2 * 0.304005 + 2
                // * 0.093913 = 1, so flat areas keep their level.
                const float c = 0.204164f * at(v, x, y) +
                                0.304005f * (linear(v, x, y, 1.407333f, horizontal) +
                                             linear(v, x, y, -1.407333f, horizontal)) +
                                0.093913f * (linear(v, x, y, 3.294215f, horizontal) +
                                             linear(v, x, y, -3.294215f, horizontal));
                out[size_t(y * W + x)] = q8(c);
            }
        v = out;
    }
    if (flip) {
        // Mirrored only after the filters have run, into a second plane, because working in place
        // would overwrite columns still to be read.
        Plane out(v.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out[size_t(y * W + x)] = v[size_t(y * W + (W - 1 - x))];
        v = out;
    }
    return v;
}

// A depth picture with regions, edges and scattered specks for the median.
std::vector<uchar> depthPicture()
{
    std::vector<uchar> d(size_t(W * H));
    // A fixed seed and unsigned wrap-around give the same specks on each run, so a failure can be
    // repeated.
    quint32 seed = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Blocks of 80 by 60 alternate between 100 and 200. With the limits 0.21 and 0.61 used
            // below, about 53.6 and 155.6 in bytes, 100 lies inside the band and 200 outside.
            uchar v = uchar((x / 80 + y / 60) % 2 ? 100 : 200);
            if ((seed >> 16) % 23 == 0)
                v = uchar((seed >> 8) & 0xFF);
            d[size_t(y * W + x)] = v;
        }
    return d;
}

class KinectGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static QOpenGLContext *shared = nullptr;
        static QOffscreenSurface *surface = nullptr;
        // The context and surface are made once and kept for later tests; each test only makes
        // them current again.
        if (!shared) {
            shared = new QOpenGLContext;
            ASSERT_TRUE(shared->create());
            surface = new QOffscreenSurface;
            surface->setFormat(shared->format());
            surface->create();
        }
        ASSERT_TRUE(shared->makeCurrent(surface));
        // Resolving OpenGL functions and compiling the shaders both need a current context, so
        // they come after makeCurrent().
        ASSERT_TRUE(f.initializeOpenGLFunctions());
        ASSERT_TRUE(f.initFramebufferFunctions(false));
        renderer = std::make_unique<BaseRender>();
        renderer->initShaderProgram();
        ASSERT_TRUE(BaseRender::program(BaseRender::KinectProgram));
        target = std::make_unique<QOpenGLFramebufferObject>(W, H);
        ASSERT_TRUE(target->bind());
        f.glViewport(0, 0, W, H);
        f.glMatrixMode(GL_PROJECTION);
        f.glLoadIdentity();
        // The unit square covers the whole 640 by 480 target, so a mask texel falls on one pixel.
        f.glOrtho(0, 1, 0, 1, -1, 1);
        f.glMatrixMode(GL_MODELVIEW);
        f.glLoadIdentity();
        // Without blending the target holds exactly what the shader wrote, which the comparison
        // relies on.
        f.glDisable(GL_BLEND);
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
    }

    GLuint depthTexture(const std::vector<uchar> &bytes)
    {
        GLuint tex = 0;
        f.glGenTextures(1, &tex);
        f.glBindTexture(GL_TEXTURE_2D, tex);
        // Nearest sampling hands the shader unmixed depth bytes; a blend across a block edge could
        // fall into the band when neither side does.
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, W, H, 0, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        return tex;
    }

    // The red channel of the target, rows in texture order (row 0 = picture row 0).
    std::vector<uchar> readRed()
    {
        std::vector<uchar> rgba(size_t(W * H * 4));
        // Bound again so that the read does not depend on which framebuffer the drawing left
        // bound.
        target->bind();
        f.glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // glReadPixels starts at the bottom row, so target row 0 goes to picture row 479. Red
        // alone is kept.
        std::vector<uchar> red(size_t(W * H));
        // Quad A over texture coordinates B: picture row 0 lands at the top.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                red[size_t((H - 1 - y) * W + x)] = rgba[size_t((y * W + x) * 4)];
        return red;
    }

    KovraOpenGLFunctions f;
    std::unique_ptr<BaseRender> renderer;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

} // namespace

// The drawn mask matches the band, median and blur computed on the CPU, and
// the passes run as many draws as the record asks for.
TEST_F(KinectGLTest, RenderKinectMaskMatchesTheCpuReference)
{
    struct Case
    {
        const char *name;
        bool median;
        int blur;
        bool invert;
        bool flip;
        int bandDraws, medianDraws, blurDraws;
    };
    // Without median or blur the band is drawn straight to the target and no pass is counted. Any
    // filter adds one band draw into an intermediate picture; the median then takes two draws and
    // the blur one for each pass.
    const Case cases[] = {
        {"band only", false, 0, false, false, 0, 0, 0},
        {"inverted and flipped", false, 0, true, true, 0, 0, 0},
        {"median", true, 0, false, false, 1, 2, 0},
        {"blur 4", false, 4, false, false, 1, 0, 4},
        {"median and 3 blur passes", true, 3, false, true, 1, 2, 3},
    };
    const std::vector<uchar> depth = depthPicture();
    const GLuint tex = depthTexture(depth);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KinectMaskRenderOptions record;
        record.base.texture = tex;
        record.levelNear = 0.21f;
        record.levelFar = 0.61f;
        record.opacity = 0.7f;
        record.blurPasses = c.blur;
        record.base.flags = (c.median ? KinectMaskRenderOptions::kMedianFlag : 0) |
                            (c.invert ? KinectMaskRenderOptions::kInvertFlag : 0) |
                            (c.flip ? KinectMaskRenderOptions::kFlipFlag : 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
        renderer->renderKinectMask(false, false, record, nullptr);
        const BaseRender::KinectPasses passes = renderer->lastKinectPasses();
        // The sum is compared, so one band draw and two median draws count as three.
        EXPECT_EQ(passes.band + passes.median, c.bandDraws + c.medianDraws);
        EXPECT_EQ(passes.blur, c.blurDraws);
        const std::vector<uchar> got = readRed();
        // The shader gets an opacity while the reference takes the level of the masked-down part,
        // 1 - 0.7 = 0.3.
        const Plane want = reference(depth, 0.21f, 0.61f, 1.0f - 0.7f, c.invert, c.median, c.blur, c.flip);
        int worst = 0;
        double total = 0;
        int worstAt = 0;
        for (int i = 0; i < W * H; ++i) {
            const int diff = std::abs(int(got[size_t(i)]) - int(std::lround(want[size_t(i)] * 255)));
            total += diff;
            if (diff > worst) {
                worst = diff;
                worstAt = i;
            }
        }
        // The bounds are loose because hardware filtering and the rounding after each pass can
        // differ by small steps that add up. The mean bound catches a slight shift over the whole
        // picture that the limit for single pixels would let through.
        EXPECT_LE(worst, 4) << "at " << worstAt % W << "," << worstAt / W;
        EXPECT_LT(total / (W * H), 0.6);
    }
    f.glDeleteTextures(1, &tex);
}

namespace {

// A mask on a fake first-generation sensor in a context of its own.
class KinectMaskTest : public KinectGLTest
{
protected:
    void SetUp() override
    {
        KinectGLTest::SetUp();
        // The fake must be in place before a mask is made, because a mask leases its device on
        // construction.
        runtime = std::make_shared<FakeKinectRuntime>(1);
        kovra::platform::installKinectRuntime(1, runtime);
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
    }
    void TearDown() override
    {
        // The context goes first, then the device that uses the runtime, and the runtime last. The
        // masks are locals of the tests, so they are gone by now.
        context.reset();
        destroyKinectDevice();
        kovra::platform::installKinectRuntime(1, nullptr);
    }

    KinectFrame frame(const std::function<quint16(int x, int y)> &value)
    {
        KinectFrame frame;
        // Declares which parts of the frame are filled; only depth is.
        frame.parts = KinectFrame::Depth;
        frame.depth.resize(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                frame.depth[y * W + x] = value(x, y);
        return frame;
    }

    std::vector<uchar> textureBytes(GLuint texture)
    {
        std::vector<uchar> bytes(size_t(W * H));
        f.glBindTexture(GL_TEXTURE_2D, texture);
        f.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f.glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        f.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        return bytes;
    }

    std::shared_ptr<FakeKinectRuntime> runtime;
    std::unique_ptr<WorkContext> context;
};

} // namespace

// A depth frame goes through an unpack buffer into the texture on the next
// tick; a frame before the GL set-up says "no data".
TEST_F(KinectMaskTest, FramesReachTheTextureOnTheTick)
{
    // The message handler is a plain function pointer, so its lambda cannot capture and needs a
    // static list to write to.
    static QStringList lines;
    lines.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { lines << text; });
    auto mask = std::make_unique<KinectMask>(context.get());
    KinectDeviceBase *device = mask->lease().device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(mask->lease().isAcquired());
    EXPECT_EQ(mask->frameSize(), QSize(W, H));
    EXPECT_FALSE(mask->isActive());
    // Turning the mask on asks for a frame, but no texture or buffer exists yet, hence the
    // message. The mask still counts as active.
    mask->maskMode()->setValue(int(KinectMask::DepthMask));
    EXPECT_TRUE(mask->isActive());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(lines.contains(QStringLiteral("no data")));
    EXPECT_FALSE(mask->isGLReady());
    // What the plug-in agent is sent names a whole frame: the blank one so far.
    EXPECT_EQ(mask->cacheData(), QByteArray(W * H, char(255)));

    // The first tick creates the texture and buffers, so it needs the current context. From here
    // the texture holds the blank frame.
    mask->swapFrame();
    ASSERT_TRUE(mask->isGLReady());
    const GLuint texture = mask->textureId();
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(mask->kinectRecord().base.texture, texture);
    EXPECT_EQ(textureBytes(texture), std::vector<uchar>(size_t(W * H), 255)); // the blank frames

    // Near on the sensor's left, far on its right; the device mirrors.
    runtime->pushFrame(frame([](int x, int) { return quint16(x < W / 2 ? 8000 : 28000); }));
    // The frame arrives on its own schedule, so the test waits for the pending mark before the
    // tick that moves it into the texture.
    ASSERT_TRUE(kovra::test::waitFor([&] { return mask->isFramePending(); }, 20000));
    mask->swapFrame();
    std::vector<uchar> plane(size_t(W * H));
    {
        // The device may write its plane at any time; the lock gives a whole frame for the
        // comparison.
        QMutexLocker lock(&device->frameMutex);
        std::copy(device->depthPlane, device->depthPlane + W * H, plane.begin());
    }
    const std::vector<uchar> bytes = textureBytes(texture);
    EXPECT_EQ(bytes, plane);
    EXPECT_EQ(mask->cacheData(), QByteArray(reinterpret_cast<const char *>(plane.data()), W * H));
    // The near reading 8000 came in on the left and is found at the right end as 15; the far
    // reading 28000 became 215 and is at the left.
    EXPECT_EQ(bytes[size_t(W - 1)], 15);
    EXPECT_EQ(bytes[0], 215);

    // Drawn with Near 0, Far 0.5: the near half takes the mask, the far half
    // 1 - Opacity.
    mask->farLevel()->setValue(0.5);
    mask->opacity()->setValue(0.75);
    f.glClear(GL_COLOR_BUFFER_BIT);
    target->bind();
    mask->render(renderer.get(), nullptr);
    EXPECT_FALSE(mask->isFramePending());
    const std::vector<uchar> red = readRed();
    // Row 240, ten columns in from the right: 15 / 255 is about 0.06 and lies within 0 to 0.5. On
    // the left, 215 / 255 is about 0.84, outside, and gets (1 - 0.75) * 255 = 63.75.
    EXPECT_EQ(red[size_t(240 * W + W - 10)], 255);
    EXPECT_NEAR(red[size_t(240 * W + 10)], 64, 1);
}

// The record's kind, size and blur pass count; the mode's read-only rules;
// a player who is not tracked gets the blank frame; the saved form returns.
TEST_F(KinectMaskTest, RecordModesAndSavedForm)
{
    auto mask = std::make_unique<KinectMask>(context.get());
    const KinectMaskRenderOptions &r = mask->kinectRecord();
    EXPECT_EQ(r.base.kind, 2);
    EXPECT_EQ(r.base.size, 124);
    EXPECT_EQ(mask->renderOptions()->size, 124);
    // Full blur means 40 passes. The value 0.04 would come to 1.6 passes and yields none, so no
    // single pass is left that blurs along one axis only.
    for (auto blur : {std::pair<double, int>{0.5, 20}, {1.0, 40}, {0.04, 0}}) {
        mask->blur()->setValue(blur.first);
        EXPECT_EQ(mask->kinectRecord().blurPasses, blur.second) << blur.first;
    }
    mask->medianFilter()->setValue(true);
    mask->invert()->setValue(true);
    mask->setFlip(true);
    // Median, invert and flip take one bit each, and together they make up 0x70000.
    EXPECT_EQ(mask->kinectRecord().base.flags & 0x70000u, 0x70000u);

    mask->maskMode()->setValue(int(KinectMask::DepthMask));
    EXPECT_FALSE(mask->nearLevel()->isReadOnly());
    mask->nearLevel()->setValue(0.3);
    mask->maskMode()->setValue(int(KinectMask::Player2Mask));
    EXPECT_TRUE(mask->nearLevel()->isReadOnly());
    EXPECT_TRUE(mask->farLevel()->isReadOnly());
    // Player modes need the full depth range, so the 0.3 set before is replaced by 0 and both
    // limits are locked. Opacity still applies and stays editable until the mask is switched off.
    EXPECT_DOUBLE_EQ(mask->nearLevel()->toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(mask->farLevel()->toDouble(), 1.0);
    EXPECT_FALSE(mask->opacity()->isReadOnly());
    mask->maskMode()->setValue(int(KinectMask::NoMask));
    EXPECT_TRUE(mask->opacity()->isReadOnly());
    EXPECT_FALSE(mask->isActive());

    // Player 2 with no one tracked: the blank frame, all 255.
    mask->swapFrame();
    mask->maskMode()->setValue(int(KinectMask::Player2Mask));
    // The change of mode queues a frame by itself, without waiting for one from the sensor; the
    // next tick uploads it.
    ASSERT_TRUE(mask->isFramePending());
    mask->swapFrame();
    EXPECT_EQ(textureBytes(mask->textureId()), std::vector<uchar>(size_t(W * H), 255));

    // Temporal smoothing is the sensor's, for every mask on it.
    auto other = std::make_unique<KinectMask>(context.get());
    mask->temporalSmoothing()->setValue(true);
    KinectDeviceBase *device = mask->lease().device();
    EXPECT_TRUE(device->filterFlags & KinectDeviceBase::kTemporalFilter);
    other->temporalSmoothing()->setValue(true);
    other->temporalSmoothing()->setValue(false);
    // The last write wins: the first mask had asked for smoothing, yet switching it off through
    // the other clears the bit on the device they share.
    EXPECT_FALSE(device->filterFlags & KinectDeviceBase::kTemporalFilter);

    mask->blur()->setValue(0.5);
    mask->opacity()->setValue(0.4);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        mask->save(out);
    }
    auto back = std::make_unique<KinectMask>(context.get());
    QDataStream in(bytes);
    back->restore(in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(back->maskMode()->toInt(), int(KinectMask::Player2Mask));
    EXPECT_EQ(back->kinectRecord().blurPasses, 20);
    EXPECT_FLOAT_EQ(back->kinectRecord().opacity, 0.4f);
    EXPECT_TRUE(back->medianFilter()->toBool());
    // The lock on the limits follows from the restored mode, so restoring has to apply the mode's
    // rules as well as its value.
    EXPECT_TRUE(back->nearLevel()->isReadOnly());

    // Both masks and the other gone: the sensor is suspended.
    mask.reset();
    other.reset();
    // The restored mask still holds a lease, which keeps the sensor running. The device itself
    // outlives the masks, so the pointer stays valid after the last one goes.
    EXPECT_FALSE(device->isSuspended());
    back.reset();
    EXPECT_TRUE(device->isSuspended());
}

// Without a sensor a mask keeps its 1 x 1 frame and draws nothing.
TEST(KinectMaskNoSensor, KeepsItsUnitFrame)
{
    // Both runtime slots are process-wide, so they are emptied here in case something else filled
    // them.
    kovra::platform::installKinectRuntime(1, nullptr);
    kovra::platform::installKinectRuntime(2, nullptr);
    WorkContext context([](const QString &, const QVariant &v) { return v; });
    KinectMask mask(&context);
    EXPECT_EQ(mask.frameSize(), QSize(1, 1));
    EXPECT_FALSE(mask.lease().device());
    mask.maskMode()->setValue(int(KinectMask::DepthMask));
    // A mode alone does not make a mask active; it also needs a device.
    EXPECT_FALSE(mask.isActive());
}
