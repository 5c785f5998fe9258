/*
 * Exercises an element's saved record, its id handling and its operations on a tree of child ids.
 * Elements refer to one another by id, so the fixture's table both hands out ids and turns them
 * back into pointers. Elements from make() are entered in that table and can be found as parents
 * or children. Elements built on the stack only draw an id from its counter. The record tests
 * write an element with saved(), then read the bytes back under a given format version.
 */
#include <gtest/gtest.h>
#include <QHash>

#include "geometry/element.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using kovra::test::fromHex;
using kovra::test::hex;

namespace {

struct Directory : ElementDirectory
{
    int counter = 0;
    QHash<int, Element *> elements;
    int takeElementId() override { return counter++; }
    // The counter holds the next free id, so adopting id 40 while it stands at 2 moves it to 41.
    // qMax keeps a smaller adopted id from pulling it back onto ids already in use.
    void raiseElementCounter(int id) override { counter = qMax(counter, id + 1); }
    // An id that is not in the table yields a null pointer, the default value of QHash::value().
    Element *element(int id) const override { return elements.value(id); }
};

// A context with its own element table, as the project gives it.
struct ElementFixture : ::testing::Test
{
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    Directory dir;
    ElementFixture() { wc.setElementDirectory(&dir); }
    Element *make()
    {
        auto *e = new Element(&wc);
        dir.elements.insert(e->id(), e);
        return e;
    }
    ~ElementFixture() override
    {
        // Each element leaves the table before it is deleted, and the loop asks for begin() afresh
        // because take() invalidates iterators. The body runs before the members are destroyed, so
        // the context and table outlive every element deleted here.
        while (!dir.elements.isEmpty())
            delete dir.elements.take(dir.elements.begin().key());
    }
};

// A test-only subclass that can set the fields a bare element keeps fixed.
class TestElement : public Element
{
public:
    using Element::Element;
    void setKinds(quint32 k) { addKind(k); }
    void setType(quint32 t) { setObjectType(t); }
};

QByteArray saved(const Element &e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    e.save(out);
    return bytes;
}

} // namespace

TEST_F(ElementFixture, NewAndDuplicateIdsAndKeys)
{
    dir.counter = 7;
    Element *e = make();
    EXPECT_EQ(e->id(), 7);
    EXPECT_EQ(e->orderKey(), 70);
    EXPECT_EQ(e->parentId(), -1);
    EXPECT_TRUE(e->isRemovable() && e->isEditableInInput() && e->isEditableInOutput());
    EXPECT_TRUE(e->isGeometryDirty() && e->isMeshDirty());
    e->setCollapsed(true);
    e->setSelected(true);
    // The copy draws its own id, but its order key is the source's plus one (70 + 1 = 71), not ten
    // times the new id. That places it right behind the original.
    Element copy(*e);
    EXPECT_EQ(copy.id(), 8);
    EXPECT_EQ(copy.orderKey(), 71);
    EXPECT_FALSE(copy.isCollapsed());
    EXPECT_TRUE(copy.isSelected());
    EXPECT_FALSE(copy.isIconValid());
}

// Golden record: header length 32, the little-endian header, name, children.
TEST_F(ElementFixture, RecordRoundTripsAgainstGoldenBytes)
{
    dir.counter = 5;
    TestElement e(&wc);
    e.setKinds(KindPrimitive | KindSlice);
    e.setType(ObjectTypeArea);
    e.setName("Slice 1");
    e.setParentId(3);
    e.children() = {9, 12};
    e.setLocked(true);
    e.setHiddenInRender(true);
    e.setEditableInInput(false);
    e.setSelected(true);
    const QByteArray bytes = saved(e);
    // The outer length and the Qt values are big-endian, the 32 header bytes little-endian. Id 5
    // gives order key 50, stored as 32000000. The name takes 14 bytes (0x0e) for seven UTF-16
    // units, and two children, 9 and 12, follow.
    EXPECT_EQ(hex(bytes), hex(fromHex("00000020"
                                      "20000000 05000000 01 01 00 01 00 00 01 00 32000000 03000000 01000000 03000000"
                                      "0000000e 0053006c0069006300650020 0031"
                                      "00000002 00000009 0000000c")));

    QDataStream in(bytes);
    Element back(&wc, in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(back.id(), 5);
    EXPECT_EQ(back.parentId(), 3);
    EXPECT_EQ(back.kindFlags(), quint32(KindPrimitive | KindSlice));
    EXPECT_EQ(back.objectType(), quint32(ObjectTypeArea));
    EXPECT_EQ(back.name(), QString("Slice 1"));
    EXPECT_EQ(back.children(), (QList<int>{9, 12}));
    EXPECT_EQ(back.orderKey(), 50);
    EXPECT_TRUE(back.isLocked());
    EXPECT_TRUE(back.isHiddenInRender());
    EXPECT_FALSE(back.isEditableInInput());
    EXPECT_FALSE(back.isSelected());
    // The source was selected and the restored element is not, yet both write equal bytes:
    // selection is not part of the record.
    EXPECT_EQ(saved(back), bytes);
}

TEST_F(ElementFixture, RestoreOverItselfKeepsIdentity)
{
    TestElement other(&wc);
    other.setName("Other");
    other.setParentId(99);
    other.children() = {4};
    other.setOrderKey(555);
    other.setLocked(true);
    const QByteArray bytes = saved(other);

    Element *e = make();
    e->setName("Mine");
    const int id = e->id();
    QDataStream in(bytes);
    // With false as the last argument the element keeps its own id, parent, name and children and
    // takes over the other values, here the order key and the lock. The stream must still be read
    // to its end.
    e->restore(in, 0x20301, false);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(e->id(), id);
    EXPECT_EQ(e->parentId(), -1);
    EXPECT_EQ(e->name(), QString("Mine"));
    EXPECT_TRUE(e->children().isEmpty());
    EXPECT_EQ(e->orderKey(), 555);
    EXPECT_TRUE(e->isLocked());
}

TEST_F(ElementFixture, AdoptedIdsRaiseTheCounter)
{
    dir.counter = 40;
    TestElement far(&wc);
    // Rewinding the counter makes id 40 look as if it came from elsewhere, so that reading it has
    // to lift the counter from 2 to 41.
    dir.counter = 2;
    QByteArray bytes = saved(far);
    QDataStream in(bytes);
    Element back(&wc, in, 0x20301);
    EXPECT_EQ(back.id(), 40);
    EXPECT_EQ(wc.nextElementId(), 41);
}

TEST_F(ElementFixture, OldRecordsGetFreshIds)
{
    dir.counter = 3;
    QByteArray nothing;
    QDataStream in(nothing);
    // For this version the constructor needs nothing from the stream: the element draws id 3 and
    // gets order key 3 * 10 = 30.
    Element old(&wc, in, 0x20002);
    EXPECT_EQ(old.id(), 3);
    EXPECT_EQ(old.orderKey(), 30);
    EXPECT_EQ(old.parentId(), -1);
}

TEST_F(ElementFixture, BrokenRecordsAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QList<int> children;
        int parent;
        bool ok;
    };
    TestElement self(&wc);
    self.setParentId(2);
    const int id = self.id();
    // Writes the three parts of a record by hand: header block, name, child ids. The header comes
    // from a temporary element, whose own id is then overwritten with that of self, so the lists
    // can refer to the id the reader will adopt.
    auto record = [&](QList<int> kids, int parent) {
        TestElement e(&wc);
        e.children() = kids;
        e.setParentId(parent);
        ElementDataHeader h = e.header();
        h.id = id;
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        writeRawBlock(out, h.toBytes());
        out << QString() << kids;
        return b;
    };
    QByteArray forged = record({}, -1);
    // An empty child list is just its four-byte count. Cutting it off makes room for a count of
    // 0x7ffffff0 with a single entry behind it.
    forged.chop(4);
    forged += fromHex("7ffffff0 00000001");
    // Ids that would tie an element to itself are dropped, as are repeats: with id 0, the list 0,
    // 9, 9, 10 becomes 9, 10. A parent listed among the children loses its place there, and an
    // element that is its own parent gets -1.
    const Case cases[] = {
        {"self and repeats", record({id, 9, 9, 10}, -1), {9, 10}, -1, true},
        {"parent as child", record({2, 9}, 2), {9}, 2, true},
        {"own parent", record({}, id), {}, -1, true},
        {"forged count", forged, {}, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDataStream in(c.bytes);
        Element e(&wc, in, 0x20301);
        EXPECT_EQ(e.children(), c.children);
        EXPECT_EQ(e.parentId(), c.parent);
        EXPECT_EQ(in.status() == QDataStream::Ok, c.ok);
    }
}

TEST_F(ElementFixture, ShortHeaderIsLoggedAndReadingGoesOn)
{
    QByteArray b;
    {
        QDataStream out(&b, QIODevice::WriteOnly);
        // The header claims 16 bytes (0x10) but only 8 are present: the size and id 0x2a = 42. The
        // block length still tells where the name begins.
        writeRawBlock(out, fromHex("10000000 2a000000"));
        out << QString("N") << QList<int>{};
    }
    QDataStream in(b);
    Element e(&wc, in, 0x20301);
    EXPECT_EQ(e.id(), 42);
    EXPECT_EQ(e.name(), QString("N"));
    EXPECT_TRUE(in.atEnd());
}

TEST_F(ElementFixture, SortedChildrenAndRenumber)
{
    Element *group = make();
    Element *a = make();
    Element *b = make();
    Element *c = make();
    a->setOrderKey(300);
    b->setOrderKey(100);
    c->setOrderKey(100);
    group->children() = {a->id(), b->id(), 1000, c->id()}; // 1000 is absent
    EXPECT_EQ(group->childElements(), (QList<Element *>{a, b, c}));
    // Equal keys need a fixed order: b and c share 100, and c, listed later, comes first.
    // Renumbering follows this order in steps of 100.
    EXPECT_EQ(group->sortedChildren(), (QList<Element *>{c, b, a}));
    group->renumberChildren();
    EXPECT_EQ(c->orderKey(), 100);
    EXPECT_EQ(b->orderKey(), 200);
    EXPECT_EQ(a->orderKey(), 300);
}

TEST_F(ElementFixture, SubtreeOperationsSurviveLoops)
{
    Element *a = make();
    Element *b = make();
    Element *c = make();
    a->children() = {b->id()};
    b->children() = {c->id()};
    c->children() = {a->id()}; // a loop a broken file could hold
    // Following child ids from a leads back to a, so the recursion has to stop at elements it has
    // already visited.
    a->setLockedRecursive(true);
    EXPECT_TRUE(a->isLocked() && b->isLocked() && c->isLocked());
    a->invalidateGeometry();
    a->invalidateMesh();
    EXPECT_TRUE(c->isGeometryDirty() && c->isMeshDirty());
}

TEST_F(ElementFixture, NameKindAndDestruction)
{
    Element *group = make();
    Element *child = make();
    child->setParentId(group->id());
    group->children() = {child->id()};
    int names = 0;
    QObject::connect(group, &Element::objectNameChanged, [&] { ++names; });
    group->setName("  Group  ");
    // The first call stored the trimmed text, so this one changes nothing and sends no signal. A
    // name of blanks is ignored too, which leaves the count at one.
    group->setName("Group");
    group->setName("   ");
    EXPECT_EQ(group->name(), QString("Group"));
    EXPECT_EQ(names, 1);
    EXPECT_TRUE(group->isKind(0));
    EXPECT_FALSE(group->isKind(KindGroup));
    int deleting = 0;
    QObject::connect(group, &Element::deleting, [&] { ++deleting; });
    // Without this the fixture's destructor would delete the group a second time. The child stays
    // in the table, where the dying group can find it and reset its parent.
    dir.elements.remove(group->id());
    delete group;
    EXPECT_EQ(deleting, 1);
    EXPECT_EQ(child->parentId(), -1);
}
