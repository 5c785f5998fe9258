/*
 * Exercises the project as the owner of an element tree: adding and removing elements, order keys,
 * the current element, settings, history points and the repair of broken group links.
 * ProjectFixture supplies the project, its work context and a log of signals in the order they
 * came, which several tests compare as a whole. The test slices expose the number and target size
 * that the project hands them. History points and deferred change notices arrive through the event
 * loop, so those checks wait instead of reading the result right after the call.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "geometry/mapprimitive.h"
#include "project/historystack.h"
#include "params/parameter.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "support/testutil.h"
#include "projectfixture.h"

using kovra::test::waitFor;

TEST_F(ProjectFixture, NewProject)
{
    project->newProject();
    ASSERT_EQ(project->elements().size(), 1);
    // The static_cast relies on the fixture's project making its default slice as a TestSlice;
    // number and target below are read through it.
    auto *s = static_cast<TestSlice *>(project->elements().begin().value());
    EXPECT_EQ(s->cornerCount(), 4);
    EXPECT_EQ(s->name(), QString("Slice 1"));
    EXPECT_EQ(project->currentElement(), s);
    EXPECT_EQ(project->caption(), QString("new"));
    EXPECT_TRUE(project->isUntitled());
    EXPECT_TRUE(project->isSaved());
    EXPECT_EQ(project->targetSize(), QSize(1024, 768));
    // An untitled project has a folder but no file name yet, so the path ends in the slash.
    EXPECT_EQ(project->loadedFileName(), project->projectFolder() + "/");
    EXPECT_EQ(s->number, 0);
    EXPECT_EQ(s->target, QSize(1024, 768));
    // One base point of the new contents, the old history gone.
    EXPECT_EQ(project->history()->count(), 1);
    EXPECT_EQ(project->history()->stateAt(0), project->historyState());
    // The slice's own add, then the new project as a whole.
    EXPECT_EQ(events, (QStringList{"changed", "current", "changed"}));
}

TEST_F(ProjectFixture, NewProjectClearsTheOldHistory)
{
    project->newProject();
    // "old" is a marker that differs from a real project state, so finding it gone below shows
    // that the history was restarted.
    project->history()->restartWith("old");
    project->addPrimitive(slice());
    // The unsaved mark comes later than addPrimitive(). Without this wait the second newProject()
    // could run first, and isSaved() at the end would prove nothing.
    ASSERT_TRUE(waitFor([&] { return !project->isSaved(); }, 3000));
    const int before = project->history()->count();
    // A lower bound, because the added slice's state may still be pending and not yet counted.
    EXPECT_GE(before, 1);
    project->newProject();
    EXPECT_EQ(project->history()->count(), 1);
    EXPECT_NE(project->history()->stateAt(0), QByteArray("old"));
    EXPECT_TRUE(project->isSaved());
}


// Adds, removes and current-element moves on a small tree: order keys after
// renumbering, the current element and the signals in order.
TEST_F(ProjectFixture, AddRemoveCurrentTable)
{
    TestSlice *a = slice();
    project->addPrimitive(a);
    EXPECT_EQ(events, (QStringList{"changed", "current"}));
    EXPECT_EQ(a->orderKey(), 0);
    EXPECT_EQ(project->currentElement(), a);
    EXPECT_TRUE(a->isSelected());

    // Several at once after the last key: a group with a child and a slice.
    auto *group = new TestGroup(&wc);
    TestSlice *child = slice();
    child->setParentId(group->id());
    TestSlice *b = slice();
    events.clear();
    // The group precedes its child in the list. The caller has set just the child's parent id; the
    // group's children list is filled in by the call.
    project->addPrimitives({group, child, b});
    EXPECT_EQ(events, (QStringList{"changed", "current"}));
    EXPECT_EQ(group->children(), QList<int>{child->id()});
    EXPECT_EQ(child->orderKey(), 100);
    // The top level holds a at 0, the group at 100 and b at 200. The child has 100 as well, so
    // keys can be compared among siblings but not across levels.
    EXPECT_EQ(keys(project->orderedElements(true)), (QList<int>{0, 100, 200}));
    // The full order walks into a group before going on: the child follows its group and precedes
    // b.
    EXPECT_EQ(project->orderedElements(false), (QList<Element *>{a, group, child, b}));
    EXPECT_EQ(project->currentElement(), b);
    EXPECT_FALSE(a->isSelected());
    EXPECT_EQ(a->number, 0);
    // b gets 1 although the group stands between it and a: neither the group nor its child uses up
    // a number.
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(child->number, -1); // children are not numbered
    EXPECT_EQ(project->areas(false), (QList<MapPrimitive *>{a, child, b}));
    EXPECT_EQ(project->areas(true), (QList<MapPrimitive *>{a, b}));

    // The steps build on one another: each starts from the current element and the tree that the
    // step before it left. The log is cleared before a step, so events holds what that step alone
    // caused.
    struct Step
    {
        const char *name;
        std::function<void()> action;
        Element *current;
        QStringList events;
    };
    // The ids are copied out because the steps remove these elements, and a later step must not
    // read an id from an element that is gone.
    const int groupId = group->id(), childId = child->id(), bId = b->id();
    // The run starts at b, the last of four, so "next" wraps to a and "previous" wraps back to b.
    // Index 9 keeps the child current but still signals, while setting the same id is silent.
    // Removing b makes the group current, the last one left at the top level, not the child that
    // comes last in the full order.
    Step steps[] = {
        {"next wraps", [&] { project->selectNextElement(); }, a, {"current"}},
        {"previous wraps", [&] { project->selectPreviousElement(); }, b, {"current"}},
        {"select at 2", [&] { project->selectElementAt(2); }, child, {"current"}},
        {"select out of range", [&] { project->selectElementAt(9); }, child, {"current"}},
        {"same id", [&] { project->setCurrentElementById(childId); }, child, {}},
        {"by id", [&] { project->setCurrentElementById(bId); }, b, {"current"}},
        {"remove current at the end", [&] { project->removeElements({bId}); }, group,
         {QString("deleting %1").arg(bId), "changed", "current"}},
        {"remove group with child", [&] { project->removeElements({groupId, childId}); }, a,
         {QString("deleting %1").arg(groupId), QString("deleting %1").arg(childId), "changed", "current"}},
    };
    for (Step &s : steps) {
        SCOPED_TRACE(s.name);
        events.clear();
        s.action();
        EXPECT_EQ(project->currentElement(), s.current);
        EXPECT_EQ(events, s.events);
    }
    EXPECT_EQ(project->elements().size(), 1);

    // Removing the last element leaves one new four-corner slice, current.
    events.clear();
    project->removeElements({a->id()});
    ASSERT_EQ(project->elements().size(), 1);
    Element *fresh = project->elements().begin().value();
    EXPECT_TRUE(fresh->isKind(KindSlice));
    EXPECT_EQ(project->currentElement(), fresh);
}

TEST_F(ProjectFixture, RemovingTheCurrentTakesItsPosition)
{
    TestSlice *a = slice(), *b = slice(), *c = slice();
    project->addPrimitives({a, b, c});
    project->setCurrentElementById(b->id());
    // b stood at index 1. Once it is gone c moves to that index and becomes current.
    project->removeElements({b->id()});
    EXPECT_EQ(project->currentElement(), c);
}

TEST_F(ProjectFixture, IdsAndDirectory)
{
    EXPECT_EQ(wc.elementDirectory(), project);
    TestSlice *a = slice();
    EXPECT_EQ(a->id(), 1) << "the base snapshot takes the first number";
    project->addPrimitive(a);
    EXPECT_EQ(wc.elementById(a->id()), a);
    EXPECT_EQ(project->element(12345), nullptr);
    // The counter holds the last number given out, so raising it to 40 makes 41 the next id.
    project->raiseElementCounter(40);
    EXPECT_EQ(wc.nextElementId(), 41);
    // Deferred change notices resolve through the project.
    QSignalSpy changed(&wc, &WorkContext::elementsChanged);
    wc.doDeferredChanged(a->id());
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
}

TEST_F(ProjectFixture, TargetSizeCaptionAndFader)
{
    QSignalSpy size(project, &Project::targetSizeChanged);
    TestSlice *a = slice();
    project->addPrimitive(a);
    project->setTargetSize(QSize(1920, 1080));
    // The repeated size must not signal again, hence a count of 1.
    project->setTargetSize(QSize(1920, 1080));
    EXPECT_EQ(size.count(), 1);
    EXPECT_EQ(a->target, QSize(1920, 1080));
    // The corner parameters are limited by the target size, so their maximum has to follow it.
    EXPECT_DOUBLE_EQ(a->outputCornerParameters()[0]->maximum().toDouble(), 1920.0);
    // An invalid size falls back to the default 1024 x 768 and is not stored.
    project->setTargetSize(QSize());
    EXPECT_EQ(project->targetSize(), QSize(1024, 768));
    // The limit applies to width and height apart: 100000 is cut to 16384, while 50 stays.
    project->setTargetSize(QSize(100000, 50));
    EXPECT_EQ(project->targetSize(), QSize(16384, 50));

    QSignalSpy caption(project, &Project::captionChanged);
    // The caption ends at the first dot of the file name, so "my.show.v2.kva" gives "my".
    project->setCaption("/shows/my.show.v2.kva");
    EXPECT_EQ(project->caption(), QString("my"));
    EXPECT_EQ(caption.count(), 1);
    // The autosave part is dropped, so the name reported is that of the project's own file and not
    // of the autosave copy.
    project->setLoadedFileName("/shows/a.autosave.kva");
    EXPECT_EQ(project->loadedFileName(), QString("/shows/a.kva"));

    QSignalSpy fader(project, &Project::globalFaderChanged);
    project->setGlobalFader(0.5f);
    project->setGlobalFader(0.5f);
    EXPECT_EQ(fader.count(), 1);

    QSignalSpy input(project, &Project::inputModeChanged);
    project->setInputMode(true);
    project->setInputMode(true);
    EXPECT_EQ(input.count(), 1);
}

TEST_F(ProjectFixture, GeometryPassAndHistoryPoints)
{
    MapPrimitive::initMeshTables(nullptr);
    project->newProject();
    TestSlice *a = slice();
    project->addPrimitive(a);
    EXPECT_TRUE(a->isGeometryDirty());
    project->updatePrimitivesGeometry();
    EXPECT_FALSE(a->isGeometryDirty());
    EXPECT_TRUE(a->isDrawable());
    // The demanded point arrives through the queued connection and marks
    // the project changed.
    ASSERT_TRUE(waitFor([&] { return project->history()->count() + project->history()->hasPendingState() >= 2; }));
    ASSERT_TRUE(waitFor([&] { return project->history()->count() == 2; }, 3000));
    EXPECT_FALSE(project->isSaved());
    EXPECT_EQ(project->history()->stateAt(1), project->historyState());
}

TEST_F(ProjectFixture, ElementsBetween)
{
    TestSlice *a = slice(), *b = slice(), *c = slice(), *d = slice();
    project->addPrimitives({a, b, c, d});
    project->setCurrentElementById(b->id());
    // The element asked for comes first and the rest follow in project order: with b current, d
    // gives d, b, c.
    EXPECT_EQ(project->elementsBetween(d), (QList<Element *>{d, b, c}));
    EXPECT_EQ(project->elementsBetween(a), (QList<Element *>{a, b}));
    EXPECT_EQ(project->elementsBetween(b), (QList<Element *>{b}));
    EXPECT_TRUE(wc.hasSelectedAreas());
    // An id that belongs to no element clears the selection.
    project->setCurrentElementById(-5);
    EXPECT_FALSE(wc.hasSelectedAreas());
}

TEST_F(ProjectFixture, AgentProject)
{
    // The fixture's project is replaced through the same pointer, so the fixture goes on with the
    // new one.
    delete project;
    const QUuid key = QUuid::createUuid();
    const QString text = key.toString(QUuid::WithoutBraces);
    project = new Project(&wc, text);
    // The id is in the properties right after construction, before newProject() has run.
    EXPECT_EQ(project->properties().current()->values.value("UUID").toUuid(), key);
    project->newProject();
    EXPECT_EQ(project->caption(), "instance_" + text);
}

// A loop among elements already in the project is broken as well.
TEST_F(ProjectFixture, GroupLoopIsBroken)
{
    auto *g1 = new TestGroup(&wc);
    auto *g2 = new TestGroup(&wc);
    project->addPrimitives({g1, g2});
    // Both directions are linked by hand, parent ids and children lists, so the loop is complete
    // and neither group can be reached from the top level.
    g1->setParentId(g2->id());
    g2->setParentId(g1->id());
    g1->children() = {g2->id()};
    g2->children() = {g1->id()};
    project->addPrimitives({slice()});
    // The != works as an exclusive or: exactly one of the groups has moved to the top level, and
    // which one is left open.
    EXPECT_TRUE((g1->parentId() == -1) != (g2->parentId() == -1));
    EXPECT_EQ(project->orderedElements(false).size(), 3);
}

// Tree links from a broken file: a child claimed by a second group and two
// groups inside each other are refused when the elements come in.
TEST_F(ProjectFixture, BrokenTreeLinksAreRefused)
{
    auto *g1 = new TestGroup(&wc);
    auto *g2 = new TestGroup(&wc);
    TestSlice *s = slice();
    // The slice names g1 as its parent, so of the two groups that list it g1 has the valid claim
    // and g2 loses it.
    s->setParentId(g1->id());
    g1->children() = {s->id(), g2->id()};
    g2->children() = {s->id(), g1->id()};
    g1->setParentId(g2->id());
    g2->setParentId(g1->id());
    project->addPrimitives({g1, g2, s});
    // g1 named a group that was not in yet: it joins the top level, which
    // breaks the loop; g2 keeps neither the slice nor g1.
    EXPECT_EQ(g1->parentId(), -1);
    EXPECT_EQ(g1->children(), (QList<int>{s->id(), g2->id()}));
    EXPECT_TRUE(g2->children().isEmpty());
    const QList<Element *> all = project->orderedElements(false);
    EXPECT_EQ(all.size(), 3);
    // A set of the same size as the list shows that no element is reached twice.
    EXPECT_EQ(QSet<Element *>(all.begin(), all.end()).size(), 3);
}
