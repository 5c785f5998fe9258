#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>
#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/splineedgefx.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "homography_testutil.h"

namespace {

constexpr int S = PrimitiveMesh::kStride;

class SplineEdgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerProcessorPrototype(new PerspectiveCorrector);
        MapPrimitive::initMeshTables(nullptr);
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
        slice = std::make_unique<Area>(context.get(), 4);
        slice->setOutputCorners({0, 300}, {400, 300}, {400, 0}, {0, 0});
        slice->setQualityIndex(MapPrimitive::Medium);
        slice->invalidateGeometry();
        slice->updateGeometry();
        straight.assign(slice->mesh().grid.begin(), slice->mesh().grid.end());
        fx = new SplineEdgeFx;
        slice->computer()->addProcessor(fx);
        fx->setPrimitive(slice.get());
    }
    void rebuild()
    {
        slice->invalidateGeometry();
        slice->updateGeometry();
    }
    double offset(int row, int col) const
    {
        const QPointF d = slice->mesh().at(row, col) - straight[size_t(row * S + col)];
        return std::hypot(d.x(), d.y());
    }
    std::unique_ptr<WorkContext> context;
    std::unique_ptr<Area> slice;
    SplineEdgeFx *fx = nullptr;
    std::vector<QPointF> straight;
};

} // namespace

TEST_F(SplineEdgeTest, UntouchedOrUnmovedHandlesKeepTheStraightGrid)
{
    EXPECT_TRUE(fx->isBypassed());
    // Handles sit at one third of each edge once the grid exists.
    EXPECT_NEAR(fx->handleA(0).x(), 133.333, 1e-3);
    EXPECT_NEAR(fx->handleB(0).y(), -100.0, 1e-3);
    fx->setTouched(2, true);
    EXPECT_FALSE(fx->isBypassed());
    rebuild();
    const int n = 16;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            ASSERT_LT(offset(r, c), 1e-3) << r << "," << c;
}

TEST_F(SplineEdgeTest, PulledHandleBendsOnlyItsEdge)
{
    fx->setTouched(0, true);
    // Corner 1 is P0 = (0, 300); its A handle leads toward corner 2 along row n.
    const QList<ProcessorHandle *> hs = fx->handles(0, -1);
    ASSERT_EQ(hs.size(), 2);
    EXPECT_EQ(hs[0]->parameterIndex, 0);
    EXPECT_EQ(hs[1]->parameterIndex, 2);
    fx->moveHandle(*hs[0], QPointF(133.333, 400));
    EXPECT_NEAR(fx->handleA(0).y(), 100.0, 1e-9);
    rebuild();
    const int n = 16;
    for (int i = 0; i <= n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(offset(0, i), 1e-3);  // opposite edge P3 -> P2
        EXPECT_LT(offset(i, 0), 1e-3);  // P3 -> P0
        EXPECT_LT(offset(i, n), 1e-3);  // P2 -> P1
    }
    for (int c = 1; c < n; ++c)
        EXPECT_GT(slice->mesh().at(n, c).y(), 300.5) << c;
    // The bulge fades toward the opposite edge.
    EXPECT_GT(offset(n, 4), offset(n / 2, 4));
    EXPECT_GT(offset(n / 2, 4), offset(1, 4));
}

TEST_F(SplineEdgeTest, InputEditingIgnoresDrags)
{
    fx->setTouched(0, true);
    SplineEdgeFx::setInputEditingQuery([] { return true; });
    const QPointF before = fx->handleA(0);
    fx->moveHandle(*fx->handles(0, -1)[0], QPointF(10, 10));
    SplineEdgeFx::setInputEditingQuery({});
    EXPECT_EQ(fx->handleA(0), before);
    EXPECT_TRUE(fx->handles(-1, 0).isEmpty());
    EXPECT_EQ(fx->handles(-1, -1).size(), 8);
}

TEST_F(SplineEdgeTest, CloneCarriesHandlesAndSavedOrder)
{
    fx->setTouched(1, true);
    fx->setHandleB(1, {-50, 20});
    std::unique_ptr<Processor> copy(fx->clone());
    auto *c = qobject_cast<SplineEdgeFx *>(copy.get());
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->isTouched(1));
    EXPECT_EQ(c->handleB(1), QPointF(-50, 20));
    EXPECT_EQ(c->typeId(), "BEZIERROCESSOR");
    EXPECT_EQ(c->processingOrder(), 4);
    ASSERT_EQ(c->parameters().size(), 20);
    EXPECT_EQ(c->parameters()[0]->name(), "p1 touched");
    EXPECT_EQ(c->parameters()[4]->name(), "p1 B y");
    EXPECT_EQ(c->parameters()[19]->name(), "p4 B y");
}

// Splitting a curved edge: the two new slices' edges together run along the
// old curve, each half with the de Casteljau handles of its part.
TEST_F(SplineEdgeTest, SplitEdgeKeepsTheCurveInBothHalves)
{
    // A symmetric bulge of the edge from corner 1 (P0) to corner 2 (P1), so
    // that its middle sample is at half its arc length.
    fx->setTouched(0, true);
    fx->setTouched(1, true);
    fx->setHandleA(0, {133.333, 120});
    fx->setHandleB(1, {-133.333, 120});
    rebuild();
    const int n = 16;
    const QPointF split = slice->mesh().at(n, n / 2);
    EXPECT_NEAR(fx->edgePosition(1, split), 0.5, 1e-9);
    EXPECT_NEAR(fx->edgePosition(1, slice->mesh().at(n, 0)), 0.0, 1e-9);

    Area first(*slice), second(*slice);
    QPolygonF a = slice->outputCorners(), b = a;
    a[1] = split;
    b[0] = split;
    first.setOutputPolygon(a);
    second.setOutputPolygon(b);
    first.invalidateGeometry();
    second.invalidateGeometry();
    slice->computer()->adjustHandles({&first, &second}, 0, 1, split);
    EXPECT_TRUE(first.isGeometryDirty());
    first.updateGeometry();
    second.updateGeometry();
    for (int k = 0; k <= n / 2; ++k) {
        SCOPED_TRACE(k);
        const QPointF oldFirst = slice->mesh().at(n, k), oldSecond = slice->mesh().at(n, n / 2 + k);
        EXPECT_NEAR(first.mesh().at(n, 2 * k).x(), oldFirst.x(), 1e-6);
        EXPECT_NEAR(first.mesh().at(n, 2 * k).y(), oldFirst.y(), 1e-6);
        EXPECT_NEAR(second.mesh().at(n, 2 * k).x(), oldSecond.x(), 1e-6);
        EXPECT_NEAR(second.mesh().at(n, 2 * k).y(), oldSecond.y(), 1e-6);
    }
    // The opposite edge of each half stays straight.
    EXPECT_NEAR(first.mesh().at(0, n / 2).y(), 0.0, 1e-9);
}

TEST_F(SplineEdgeTest, SplitOfAStraightEdgeTouchesNothing)
{
    rebuild();
    Area first(*slice), second(*slice);
    auto *copy = qobject_cast<SplineEdgeFx *>(first.computer()->processor(SplineEdgeFx::kTypeId));
    ASSERT_TRUE(copy);
    slice->computer()->adjustHandles({&first, &second}, 0, 1, slice->mesh().at(16, 8));
    for (int c = 0; c < 4; ++c)
        EXPECT_FALSE(copy->isTouched(c));
}

// With auto perspective on, the loft follows the corrector: handles left at
// one third give its projective spacing (not the even one), and a pulled
// handle still bends its own edge only.
TEST_F(SplineEdgeTest, PerspectiveLoftFollowsTheCorrector)
{
    const QPointF p[4] = {{0, 300}, {400, 300}, {300, 0}, {100, 0}};
    slice->setOutputCorners(p[0], p[1], p[2], p[3]);
    slice->applyCornerParameters(false);
    slice->setPerspectiveEnabled(true);
    ASSERT_FALSE(slice->perspectiveCorrector()->isBypassed());
    rebuild();
    const int n = 16;
    const QPointF unit[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const geometrytest::Homography h(unit, p);
    const auto projective = [&](int r, int c) { return h.map(double(c) / n, double(r) / n); };
    const auto even = [&](int r, int c) {
        const QPointF left = p[3] + (p[0] - p[3]) * (double(r) / n), right = p[2] + (p[1] - p[2]) * (double(r) / n);
        return left + (right - left) * (double(c) / n);
    };
    const auto dist = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    // The unit-square mapping works in single precision.
    const double tol = 1e-3;
    // The two spacings differ clearly on this outline.
    ASSERT_GT(dist(projective(n / 2, n / 2), even(n / 2, n / 2)), 20.0);

    // A bypassed processor is not run: its handles are brought to the new
    // outline before one is touched, as the bezier tool finds them.
    fx->resetHandles();
    EXPECT_NEAR(fx->handleA(1).x(), -33.333, 1e-3);
    fx->setTouched(1, true);
    ASSERT_FALSE(fx->isBypassed());
    rebuild();
    double worst = 0;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c)
            worst = std::max(worst, dist(slice->mesh().at(r, c), projective(r, c)));
    EXPECT_LT(worst, tol);

    // Pulling corner 1's A handle down bulges the edge P0 -> P1 (row n).
    fx->setTouched(0, true);
    fx->moveHandle(*fx->handles(0, -1)[0], p[0] + (p[1] - p[0]) / 3 + QPointF(0, 100));
    rebuild();
    for (int c = 1; c < n; ++c)
        EXPECT_GT(slice->mesh().at(n, c).y(), 300.5) << c;
    // The other edges keep the projective spacing, which the plain loft
    // (even by parameter) would not give.
    for (int i = 0; i <= n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(dist(slice->mesh().at(0, i), projective(0, i)), tol); // opposite edge P3 -> P2
        EXPECT_LT(dist(slice->mesh().at(i, 0), projective(i, 0)), tol); // P3 -> P0
        EXPECT_LT(dist(slice->mesh().at(i, n), projective(i, n)), tol); // P2 -> P1
    }
    EXPECT_GT(dist(slice->mesh().at(n, 4), projective(n, 4)), dist(slice->mesh().at(n / 2, 4), projective(n / 2, 4)));
}
