/*
 * Runs warp operations on the mesh of one slice and compares its nodes with the same mesh before
 * any warping. Operations sit in the list of a WarpProcessor attached to the slice; a test adds
 * one, moves handle targets away from their origins, rebuilds the geometry and reads node
 * displacements. Handle positions are fractions of the slice, x choosing the column and y the row,
 * and toArea() turns them into mesh units. The remaining tests save operations and read them back,
 * including older layouts, unknown class names and damaged sizes.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QStringList>
#include <cmath>
#include <memory>
#include <vector>
#include "core/datastream.h"
#include "geometry/area.h"
#include "geometry/objectfactory.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "core/workcontext.h"

namespace {

// Grid rows lie S entries apart in storage, which need not equal the N + 1 nodes in use. At the
// Medium setting chosen below, N is the last node in each direction.
constexpr int S = PrimitiveMesh::kStride;
constexpr int N = 16;

class WarpTest : public ::testing::Test
{
protected:
    // The order matters: the slice gets its size, corners and quality, the mesh is built and
    // copied into straight, and only then is the warp processor attached. Copying later could put
    // warping into the reference, and moved() would no longer measure the warp alone.
    void SetUp() override
    {
        registerProcessorPrototype(new PerspectiveCorrector);
        MapPrimitive::initMeshTables(nullptr);
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
        slice = std::make_unique<Area>(context.get(), 4);
        slice->setNumber(1, QSize(1600, 1200));
        slice->setOutputCorners({0, 1}, {1, 1}, {1, 0}, {0, 0});
        slice->setQualityIndex(MapPrimitive::Medium);
        rebuild();
        straight.assign(slice->mesh().grid.begin(), slice->mesh().grid.end());
        warp = new WarpProcessor;
        slice->computer()->addProcessor(warp);
        warp->setPrimitive(slice.get());
    }
    // Needed after handles or the list change and before moved() is read, since moved() looks only
    // at the mesh last built.
    void rebuild()
    {
        slice->invalidateGeometry();
        slice->updateGeometry();
    }
    QPointF moved(int row, int col) const
    {
        return slice->mesh().at(row, col) - straight[size_t(row * S + col)];
    }
    // The list keeps the returned pointer itself, so later changes through it act on the listed
    // operation. A test that deletes an operation must also clear the list before the next
    // rebuild.
    template <typename Op> Op *add()
    {
        auto *op = new Op;
        warp->warpMatrix()->operations() << op;
        return op;
    }
    // Members are destroyed in reverse order, so the slice goes before the context it was
    // constructed with. Swapping the two declarations would reverse that.
    std::unique_ptr<WorkContext> context;
    std::unique_ptr<Area> slice;
    WarpProcessor *warp = nullptr;
    std::vector<QPointF> straight;
};

QByteArray bytesOf(const WarpOperation &op)
{
    QByteArray b;
    QDataStream out(&b, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    op.save(out);
    return b;
}

double len(QPointF p)
{
    return std::hypot(p.x(), p.y());
}

} // namespace

TEST_F(WarpTest, EmptyListIsBypassedAndUndraggedOperationsChangeNothing)
{
    EXPECT_TRUE(warp->isBypassed());
    auto *line = add<LineWarpOperation>();
    // Origin and target are equal, so the drag is zero. The list is no longer empty, though, so
    // the processor is not bypassed and the unchanged mesh has to come out of the operations
    // themselves.
    line->handles()[0]->origin = line->handles()[0]->target = {0.25, 0.25};
    line->handles()[1]->origin = line->handles()[1]->target = {0.75, 0.5};
    auto *rect = add<RectWarpOperation>();
    const QPointF corners[4] = {{0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}};
    for (int k = 0; k < 4; ++k)
        rect->handles()[k]->origin = rect->handles()[k]->target = corners[k];
    auto *point = add<PointWarpOperation>();
    point->setMode(0);
    point->handles()[0]->origin = point->handles()[0]->target = {0.5, 0.5};
    EXPECT_FALSE(warp->isBypassed());
    rebuild();
    for (int r = 0; r <= N; ++r)
        for (int c = 0; c <= N; ++c)
            ASSERT_LT(len(moved(r, c)), 1e-6) << r << "," << c;
}

TEST_F(WarpTest, PointWarpMovesItsNodeAndNeighboursByTheFalloff)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        warp->warpMatrix()->operations().clear();
        auto *op = add<PointWarpOperation>();
        op->setMode(mode);
        op->handles()[0]->origin = {0.5, 0.5};
        op->handles()[0]->target = {0.6, 0.55};
        rebuild();
        // Expected shift in mesh units. With 16 intervals the origin (0.5, 0.5) falls on node (8,
        // 8), so the handle can be compared with a node directly.
        const QPointF d = slice->toArea({0.6, 0.55}, false) - slice->toArea({0.5, 0.5}, false);
        EXPECT_LT(len(moved(8, 8) - d), 1e-6);
        // Neighbours follow less the farther they are; the border stays.
        for (auto [r, c] : {std::pair{8, 9}, {7, 8}, {9, 7}}) {
            SCOPED_TRACE(testing::Message() << r << "," << c);
            EXPECT_GT(len(moved(r, c)), 0.2 * len(d));
            EXPECT_LT(len(moved(r, c)), len(d));
        }
        EXPECT_LT(len(moved(8, 12)), len(moved(8, 10)));
        for (int i = 0; i <= N; ++i) {
            EXPECT_LT(len(moved(0, i)), 1e-9);
            EXPECT_LT(len(moved(N, i)), 1e-9);
            EXPECT_LT(len(moved(i, 0)), 1e-9);
            EXPECT_LT(len(moved(i, N)), 1e-9);
        }
        // After the rebuild nodeView must hold the place the handle's node was moved to, given as
        // a fraction of the slice like the target.
        EXPECT_LT(len(op->handles()[0]->nodeView - QPointF(0.6, 0.55)), 1e-6);
        delete op;
    }
    warp->warpMatrix()->operations().clear();
}

// By bezier parameter, a dragged corner whose control points move with it
// displaces each point of its patch by the corner's displacement times
// h(column fraction) * h(row fraction) from the node, h(t) = 1 - 3t^2 + 2t^3
// (the weight of the moving end and its control point on a cubic).
TEST_F(WarpTest, PointWarpFalloffByParameterIsTheCubicWeight)
{
    const auto h = [](double t) { return 1 - 3 * t * t + 2 * t * t * t; };
    const struct
    {
        QPointF origin, target;
        int row, col; // the handle's node
    } cases[] = {
        {{0.5, 0.5}, {0.6, 0.55}, 8, 8},
        {{0.25, 0.75}, {0.2, 0.8}, 12, 4}, // patches of unequal size around the node
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        warp->warpMatrix()->operations().clear();
        auto *op = add<PointWarpOperation>();
        op->setMode(0);
        op->handles()[0]->origin = c.origin;
        op->handles()[0]->target = c.target;
        rebuild();
        const QPointF d = slice->toArea(c.target, false) - slice->toArea(c.origin, false);
        for (int r = 0; r <= N; ++r)
            for (int k = 0; k <= N; ++k) {
                // Distance from the handle's node as a fraction of the way to the border on that
                // side. With the node in row 12, row 6 is 6 of 12 rows away and row 14 is 2 of 4,
                // so both give 0.5 and h = 0.5.
                const double fr = r < c.row ? double(c.row - r) / c.row : double(r - c.row) / (N - c.row);
                const double fc = k < c.col ? double(c.col - k) / c.col : double(k - c.col) / (N - c.col);
                // The weights of both directions multiply: for the handle at (8, 8), node (8, 10)
                // has fractions 0 and 0.25, so it moves by 1 * 0.84375 of the drag. At the border
                // h(1) = 0 holds the edge still.
                const QPointF want = d * (h(fc) * h(fr));
                ASSERT_LT(len(moved(r, k) - want), 1e-9) << r << "," << k;
            }
        delete op;
    }
    warp->warpMatrix()->operations().clear();
}

// Angles turn counter-clockwise with the y axis pointing up.
TEST(ScaleRotatePoint, KnownAngles)
{
    // In the fifth case the vector (0, 2) shrinks to (0, 1), turns to (-1, 0) and is added to (1,
    // 1), giving (0, 1).
    const struct
    {
        QPointF from, to;
        double factor, angle;
        QPointF want;
    } cases[] = {
        {{0, 0}, {1, 0}, 1, 0, {1, 0}},
        {{0, 0}, {1, 0}, 1, 90, {0, 1}},
        {{0, 0}, {1, 0}, 1, -90, {0, -1}},
        {{0, 0}, {1, 0}, 2, 180, {-2, 0}},
        {{1, 1}, {1, 3}, 0.5, 90, {0, 1}},
        {{0, 0}, {1, 1}, 1, 45, {0, std::sqrt(2.0)}},
        {{2, 2}, {2, 2}, 3, 90, {2, 2}}, // no direction: the start point
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x() << "," << c.to.y() << " by " << c.angle);
        EXPECT_LT(len(scaleRotatePoint(c.from, c.to, c.factor, c.angle) - c.want), 1e-12);
    }
}

// A positive tangent angle bends the edge from the node to the left of its
// direction, seen with y pointing up; a negative one to the right. Stored
// operations carry the angle in this sense, so the record is written here
// field by field as files hold it.
TEST_F(WarpTest, PositiveTangentAngleBendsTheEdgeToTheLeft)
{
    const struct
    {
        int direction; // 0 toward higher row index, 1 toward higher column index
        double angle;
        int sign;
    } cases[] = {{1, 30, 1}, {1, -30, -1}, {0, 30, 1}, {0, -30, -1}};
    for (int mode : {0, 1})
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " direction " << c.direction << " angle " << c.angle);
            QByteArray record;
            {
                QDataStream out(&record, QIODevice::WriteOnly);
                kovra::pinStreamVersion(out);
                // Origin and target are the same point, so the node stays put and movement
                // elsewhere comes from the tangent alone.
                out << QRectF(0, 0, 1, 1) << QPointF(0.5, 0.5) << QPointF(0.5, 0.5) << 1.0;
                // Only the tangent of the tested direction is non-zero; its second coordinate is
                // the angle in degrees.
                for (int d = 0; d < 4; ++d)
                    out << (d == c.direction ? QPointF(0, c.angle) : QPointF());
                out << qint32(mode) << 1.0;
            }
            QDataStream in(record);
            kovra::pinStreamVersion(in);
            // The record is read at 0x20301, a version whose data carries tangents; at 0x20300 the
            // reader stops before them.
            QObject *made = ObjectFactory::instance()->create("PointWarpOperation", in, 0x20301);
            auto *op = qobject_cast<PointWarpOperation *>(made);
            ASSERT_TRUE(op);
            EXPECT_TRUE(in.atEnd());
            warp->warpMatrix()->operations().clear();
            warp->warpMatrix()->operations() << op;
            rebuild();
            const int dr = c.direction == 0 ? 1 : 0, dc = c.direction == 1 ? 1 : 0;
            const QPointF node = straight[size_t(8 * S + 8)];
            const QPointF along = straight[size_t((8 + dr) * S + 8 + dc)] - node;
            // Turning (x, y) into (-y, x) is a quarter turn counter-clockwise with y up, so this
            // points left of the direction of travel.
            const QPointF left(-along.y(), along.x());
            EXPECT_LT(len(moved(8, 8)), 1e-9); // the node itself stays
            // The loop stops at k = 7 because node 16 lies on the border, which does not move.
            for (int k = 1; k < N - 8; ++k) {
                const QPointF d = moved(8 + dr * k, 8 + dc * k);
                // The part of the movement that points left, found by projection onto the unit
                // left vector. Multiplying by sign makes the expected bend positive in both cases,
                // and the bound is relative to the node spacing.
                const double side = (d.x() * left.x() + d.y() * left.y()) / len(left);
                EXPECT_GT(side * c.sign, 1e-4 * len(along)) << k;
            }
            delete op;
        }
    warp->warpMatrix()->operations().clear();
}

TEST_F(WarpTest, PointOnTheGridCornerLeavesOnlyOnePatch)
{
    auto *op = add<PointWarpOperation>();
    op->setArea({0.25, 0.25, 0.5, 0.5}); // nodes 4..12
    // Taking the position from the mesh node itself puts the handle on the area's corner, so only
    // the patch towards the inside has any size.
    op->handles()[0]->origin = slice->fromArea(slice->mesh().at(4, 4), false);
    op->handles()[0]->target = op->handles()[0]->origin + QPointF(0.05, 0);
    rebuild();
    EXPECT_GT(len(moved(4, 4)), 0.01);
    EXPECT_GT(len(moved(5, 5)), 0);
    // Outside the area nothing moves.
    EXPECT_LT(len(moved(3, 3)), 1e-12);
    EXPECT_LT(len(moved(13, 13)), 1e-12);
}

TEST_F(WarpTest, LineWarpWithCoincidentPointsGivesFiniteNodes)
{
    // Equal points span a rectangle without width or height, level or upright ones lack one of the
    // two, and (0, 0) also lies on the border. Dividing by such an extent would spread infinities
    // or NaN through the mesh.
    const struct
    {
        QPointF a, b;
    } cases[] = {{{0.5, 0.5}, {0.5, 0.5}}, {{0.25, 0.5}, {0.75, 0.5}}, {{0.5, 0.25}, {0.5, 0.75}},
                 {{0.25, 0.25}, {0.75, 0.75}}, {{0.0, 0.0}, {0.0, 0.0}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y());
        warp->warpMatrix()->operations().clear();
        auto *op = add<LineWarpOperation>();
        op->handles()[0]->origin = c.a;
        op->handles()[0]->target = c.a + QPointF(0.05, 0.02);
        op->handles()[1]->origin = c.b;
        op->handles()[1]->target = c.b + QPointF(-0.03, 0.04);
        rebuild();
        for (int r = 0; r <= N; ++r)
            for (int k = 0; k <= N; ++k)
                ASSERT_TRUE(std::isfinite(slice->mesh().at(r, k).x()) && std::isfinite(slice->mesh().at(r, k).y()))
                    << r << "," << k;
        // The origins are multiples of 1/16, so the casts are exact: 0.25 * 16 = 4. A finite mesh
        // could also mean that nothing happened, hence the check that the first handle's node
        // moved.
        EXPECT_GT(len(moved(int(c.a.y() * 16), int(c.a.x() * 16))), 0.01);
        delete op;
    }
    warp->warpMatrix()->operations().clear();
}

TEST_F(WarpTest, LineWarpBlendsTheCornersOffTheLine)
{
    auto *op = add<LineWarpOperation>();
    op->handles()[0]->origin = {0.25, 0.25};
    op->handles()[0]->target = {0.25, 0.35};
    op->handles()[1]->origin = {0.75, 0.75};
    op->handles()[1]->target = {0.75, 0.85};
    rebuild();
    const QPointF d = slice->toArea({0.25, 0.35}, false) - slice->toArea({0.25, 0.25}, false);
    EXPECT_LT(len(moved(4, 4) - d), 1e-6);
    EXPECT_LT(len(moved(12, 12) - d), 1e-6);
    // The other two corners move too, less than the handles.
    EXPECT_GT(len(moved(12, 4)), 0.1 * len(d));
    EXPECT_LT(len(moved(12, 4)), len(d));
    EXPECT_GT(len(moved(4, 12)), 0.1 * len(d));
}

TEST_F(WarpTest, RectWarpMovesItsFourCorners)
{
    auto *op = add<RectWarpOperation>();
    const QPointF corners[4] = {{0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}};
    const QPointF shift[4] = {{0.02, 0}, {0, 0.03}, {-0.02, 0}, {0.01, 0.01}};
    for (int k = 0; k < 4; ++k) {
        op->handles()[k]->origin = corners[k];
        op->handles()[k]->target = corners[k] + shift[k];
    }
    rebuild();
    // Node numbers are the corner fractions times 16, in handle order: (0.25, 0.75) is row 12,
    // column 4.
    const int rows[4] = {12, 12, 4, 4}, cols[4] = {4, 12, 12, 4};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const QPointF d = slice->toArea(corners[k] + shift[k], false) - slice->toArea(corners[k], false);
        EXPECT_LT(len(moved(rows[k], cols[k]) - d), 1e-6);
    }
}

TEST_F(WarpTest, ThreeOperationsRoundTripThroughSaveAndTheFactory)
{
    auto *p = add<PointWarpOperation>();
    p->handles()[0]->origin = {0.5, 0.5};
    p->handles()[0]->target = {0.55, 0.45};
    p->handles()[0]->tangents[1] = {0.5, 10};
    p->setTension(0.7);
    auto *l = add<LineWarpOperation>();
    l->handles()[1]->handleTension = 2;
    l->setMode(0);
    auto *r = add<RectWarpOperation>();
    r->setArea({0.1, 0.2, 0.3, 0.4});
    r->handles()[3]->target = {0.9, 0.1};

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        warp->warpMatrix()->save(out);
    }
    // The store-block marker must come first in the data; at this version it tells the block form
    // from the old one.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("bdeaffff"));
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    WarpMatrixParameter restored;
    restored.load(in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    ASSERT_EQ(restored.operations().size(), 3);
    const char *names[3] = {"PointWarpOperation", "LineWarpOperation", "RectWarpOperation"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(restored.operations()[i]->metaObject()->className(), names[i]);
        EXPECT_EQ(bytesOf(*restored.operations()[i]), bytesOf(*warp->warpMatrix()->operations()[i]));
    }
    restored.removeOperation(-1);
    restored.removeOperation(3);
    EXPECT_EQ(restored.operations().size(), 3);
    restored.removeOperation(1);
    EXPECT_EQ(restored.operations().size(), 2);
}

TEST_F(WarpTest, OlderOperationDataHasNoTangents)
{
    // The bytes are in the current layout but are read as version 0x20300. Tangent and mode are
    // set so that reading them by mistake would show: the tangent must stay empty and the mode
    // must come out as 1, not the saved 0.
    PointWarpOperation op;
    op.handles()[0]->tangents[2] = {1, 2};
    op.setMode(0);
    const QByteArray b = bytesOf(op);
    QDataStream in(b);
    kovra::pinStreamVersion(in);
    std::unique_ptr<QObject> o(ObjectFactory::instance()->create("PointWarpOperation", in, 0x20300));
    auto *old = qobject_cast<PointWarpOperation *>(o.get());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->mode(), 1);
    EXPECT_EQ(old->handles()[0]->tangents[2], QPointF());
    // Positioned after the rectangle and the handle triple.
    EXPECT_EQ(in.device()->pos(), 32 + 16 + 16 + 8);
}

TEST_F(WarpTest, UnknownClassesAreSkipped)
{
    // An unknown name yields a plain object that carries the name as a property, not a null
    // pointer.
    std::unique_ptr<QObject> generic(ObjectFactory::instance()->create("NoSuchWarp"));
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->property("className").toString(), "NoSuchWarp");

    // A list naming an unknown class between two known ones: the unknown
    // one has no data, so the next name follows at once.
    QByteArray inner;
    {
        QDataStream s(&inner, QIODevice::WriteOnly);
        kovra::pinStreamVersion(s);
        PointWarpOperation p;
        s << qint32(3) << QString("PointWarpOperation");
        p.save(s);
        s << QString("NoSuchWarp") << QString("PointWarpOperation");
        p.save(s);
    }
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        // The inner array is written with its length in front, so the block is marker, length,
        // content.
        out << quint32(0xBDEAFFFF) << inner;
    }
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    WarpMatrixParameter param;
    param.load(in, 0x20301);
    EXPECT_EQ(param.operations().size(), 2);
}

TEST_F(WarpTest, OldWarpDataIsResetWithItsMessageOnce)
{
    QByteArray old;
    {
        QDataStream out(&old, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        // The old layout is an ignored value, the size 2, then four pairs of numbers. The 0x1234
        // behind it shows whether the reader stops exactly at the end of the record.
        out << qint32(7) << qint32(2);
        for (int i = 0; i < 4; ++i)
            out << float(i) << float(i + 1);
        out << qint32(0x1234);
    }
    int shown = 0;
    QString title;
    // The once-only state outlives a single test, so it is cleared before counting.
    WarpMatrixParameter::resetOldDataNoticeShown();
    WarpMatrixParameter::setOldDataNotice([&](const QString &t, const QString &) {
        ++shown;
        title = t;
    });
    for (int version : {0x202FF, 0x20301}) {
        SCOPED_TRACE(version);
        QDataStream in(old);
        kovra::pinStreamVersion(in);
        WarpMatrixParameter param;
        param.load(in, version);
        EXPECT_TRUE(param.operations().isEmpty());
        qint32 after = 0;
        in >> after;
        EXPECT_EQ(after, 0x1234);
    }
    // The callback holds references to shown and title and must be gone before they leave scope.
    WarpMatrixParameter::setOldDataNotice({});
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(title, "Attention");

    // A matrix size beyond the data is refused without reading on.
    QByteArray bad;
    {
        QDataStream out(&bad, QIODevice::WriteOnly);
        out << qint32(0) << qint32(100000);
    }
    QDataStream in(bad);
    WarpMatrixParameter param;
    param.load(in, 0x20301);
    EXPECT_NE(in.status(), QDataStream::Ok);
}

namespace {

// Kept outside the test because a Qt message handler is a plain function and cannot capture local
// variables.
QStringList g_warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

} // namespace

// The project version decides the form, not the bytes: an old record whose
// first (ignored) value happens to be the store-block marker is still old.
TEST_F(WarpTest, OldVersionReadsTheOldFormBeforeAStoreBlockMarker)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        out << quint32(0xBDEAFFFF) << qint32(2);
        for (int i = 0; i < 4; ++i)
            out << float(i) << float(-i);
        out << qint32(0x1234);
    }
    int shown = 0;
    WarpMatrixParameter::resetOldDataNoticeShown();
    WarpMatrixParameter::setOldDataNotice([&](const QString &, const QString &) { ++shown; });
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    // Two loads separate the notice, which appears once, from the warning, which is logged at each
    // load.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        WarpMatrixParameter param;
        param.load(in, 0x202FF);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(param.operations().isEmpty());
        qint32 after = 0;
        in >> after;
        EXPECT_EQ(after, 0x1234);
    }
    const QStringList oldWarnings = g_warnings;
    // At a current version the same bytes are taken as a block: no old-data notice.
    g_warnings.clear();
    {
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        WarpMatrixParameter param;
        // Here the 2 behind the marker is taken as the block's length, so the content is two
        // bytes, too short even for the 4-byte count, and the list stays empty.
        param.load(in, 0x20301);
        EXPECT_TRUE(param.operations().isEmpty());
    }
    qInstallMessageHandler(previous);
    WarpMatrixParameter::setOldDataNotice({});
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(oldWarnings.filter("Old warping data is obsolete. All warping resetted.").size(), 2);
    // Counting notices could not settle this, since the notice has already been shown once; the
    // warning repeats and can.
    EXPECT_TRUE(g_warnings.filter("Old warping data").isEmpty()) << g_warnings.join('\n').toStdString();
}

TEST_F(WarpTest, DuplicatedSliceKeepsItsWarping)
{
    auto *op = add<PointWarpOperation>();
    op->handles()[0]->origin = {0.5, 0.5};
    op->handles()[0]->target = {0.6, 0.5};
    // The copy is made before slice is rebuilt with the new operation, so both meshes have to be
    // recomputed before node (8, 8) is compared.
    Area copy(*slice);
    auto *copied = qobject_cast<WarpProcessor *>(copy.computer()->processor(WarpProcessor::kTypeId));
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->warpMatrix()->operations().size(), 1);
    EXPECT_EQ(bytesOf(*copied->warpMatrix()->operations()[0]), bytesOf(*op));
    EXPECT_FALSE(copied->isBypassed());
    copy.invalidateGeometry();
    copy.updateGeometry();
    rebuild();
    EXPECT_LT(len(copy.mesh().at(8, 8) - slice->mesh().at(8, 8)), 1e-12);
}
