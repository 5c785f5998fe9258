/*
 * Exercises MapPrimitive through its public calls: corner edits, mesh building, parent mapping and
 * the binary record. The fixture gives a WorkContext an in-memory element table, so ids handed
 * out, parent lookups and the synchronised-editing switch come from state the tests control. Edits
 * go in through corner parameters or corner setters; updateGeometry then refreshes the grid and
 * rebuildMesh turns it into vertices, in that order. Record tests write with save and read back
 * through the stream constructor, whose last argument is the format version.
 */
#include <gtest/gtest.h>
#include <QHash>
#include <cstring>

#include "geometry/mapprimitive.h"
#include "geometry/quadmap.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using kovra::test::fromHex;
using kovra::test::hex;

namespace {

// Element table held in memory. Ids start at 0 for each test because the fixture is built anew,
// and lookups see only what was inserted into the hash.
struct Directory : ElementDirectory
{
    int counter = 0;
    bool sync = false;
    QHash<int, Element *> elements;
    int takeElementId() override { return counter++; }
    // Keeps later ids clear of ones read from a stream: reading id 9 with the counter at 0 moves
    // it to 10, while reading a lower id than the counter leaves it alone.
    void raiseElementCounter(int id) override { counter = qMax(counter, id + 1); }
    // An id missing from the hash gives a null pointer, which is how a test presents an
    // unresolvable parent.
    Element *element(int id) const override { return elements.value(id); }
    bool synchronizedEditing() const override { return sync; }
};

// Owns the shapes built by make() and deletes them in its destructor body, while the context and
// the directory still exist. Shapes a test puts on the stack are not in the table and must stay
// out of it, or they would be deleted twice.
struct PrimitiveFixture : ::testing::Test
{
    // The callback hands back its second argument whatever name is asked for, so results do not
    // depend on stored values.
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    Directory dir;
    PrimitiveFixture()
    {
        wc.setElementDirectory(&dir);
        MapPrimitive::initMeshTables(nullptr);
    }
    ~PrimitiveFixture() override
    {
        // take() removes the entry before the delete runs, and the loop starts again from begin(),
        // so no iterator is held across an element's destructor.
        while (!dir.elements.isEmpty())
            delete dir.elements.take(dir.elements.begin().key());
    }
    // Registers the shape under its own id; without that, a child naming it as parent could not
    // find it through the directory.
    MapPrimitive *make(int corners = 4)
    {
        auto *p = new MapPrimitive(&wc, corners);
        dir.elements.insert(p->id(), p);
        return p;
    }
};

// Copies the raw vertex bytes into floats with memcpy, which avoids reading a byte buffer through
// a float pointer. Four floats make one vertex: x, y, u, v, 16 bytes in all.
QVector<float> vertices(const MapPrimitive &p)
{
    const QByteArray &d = p.vertexData();
    QVector<float> v(d.size() / 4);
    std::memcpy(v.data(), d.constData(), size_t(d.size()));
    return v;
}

// A mask that records its own bytes, standing in for the bitmap masks.
class FakeMask : public PrimitiveMask
{
public:
    explicit FakeMask(int type) : m_type(type) {}
    int maskType() const override { return m_type; }
    bool isInputSide() const override { return input; }
    bool wantsLiveDrawing() const override { return live; }
    void setOwnerPrimitive(MapPrimitive *o) override { owner = o; }
    // Only the payload and the side flag are written. The type is absent because the factory
    // receives it as an argument when the record is read. restoreMask must read the same two
    // values in the same order and widths.
    void saveMask(QDataStream &s) const override { s << qint32(payload) << input; }
    void restoreMask(QDataStream &s, int) override
    {
        qint32 v = 0;
        s >> v >> input;
        payload = v;
    }
    int m_type;
    bool input = false;
    bool live = false;
    int payload = 0;
    MapPrimitive *owner = nullptr;
};

} // namespace

TEST_F(PrimitiveFixture, NewShapesAndTheirParameters)
{
    MapPrimitive *quad = make(4);
    // Corner order used throughout: left top, right top, right bottom, left bottom, with y growing
    // upwards.
    const QPolygonF square({QPointF(0, 1), QPointF(1, 1), QPointF(1, 0), QPointF(0, 0)});
    EXPECT_EQ(quad->inputCorners(), square);
    EXPECT_EQ(quad->outputCorners(), square);
    EXPECT_EQ(quad->quality(), MapPrimitive::Medium);
    EXPECT_TRUE(quad->isKind(KindPrimitive));
    EXPECT_TRUE(quad->isClockwise());
    // Two parameters per corner, X at 2k and Y at 2k + 1. Index 6 is therefore the X of corner 3,
    // and index 3 the Y of corner 1.
    ASSERT_EQ(quad->inputCornerParameters().size(), 8);
    ASSERT_EQ(quad->outputCornerParameters().size(), 8);
    EXPECT_EQ(quad->inputCornerParameters()[6]->name(), QString("Left bottom X"));
    EXPECT_EQ(quad->outputCornerParameters()[3]->name(), QString("Right top Y"));
    EXPECT_DOUBLE_EQ(quad->inputCornerParameters()[1]->value().toDouble(), 1.0);

    MapPrimitive *tri = make(3);
    EXPECT_EQ(tri->inputCornerParameters().size(), 6);
    EXPECT_EQ(tri->outputCorners(), QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(0.5, 0)}));
}

TEST_F(PrimitiveFixture, MeshTables)
{
    struct Case
    {
        int quality;
        // With n cells per side, the strip has n rows of 2(n + 1) indices plus 2 joining indices
        // between neighbouring rows. For n = 4 that is 4 * 10 + 3 * 2 = 46; n = 16 gives 574 and n
        // = 64 gives 8446.
        int indices;
    } cases[] = {{0, 46}, {1, 574}, {2, 8446}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(MapPrimitive::meshIndexCount(c.quality), c.indices);
    }
    const QVector<quint32> &low = MapPrimitive::meshIndices(0);
    // Row 0 pairs, then the degenerate pair 9, 5 into row 1.
    EXPECT_EQ(low.mid(0, 12), (QVector<quint32>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 9, 5}));
    // The last index is the final vertex of the 5 by 5 grid, 25 - 1.
    EXPECT_EQ(low.last(), 24u);
}

// Moving corner 1 ("Right top X") to 2 rebuilds the grid and the vertices:
// the top row stretches to x = 2, texture coordinates stay on the unit square.
TEST_F(PrimitiveFixture, CornerEditRebuildsTheMesh)
{
    MapPrimitive *p = make(4);
    p->setQualityIndex(MapPrimitive::Low);
    ASSERT_TRUE(p->updateGeometry());
    // The first call cleared the dirty flag, so a second call without an edit reports that nothing
    // was rebuilt.
    EXPECT_FALSE(p->updateGeometry()); // nothing dirty
    MeshRenderInfo info;
    ASSERT_TRUE(p->rebuildMesh(info, false));
    EXPECT_EQ(info.quality, 0);
    EXPECT_EQ(info.indexCount, 46);
    EXPECT_EQ(info.vertexBytes, 25 * 16);

    p->outputCornerParameters()[2]->setNormalizedValue(2.0);
    EXPECT_EQ(p->outputCorners()[1], QPointF(2, 1));
    EXPECT_TRUE(p->isGeometryDirty());
    ASSERT_TRUE(p->updateGeometry());
    ASSERT_TRUE(p->rebuildMesh(info, false));
    const QVector<float> v = vertices(*p);
    ASSERT_EQ(v.size(), 25 * 4);
    // Row 0 is the bottom edge and row 4 the top. Vertex (2, 4) lies halfway up the right edge,
    // between (1, 0) and (2, 1), hence x = 1.5 and y = 0.5.
    auto vertex = [&](int row, int col) { return v.mid((row * 5 + col) * 4, 4); };
    EXPECT_EQ(vertex(0, 0), (QVector<float>{0, 0, 0, 0}));
    EXPECT_EQ(vertex(0, 4), (QVector<float>{1, 0, 1, 0}));
    EXPECT_EQ(vertex(4, 4), (QVector<float>{2, 1, 1, 1}));
    EXPECT_EQ(vertex(4, 2), (QVector<float>{1, 1, 0.5f, 1}));
    EXPECT_EQ(vertex(2, 4), (QVector<float>{1.5f, 0.5f, 1, 0.5f}));
    // flipV mirrors the texture's v only.
    ASSERT_TRUE(p->rebuildMesh(info, true));
    // The flip turns v into 1 - v: the middle row keeps 0.5, so only the top row shows the change,
    // from 1 to 0. Positions stay the same.
    EXPECT_EQ(vertices(*p).mid((2 * 5 + 4) * 4, 4), (QVector<float>{1.5f, 0.5f, 1, 0.5f}));
    EXPECT_EQ(vertices(*p).mid((4 * 5 + 4) * 4, 4), (QVector<float>{2, 1, 1, 0}));

    // The contour runs round the grid border: 4n points.
    EXPECT_EQ(p->contour().size(), 16);
    // The walk starts at the left top corner and goes along the top edge first, so with n = 4 the
    // right top corner is point 4.
    EXPECT_EQ(p->contour()[0], QPointF(0, 1));
    EXPECT_EQ(p->contour()[4], QPointF(2, 1));
    // Row 4 is the top edge, now 2 long; column 0 is the left edge, still 1 long.
    EXPECT_FLOAT_EQ(p->mesh().rowLengths[4], 2.0f);
    EXPECT_FLOAT_EQ(p->mesh().columnLengths[0], 1.0f);

    MapPrimitive *high = make(4);
    high->setQualityIndex(MapPrimitive::High);
    high->updateGeometry();
    ASSERT_TRUE(high->rebuildMesh(info, false));
    EXPECT_EQ(info.vertexBytes, 65 * 65 * 16);
}

TEST_F(PrimitiveFixture, ChangesAreAnnounced)
{
    MapPrimitive *p = make(4);
    int icons = 0;
    QObject::connect(&wc, &WorkContext::refreshIcons, [&] { ++icons; });
    // Clears the dirty state left by construction, so the dirty check at the end can only pass
    // because of the edit.
    p->updateGeometry();
    p->inputCornerParameters()[0]->setNormalizedValue(0.25);
    EXPECT_EQ(p->inputCorners()[0], QPointF(0.25, 1));
    EXPECT_EQ(wc.pendingChangedIds(), QList<int>{p->id()});
    EXPECT_EQ(icons, 1);
    EXPECT_TRUE(p->isGeometryDirty());
}

TEST_F(PrimitiveFixture, RectangleInputMovesTheLinkedCorner)
{
    MapPrimitive *p = make(4);
    p->setRectangleInput(true);
    // Corners 0 and 3 share the left edge, so the X edit carries over to corner 3. Its parameter,
    // index 6, has to follow too, or the two would disagree.
    p->inputCornerParameters()[0]->setNormalizedValue(0.2); // Left top X
    EXPECT_DOUBLE_EQ(p->inputCorners()[3].x(), 0.2);
    EXPECT_DOUBLE_EQ(p->inputCornerParameters()[6]->normalizedValue(), 0.2);
    p->inputCornerParameters()[3]->setNormalizedValue(0.9); // Right top Y
    EXPECT_DOUBLE_EQ(p->inputCorners()[0].y(), 0.9);
    EXPECT_DOUBLE_EQ(p->inputCorners()[1].y(), 0.9);
    EXPECT_EQ(p->outputCorners()[0], QPointF(0, 1)); // no synchronised editing

    // With synchronised editing on, an output edit is also applied to the same input corner and to
    // its parameter.
    dir.sync = true;
    p->outputCornerParameters()[4]->setNormalizedValue(0.7); // Right bottom X
    EXPECT_DOUBLE_EQ(p->inputCorners()[2].x(), 0.7);
    EXPECT_DOUBLE_EQ(p->inputCornerParameters()[4]->normalizedValue(), 0.7);
}

TEST_F(PrimitiveFixture, OutOfRangeCornerMakesTheShapeUndrawable)
{
    MapPrimitive *p = make(4);
    p->updateGeometry();
    EXPECT_TRUE(p->isDrawable());
    p->setOutputCorners(QPointF(0, 1), QPointF(2000, 1), QPointF(1, 0), QPointF(0, 0));
    p->updateGeometry();
    EXPECT_TRUE(p->isOutOfRange());
    EXPECT_FALSE(p->isDrawable());
    // An out-of-range shape stays dirty even after updateGeometry; the flag clears once the
    // corners are back in range and the update succeeds.
    EXPECT_TRUE(p->isGeometryDirty());
    p->setOutputCorners(QPointF(0, 1), QPointF(1, 1), QPointF(1, 0), QPointF(0, 0));
    p->updateGeometry();
    EXPECT_TRUE(p->isDrawable());
    EXPECT_FALSE(p->isGeometryDirty());
}

TEST_F(PrimitiveFixture, QuadMapping)
{
    // A sheared parallelogram: opposite corners add up to (5, 5) both ways. u runs from corner 3
    // to corner 2 and v from corner 3 to corner 0, so (0, 0) lands on q[3] and (1, 1) on q[1].
    const QPolygonF q({QPointF(1, 4), QPointF(5, 5), QPointF(4, 1), QPointF(0, 0)});
    EXPECT_EQ(kovra::quadToArea(QPointF(0, 0), q), q[3]);
    EXPECT_EQ(kovra::quadToArea(QPointF(1, 1), q), q[1]);
    for (QPointF uv : {QPointF(0.25, 0.5), QPointF(0.8, 0.1), QPointF(0.5, 0.5)}) {
        SCOPED_TRACE(QString("%1,%2").arg(uv.x()).arg(uv.y()).toStdString());
        const QPointF p = kovra::quadToArea(uv, q);
        // The inverse needs the winding of the quad, and its result is compared within a tolerance
        // because the round trip need not be exact in floating point.
        const QPointF back = kovra::quadFromArea(p, q, kovra::isClockwise(q));
        EXPECT_NEAR(back.x(), uv.x(), 1e-4);
        EXPECT_NEAR(back.y(), uv.y(), 1e-4);
    }
    // A triangle is completed with q3 = q0 + q2 - q1.
    EXPECT_EQ(kovra::completedQuad(QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(1, 0)}))[3], QPointF(0, 0));
}

TEST_F(PrimitiveFixture, ChildPolygonsMapThroughTheParent)
{
    MapPrimitive *group = make(4);
    MapPrimitive *child = make(4);
    group->setOutputCorners(QPointF(0, 2), QPointF(2, 2), QPointF(2, 0), QPointF(0, 0));
    child->setParentId(group->id());
    group->children() = {child->id()};
    child->setOutputCorners(QPointF(0, 0.5), QPointF(0.5, 0.5), QPointF(0.5, 0), QPointF(0, 0));
    // The group's output is the unit square doubled, so the child's (0.5, 0.5) ends up at (1, 1).
    // The group's input corners are still the unit square, which leaves the child's input polygon
    // unchanged.
    EXPECT_EQ(child->outputPolygon()[1], QPointF(1, 1));
    EXPECT_EQ(child->inputPolygon(), child->inputCorners());
    EXPECT_NEAR(child->fromArea(QPointF(0.5, 0.5), false).x(), 0.5, 1e-6);

    // Both flags are set on the group alone; the child reports them because its queries also
    // consult the parent.
    group->setLocked(true);
    group->setHiddenInRender(true);
    EXPECT_TRUE(child->isLocked());
    EXPECT_TRUE(child->isHiddenInTree());
    child->setParentId(12345); // not in the table: only its own flags count
    EXPECT_FALSE(child->isLocked());
    EXPECT_FALSE(child->isHiddenInTree());
    // A parent loop from a broken file stops.
    child->setParentId(group->id());
    group->setParentId(child->id());
    group->setLocked(false);
    EXPECT_FALSE(child->isLocked());
    // The result is not looked at: the call only has to return although each of the two shapes
    // names the other as parent.
    child->outputPolygon();
}

TEST_F(PrimitiveFixture, RotateAndResize)
{
    MapPrimitive *p = make(4);
    const QPolygonF a = p->inputCorners();
    p->rotateCorners(-1);
    // A step of -1 moves each corner one place later, with the last wrapping round to the front;
    // +1 undoes it.
    EXPECT_EQ(p->inputCorners(), QPolygonF({a[3], a[0], a[1], a[2]}));
    p->rotateCorners(1);
    EXPECT_EQ(p->inputCorners(), a);
    p->setCornerCount(3);
    EXPECT_EQ(p->inputCorners().size(), 3);
    EXPECT_EQ(p->inputCornerParameters().size(), 6);
    p->setCornerRanges(QSize(1920, 1080));
    Parameter *x = p->outputCornerParameters()[2];
    EXPECT_TRUE(x->isNormalized());
    EXPECT_DOUBLE_EQ(x->maximum().toDouble(), 1920.0);
    EXPECT_DOUBLE_EQ(p->outputCornerParameters()[3]->maximum().toDouble(), 1080.0);
    // Ranging sets the limits to pixels but leaves the stored value on the unit scale, so the
    // corner at x = 1 still reads 1.0, not 1920.
    EXPECT_DOUBLE_EQ(x->normalizedValue(), 1.0);
}

// A read slice makes its corner parameters only when something asks for
// them; by then it may have been ranged and moved, and the parameters must
// come out as if they had been there all along.
TEST_F(PrimitiveFixture, CornerParametersMadeLateMatchTheSlice)
{
    MapPrimitive *p = make(4);
    p->setOutputCorners(QPointF(0.1, 0.9), QPointF(0.8, 1), QPointF(1, 0), QPointF(0, 0.2));
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        p->save(out);
    }
    QDataStream in(bytes);
    MapPrimitive back(&wc, in, 0x20301);
    ASSERT_EQ(in.status(), QDataStream::Ok);
    // Ranging comes before the first request for parameters, so the slice has to remember the size
    // and apply it when they are made.
    back.setCornerRanges(QSize(1920, 1080));

    const QList<Parameter *> &out = back.outputCornerParameters();
    ASSERT_EQ(out.size(), 8);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(out[k]->name().toStdString());
        const QPointF corner = p->outputCorners()[k / 2];
        // Odd k picks Y: k = 1 expects 0.9 from corner 0. The default is the value that was read,
        // not the unit square's corner.
        const double unit = k % 2 ? corner.y() : corner.x();
        EXPECT_DOUBLE_EQ(out[k]->value().toDouble(), unit);
        EXPECT_DOUBLE_EQ(out[k]->defaultValue().toDouble(), unit);
        EXPECT_TRUE(out[k]->isNormalized());
        EXPECT_DOUBLE_EQ(out[k]->minimum().toDouble(), 1.0);
        EXPECT_DOUBLE_EQ(out[k]->maximum().toDouble(), k % 2 ? 1080.0 : 1920.0);
    }
    EXPECT_EQ(back.inputCornerParameters().size(), 8);
    // The same objects each time, wired to the corners.
    EXPECT_EQ(&back.outputCornerParameters(), &out);
    out[2]->setNormalizedValue(0.5);
    EXPECT_DOUBLE_EQ(back.outputCorners()[1].x(), 0.5);

    // A new corner count makes them again, unranged until the next ranging.
    back.setCornerCount(3);
    ASSERT_EQ(back.outputCornerParameters().size(), 6);
    EXPECT_FALSE(back.outputCornerParameters()[0]->isNormalized());
    back.setCornerRanges(QSize(1920, 1080));
    EXPECT_DOUBLE_EQ(back.outputCornerParameters()[1]->maximum().toDouble(), 1080.0);
}

TEST_F(PrimitiveFixture, RecordRoundTripWithMasks)
{
    QList<FakeMask *> made;
    // The factory is shared by the whole class and this one captures a local list by reference, so
    // it is cleared at the end of the test, after the copy has used it.
    MapPrimitive::setMaskFactory([&](int type, WorkContext *) {
        auto *m = new FakeMask(type);
        made.append(m);
        return m;
    });
    MapPrimitive *p = make(4);
    p->setQualityIndex(MapPrimitive::High);
    p->setRectangleInput(true);
    p->setOutputCorners(QPointF(0, 1), QPointF(0.75, 1), QPointF(1, 0), QPointF(0, 0));
    auto *mask = new FakeMask(1);
    mask->payload = 42;
    mask->input = true;
    p->addMask(mask);
    EXPECT_EQ(mask->owner, p);
    EXPECT_EQ(p->inputMasks().size(), 1);
    EXPECT_FALSE(p->hasOutputMasks());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        p->save(out);
    }
    // Element record (4 + 32 + name + children), then the primitive header.
    const int afterElement = 4 + 32 + 4 + 4;
    // The stream's big-endian block length, 14, comes first. Inside the block, little-endian,
    // follow the same 14, the corner count 4 and the quality 2 for High. With the 4-byte length
    // that makes 18 bytes.
    EXPECT_EQ(hex(bytes.mid(afterElement, 18)), "0000000e" "0e000000" "04000000" "02000000" "01" "01");

    QDataStream in(bytes);
    MapPrimitive back(&wc, in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    // Being at the end shows that the reader consumed exactly what save wrote, masks included.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.id(), p->id());
    EXPECT_EQ(back.quality(), MapPrimitive::High);
    EXPECT_TRUE(back.isRectangleInput());
    EXPECT_EQ(back.outputCorners(), p->outputCorners());
    ASSERT_EQ(back.masks().size(), 1);
    EXPECT_EQ(made.last()->payload, 42);
    EXPECT_EQ(made.last()->owner, &back);
    EXPECT_DOUBLE_EQ(back.outputCornerParameters()[2]->normalizedValue(), 0.75);

    // A copy re-reads the masks and keeps the shape.
    MapPrimitive copy(*p);
    EXPECT_EQ(copy.masks().size(), 1);
    EXPECT_EQ(copy.orderKey(), p->orderKey() + 1);
    EXPECT_EQ(copy.outputCorners(), p->outputCorners());
    MapPrimitive::setMaskFactory({});
}

TEST_F(PrimitiveFixture, BrokenRecordsAreReadSafely)
{
    MapPrimitive *p = make(4);
    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        p->save(out);
    }
    // Offset 62, just past the primitive header, where the point count of the first polygon sits.
    const int polygons = 4 + 32 + 4 + 4 + 4 + 14;
    QByteArray forged = good;
    forged.replace(polygons, 4, fromHex("7fffffff"));
    QByteArray unknownMask = good;
    // The shape has no masks, so the record ends in a 4-byte zero count. Replacing it with a count
    // of 1 adds a mask entry while the bytes before it stay valid.
    unknownMask.chop(4);
    unknownMask += fromHex("00000001 00000003");
    QByteArray brokenImageMask = good;
    brokenImageMask.chop(4);
    brokenImageMask += fromHex("00000001 00000001 0000002a");

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"forged polygon count", forged, false},
        {"mask type 3 is skipped", unknownMask, true},
        {"image mask without its block", brokenImageMask, false},
        {"truncated", good.left(good.size() - 10), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDataStream in(c.bytes);
        MapPrimitive back(&wc, in, 0x20301);
        EXPECT_EQ(in.status() == QDataStream::Ok, c.ok);
        // Even a failed read must leave four corners, their eight parameters and no masks, so that
        // the geometry update below has a complete shape to work on.
        EXPECT_EQ(back.inputCorners().size(), 4);
        EXPECT_EQ(back.inputCornerParameters().size(), 8);
        EXPECT_TRUE(back.masks().isEmpty());
        back.updateGeometry();
    }
}

TEST_F(PrimitiveFixture, OldPrimitiveHeader)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // In the old layout, id, corner count and order key share one 24-byte little-endian block
        // ahead of the name: 9, 3 and 5a, which is 90.
        writeRawBlock(out, fromHex("18000000 09000000 0000 0100 11010100 03000000 5a000000"));
        out << QString("Old");
        out << QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(0.5, 0)});
        out << QPolygonF({QPointF(0, 1), QPointF(1, 1), QPointF(0.5, 0)});
        writeRawBlock(out, fromHex("08000000 00000000"));
        out << qint32(-1) << QList<int>{} << qint32(0);
    }
    QDataStream in(bytes);
    MapPrimitive old(&wc, in, 0x20100);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(old.id(), 9);
    EXPECT_EQ(old.objectType(), 1u);
    EXPECT_EQ(old.orderKey(), 90);
    EXPECT_EQ(old.cornerCount(), 3);
    // The qualified call bypasses any override, so it reads the element's own flag without asking
    // a parent.
    EXPECT_TRUE(old.Element::isLocked());
    EXPECT_TRUE(old.isRectangleInput());
    EXPECT_TRUE(old.isEditableInInput());
    EXPECT_FALSE(old.isEditableInOutput());
    EXPECT_TRUE(old.isRemovable());
    EXPECT_EQ(old.name(), QString("Old"));
    // Reading id 9 raised the directory's counter from 0 to 10, so the next new element cannot
    // collide with it.
    EXPECT_EQ(wc.nextElementId(), 10);
}
