// Sampling the output on the GPU and the frame pump, on one GL context for
// the binary: the sampling program is process-wide.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_1>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "pixelmap/pixeldevicecontroller.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelsenderthread.h"
#include "pixelmaptestsupport.h"
#include "recordingcontroller.h"
#include "support/testutil.h"

#include <QComboBox>
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"

using namespace kovra::test;

namespace {

// Width and height differ, so swapping them would show. They are also small enough for each
// channel of texel to fit a byte: with i up to 60 and j up to 46 the channels reach at most 240,
// 230, 212 and 250, and the last falls no lower than 70.
constexpr int kWidth = 61;
constexpr int kHeight = 47;

// Channels of texel (i, j), j counted from the bottom row as GL counts it.
// Smooth, so that the driver's filter precision stays far below a level.
std::array<int, 4> texel(int i, int j) { return {4 * i, 5 * j, 2 * i + 2 * j, 250 - 3 * i}; }

// Four bytes a texel, bottom row first, which is the order in which glTexSubImage2D takes rows.
std::vector<quint8> pictureBytes()
{
    std::vector<quint8> bytes;
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i)
            for (int c : texel(i, j))
                bytes.push_back(quint8(c));
    return bytes;
}

// Folds an index into 0..n-1 by reflection, the edge texel being repeated. With n = 61, index -1
// becomes 121 and then 0, while 61 becomes 60. The remainder of a negative number is negative in
// C++, hence the added period.
int mirrored(int i, int n)
{
    int m = i % (2 * n);
    if (m < 0)
        m += 2 * n;
    return m < n ? m : 2 * n - 1 - m;
}

// Bilinear filtering with mirrored repeat, channels 0..1.
std::array<float, 4> bilinear(float s, float t)
{
    // Texel centres lie at half steps, so s = 0.5 / 61 gives u = 0 and takes texel 0 alone.
    const float u = s * kWidth - 0.5f, v = t * kHeight - 0.5f;
    const int i0 = int(std::floor(u)), j0 = int(std::floor(v));
    const float a = u - std::floor(u), b = v - std::floor(v);
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c) {
        // Each of the four neighbours is mirrored on its own, because a point near an edge has
        // some inside the picture and some outside.
        const auto at = [&](int i, int j) { return texel(mirrored(i, kWidth), mirrored(j, kHeight))[c] / 255.0f; };
        out[c] = (1 - a) * (1 - b) * at(i0, j0) + a * (1 - b) * at(i0 + 1, j0) + (1 - a) * b * at(i0, j0 + 1) +
                 a * b * at(i0 + 1, j0 + 1);
    }
    return out;
}

// The sampling patterns as the fragment program runs them, in floats.
std::array<int, 4> reference(QPointF point, int mode, float size)
{
    const float px = float(point.x()), py = float(point.y());
    // dx and dy are one texel wide in texture coordinates, and s is half the pattern's size in
    // texels.
    const float dx = 1.0f / kWidth, dy = 1.0f / kHeight, s = size / 2.0f;
    // The centre is counted once before any pattern, so pattern 0 is this single sample and the
    // others add to it.
    std::array<float, 4> sum = bilinear(px, py);
    float count = 1;
    const auto add = [&](float x, float y) {
        const auto t = bilinear(px + x, py + y);
        for (int c = 0; c < 4; ++c)
            sum[c] += t[c];
    };
    switch (mode) {
    // A box around the point. At size 3 the offsets are -1.5, -0.5 and 0.5 texels, and whether 1.5
    // is still reached depends on float rounding. Keep the loops stepping by addition, or the
    // number of samples could differ from the program's.
    case 1:
        for (float x = -s * dx; x <= s * dx; x += dx)
            for (float y = -s * dy; y <= s * dy; y += dy) {
                add(x, y);
                count += 1;
            }
        break;
    // A horizontal line through the point.
    case 2:
        for (float x = -s * dx; x <= s * dx; x += dx) {
            add(x, 0);
            count += 1;
        }
        break;
    // A vertical line through the point.
    case 3:
        for (float y = -s * dy; y <= s * dy; y += dy) {
            add(0, y);
            count += 1;
        }
        break;
    // Both diagonals. The vertical offset uses the horizontal step too, so on a picture that is
    // not square the arms are not diagonal in texels.
    case 4:
        for (float x = -s * dx; x <= s * dx; x += dx) {
            add(x, x);
            add(-x, x);
            count += 2;
        }
        break;
    // An upright cross, whose vertical arm also steps by dx, unlike the line of pattern 3.
    case 5:
        for (float x = -s * dx; x <= s * dx; x += dx) {
            add(x, 0);
            add(0, x);
            count += 2;
        }
        break;
    default:
        break;
    }
    std::array<int, 4> out{};
    // The average of each channel, alpha included, rounded to the nearest of the 256 levels.
    for (int c = 0; c < 4; ++c)
        out[c] = int(std::lround(sum[c] / count * 255.0f));
    return out;
}

// Points over the picture and past its edges, where the mirror matters.
QVector<QPointF> spreadPoints(int n)
{
    QVector<QPointF> points;
    for (int k = 0; k < n; ++k) {
        // The fraction lies in 0..1, so coordinates run from -0.1 to 1.1. The points are the same
        // on each run: for k = 0, x is -0.1 + 1.2 * 0.05 = -0.04, already past the left edge, and
        // y is 0.26.
        const double x = -0.1 + 1.2 * std::fmod(k * 0.61803398875 + 0.05, 1.0);
        const double y = -0.1 + 1.2 * std::fmod(k * 0.41421356237 + 0.3, 1.0);
        points << QPointF(x, y);
    }
    return points;
}

// Gives each test a fresh project and a fresh picture in a framebuffer texture, on a context that
// the first test creates and later ones make current again.
class PixelGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static QOpenGLContext *context = nullptr;
        static QOffscreenSurface *surface = nullptr;
        if (!context) {
            context = new QOpenGLContext;
            ASSERT_TRUE(context->create());
            surface = new QOffscreenSurface;
            surface->setFormat(context->format());
            surface->create();
        }
        ASSERT_TRUE(context->makeCurrent(surface));
        // The function table can be resolved only while a context is current.
        ASSERT_TRUE(f.initializeOpenGLFunctions());
        frame = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        const std::vector<quint8> bytes = pictureBytes();
        f.glBindTexture(GL_TEXTURE_2D, frame->texture());
        // The rows are packed without padding, so the upload must not assume any.
        f.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        f.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        f.glBindTexture(GL_TEXTURE_2D, 0);
        input = {frame->texture(), GL_TEXTURE_2D, frame->size()};
    }
    void TearDown() override
    {
        // States destroyed in the test body leave their GL objects queued; they are freed here
        // while the context is still current. The framebuffer needs it as well.
        PixelMappingViewState::releasePendingGL();
        frame.reset();
    }
    PointSensor *addSensor(int points, int mode = 1, float size = 3.0f)
    {
        auto *s = new PointSensor(&fx.wc, mode, size);
        s->setPoints(spreadPoints(points));
        fx.project->addPrimitive(s);
        return s;
    }

    ProjectFixture fx;
    QOpenGLFunctions_2_1 f;
    std::unique_ptr<QOpenGLFramebufferObject> frame;
    // Holds only the texture's id and size, so it is valid no longer than frame.
    SamplingInput input;
};

TEST_F(PixelGLTest, SamplesMatchTheReferenceForEveryPattern)
{
    ASSERT_TRUE(PixelMappingViewState::programLinked());
    // One node, part of a row, and one node more than a row of 8192 holds. For 8193 the row count
    // is (8193 + 8191) / 8192 = 2, so the samples have 16384 entries, of which the first 8193
    // belong to nodes.
    for (int count : {1, 64, 8193}) {
        for (int mode = 0; mode < 6; ++mode) {
            SCOPED_TRACE(testing::Message() << count << " nodes, pattern " << mode);
            PointSensor *sensor = addSensor(count, mode);
            PixelMappingViewState state(sensor->id(), nullptr, nullptr);
            state.evaluate(fx.project, input);
            ASSERT_TRUE(state.hasNewSamples());
            EXPECT_EQ(state.nodeTextureWidth(), std::min(count, 8192));
            EXPECT_EQ(state.nodeTextureRows(), (count + 8191) / 8192);
            const QVector<QRgb> samples = state.samples();
            ASSERT_EQ(samples.size(), state.nodeTextureWidth() * state.nodeTextureRows());
            // Only the largest deviation is kept, so a wrong pattern gives one message and not
            // thousands.
            int worst = 0, worstAt = -1;
            for (int k = 0; k < count; ++k) {
                const std::array<int, 4> want = reference(sensor->nodes()[k].position, mode, 3.0f);
                const QRgb got = samples[k];
                const int have[4] = {qRed(got), qGreen(got), qBlue(got), qAlpha(got)};
                for (int c = 0; c < 4; ++c)
                    if (std::abs(have[c] - want[c]) > worst) {
                        worst = std::abs(have[c] - want[c]);
                        worstAt = k;
                    }
            }
            // One level of difference is allowed for rounding on the GPU.
            EXPECT_LE(worst, 1) << "node " << worstAt;
            // The next round starts with no sensor in the project.
            fx.project->removeElements({sensor->id()});
        }
    }
}

// One frame samples all sensors in one target: each state gets what its
// own evaluation gives, to the byte, for sensors of one or more texture rows,
// every pattern, hidden and empty ones among them; also on the next frame,
// when the sensors are fewer and the target stays larger.
TEST_F(PixelGLTest, BatchedFrameGivesEachSensorItsOwnSamples)
{
    ASSERT_TRUE(PixelMappingViewState::programLinked());
    std::vector<PointSensor *> sensors;
    // Node counts are 1, 58, 8193, 172, 229 and 286, each with its own pattern and size, so
    // samples that land in a neighbour's place do not go unnoticed.
    for (int k = 0; k < 6; ++k)
        sensors.push_back(addSensor(k == 2 ? 8193 : 1 + 57 * k, k, 1.0f + k));
    sensors.push_back(addSensor(0));
    PointSensor *hidden = addSensor(20);
    hidden->setHiddenInRender(true);
    sensors.push_back(hidden);
    std::vector<std::unique_ptr<PixelMappingViewState>> states;
    QList<PixelMappingViewState *> list;
    for (PointSensor *s : sensors) {
        states.push_back(std::make_unique<PixelMappingViewState>(s->id(), nullptr, nullptr));
        list << states.back().get();
    }
    SensorSamplingBatch batch;
    // This frame hides the fixture's member of that name; the picture still comes in through
    // input.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame == 0 ? "first frame" : "fewer sensors");
        batch.evaluate(fx.project, input, list);
        for (int i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sensor " << i);
            // A state of its own, evaluated outside the batch, gives the expected bytes.
            PixelMappingViewState alone(list[i]->sensorId(), nullptr, nullptr);
            alone.evaluate(fx.project, input);
            // Empty and hidden sensors must report new samples too.
            EXPECT_TRUE(list[i]->hasNewSamples());
            EXPECT_EQ(list[i]->samples(), alone.samples());
        }
        list.removeAt(2); // the two-row one: the target keeps its size
    }
    // The two-row sensor and the five visible one-row sensors make up the height. The empty and
    // the hidden one take no rows, and the second frame, which needs only five, does not shrink
    // the target.
    EXPECT_EQ(batch.targetSize(), QSize(8192, 2 + 5));
}

TEST_F(PixelGLTest, MatrixResizeRecreatesTextureAndTarget)
{
    auto *matrix = new MatrixSensor(&fx.wc);
    matrix->setOutputCorners({0.1, 0.9}, {0.9, 0.9}, {0.9, 0.1}, {0.1, 0.1});
    fx.project->addPrimitive(matrix);
    PixelMappingViewState state(matrix->id(), nullptr, nullptr);
    // Asks GL for the real size instead of trusting what the state reports, and leaves no texture
    // bound.
    const auto textureSize = [&](GLuint texture) {
        GLint w = 0, h = 0;
        f.glBindTexture(GL_TEXTURE_2D, texture);
        f.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        f.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        return QSize(w, h);
    };
    state.evaluate(fx.project, input);
    // Eight by eight cells give 64 nodes in one row. The node texture is twice as high as the
    // result, which has one texel a node.
    EXPECT_EQ(textureSize(state.nodeTexture()), QSize(64, 2));
    EXPECT_EQ(textureSize(state.resultTexture()), QSize(64, 1));
    const GLuint firstNodes = state.nodeTexture();
    state.evaluate(fx.project, input);
    EXPECT_EQ(state.nodeTexture(), firstNodes); // same size: reused

    matrix->columnsParameter()->setValue(9);
    matrix->rowsParameter()->setValue(9);
    state.evaluate(fx.project, input);
    // Nine by nine cells give 81 nodes, so neither texture of the old size fits any more.
    EXPECT_EQ(textureSize(state.nodeTexture()), QSize(81, 2));
    EXPECT_EQ(textureSize(state.resultTexture()), QSize(81, 1));
    ASSERT_EQ(state.samples().size(), 81);
    // The last cell centre, sampled as the box pattern does.
    const std::array<int, 4> want = reference(matrix->nodes()[80].position, 1, 3.0f);
    // Red grows with the column and green with the row of the picture, so swapped coordinates
    // would show.
    EXPECT_NEAR(qRed(state.samples()[80]), want[0], 1);
    EXPECT_NEAR(qGreen(state.samples()[80]), want[1], 1);
}

TEST_F(PixelGLTest, HiddenSensorOrGroupGivesZerosAndNewSamples)
{
    PointSensor *sensor = addSensor(10);
    auto *group = new MapPrimitive(&fx.wc, 4);
    fx.project->addPrimitive(group);
    PointSensor *inGroup = addSensor(5);
    // The link is set on both sides: the child names its parent and the group lists the child.
    inGroup->setParentId(group->id());
    group->children().append(inGroup->id());
    // The first sensor is hidden by its own flag, the second only through the group it belongs to.
    for (PointSensor *s : {sensor, inGroup}) {
        PixelMappingViewState state(s->id(), nullptr, nullptr);
        state.evaluate(fx.project, input);
        ASSERT_EQ(state.samples().size(), s->nodeCount());
        // The picture's alpha is at least 70, so a visible sample cannot be zero, and the zeros
        // below must come from hiding.
        ASSERT_NE(state.samples()[0], 0u);
        // Taking the samples clears the flag, so that a set flag after the next evaluation can
        // only come from that evaluation.
        state.takeNewSamples([](const QVector<QRgb> &, const PixelMappingElement &) {});
        ASSERT_FALSE(state.hasNewSamples());
        (s == sensor ? static_cast<MapPrimitive *>(sensor) : group)->setHiddenInRender(true);
        state.evaluate(fx.project, input);
        EXPECT_TRUE(state.hasNewSamples());
        // All four channels are zero, alpha too, and the number of samples stays that of the
        // nodes.
        EXPECT_EQ(state.samples(), QVector<QRgb>(s->nodeCount(), 0u));
    }
}

TEST_F(PixelGLTest, GLObjectsOfADestroyedStateAreFreedOnTheRenderSide)
{
    PointSensor *sensor = addSensor(3);
    auto *state = new PixelMappingViewState(sensor->id(), nullptr, nullptr);
    state->evaluate(fx.project, input);
    // The ids are noted first, since the state can no longer be asked once it is deleted.
    const GLuint nodes = state->nodeTexture(), result = state->resultTexture();
    ASSERT_TRUE(f.glIsTexture(nodes));
    // The destructor only hands the ids over, as a state may be destroyed where no GL context is
    // current.
    delete state;
    EXPECT_TRUE(f.glIsTexture(nodes)); // still there until the render side frees it
    PixelMappingViewState::releasePendingGL();
    EXPECT_FALSE(f.glIsTexture(nodes));
    EXPECT_FALSE(f.glIsTexture(result));
}

// The window's frame pump with recording controllers.
class FramePumpTest : public PixelGLTest
{
protected:
    void SetUp() override
    {
        PixelGLTest::SetUp();
        // The factory has to be in place before the feature is switched on below, because that is
        // when the controller is made.
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, [](WorkContext *c) {
            return new RecordingController(c, PixelDeviceController::Dmx);
        });
        sensor = addSensor(8);
        empty = addSensor(0);
        form = std::make_unique<PixelMappingForm>(&fx.wc);
        form->reloadFromProject();
        ASSERT_EQ(form->viewIds().size(), 2);
        // The thread's first pass, before any controller.
        ASSERT_TRUE(waitFor([&] { return form->senderThread()->finishedPasses() == 1; }));
        form->onFeatureToggled(PixelDeviceController::Dmx, true);
        ASSERT_EQ(form->devicesView()->controllers().size(), 1);
        recorder = static_cast<RecordingController *>(form->devicesView()->controllers().first());
        EXPECT_TRUE(form->featureButton(PixelDeviceController::Dmx)->isPushed());
        // One element takes every point, one is refused, one sits on the
        // sensor without points.
        PixelMappingElement all;
        all.controller = recorder;
        all.deviceId = 7;
        all.elementId = 1;
        for (int i = 0; i < 8; ++i) {
            // The order is reversed against the pixels: pixel 0 takes sample 7 and pixel 7 takes
            // sample 0.
            all.sampleIndexes << 7 - i;
            all.pixelIndexes << i;
        }
        all.pixelCount = 8;
        // Copied once all is filled in, so the refused element differs from the accepted one by
        // its id alone.
        PixelMappingElement refused = all;
        refused.elementId = 2;
        recorder->refused << 2;
        PixelMappingElement onEmpty = all;
        onEmpty.elementId = 3;
        form->viewState(sensor->id())->addElement(all);
        form->viewState(sensor->id())->addElement(refused);
        form->viewState(empty->id())->addElement(onEmpty);
    }
    void TearDown() override
    {
        // The window goes first: its view states queue their GL objects, which the base class then
        // frees, and they must not outlive the project.
        form.reset();
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
        PixelGLTest::TearDown();
    }
    void choose(const char *item)
    {
        // A text that the selector lacks gives index -1 and clears the choice, so the names must
        // match its entries exactly.
        form->fpsSelector()->setCurrentIndex(form->fpsSelector()->findText(QString::fromLatin1(item)));
    }
    // Thirty frames; each sent one is waited for before the next.
    QList<int> pump(int frames = 30)
    {
        // Returns the indexes of the frames that asked the sender thread for a pass.
        QList<int> sent;
        for (int i = 0; i < frames; ++i) {
            PixelSenderThread *thread = form->senderThread();
            const int asked = thread->requestedPasses();
            form->processFrame(frame.get());
            // An unchanged request count means that the rate limit held this frame back, so there
            // is nothing to wait for.
            if (thread->requestedPasses() == asked)
                continue;
            sent << i;
            // The extra one is the pass the thread made at its start. Waiting here gives each
            // request its own finished pass, so the counts in the tests are exact.
            EXPECT_TRUE(waitFor([&] { return thread->finishedPasses() == thread->requestedPasses() + 1; }));
        }
        return sent;
    }

    PointSensor *sensor = nullptr;
    PointSensor *empty = nullptr;
    std::unique_ptr<PixelMappingForm> form;
    RecordingController *recorder = nullptr;
};

TEST_F(FramePumpTest, FrameRateLimitsGiveTheirCountsAndBrackets)
{
    choose("FPS unlimited");
    EXPECT_EQ(form->fpsLimit(), -1);
    QList<int> all;
    for (int i = 0; i < 30; ++i)
        all << i;
    EXPECT_EQ(pump(), all);
    // The thread's first pass ran before the recorder existed, so only the thirty requested passes
    // are counted.
    EXPECT_EQ(recorder->endCount(), 30);
    EXPECT_EQ(recorder->beginCount(), 30);
    // Only the element that takes its points and is accepted gets pixels,
    // once a pass, on the sender thread, inside the brackets.
    QList<RecordedWrite> writes = recorder->recorded();
    // One write a pass: the refused element and the one on the empty sensor add none.
    ASSERT_EQ(writes.size(), 30);
    // The picture does not change between frames, so the newest samples also stand for those of
    // earlier passes.
    const QVector<QRgb> samples = form->viewState(sensor->id())->samples();
    for (const RecordedWrite &w : writes) {
        EXPECT_EQ(w.element.elementId, 1);
        EXPECT_EQ(w.thread, QStringLiteral("PxlSend"));
        EXPECT_EQ(w.samples, samples);
    }
    EXPECT_EQ(recorder->nestingErrors, 0);

    // The limit is the number of frames skipped between two sent ones, so one in three is stored
    // as 2.
    choose("1/3");
    EXPECT_EQ(form->fpsLimit(), 2);
    EXPECT_FALSE(form->fpsTimer()->isActive());
    // The skip counter carries on from the first choice's state: a fresh
    // window sends its first frame, then every third.
    EXPECT_EQ(pump(), QList<int>({0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
    // Ten of the thirty frames were sent, on top of the thirty before.
    EXPECT_EQ(recorder->endCount(), 40);

    choose("25");
    EXPECT_EQ(form->fpsLimit(), 25);
    ASSERT_TRUE(form->fpsTimer()->isActive());
    // 1000 ms / 25 = 40 ms between two sends.
    EXPECT_EQ(form->fpsTimer()->interval(), 40);
    // Read before the frames are pumped, so that a write by the timer at any later moment counts
    // as new.
    const int writesBefore = recorder->recorded().size();
    // Every frame is sampled, none is sent by the render side.
    EXPECT_TRUE(pump().isEmpty());
    // The samples stay marked as new because no pass has taken them yet.
    EXPECT_TRUE(form->viewState(sensor->id())->hasNewSamples());
    // The send timer sends the newest samples.
    ASSERT_TRUE(waitFor([&] { return recorder->recorded().size() > writesBefore; }, 3000));
    EXPECT_GT(recorder->endCount(), 40);
    EXPECT_EQ(recorder->nestingErrors, 0);
}

TEST_F(FramePumpTest, NothingIsSampledOrSentWhileTheProjectIsBuiltOrReloaded)
{
    // The same thread serves throughout the test, so its request count can be compared across the
    // reload.
    PixelSenderThread *thread = form->senderThread();
    const int asked = thread->requestedPasses();
    fx.project->setLoading(true);
    form->processFrame(frame.get());
    EXPECT_FALSE(form->viewState(sensor->id())->hasNewSamples());
    fx.project->setLoading(false);
    // From the load until the views are rebuilt.
    emit fx.project->newProjectLoaded();
    form->processFrame(frame.get());
    // The path of the send timer has to hold back as well, not just that of the render side.
    form->sendFrame();
    // The state is looked up by id each time, because a rebuild may replace the views.
    EXPECT_FALSE(form->viewState(sensor->id())->hasNewSamples());
    EXPECT_EQ(thread->requestedPasses(), asked);
    ASSERT_TRUE(waitFor([&] { return !form->isReloading(); }, 3000));
    form->processFrame(frame.get());
    // Once the reload is over, the very next frame is sent.
    EXPECT_EQ(thread->requestedPasses(), asked + 1);
}

TEST_F(FramePumpTest, DestroyingTheWindowDuringAPassLeavesTheThreadToFinish)
{
    // Makes the recorder stop inside its end of frame, which holds the sender thread in the middle
    // of a pass.
    recorder->blockEnd = true;
    form->processFrame(frame.get());
    ASSERT_TRUE(waitFor([&] { return recorder->blockedInEnd.load(); }));
    // Guarded pointers turn null on destruction, so the test can see when the thread and the
    // controller go, without owning them.
    QPointer<PixelSenderThread> thread = form->senderThread();
    QPointer<PixelDeviceController> controller = recorder;
    form.reset(); // waits 2 s, then leaves the running pass alone
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());
    // The running pass still uses the controller, so it has to outlive the window along with the
    // thread.
    EXPECT_FALSE(controller.isNull());
    // Lets the pass finish; after that both objects must go away without the window's help.
    recorder->release.release();
    EXPECT_TRUE(waitFor([&] { return thread.isNull() && controller.isNull(); }, 5000));
}

} // namespace
