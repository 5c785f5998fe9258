/*
 * These tests check the strips a blend processor lays along the sides of a slice, in both the
 * input and the output map. The fixture builds an Area holding one BlendProcessor, and each
 * geometry test sets width or auto overlap parameters, rebuilds the area and then reads the
 * results. Blend zones are indexed first by map, 0 for input and 1 for output, and then by side.
 * The last test needs no Area and pins the processor's parameter list, identifiers and cloning.
 */
#include <gtest/gtest.h>
#include <QRectF>
#include <cmath>
#include <memory>

#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "params/parameter.h"
#include "core/workcontext.h"

namespace {

// So many pixels that the seam expansion (about 1.5 px) vanishes.
const QSize kHugeTarget(100000000, 100000000);

class BlendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerProcessorPrototype(new PerspectiveCorrector);
        // The callback ignores its first argument and hands each value back unchanged, so
        // parameters keep exactly what a test sets.
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
    }

    // A slice over `out` in the output map with a blend processor.
    std::unique_ptr<Area> slice(const QRectF &out, QSize target = kHugeTarget, int corners = 4)
    {
        auto a = std::make_unique<Area>(context.get(), corners);
        // With y up, QRectF's bottom() is the upper edge, so the corners run upper left, upper
        // right, lower right, lower left. {0, 0, 0.6, 1} gives (0,1), (0.6,1), (0.6,0), (0,0).
        // Other corner counts ignore `out` and keep the area's own polygon.
        if (corners == 4)
            a->setOutputPolygon(QPolygonF({out.bottomLeft(), out.bottomRight(), out.topRight(), out.topLeft()}));
        a->setNumber(0, target);
        auto *blend = new BlendProcessor;
        a->computer()->addProcessor(blend);
        return a;
    }
    static BlendProcessor *blendOf(Area &a)
    {
        // The cast gives null if the processor found is of another type; callers dereference the
        // result unchecked, so use this only on areas made by slice().
        return qobject_cast<BlendProcessor *>(a.computer()->processor(BlendProcessor::kTypeId));
    }
    static void rebuild(Area &a)
    {
        // Call this after the parameters are set and before reading zones, mesh or render record.
        a.invalidateGeometry();
        a.updateGeometry();
    }

    // Areas get this as a raw pointer. Slices are locals of the test body, so they are destroyed
    // before the fixture's context.
    std::unique_ptr<WorkContext> context;
};

QRectF bounds(const QPolygonF &p) { return p.boundingRect(); }

void expectRect(const QRectF &got, const QRectF &want, double tolerance = 1e-6)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance);
    EXPECT_NEAR(got.right(), want.right(), tolerance);
    EXPECT_NEAR(got.top(), want.top(), tolerance);
    EXPECT_NEAR(got.bottom(), want.bottom(), tolerance);
}

} // namespace

// Two slices overlapping in the output get, each on its facing side, a
// strip of the overlap's width: both strips cover the overlap exactly.
TEST_F(BlendTest, OverlappingPairsGetStripsOverTheOverlap)
{
    // QRectF(x, y, w, h) with y up: the slices' output rectangles.
    const struct
    {
        const char *name;
        QRectF first, second;
        // The first slice must be the left or the lower one: the loop treats a pair as side by
        // side only when firstSide is Right, and as stacked otherwise.
        int firstSide, secondSide; // the facing sides
    } cases[] = {
        {"side by side, equal", {0, 0, 0.6, 1}, {0.4, 0, 0.6, 1}, BlendProcessor::Right, BlendProcessor::Left},
        {"side by side, unequal", {0, 0, 0.75, 1}, {0.5, 0, 0.5, 1}, BlendProcessor::Right, BlendProcessor::Left},
        {"stacked", {0, 0, 1, 0.7}, {0, 0.5, 1, 0.5}, BlendProcessor::Top, BlendProcessor::Bottom},
        {"wide wall", {0, 0.2, 2, 0.5}, {1.8, 0.2, 2, 0.5}, BlendProcessor::Right, BlendProcessor::Left},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF overlap = c.first.intersected(c.second);
        const bool horizontal = c.firstSide == BlendProcessor::Right;
        auto a = slice(c.first), b = slice(c.second);
        // A width is a fraction of its own slice, not of the output. In the unequal case the
        // overlap is 0.25 wide, so the first slice needs 0.25 / 0.75 = 1/3 and the second 0.25 /
        // 0.5 = 0.5.
        const double wa = horizontal ? overlap.width() / c.first.width() : overlap.height() / c.first.height();
        const double wb = horizontal ? overlap.width() / c.second.width() : overlap.height() / c.second.height();
        blendOf(*a)->width(c.firstSide)->setValue(wa);
        blendOf(*b)->width(c.secondSide)->setValue(wb);
        rebuild(*a);
        rebuild(*b);

        for (Area *s : {a.get(), b.get()}) {
            const int side = s == a.get() ? c.firstSide : c.secondSide;
            for (int other = 0; other < 4; ++other)
                if (other != side) {
                    EXPECT_TRUE(s->blendZones()[0][other].isEmpty());
                    EXPECT_TRUE(s->blendZones()[1][other].isEmpty());
                }
            const QPolygonF &out = s->blendZones()[1][side];
            // A fatal check, because the points are indexed below.
            ASSERT_EQ(out.size(), 4);
            expectRect(bounds(out), overlap);
            // The first two points lie on the slice's own side.
            const QRectF own = s == a.get() ? c.first : c.second;
            // Top and bottom look swapped because y points up: the stacked first slice has its Top
            // side at own.bottom() = 0.7, the second its Bottom side at own.top() = 0.5.
            const double edge = side == BlendProcessor::Right ? own.right()
                                : side == BlendProcessor::Left ? own.left()
                                : side == BlendProcessor::Top  ? own.bottom()
                                                               : own.top();
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(horizontal ? out[k].x() : out[k].y(), edge, 1e-6);
            // In the (unit) input map the strip is the same fraction of the slice.
            const QRectF in = bounds(s->blendZones()[0][side]);
            EXPECT_NEAR(horizontal ? in.width() : in.height(), s == a.get() ? wa : wb, 1e-6);
            // The renderer draws the input strip from the record.
            const auto &quad = s->renderRecord().quads[side];
            // Corner k must match in order as well as position, to within a few units in the last
            // place, so a record rounded to float would fail for values like 1/3.
            for (int k = 0; k < 4; ++k) {
                EXPECT_DOUBLE_EQ(quad[k][0], s->blendZones()[0][side][k].x());
                EXPECT_DOUBLE_EQ(quad[k][1], s->blendZones()[0][side][k].y());
            }
        }
        // Blending leaves the texture quad alone without auto overlap.
        EXPECT_EQ(a->mesh().textureQuad, a->inputPolygon());
    }
}

TEST_F(BlendTest, StripsGrowByAPixelAndAHalfAgainstSeams)
{
    // At 100 pixels a side one pixel is 0.01 of the slice, so the growth shows; with kHugeTarget
    // it is about 1e-8, far below the 1e-6 tolerance.
    auto a = slice({0, 0, 1, 1}, QSize(100, 100));
    blendOf(*a)->width(BlendProcessor::Left)->setValue(0.1);
    rebuild(*a);
    const QPolygonF &in = a->blendZones()[0][BlendProcessor::Left];
    ASSERT_EQ(in.size(), 4);
    // Along each right-angled corner's bisector: 1.4849241 / sqrt(2) px.
    const double d = 1.4849241 / std::sqrt(2.0) / 100;
    // Here d is 1.05 px, or 0.0105. The strip from 0 to 0.1 grows on all four sides to
    // -0.0105..0.1105, and so reaches outside the unit input map. The points start with the two on
    // the slice's own left side.
    const QPointF want[4] = {{-d, 1 + d}, {-d, -d}, {0.1 + d, -d}, {0.1 + d, 1 + d}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(in[k].x(), want[k].x(), 1e-6);
        EXPECT_NEAR(in[k].y(), want[k].y(), 1e-6);
    }
}

TEST_F(BlendTest, AutoOverlapWidensTheTextureQuad)
{
    auto a = slice({0, 0, 1, 1});
    BlendProcessor *blend = blendOf(*a);
    blend->width(BlendProcessor::Left)->setValue(0.2);
    blend->autoOverlap(BlendProcessor::Left)->setValue(true);
    // An overlap flag on a side without width changes nothing.
    blend->autoOverlap(BlendProcessor::Top)->setValue(true);
    rebuild(*a);
    const QPolygonF &quad = a->mesh().textureQuad;
    ASSERT_EQ(quad.size(), 4);
    // The left side moves out by half the width, 0.2 / 2 = 0.1, while the other three stay. The
    // strip then runs from -0.1 to 0.1, centred on the old side, and stays 0.2 wide rather than
    // 0.2 of the widened quad.
    const QPointF want[4] = {{-0.1, 1}, {1, 1}, {1, 0}, {-0.1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(quad[k].x(), want[k].x(), 1e-6);
        EXPECT_NEAR(quad[k].y(), want[k].y(), 1e-6);
    }
    // The strip starts at the widened side and is as wide as asked.
    expectRect(bounds(a->blendZones()[0][BlendProcessor::Left]), QRectF(-0.1, 0, 0.2, 1));
}

TEST_F(BlendTest, BypassAndTriangles)
{
    const struct
    {
        const char *name;
        int corners;
        double width;
        bool bypassed;
        // Expected number of sides with a non-empty output zone. A width of 1e-6 counts as none,
        // and a triangle yields three strips although all four widths are set.
        int strips;
    } cases[] = {{"no widths", 4, 0.0, true, 0},
                 {"below the threshold", 4, 1e-6, true, 0},
                 {"every side", 4, 0.1, false, 4},
                 {"triangle: no bottom strip", 3, 0.1, false, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto a = slice({0, 0, 1, 1}, kHugeTarget, c.corners);
        for (int side = 0; side < 4; ++side)
            blendOf(*a)->width(side)->setValue(c.width);
        // Checked before the rebuild, so the answer has to follow from the parameters alone.
        EXPECT_EQ(blendOf(*a)->isBypassed(), c.bypassed);
        rebuild(*a);
        int strips = 0;
        for (int side = 0; side < 4; ++side)
            strips += a->blendZones()[1][side].isEmpty() ? 0 : 1;
        EXPECT_EQ(strips, c.strips);
        if (c.corners == 3)
            EXPECT_TRUE(a->blendZones()[1][BlendProcessor::Bottom].isEmpty());
    }
}

TEST_F(BlendTest, SavedOrderAndClone)
{
    BlendProcessor blend;
    QStringList names;
    for (const Parameter *p : blend.parameters())
        names << p->name();
    // Both the order and the exact text are compared, so renaming, moving or inserting a parameter
    // fails here.
    EXPECT_EQ(names, QStringList({"Left", "Right", "Top", "Bottom", "1 Auto overlap of input",
                                  "2 Auto overlap of input", "3 Auto overlap of input", "4 Auto overlap of input"}));
    // Spelled out instead of using kTypeId, so that a change to the constant is noticed.
    EXPECT_EQ(blend.typeId(), "BLENDPROC");
    EXPECT_EQ(blend.processingOrder(), 1000);
    EXPECT_TRUE(blend.parameters()[0]->isGroupStart());
    EXPECT_EQ(blend.parameters()[0]->groupTitle(), "Blend");

    // The two values sit on different sides and differ from an untouched processor, so a clone
    // that merely built a fresh one would fail.
    blend.width(BlendProcessor::Right)->setValue(0.3);
    blend.autoOverlap(BlendProcessor::Bottom)->setValue(true);
    std::unique_ptr<Processor> copy(blend.clone());
    auto *b = qobject_cast<BlendProcessor *>(copy.get());
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->width(BlendProcessor::Right)->toDouble(), 0.3);
    EXPECT_TRUE(b->autoOverlap(BlendProcessor::Bottom)->toBool());
    // The copied width of 0.3 must also count in the clone's own bypass decision.
    EXPECT_FALSE(b->isBypassed());
}
