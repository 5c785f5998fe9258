#include "geometry/area.h"
#include "geometry/arearenderstate.h"
#include "geometry/groupprimitives.h"
#include "geometry/imagemask.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "glfixture.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "render/masterrender.h"
#include "render/testpatterns.h"
#include "core/workcontext.h"
#include "support/testutil.h"

#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QVariantMap>
#include <cmath>
#include <functional>

namespace {

// A slice whose render record carries what the tools would set on it: a
// picture, ramps, the adjusting flag.
class TestArea : public Area
{
public:
    using Area::Area;
    const void *renderState() const override
    {
        m_copy = renderRecord();
        if (adjust)
            adjust(m_copy);
        return &m_copy;
    }
    std::function<void(AreaRenderState &)> adjust;

private:
    mutable AreaRenderState m_copy;
};

class MasterRenderTest : public GLFixture
{
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (HasFatalFailure())
            return;
        static const bool registered = [] {
            registerProcessorPrototype(new PerspectiveCorrector);
            return true;
        }();
        Q_UNUSED(registered)
        MapPrimitive::initMeshTables(context->functions());
        makeProject();
    }

    // A new work context and project, reading the settings as they are now.
    void makeProject()
    {
        renderer.reset();
        project.reset();
        workContext = std::make_unique<WorkContext>(reader());
        project = std::make_unique<Project>(workContext.get(), QString());
        workContext->setProject(project.get());
        project->setTargetSize(QSize(kSize, kSize));
        project->setShowMouse(false);
        project->setShowVertices(false);
    }

    void TearDown() override
    {
        renderer.reset();
        project.reset();
        workContext.reset();
        GLFixture::TearDown();
    }

    MasterRender::SettingsReader reader()
    {
        return [this](const QString &key, const QVariant &fallback) { return settings.value(key, fallback); };
    }

    MasterRender &makeRenderer()
    {
        renderer = std::make_unique<MasterRender>(project.get(), nullptr, reader());
        renderer->initializeGL(MasterRenderTarget::forSurface(context, context->surface()));
        return *renderer;
    }

    // A slice over x0..x1 of the output (full height) showing one colour.
    TestArea *addSlice(double x0, double x1, const QColor &colour)
    {
        return addSlice(QRectF(x0, 0, x1 - x0, 1), colour);
    }

    // A slice over a rectangle of the output, y up.
    TestArea *addSlice(const QRectF &rect, const QColor &colour)
    {
        const double x0 = rect.left(), x1 = rect.right(), y0 = rect.top(), y1 = rect.bottom();
        auto *a = new TestArea(workContext.get(), 4);
        a->setOutputCorners({x0, y1}, {x1, y1}, {x1, y0}, {x0, y0});
        a->applyCornerParameters(false);
        const GLuint texture = solidTexture(colour);
        a->adjust = [texture](AreaRenderState &r) {
            r.inputCount = 1;
            r.inputs[0].texture = texture;
            r.inputs[0].target = GL_TEXTURE_2D;
            r.inputs[0].level = 1;
        };
        project->addPrimitive(a);
        return a;
    }

    void draw(int flags = 0)
    {
        project->updatePrimitivesGeometry();
        renderer->renderToScreen(fbo->size(), fbo->handle(), flags);
        fbo->bind();
    }

    // A larger output for drawings with fixed pixel sizes.
    void useTarget(int size)
    {
        fbo = std::make_unique<QOpenGLFramebufferObject>(size, size);
        project->setTargetSize(QSize(size, size));
    }

    QVariantMap settings {{"MSAA", 2}}; // one-tap masks unless a test asks
    std::unique_ptr<WorkContext> workContext;
    std::unique_ptr<Project> project;
    std::unique_ptr<MasterRender> renderer;
};

TEST_F(MasterRenderTest, MsaaSettingPicksMaskSupersampling)
{
    struct Case
    {
        int msaa;
        QSize size;
        bool supersampling;
        float scale;
    } cases[] = {{0, {1920, 1080}, false, 1.0f}, {0, {1280, 720}, true, 2.0f}, {0, {1080, 1908}, true, 2.0f},
                 {0, {1909, 200}, false, 1.0f},  {1, {1920, 1080}, true, 2.0f}, {2, {800, 600}, false, 1.0f},
                 {-1, {800, 600}, false, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("MSAA %1 at %2x%3").arg(c.msaa).arg(c.size.width()).arg(c.size.height()).toStdString());
        settings["MSAA"] = c.msaa;
        project->setTargetSize(c.size);
        MasterRender &render = makeRenderer();
        EXPECT_EQ(render.targetSize(), c.size);
        EXPECT_EQ(render.maskSupersampling(), c.supersampling);
        EXPECT_EQ(render.smoothMasks(), c.supersampling);
        EXPECT_FLOAT_EQ(render.maskScale(), c.scale);
        ASSERT_NE(render.inputMaskFramebuffer(), nullptr);
        EXPECT_EQ(render.inputMaskFramebuffer()->size(), c.size * double(c.scale));
        EXPECT_EQ(render.outputMaskFramebuffer()->size(), c.size * double(c.scale));
        EXPECT_EQ(render.edgePatternFramebuffer()->size(), c.size);
    }
}

TEST_F(MasterRenderTest, FollowsTheProjectOutputSize)
{
    MasterRender &render = makeRenderer();
    project->setTargetSize(QSize(64, 48));
    ASSERT_TRUE(kovra::test::waitFor([&] { return render.targetSize() == QSize(64, 48); }));
    EXPECT_EQ(render.edgePatternFramebuffer()->size(), QSize(64, 48));
}

TEST_F(MasterRenderTest, NullContextLeavesItUninitialised)
{
    MasterRender render(project.get(), nullptr, reader());
    render.initializeGL(MasterRenderTarget {});
    EXPECT_FALSE(render.isInitializedGL());
    render.setTargetSize(QSize(64, 64));
    EXPECT_FALSE(render.targetSize().isValid());
    f.glClearColor(0.2f, 0.2f, 0.2f, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
    render.renderToScreen(QSize(kSize, kSize), fbo->handle(), 0);
    EXPECT_EQ(pixel(3, 3), QColor(51, 51, 51, 255));
    EXPECT_EQ(render.testPatternTexture(QSize(kSize, kSize)), 0u);
    f.glClearColor(0, 0, 0, 0);
}

TEST_F(MasterRenderTest, TestPatternFollowsTheProjectPatternKind)
{
    MasterRender &render = makeRenderer();
    EXPECT_EQ(render.testPatternTexture(QSize(kSize, kSize)), 0u);
    project->setAdjustPattern(2);
    const GLuint lines = render.testPatternTexture(QSize(kSize, kSize));
    ASSERT_NE(lines, 0u);
    EXPECT_EQ(render.testPatternTexture(QSize(kSize, kSize)), lines);
    render.setTargetSize(QSize(kSize, kSize)); // unchanged: nothing dropped
    EXPECT_EQ(render.testPatternTexture(QSize(kSize, kSize)), lines);
    project->setAdjustPattern(3);
    EXPECT_NE(render.testPatternTexture(QSize(kSize, kSize)), 0u);
    project->setAdjustPattern(1);
    settings["PATTERN_MULT"] = 0; // must neither hang nor divide by zero
    EXPECT_NE(render.testPatternTexture(QSize(8, 8)), 0u);
    project->setAdjustPattern(0);
    EXPECT_EQ(render.testPatternTexture(QSize(kSize, kSize)), 0u);
}

TEST_F(MasterRenderTest, SlicesAreDrawnInOrderAndHiddenOnesLeftOut)
{
    TestArea *a = addSlice(0, 0.75, Qt::red);
    addSlice(0.5, 1, Qt::blue);
    TestArea *c = addSlice(0, 0.25, Qt::green);
    c->setHiddenInRender(true);
    c->updateOpacity();
    makeRenderer();
    draw();
    EXPECT_EQ(pixel(4, 16), QColor(255, 0, 0, 255));
    EXPECT_EQ(pixel(20, 16), QColor(0, 0, 255, 255)); // the later slice is on top
    EXPECT_EQ(pixel(28, 16), QColor(0, 0, 255, 255));
    a->adjust = nullptr; // no input: the fill colour
    draw(MasterRender::TransparentClear);
    EXPECT_EQ(pixel(4, 16), QColor(0, 0, 0, 255));
}

TEST_F(MasterRenderTest, HighlightModeShowsOnlyTheCurrentSliceInWhiteOnGreen)
{
    addSlice(0, 0.5, Qt::red);
    TestArea *b = addSlice(0.5, 1, Qt::blue);
    project->setCurrentElementById(b->id());
    project->setHighlightSliceMode(true);
    makeRenderer();
    draw();
    EXPECT_EQ(pixel(5, 16), QColor(0, 255, 0, 255));
    EXPECT_EQ(pixel(26, 16), QColor(255, 255, 255, 255));

    project->setShowMode(true); // show mode ignores highlighting
    draw(MasterRender::TransparentClear);
    EXPECT_EQ(pixel(5, 16), QColor(255, 0, 0, 255));
    EXPECT_EQ(pixel(26, 16), QColor(0, 0, 255, 255));
}

double ramp(double v, double gamma = 2, double corr = 0.5, double curvature = 2)
{
    v = qBound(0.0, v, 1.0);
    const double w = v <= 0.5 ? corr * std::pow(2 * v, curvature) : 1 - (1 - corr) * std::pow(2 * (1 - v), curvature);
    return std::pow(w, 1 / gamma);
}

void setStrip(AreaRenderState &r, int edge, const QPolygonF &points)
{
    for (int k = 0; k < 4; ++k) {
        r.quads[edge][k][0] = points[k].x();
        r.quads[edge][k][1] = points[k].y();
    }
}

void addToRecord(TestArea *a, std::function<void(AreaRenderState &)> more)
{
    auto first = a->adjust;
    a->adjust = [first, more](AreaRenderState &r) {
        if (first)
            first(r);
        more(r);
    };
}

TEST_F(MasterRenderTest, OverlappingSlicesWithBlendStripsAddUp)
{
    // A over 0..0.75 fading out over its last third, B over 0.25..1 fading
    // in over its first third: the ramps overlap over 0.25..0.75.
    TestArea *a = addSlice(0, 0.75, Qt::white);
    TestArea *b = addSlice(0.25, 1, Qt::white);
    addToRecord(a, [](AreaRenderState &r) { setStrip(r, 1, QPolygonF({{1, 0}, {1, 1}, {2 / 3.0, 1}, {2 / 3.0, 0}})); });
    addToRecord(b, [](AreaRenderState &r) { setStrip(r, 3, QPolygonF({{0, 0}, {0, 1}, {1 / 3.0, 1}, {1 / 3.0, 0}})); });
    makeRenderer();
    draw();
    for (int x = 0; x < kSize; x += 3) {
        SCOPED_TRACE(x);
        const double X = (x + 0.5) / kSize;
        double ea = 0, eb = 0;
        if (X < 0.75) {
            const double u = X / 0.75;
            ea = u < 2 / 3.0 ? 1.0 : ramp((1 - u) * 3);
        }
        if (X > 0.25) {
            const double u = (X - 0.25) / 0.75;
            eb = u > 1 / 3.0 ? 1.0 : ramp(u * 3);
        }
        const double expected = eb + ea * (1 - eb);
        EXPECT_NEAR(pixel(x, 16).red(), expected * 255, 5.0);
        EXPECT_EQ(pixel(x, 16).alpha(), 255);
    }
}

TEST_F(MasterRenderTest, VectorMasksCutTheSlice)
{
    struct Case
    {
        const char *name;
        bool inverted;
        bool inputSide;
    } cases[] = {{"output mask", false, false},
                 {"inverted output mask", true, false},
                 {"inverted input mask", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->clear();
        TestArea *a = addSlice(0, 1, Qt::white);
        auto *mask = new VectorMask(a, c.inputSide ? VectorMask::InputMap : VectorMask::OutputMap);
        for (QPointF p : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.75, 0.75), QPointF(0.25, 0.75)})
            mask->appendPoint(FigurePoint(p));
        mask->invertParameter()->setValue(c.inverted);
        (c.inputSide ? a->inputVectorMasks() : a->outputVectorMasks()) << mask;
        a->invalidateGeometry();
        makeRenderer();
        draw();
        // Inside the figure (0.25..0.75) the slice shows only when inverted.
        for (int x = 1; x < kSize; x += 2) {
            SCOPED_TRACE(x);
            const bool inside = x >= 9 && x <= 22;
            const bool outside = x <= 6 || x >= 25;
            const int y = 16;
            if (inside) {
                EXPECT_EQ(pixel(x, y).red(), c.inverted ? 255 : 0);
            }
            if (outside) {
                EXPECT_EQ(pixel(x, y).red(), c.inverted ? 0 : 255);
            }
        }
        EXPECT_EQ(pixel(16, 3).red(), c.inverted ? 0 : 255);
    }
}

TEST_F(MasterRenderTest, EdgePatternReplacesTheSliceOnItsStrip)
{
    // B lies over A's right half; B's left third shows the adjustment
    // pattern, drawn over what A shows there.
    addSlice(0, 0.75, Qt::red);
    TestArea *b = addSlice(0.25, 1, Qt::blue);
    addToRecord(b, [](AreaRenderState &r) { r.adjustingPattern = 1; });
    makeRenderer();
    project->updatePrimitivesGeometry();
    const double w = 1 / 3.0;
    b->blendZones()[0][3] = QPolygonF({{0, 1}, {0, 0}, {w, 0}, {w, 1}});
    b->blendZones()[1][3] = QPolygonF({{0.25, 1}, {0.25, 0}, {0.25 + 0.75 * w, 0}, {0.25 + 0.75 * w, 1}});
    renderer->renderToScreen(QSize(kSize, kSize), fbo->handle(), MasterRender::NoEditingOverlay);
    fbo->bind();

    // The strip picture: 8 x 32 pixels (the output strip), its row 0 at t = 0.
    QImage picture(8, 32, QImage::Format_ARGB32);
    kovra::paintEdgePattern(picture, false, true);
    int checked = 0;
    for (int y = 1; y < kSize - 1; ++y) {
        for (int x = 0; x < kSize; ++x) {
            SCOPED_TRACE(QString("%1,%2").arg(x).arg(y).toStdString());
            const QColor got = pixel(x, y);
            if (x < 8) {
                EXPECT_EQ(got, QColor(255, 0, 0, 255));
            } else if (x >= 17) {
                EXPECT_EQ(got, QColor(0, 0, 255, 255));
            } else {
                // Compare where the picture is even around the sample: the
                // strip is resampled twice with linear filtering.
                const int px = x - 8;
                const QRgb c = picture.pixel(px, y);
                bool even = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        even = even && picture.pixel(qBound(0, px + dx, 7), qBound(0, y + dy, 31)) == c;
                if (!even)
                    continue;
                ++checked;
                EXPECT_NEAR(got.red(), qRed(c), 40);
                EXPECT_NEAR(got.green(), qGreen(c), 40);
                EXPECT_NEAR(got.blue(), qBlue(c), 40);
            }
        }
    }
    EXPECT_GT(checked, 40);

    // Show mode draws no pattern.
    project->setShowMode(true);
    renderer->renderToScreen(QSize(kSize, kSize), fbo->handle(), 0);
    fbo->bind();
    EXPECT_EQ(pixel(10, 16), QColor(0, 0, 255, 255));
}

TEST_F(MasterRenderTest, EdgePatternPictureAndSignature)
{
    TestArea *b = addSlice(0, 1, Qt::blue);
    makeRenderer();
    project->updatePrimitivesGeometry();
    b->blendZones()[0][1] = QPolygonF({{1, 0}, {1, 1}, {0.75, 1}, {0.75, 0}});
    b->blendZones()[1][1] = b->blendZones()[0][1];
    EXPECT_EQ(renderer->renderEdgePatternTexture(b, QSizeF(1, 1)), 0u); // flag off
    addToRecord(b, [](AreaRenderState &r) { r.adjustingPattern = 1; });
    quint32 expected = 0;
    const QPolygonF &strip = b->blendZones()[0][1];
    for (int j = 0; j < 4; ++j) {
        const qint64 a = 2 * (j + 1);
        expected ^= quint32((qint64(strip[j].y() * 173 * a) << 16) | qint64(strip[j].x() * 337 * a));
    }
    EXPECT_EQ(renderer->renderEdgePatternTexture(b, QSizeF(1, 1)), expected);
    const QByteArray bytes = renderer->readPixels();
    ASSERT_EQ(bytes.size(), kSize * kSize * 4);
    // Left of the strip nothing, on it an opaque picture.
    const auto alphaAt = [&](int x, int y) { return uchar(bytes[(y * kSize + x) * 4 + 3]); };
    EXPECT_EQ(alphaAt(4, 16), 0);
    EXPECT_EQ(alphaAt(28, 16), 255);
    project->setShowMode(true);
    EXPECT_EQ(renderer->renderEdgePatternTexture(b, QSizeF(1, 1)), 0u);
}

TEST_F(MasterRenderTest, EditingOverlayOnlyWhereItBelongs)
{
    addSlice(0, 1, Qt::blue);
    project->setShowMouse(true);
    makeRenderer();
    renderer->setOverlaySource([] {
        EditingOverlayState s;
        s.hasCursor = true;
        s.cursor = QPointF(8.5 / kSize, 24.5 / kSize); // pixel centres
        return s;
    });
    const QColor yellow(255, 255, 0, 255), blue(0, 0, 255, 255);
    struct Case
    {
        const char *name;
        int flags;
        bool showMode, inputMode, canvasShown;
        bool overlay;
    } cases[] = {{"editing", 0, false, false, true, true},
                 {"NoEditingOverlay flag", MasterRender::NoEditingOverlay, false, false, true, false},
                 {"show mode", 0, true, false, true, false},
                 {"input map", 0, false, true, true, false},
                 {"canvas hidden", 0, false, false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->setShowMode(c.showMode);
        project->setInputMode(c.inputMode);
        project->setCanvasUpdating(c.canvasShown);
        draw(c.flags);
        // The cross through (8, 24): the vertical line at x = 8, the
        // horizontal one at y = 24.
        EXPECT_EQ(pixel(8, 4) == yellow, c.overlay);
        EXPECT_EQ(pixel(28, 24) == yellow, c.overlay);
        EXPECT_EQ(pixel(20, 10), blue);
    }
}

TEST_F(MasterRenderTest, OutlineMarkersAndWireframeOfTheCurrentSlice)
{
    useTarget(128);
    TestArea *a = addSlice(0.25, 0.75, Qt::blue);
    project->setCurrentElementById(a->id());
    project->setShowVertices(true);
    makeRenderer();
    draw();
    const QColor blue(0, 0, 255, 255);
    // The outline's left edge at x = 32, far from the corner markers.
    EXPECT_EQ(pixel(32, 64), QColor(86, 255, 60, 255));
    EXPECT_EQ(pixel(64, 64), blue);
    EXPECT_NE(pixel(36, 6), blue); // a marker over the bottom-left corner

    project->setShowVertices(false);
    project->setShowGrid(true);
    draw();
    // Medium quality: every second of 16 grid lines, 8 pixels apart: one
    // at u = 0.5 (x = 64), none at u = 0.4375 (x = 60); row 68 lies between
    // two horizontal lines.
    EXPECT_GT(qMax(pixel(63, 68).red(), pixel(64, 68).red()), 100);
    EXPECT_EQ(pixel(60, 68), blue);
    EXPECT_EQ(pixel(60, 60), blue);
    EXPECT_GT(qMax(pixel(60, 63).red(), pixel(60, 64).red()), 100);
    project->setHighlightSliceMode(true); // no grid while highlighting
    draw();
    EXPECT_EQ(pixel(60, 68), QColor(255, 255, 255, 255));
    EXPECT_EQ(pixel(10, 64), QColor(0, 255, 0, 255));
}

TEST_F(MasterRenderTest, EllipseVerticesCloseTheLoop)
{
    makeRenderer();
    // Captured through feedback of the fixed-function pipeline.
    GLfloat buffer[64] = {};
    f.glFeedbackBuffer(64, GL_2D, buffer);
    f.glMatrixMode(GL_PROJECTION);
    f.glLoadIdentity();
    f.glOrtho(0, kSize, 0, kSize, -1, 1);
    f.glMatrixMode(GL_MODELVIEW);
    f.glLoadIdentity();
    f.glRenderMode(GL_FEEDBACK);
    f.glBegin(GL_POINTS);
    MasterRender::drawEllipseVertices(16, 16, 8, 4, 4);
    f.glEnd();
    const int values = f.glRenderMode(GL_RENDER);
    ASSERT_EQ(values, 5 * 3); // token, x, y per point
    const float expected[5][2] = {{24, 16}, {16, 20}, {8, 16}, {16, 12}, {24, 16}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(buffer[i * 3 + 1], expected[i][0], 1e-3);
        EXPECT_NEAR(buffer[i * 3 + 2], expected[i][1], 1e-3);
    }
    f.glRenderMode(GL_FEEDBACK);
    MasterRender::drawEllipseVertices(16, 16, 8, 4, -1);
    EXPECT_EQ(f.glRenderMode(GL_RENDER), 0);
}

// The mask value of one picture byte, as the image-mask program computes it.
double imageMaskValue(int byte, const MaskRenderOptions &o)
{
    double v = byte / 255.0;
    if (v < o.threshold)
        return 0;
    v = qBound(0.0, v + o.bright, 1.0);
    const double p = 1 + 8 * double(o.contrast);
    return v > 0.5 ? 1 - 0.5 * std::pow(2 * (1 - v), p) : 0.5 * std::pow(2 * v, p);
}

// Picture fixtures of the output's size, so that texels meet pixels.
QImage alphaPicture()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgba(200, 100, 50, (7 * x + 5 * y) * 255 / (12 * 31)));
    return image;
}

QImage colourPicture()
{
    QImage image(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(8 * x, 255 - 8 * y, (4 * x + 4 * y) % 256));
    return image;
}

// The picture byte of a channel at output pixel (x, y), y from the bottom:
// the mask's bottom row is the picture's last.
int channelByte(const QImage &picture, int channel, bool inverted, int x, int y)
{
    const QRgb c = picture.pixel(x, picture.height() - 1 - y);
    int v = 0;
    switch (channel) {
    case ImageMask::Alpha:
        v = qAlpha(c);
        break;
    case ImageMask::Red:
        v = qRed(c);
        break;
    default:
        v = (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
    }
    return inverted ? 255 - v : v;
}

TEST_F(MasterRenderTest, ImageMasksShapeTheSliceOnEitherMap)
{
    QTemporaryDir dir;
    const QString alphaFile = dir.filePath("alpha.png"), colourFile = dir.filePath("colour.png");
    ASSERT_TRUE(alphaPicture().save(alphaFile));
    ASSERT_TRUE(colourPicture().save(colourFile));
    enum Owner { Slice, Group };
    struct Case
    {
        const char *name;
        QString file;
        int channel; // the one the mask ends on
        bool invert;
        double contrast, threshold, offset;
        bool inputSide;
        Owner owner;
    } cases[] = {
        {"alpha, output map", alphaFile, ImageMask::Alpha, false, 0, 0, 0.5, false, Slice},
        {"alpha, input map", alphaFile, ImageMask::Alpha, false, 0, 0, 0.5, true, Slice},
        // A picture without alpha falls back to brightness.
        {"brightness, output map", colourFile, ImageMask::Brightness, false, 0, 0, 0.5, false, Slice},
        {"brightness, input map", colourFile, ImageMask::Brightness, false, 0, 0, 0.5, true, Slice},
        {"inverted and toned red, output map", colourFile, ImageMask::Red, true, 0.5, 0.25, 0.6, false, Slice},
        {"inverted and toned red, input map", colourFile, ImageMask::Red, true, 0.5, 0.25, 0.6, true, Slice},
        {"toned alpha, darker", alphaFile, ImageMask::Alpha, false, 0.25, 0.1, 0.3, false, Slice},
        {"group's output mask", alphaFile, ImageMask::Alpha, false, 0.25, 0, 0.5, false, Group},
        {"group's input mask", colourFile, ImageMask::Red, true, 0, 0.4, 0.5, true, Group},
    };
    const QImage pictures[2] = {alphaPicture(), colourPicture()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->clear();
        TestArea *a = addSlice(0, 1, Qt::white);
        MapPrimitive *owner = a;
        if (c.owner == Group) {
            auto *group = new GroupPrimitives(workContext.get());
            project->addPrimitive(group);
            a->setParentId(group->id());
            owner = group;
        }
        auto *mask = new ImageMask(workContext.get(), QString());
        mask->setInputSide(c.inputSide);
        if (c.channel == ImageMask::Red)
            mask->useChannel()->setValue(int(ImageMask::Red));
        mask->invert()->setValue(c.invert);
        mask->contrast()->setValue(c.contrast);
        mask->threshold()->setValue(c.threshold);
        mask->offset()->setValue(c.offset);
        mask->fileName()->setValue(c.file);
        mask->loadImage();
        ASSERT_NE(mask->textureId(), 0u);
        ASSERT_EQ(mask->useChannel()->toInt(), c.channel);
        owner->addMask(mask);
        makeRenderer();
        draw(MasterRender::NoEditingOverlay);

        const MaskRenderOptions o = *mask->renderOptions();
        const QImage &picture = pictures[c.file == alphaFile ? 0 : 1];
        int mismatches = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const double want = 255 * imageMaskValue(channelByte(picture, c.channel, c.invert, x, y), o);
                const QColor got = pixel(x, y);
                if (std::abs(got.red() - want) > 2.0 || got.alpha() != 255) {
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << got.red() << " for " << want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(MasterRenderTest, MaskCacheFollowsNewPictures)
{
    settings["MASKCACHE"] = true;
    makeProject();
    ASSERT_FALSE(workContext->isMaskCachingOff());
    QTemporaryDir dir;
    const QString file = dir.filePath("alpha.png");
    ASSERT_TRUE(alphaPicture().save(file));
    TestArea *a = addSlice(0, 1, Qt::white);
    auto *mask = new ImageMask(workContext.get(), file);
    a->addMask(mask);
    makeRenderer();
    const auto maskByte = [&](int x, int y, bool inverted) {
        return 255 * imageMaskValue(channelByte(alphaPicture(), ImageMask::Alpha, inverted, x, y),
                                    *mask->renderOptions());
    };
    draw(MasterRender::NoEditingOverlay);
    ASSERT_NE(a->outputMaskBuffer(), nullptr);
    EXPECT_TRUE(a->outputMaskBufferValid());
    EXPECT_NEAR(pixel(3, 5).red(), maskByte(3, 5, false), 2.0);
    EXPECT_NEAR(pixel(30, 28).red(), maskByte(30, 28, false), 2.0);

    // The cache is reused while it is valid: a wrong picture in it shows.
    a->outputMaskBuffer()->bind();
    f.glClearColor(0.2f, 0, 0, 1);
    f.glClear(GL_COLOR_BUFFER_BIT);
    f.glClearColor(0, 0, 0, 0);
    draw(MasterRender::NoEditingOverlay);
    EXPECT_EQ(pixel(3, 5).red(), 51);

    // A new picture is drawn, even when something marked the cache valid
    // again before the renderer looked.
    mask->invert()->setValue(true);
    a->setOutputMaskBufferValid(true);
    draw(MasterRender::NoEditingOverlay);
    EXPECT_NEAR(pixel(3, 5).red(), maskByte(3, 5, true), 2.0);
    EXPECT_NEAR(pixel(30, 28).red(), maskByte(30, 28, true), 2.0);

    // A tone change rebuilds the record and drops the cache.
    mask->offset()->setValue(0.8);
    draw(MasterRender::NoEditingOverlay);
    EXPECT_NEAR(pixel(3, 5).red(), maskByte(3, 5, true), 2.0);
}

// One frame of a project that mixes what the renderer does: plain slices,
// a fill, soft-edge ramps, vector and image masks on either map, a group
// with its own mask, an edge pattern and the editing overlay. It is
// compared with the frame that the renderer drew before it learned to
// leave out passes (tests/render/data/mixedframe.png); KOVRA_WRITE_GOLDEN=1
// writes that file anew instead.
TEST_F(MasterRenderTest, MixedProjectFrameMatchesTheReference)
{
    QTemporaryDir dir;
    const QString alphaFile = dir.filePath("alpha.png");
    ASSERT_TRUE(alphaPicture().save(alphaFile));
    settings["MSAA"] = 1; // smoothed masks
    makeProject();
    useTarget(96);
    project->setShowGrid(true);

    addSlice(0, 0.4, QColor(200, 40, 40));
    TestArea *ramped = addSlice(0.3, 0.7, QColor(40, 200, 60));
    addToRecord(ramped, [](AreaRenderState &r) {
        setStrip(r, 1, QPolygonF({{1, 0}, {1, 1}, {0.7, 1}, {0.7, 0}}));
        r.gamma = 1.3f;
        r.saturation = 0.6f;
    });
    auto *cut = new VectorMask(ramped, VectorMask::OutputMap);
    for (QPointF p : {QPointF(0.35, 0.2), QPointF(0.6, 0.3), QPointF(0.55, 0.8), QPointF(0.4, 0.7)})
        cut->appendPoint(FigurePoint(p));
    ramped->outputVectorMasks() << cut;
    ramped->invalidateGeometry();

    auto *group = new GroupPrimitives(workContext.get());
    project->addPrimitive(group);
    TestArea *grouped = addSlice(0.55, 1, QColor(30, 60, 220));
    grouped->setParentId(group->id());
    auto *hole = new VectorMask(grouped, VectorMask::InputMap);
    for (QPointF p : {QPointF(0.2, 0.2), QPointF(0.8, 0.25), QPointF(0.5, 0.6)})
        hole->appendPoint(FigurePoint(p));
    hole->invertParameter()->setValue(true);
    grouped->inputVectorMasks() << hole;
    grouped->invalidateGeometry();
    auto *groupMask = new ImageMask(workContext.get(), QString());
    groupMask->setInputSide(false);
    groupMask->offset()->setValue(0.7);
    groupMask->fileName()->setValue(alphaFile);
    groupMask->loadImage();
    ASSERT_NE(groupMask->textureId(), 0u);
    group->addMask(groupMask);

    auto *fill = new TestArea(workContext.get(), 3);
    fill->setOutputCorners({0.1, 0.9}, {0.5, 0.95}, {0.3, 0.5}, {0.1, 0.5});
    fill->applyCornerParameters(false);
    project->addPrimitive(fill);

    TestArea *patterned = addSlice(0.05, 0.35, QColor(240, 240, 240));
    addToRecord(patterned, [](AreaRenderState &r) {
        r.adjustingPattern = 1;
        r.opacity = 0.8f;
    });
    project->setCurrentElementById(patterned->id());

    makeRenderer();
    project->updatePrimitivesGeometry();
    const double w = 0.25;
    patterned->blendZones()[0][3] = QPolygonF({{0, 1}, {0, 0}, {w, 0}, {w, 1}});
    patterned->blendZones()[1][3] = QPolygonF({{0.05, 1}, {0.05, 0}, {0.05 + 0.3 * w, 0}, {0.05 + 0.3 * w, 1}});
    // Twice, so that state left by the first frame shows in the second.
    for (int i = 0; i < 2; ++i)
        renderer->renderToScreen(fbo->size(), fbo->handle(), 0);
    fbo->bind();
    const QImage frame = fbo->toImage(false).convertToFormat(QImage::Format_RGBA8888);

    const QString golden = QStringLiteral(KOVRA_TEST_DATA_DIR "/mixedframe.png");
    if (qEnvironmentVariableIntValue("KOVRA_WRITE_GOLDEN")) {
        ASSERT_TRUE(frame.save(golden));
        GTEST_SKIP() << "wrote " << golden.toStdString();
    }
    const QImage want = QImage(golden).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(want.size(), frame.size());
    int differing = 0, distinct = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QColor a = frame.pixelColor(x, y), b = want.pixelColor(x, y);
            colours.insert(b.rgba());
            const int d = qMax(qMax(std::abs(a.red() - b.red()), std::abs(a.green() - b.green())),
                               qMax(std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())));
            if (d > 1 && ++differing <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << a.name(QColor::HexArgb).toStdString()
                              << " for " << b.name(QColor::HexArgb).toStdString();
            distinct += d > 0;
        }
    }
    EXPECT_EQ(differing, 0);
    // The reference is a real picture, not an empty frame.
    EXPECT_GT(colours.size(), 50);
    RecordProperty("pixels_off_by_one", distinct);
}

// Frames compared exactly, the first few differing pixels reported.
int countDifferences(const QImage &got, const QImage &want)
{
    if (got.size() != want.size()) {
        ADD_FAILURE() << "frame sizes differ";
        return -1;
    }
    int differing = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) == want.pixel(x, y) || ++differing > 5)
                continue;
            ADD_FAILURE() << "pixel " << x << "," << got.height() - 1 - y << ": " << std::hex << got.pixel(x, y)
                          << " for " << want.pixel(x, y);
        }
    }
    return differing;
}

// A slice that shares no pixel with the slices before it in a frame it
// cleared is written without blending. The frame must be the one drawn
// with every slice blended (renderProject, which does not know what the
// target holds), for either clear colour; semi-transparent slices show in
// the overlap when one that shares a pixel is not blended.
TEST_F(MasterRenderTest, SlicesOverUntouchedPixelsSkipBlendingExactly)
{
    const double px = 1.0 / kSize;
    const QColor red(180, 30, 60, 200), blue(20, 70, 150, 150), green(40, 160, 20, 90), grey(90, 90, 90, 120);
    struct Slice
    {
        QRectF rect;
        QColor colour;
        bool masked = false; // a mask pass before it moves the target state
    };
    struct Case
    {
        const char *name;
        QVector<Slice> slices;
        int unblended;
    } cases[] = {
        {"one slice", {{{0, 0, 1, 1}, red}}, 1},
        {"tiles that touch", {{{0, 0, 0.5, 1}, red}, {{0.5, 0, 0.5, 1}, blue}}, 2},
        {"grid of four tiles",
         {{{0, 0, 0.5, 0.5}, red},
          {{0.5, 0, 0.5, 0.5}, blue},
          {{0, 0.5, 0.5, 0.5}, green},
          {{0.5, 0.5, 0.5, 0.5}, grey}},
         4},
        {"tiles with a gap", {{{0, 0, 15 * px, 1}, red}, {{16 * px, 0, 1 - 16 * px, 1}, blue}}, 2},
        {"overlapping slices", {{{0, 0, 0.75, 1}, red}, {{0.25, 0, 0.75, 1}, blue}}, 1},
        {"rows overlapping by one pixel row", {{{0, 0, 1, 0.5}, red}, {{0, 0.5 - px, 1, 0.5 + px}, blue}}, 1},
        {"a later slice over the first one only",
         {{{0, 0, 0.5, 1}, red}, {{0.5, 0, 0.5, 1}, blue}, {{0.25, 0.25, 0.25, 0.5}, green}},
         2},
        {"left edge on a pixel centre inside the earlier slice",
         {{{0, 0, 17 * px, 1}, red}, {{16.5 * px, 0, 1 - 16.5 * px, 1}, blue}}, 1},
        {"right edge on a pixel centre inside the earlier slice",
         {{{16 * px, 0, 1 - 16 * px, 1}, red}, {{0, 0, 16.5 * px, 1}, blue}}, 1},
        // Snapped onto the centre by the rasteriser's subpixel grid.
        {"edge a snapping step off a pixel centre",
         {{{0, 0, 17 * px, 1}, red}, {{(16.5 + 1 / 1024.0) * px, 0, 1 - (16.5 + 1 / 1024.0) * px, 1}, blue}}, 1},
        {"blending toggled from slice to slice",
         {{{0, 0, 0.5, 1}, red}, {{0.125, 0, 0.25, 1}, green}, {{0.5, 0, 0.5, 1}, blue}, {{0.625, 0, 0.25, 1}, grey}},
         2},
        {"mask passes between the slices",
         {{{0, 0, 0.5, 1}, red}, {{0.25, 0, 0.5, 1}, blue, true}, {{0.75, 0, 0.25, 1}, green, true}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->clear();
        for (const Slice &slice : c.slices) {
            TestArea *a = addSlice(slice.rect, slice.colour);
            if (!slice.masked)
                continue;
            const QRectF &r = slice.rect;
            auto *mask = new VectorMask(a, VectorMask::OutputMap);
            for (QPointF p : {r.topLeft(), r.topRight(), QPointF(r.right(), r.center().y()), r.center()})
                mask->appendPoint(FigurePoint(p));
            a->outputVectorMasks() << mask;
            a->invalidateGeometry();
        }
        makeRenderer();
        for (const bool transparent : {false, true}) {
            SCOPED_TRACE(transparent ? "transparent clear" : "opaque clear");
            draw(MasterRender::NoEditingOverlay | (transparent ? MasterRender::TransparentClear : 0));
            EXPECT_EQ(renderer->unblendedSlices(), c.unblended);
            const QImage fast = fbo->toImage(false);

            fbo->bind();
            f.glClearColor(0, 0, 0, transparent ? 0 : 1);
            f.glClear(GL_COLOR_BUFFER_BIT);
            renderer->renderProject(fbo->size(), fbo->handle());
            fbo->bind();
            EXPECT_EQ(renderer->unblendedSlices(), 0);
            EXPECT_EQ(countDifferences(fast, fbo->toImage(false)), 0);
        }
        f.glClearColor(0, 0, 0, 0);
    }
}

// Where the target's pixels are not known to hold black, or pixel centres
// do not tell which pixels a slice writes, every slice blends.
TEST_F(MasterRenderTest, SlicesBlendWhereTheClearedPixelsAreNotKnown)
{
    const double px = 1.0 / kSize;
    struct Case
    {
        const char *name;
        bool highlight;
        bool multisampled;
    } cases[] = {{"highlighting clears green", true, false}, {"multisampled target", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->clear();
        // The second slice's samples overlap the first's between two pixel
        // centres.
        addSlice(0, 16.3 * px, QColor(180, 30, 60, 200));
        TestArea *b = addSlice(16.1 * px, 1, QColor(20, 70, 150, 150));
        project->setCurrentElementById(b->id());
        project->setHighlightSliceMode(c.highlight);
        if (c.multisampled) {
            QOpenGLFramebufferObjectFormat format;
            format.setSamples(4);
            fbo = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize, format);
            ASSERT_GT(fbo->format().samples(), 0);
        }
        makeRenderer();
        draw(MasterRender::NoEditingOverlay);
        EXPECT_EQ(renderer->unblendedSlices(), 0);
        const QImage drawn = fbo->toImage(false);

        fbo->bind();
        f.glClearColor(0, c.highlight ? 1 : 0, 0, 1);
        f.glClear(GL_COLOR_BUFFER_BIT);
        renderer->renderProject(fbo->size(), fbo->handle());
        fbo->bind();
        EXPECT_EQ(countDifferences(drawn, fbo->toImage(false)), 0);
        f.glClearColor(0, 0, 0, 0);
    }
}

// Output masks are drawn ahead of their slices, into shared targets, and
// only around the slice that reads them; a slice must still see its whole
// mask at its edges, where smoothed masks sample beyond its last pixel,
// whatever another slice drew there. Masks drawn whole into caches, one per
// slice, give the reference frame.
TEST_F(MasterRenderTest, MaskedSlicesReadTheirWholeMaskAtTheirEdges)
{
    struct Slice
    {
        QRectF rect;
        QRectF mask; // in the slice's own coordinates
    };
    auto grid = [] {
        std::vector<Slice> tiles;
        for (int i = 0; i < 9; ++i)
            tiles.push_back({QRectF((i % 3) / 3.0, (i / 3) / 3.0, 1 / 3.0, 1 / 3.0), QRectF(0.5, 0.4, 0.8, 0.9)});
        return tiles;
    };
    auto stack = [] {
        std::vector<Slice> layers;
        for (int i = 0; i < 6; ++i)
            layers.push_back({QRectF(0.02 * i, 0, 0.9, 1), QRectF(0.3 + 0.01 * i, 0.1, 0.3, 0.5)});
        return layers;
    };
    const struct
    {
        const char *name;
        std::vector<Slice> slices;
    } cases[] = {
        // The first mask runs over the edge it shares with the second, whose
        // mask leaves that edge be.
        {"side by side", {{QRectF(0, 0, 0.5, 1), QRectF(0.6, 0.2, 0.8, 0.4)},
                          {QRectF(0.5, 0, 0.5, 1), QRectF(0.4, 0.2, 0.4, 0.4)}}},
        {"a grid whose tiles touch", grid()},
        {"more slices over each other than targets", stack()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = [&](bool cached) {
            settings["MSAA"] = 1; // smoothed masks, at twice the output size
            settings["MASKCACHE"] = cached;
            makeProject();
            useTarget(64);
            for (const Slice &s : c.slices) {
                TestArea *a = addSlice(s.rect, QColor(230, 200, 90, 200));
                auto *mask = new VectorMask(a, VectorMask::OutputMap);
                const QRectF &m = s.mask;
                for (QPointF p : {m.topLeft(), m.topRight(), m.bottomRight(), m.bottomLeft()})
                    mask->appendPoint(FigurePoint(p));
                a->outputVectorMasks() << mask;
                a->invalidateGeometry();
            }
            makeRenderer();
            EXPECT_EQ(workContext->isMaskCachingOff(), !cached);
            // Twice, so that the second frame starts from what the first left.
            draw(MasterRender::NoEditingOverlay);
            draw(MasterRender::NoEditingOverlay);
            return fbo->toImage(false);
        };
        const QImage whole = frame(true), clipped = frame(false);
        EXPECT_EQ(countDifferences(clipped, whole), 0);
        // The masks cut the slices: both cut and shown pixels are there.
        int cut = 0, shown = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                cut += qRed(whole.pixel(x, y)) < 40;
                shown += qRed(whole.pixel(x, y)) > 150;
            }
        }
        EXPECT_GT(cut, 64);
        EXPECT_GT(shown, 64);
    }
}

// Masks drawn ahead of their slices are kept from frame to frame, only the
// edited one drawn again; an edit of a mask or a slice between two frames
// still shows, to the pixel, as a renderer drawing that state first would
// show it.
TEST_F(MasterRenderTest, KeptOutputMasksFollowEditsBetweenFrames)
{
    struct Tile
    {
        TestArea *area;
        VectorMask *mask;
    };
    const struct
    {
        const char *name;
        int tile; // the one edited
        std::function<void(Tile &)> edit;
    } cases[] = {
        {"a mask inverted", 4, [](Tile &t) { t.mask->invertParameter()->setValue(true); }},
        {"a mask corner moved", 1, [](Tile &t) { t.mask->setPointPosition(2, FigurePoint(QPointF(0.7, 0.95))); }},
        // The same number of mask vertices, in other places.
        {"a mask shifted", 7,
         [](Tile &t) {
             for (int j = 0; j < 4; ++j) {
                 FigurePoint p = t.mask->point(j);
                 t.mask->setPointPosition(j, FigurePoint(QPointF(p.x - 0.3, p.y - 0.2)));
             }
         }},
        {"a slice moved", 8,
         [](Tile &t) {
             t.area->setOutputCorners({0.5, 0.9}, {0.85, 0.9}, {0.85, 0.55}, {0.5, 0.55});
             t.area->applyCornerParameters(false);
         }},
        {"a mask removed", 3,
         [](Tile &t) {
             t.area->outputVectorMasks().clear();
             delete t.mask;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeProject();
        useTarget(64);
        std::vector<Tile> tiles;
        for (int i = 0; i < 9; ++i) {
            TestArea *a = addSlice(QRectF((i % 3) / 3.0, (i / 3) / 3.0, 1 / 3.0, 1 / 3.0), QColor(230, 200, 90, 200));
            auto *mask = new VectorMask(a, VectorMask::OutputMap);
            for (QPointF p : {QPointF(0.5, 0.4), QPointF(0.8, 0.4), QPointF(0.8, 0.9), QPointF(0.5, 0.9)})
                mask->appendPoint(FigurePoint(p));
            a->outputVectorMasks() << mask;
            a->invalidateGeometry();
            tiles.push_back({a, mask});
        }
        // Unmasked slices between them leave them be.
        for (int i = 0; i < 3; ++i)
            addSlice(QRectF(i / 3.0, 0.9, 1 / 3.0, 0.1), QColor(20, 200, 90, 255));
        makeRenderer();
        draw(MasterRender::NoEditingOverlay);
        EXPECT_EQ(renderer->outputMaskPassesDrawn(), 9);
        draw(MasterRender::NoEditingOverlay);
        EXPECT_EQ(renderer->outputMaskPassesDrawn(), 0);
        const QImage before = fbo->toImage(false);
        c.edit(tiles[size_t(c.tile)]);
        tiles[size_t(c.tile)].area->invalidateGeometry();
        draw(MasterRender::NoEditingOverlay);
        // The edited one, and those it moves to another target.
        EXPECT_LT(renderer->outputMaskPassesDrawn(), 4);
        const QImage kept = fbo->toImage(false);
        makeRenderer();
        draw(MasterRender::NoEditingOverlay);
        const QImage fresh = fbo->toImage(false);
        EXPECT_NE(kept, before); // the edit shows
        EXPECT_EQ(countDifferences(kept, fresh), 0);
    }
}

// A frame saves the client state once for its run of slices and gives it
// back whole, also around the passes drawn between two slices.
TEST_F(MasterRenderTest, FrameLeavesTheClientStateAsItWas)
{
    addSlice(0, 0.5, QColor(200, 40, 40));
    TestArea *ramped = addSlice(0.5, 1, QColor(40, 200, 60));
    addToRecord(ramped, [](AreaRenderState &r) { setStrip(r, 1, QPolygonF({{1, 0}, {1, 1}, {0.7, 1}, {0.7, 0}})); });
    addSlice(0.2, 0.8, QColor(40, 60, 200, 128));
    makeRenderer();
    while (f.glGetError() != GL_NO_ERROR) {
    }
    for (int i = 0; i < 20; ++i) // more frames than the client stack is deep
        draw(MasterRender::NoEditingOverlay);
    EXPECT_EQ(f.glGetError(), GLenum(GL_NO_ERROR));
    GLint depth = -1, arrayBuffer = -1, elementBuffer = -1;
    f.glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
    f.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    f.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(arrayBuffer, 0);
    EXPECT_EQ(elementBuffer, 0);
    EXPECT_FALSE(f.glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(f.glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    // The ramp is there: its pass ran between the slices.
    EXPECT_LT(pixel(kSize - 1, kSize / 2).green(), pixel(kSize / 2 + 2, kSize / 2).green());
}

TEST_F(MasterRenderTest, TestPatternWithoutBindFramebufferStillPaints)
{
    MasterRender &render = makeRenderer();
    project->setAdjustPattern(2);
    KovraOpenGLFunctions *shared = BaseRender::functions();
    ASSERT_NE(shared, nullptr);
    const auto bind = shared->glBindFramebuffer;
    shared->glBindFramebuffer = nullptr;
    const GLuint texture = render.testPatternTexture(QSize(kSize, kSize));
    shared->glBindFramebuffer = bind;
    EXPECT_NE(texture, 0u);
}

} // namespace
