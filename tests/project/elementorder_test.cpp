/*
 * Moves and drops elements in a small tree of slices and groups and checks the drawing order, the
 * order keys and the history that result. tree() writes the arrangement as text such as "a g(c1
 * c2) h(d1) b", which MovesTable compares after each action, while expectConsistent() checks the
 * keys and parent links behind it. Each case of that table gets a tree of its own, so no move
 * depends on the one before. The other tests cover the keys of added and exchanged slices and the
 * mutex a drop shares with the render loop.
 */
#include <gtest/gtest.h>
#include <QMutex>
#include <QThread>
#include <atomic>

#include "project/historystack.h"
#include "projectfixture.h"

namespace {

// a, g(c1 c2), h(d1) collapsed, b: a group and a closed group between two
// top-level slices.
struct SmallTree : ProjectHarness
{
    // Ids are given out anew for each tree, so the cases refer to elements by name.
    QHash<QString, Element *> named;

    SmallTree()
    {
        auto *g = new TestGroup(&wc);
        auto *h = new TestGroup(&wc);
        h->setCollapsed(true);
        TestSlice *a = slice(), *c1 = slice(), *c2 = slice(), *d1 = slice(), *b = slice();
        // Parents are assigned before addPrimitives(), so the project receives the children
        // already in their groups.
        c1->setParentId(g->id());
        c2->setParentId(g->id());
        d1->setParentId(h->id());
        // The order of this list becomes the drawing order, with each group ahead of its children.
        const QList<QPair<QString, MapPrimitive *>> all{{"a", a}, {"g", g}, {"c1", c1}, {"c2", c2},
                                                          {"h", h}, {"d1", d1}, {"b", b}};
        QList<MapPrimitive *> list;
        for (const auto &p : all) {
            p.second->setName(p.first);
            named.insert(p.first, p.second);
            list << p.second;
        }
        project->addPrimitives(list);
    }
    // The name must be one of the seven above: another would give a null element, which is
    // dereferenced here.
    int id(const QString &name) const { return named.value(name)->id(); }
    QList<int> ids(const QStringList &names) const
    {
        QList<int> out;
        for (const QString &n : names)
            out << id(n);
        return out;
    }

    // The tree in drawing order, children in parentheses.
    QString tree(const QList<Element *> &level)
    {
        QStringList parts;
        for (Element *e : level) {
            QString part = e->name();
            // A group without children is written like a slice, without parentheses.
            if (!e->children().isEmpty())
                part += "(" + tree(e->sortedChildren()) + ")";
            parts << part;
        }
        return parts.join(' ');
    }
    // True asks for the top level only; the children come in through the recursion.
    std::string tree() { return tree(project->orderedElements(true)).toStdString(); }

    // What every move must leave behind: the table holds exactly the
    // top-level elements, keyed 0, 100, ...; every child's parent lists it
    // and siblings are numbered 100, 200, ...
    void expectConsistent()
    {
        QList<Element *> top;
        for (Element *e : project->elements())
            if (e->parentId() == -1)
                top << e;
        EXPECT_EQ(project->order().size(), top.size());
        int j = 0;
        // The table is walked by ascending key, so comparing with j * 100 finds gaps as well as
        // keys left behind by a move.
        for (auto it = project->order().cbegin(); it != project->order().cend(); ++it, ++j) {
            EXPECT_EQ(it.value()->parentId(), -1);
            EXPECT_EQ(it.key(), j * 100);
            EXPECT_EQ(it.value()->orderKey(), j * 100);
        }
        for (Element *e : project->elements()) {
            if (e->parentId() != -1) {
                Element *group = project->element(e->parentId());
                // Leaves the function when the parent is missing, as the next check would
                // dereference it.
                ASSERT_NE(group, nullptr);
                EXPECT_EQ(group->children().count(e->id()), 1);
            }
            const QList<Element *> kids = e->sortedChildren();
            for (int i = 0; i < kids.size(); ++i)
                EXPECT_EQ(kids[i]->orderKey(), (i + 1) * 100) << e->name().toStdString();
        }
        // False lists the children too. An element that can no longer be reached from the top
        // level makes the two sizes differ.
        EXPECT_EQ(project->orderedElements(false).size(), project->elements().size());
    }
};

// SmallTree stands apart from the test class because MovesTable also builds trees of its own, one
// for each case.
struct ElementOrder : ::testing::Test, SmallTree
{
};

} // namespace

TEST_F(ElementOrder, MovesTable)
{
    ASSERT_EQ(tree(), "a g(c1 c2) h(d1) b");
    struct Move
    {
        const char *name;
        // Takes the tree as an argument, because the tree of a case is built only after the table.
        std::function<void(SmallTree &)> action;
        const char *tree; // null: nothing changes and nothing is recorded
        // Kept apart from `tree`: moving the child c1 up emits projectChanged although
        // arrangement, state and history stay the same.
        bool changed;     // projectChanged emitted
    };
    // Up means drawn later, so further right in the text: a moved up passes the whole of g(c1 c2).
    // In the same way b dropped before a gives "a b". Two elements dropped after b keep their
    // order in the tree, a then h, whichever of them was dragged first. Dropped inside h, a and b
    // end up as "b a" behind d1.
    const Move moves[] = {
        // Up and down step over whole groups, open or closed.
        {"up a over the open group", [](SmallTree &t) { t.project->moveAreaUp(t.id("a")); },
         "g(c1 c2) a h(d1) b", true},
        {"down b under the closed group", [](SmallTree &t) { t.project->moveAreaDown(t.id("b")); },
         "a g(c1 c2) b h(d1)", true},
        {"up the open group", [](SmallTree &t) { t.project->moveAreaUp(t.id("g")); }, "a h(d1) g(c1 c2) b",
         true},
        {"down the closed group", [](SmallTree &t) { t.project->moveAreaDown(t.id("h")); },
         "a h(d1) g(c1 c2) b", true},
        {"down the first", [](SmallTree &t) { t.project->moveAreaDown(t.id("a")); }, nullptr, false},
        {"up the last", [](SmallTree &t) { t.project->moveAreaUp(t.id("b")); }, nullptr, false},
        {"up a child", [](SmallTree &t) { t.project->moveAreaUp(t.id("c1")); }, nullptr, true},
        {"down a child", [](SmallTree &t) { t.project->moveAreaDown(t.id("c1")); }, nullptr, false},
        {"up an unknown id", [](SmallTree &t) { t.project->moveAreaUp(9999); }, nullptr, false},

        // Drops before (drawn above) and after (drawn below) a target.
        {"b before a", [](SmallTree &t) { t.project->dropBefore(t.id("a"), t.id("b"), t.ids({"b"})); },
         "a b g(c1 c2) h(d1)", true},
        {"a after h", [](SmallTree &t) { t.project->dropAfter(t.id("h"), t.id("a"), t.ids({"a"})); },
         "g(c1 c2) a h(d1) b", true},
        {"two after b", [](SmallTree &t) { t.project->dropAfter(t.id("b"), t.id("a"), t.ids({"a", "h"})); },
         "g(c1 c2) a h(d1) b", true},
        {"two after b, dragged from the other end",
         [](SmallTree &t) { t.project->dropAfter(t.id("b"), t.id("h"), t.ids({"h", "a"})); },
         "g(c1 c2) a h(d1) b", true},
        {"b before a child joins the group",
         [](SmallTree &t) { t.project->dropBefore(t.id("c1"), t.id("b"), t.ids({"b"})); },
         "a g(c1 b c2) h(d1)", true},
        {"child into the closed group before its child",
         [](SmallTree &t) { t.project->dropBefore(t.id("d1"), t.id("c2"), t.ids({"c2"})); },
         "a g(c1) h(d1 c2) b", true},
        {"child after a child of the other group",
         [](SmallTree &t) { t.project->dropAfter(t.id("d1"), t.id("c1"), t.ids({"c1"})); },
         "a g(c2) h(c1 d1) b", true},
        {"child out to the top level", [](SmallTree &t) { t.project->dropAfter(t.id("b"), t.id("c2"), t.ids({"c2"})); },
         "a g(c1) h(d1) c2 b", true},
        {"siblings only: a child dragged along stays",
         [](SmallTree &t) { t.project->dropAfter(t.id("b"), t.id("a"), t.ids({"a", "c1"})); },
         "g(c1 c2) h(d1) a b", true},
        {"group onto its own child", [](SmallTree &t) { t.project->dropBefore(t.id("c1"), t.id("g"), t.ids({"g"})); },
         nullptr, false},
        {"group after itself", [](SmallTree &t) { t.project->dropAfter(t.id("g"), t.id("g"), t.ids({"g"})); },
         nullptr, false},
        {"unknown dragged element", [](SmallTree &t) { t.project->dropAfter(t.id("a"), 9999, {9999}); }, nullptr,
         false},

        // Drops inside a group append the dragged siblings at its end.
        {"two inside the closed group",
         [](SmallTree &t) { t.project->dropInside(t.id("h"), t.id("a"), t.ids({"a", "b"})); },
         "g(c1 c2) h(d1 b a)", true},
        {"group inside the closed group",
         [](SmallTree &t) { t.project->dropInside(t.id("h"), t.id("g"), t.ids({"g"})); },
         "a h(d1 g(c1 c2)) b", true},
        {"a child already inside goes to the end",
         [](SmallTree &t) { t.project->dropInside(t.id("g"), t.id("c1"), t.ids({"c1"})); },
         "a g(c2 c1) h(d1) b", true},
        {"child into the other group",
         [](SmallTree &t) { t.project->dropInside(t.id("h"), t.id("c1"), t.ids({"c1"})); },
         "a g(c2) h(d1 c1) b", true},
        {"inside a slice", [](SmallTree &t) { t.project->dropInside(t.id("a"), t.id("b"), t.ids({"b"})); },
         nullptr, false},
        {"group inside itself", [](SmallTree &t) { t.project->dropInside(t.id("h"), t.id("h"), t.ids({"h"})); },
         nullptr, false},
        {"group inside the group it holds",
         [](SmallTree &t) {
             // The first drop succeeds and puts g into h. The second would make each group the
             // parent of the other, so it must change nothing, and the single "changed" event
             // belongs to the first.
             t.project->dropInside(t.id("h"), t.id("g"), t.ids({"g"}));
             t.project->dropInside(t.id("g"), t.id("h"), t.ids({"h"}));
         },
         "a h(d1 g(c1 c2)) b", true},
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.name);
        SmallTree t;
        // Building the tree may have left history of its own. After the restart there is exactly
        // one point, which the counts below rely on.
        t.project->history()->restartWith(t.project->historyState());
        const QByteArray before = t.project->historyState();
        // Drops the events from building the tree, so only those of the action are compared.
        t.events.clear();
        m.action(t);
        EXPECT_EQ(t.tree(), m.tree ? m.tree : "a g(c1 c2) h(d1) b");
        // The whole list is compared, so a move that emits projectChanged twice fails too.
        EXPECT_EQ(t.events, m.changed ? QStringList{"changed"} : QStringList{});
        t.expectConsistent();
        HistoryStack *h = t.project->history();
        if (m.tree) {
            // One point of the new arrangement, at once or parked.
            EXPECT_NE(t.project->historyState(), before);
            // If nothing is pending, the two points are the one from the restart and the one from
            // the move.
            EXPECT_TRUE(h->hasPendingState() ||
                        (h->count() == 2 && h->stateAt(h->currentIndex()) == t.project->historyState()));
        } else {
            EXPECT_EQ(t.project->historyState(), before);
            EXPECT_EQ(h->count(), 1);
        }
    }
}

// Slices added one at a time each go on top of the drawing order.
TEST_F(ProjectFixture, AddedSlicesGoOnTop)
{
    QList<Element *> added;
    for (int i = 0; i < 5; ++i) {
        TestSlice *s = slice();
        project->addPrimitive(s);
        added << s;
        // The order runs from the bottom up, so the newest slice comes last.
        EXPECT_EQ(project->orderedElements(true), added);
        EXPECT_EQ(s->number, i);
    }
    // Keys start at 0 in steps of 100, so the fifth slice has 4 * 100.
    EXPECT_EQ(project->order().lastKey(), 400);
}

// Moving up the middle of three slices exchanges its key with the last one.
TEST_F(ProjectFixture, MoveUpExchangesKeys)
{
    TestSlice *a = slice(), *b = slice(), *c = slice();
    project->addPrimitives({a, b, c});
    // b has key 100 and c has 200 before the move. Afterwards c holds 100 and b 200, and their
    // numbers 1 and 2 follow.
    project->moveAreaUp(b->id());
    EXPECT_EQ(project->orderedElements(true), (QList<Element *>{a, c, b}));
    EXPECT_EQ(keys(project->orderedElements(true)), (QList<int>{0, 100, 200}));
    EXPECT_EQ(c->number, 1);
    EXPECT_EQ(b->number, 2);
}

// The render loop walks the tree under the render mutex: a drop waits for it.
TEST_F(ElementOrder, DropWaitsForTheRenderMutex)
{
    // `held` reports that the renderer has the mutex; `released` is set just before it lets go.
    std::atomic<bool> held{false}, released{false};
    QThread *renderer = QThread::create([&] {
        QMutexLocker lock(wc.renderMutex());
        held = true;
        // Long enough that a drop which did not wait would return while `released` is still false.
        QThread::msleep(1000);
        released = true;
    });
    renderer->start();
    // Without this wait the drop could take the mutex first and finish before `released` is set.
    while (!held)
        QThread::yieldCurrentThread();
    project->dropBefore(id("a"), id("b"), ids({"b"}));
    EXPECT_TRUE(released);
    // The thread must have finished before its object is deleted.
    renderer->wait();
    delete renderer;
    EXPECT_EQ(tree(), "a b g(c1 c2) h(d1)");
}
