/*
 * Checks how a project keeps several states of the same elements and switches between them. The
 * tests move the corners of a slice, change the current snapshot and read the corners back to see
 * which state was loaded. The base snapshot has the null id and is there from the start. Creating
 * or selecting another snapshot first stores the live elements in the one being left; selecting
 * then applies the data stored in the one entered.
 */
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "core/datastream.h"
#include "geometry/area.h"
#include "projectfiletestsupport.h"

using namespace kovra::test;

namespace {

// The two squares have no point in common, so a comparison cannot pass with the wrong state
// loaded.
const QPolygonF kBaseCorners({{0.1, 0.9}, {0.4, 0.9}, {0.4, 0.6}, {0.1, 0.6}});
const QPolygonF kMovedCorners({{0.5, 0.5}, {0.9, 0.5}, {0.9, 0.1}, {0.5, 0.1}});

class SnapshotTest : public ::testing::Test
{
protected:
    // Runs before the first fixture object is built, and so before any editor of this suite
    // exists.
    static void SetUpTestSuite() { installGeometry(); }

    void SetUp() override
    {
        slice = qobject_cast<Area *>(ed.project->order().first());
        ASSERT_TRUE(slice);
        place(kBaseCorners);
    }
    void place(const QPolygonF &c) { slice->setOutputCorners(c[0], c[1], c[2], c[3]); }
    QPolygonF corners() const { return slice->outputCorners(); }
    QStringList names() const
    {
        QStringList out;
        for (const ProjectSnapshot &s : ed.project->snapshots())
            out << s.name;
        return out;
    }

    Editor ed;
    Area *slice = nullptr;
};

} // namespace

TEST_F(SnapshotTest, NewProjectHasTheBaseSnapshot)
{
    EXPECT_EQ(names(), QStringList{"Base"});
    EXPECT_TRUE(ed.project->currentSnapshot().isNull());
    EXPECT_EQ(ed.project->currentSnapshotName(), "Base");
}

TEST_F(SnapshotTest, CreatingAndSelectingKeepsEachSnapshotsElements)
{
    const QUuid a = QUuid::createUuid();
    QSignalSpy changed(ed.project, &Project::snapshotChanged);
    ed.project->createSnapshot("A", a, QUuid());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ed.project->currentSnapshot(), a);
    EXPECT_EQ(names(), (QStringList{"Base", "A"}));
    // A snapshot's data is filled when it is left, so the fresh one is still empty while the base,
    // just left, has data.
    EXPECT_TRUE(ed.project->snapshotMap().value(a).data.isEmpty());
    EXPECT_FALSE(ed.project->snapshotMap().value(QUuid()).data.isEmpty()) << "the snapshot left keeps the elements";
    EXPECT_LT(ed.project->snapshotMap().value(QUuid()).position, ed.project->snapshotMap().value(a).position);
    EXPECT_EQ(corners(), kBaseCorners) << "a new snapshot starts as the present state";

    place(kMovedCorners);
    // Leaving A stores the moved corners in it before the base is loaded; the next selection of A
    // reads them back.
    ed.project->selectSnapshot(QUuid());
    EXPECT_EQ(corners(), kBaseCorners);
    ed.project->selectSnapshot(a);
    EXPECT_EQ(corners(), kMovedCorners);

    // The one already current: nothing saved, nothing announced.
    changed.clear();
    QSignalSpy projectChanged(ed.project, &Project::projectChanged);
    // The live corners now differ from those stored in A, so a save during the repeated selection
    // would change the stored bytes.
    place(kBaseCorners);
    const QByteArray stored = ed.project->snapshotMap().value(a).data;
    ed.project->selectSnapshot(a);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(projectChanged.count(), 0);
    EXPECT_EQ(ed.project->snapshotMap().value(a).data, stored);
    EXPECT_FALSE(ed.project->hasSnapshotNamed(""));
    // Names match without regard to case: the snapshot is called A.
    EXPECT_TRUE(ed.project->hasSnapshotNamed("a"));
    EXPECT_FALSE(ed.project->snapshotMap().isEmpty());
}

TEST_F(SnapshotTest, HiddenSnapshotsComeBackByNameOrId)
{
    const QUuid slave = QUuid::createUuid();
    ed.project->createSnapshot("Slave 1(offline)", slave, slave);
    place(kMovedCorners);
    // Hiding the current snapshot keeps its elements, switches to the base and takes it off the
    // list, but its entry stays in the map.
    ed.project->hideSnapshot(slave);
    EXPECT_TRUE(ed.project->currentSnapshot().isNull());
    EXPECT_EQ(corners(), kBaseCorners);
    EXPECT_EQ(names(), QStringList{"Base"});
    EXPECT_FALSE(ed.project->hasSnapshotNamed("Slave 1(offline)"));
    EXPECT_TRUE(ed.project->snapshotMap().contains(slave));

    // By name, "(offline)" ignored: the old data under the new id.
    const QUuid renewed = QUuid::createUuid();
    ed.project->createSnapshot("Slave 1", renewed, renewed);
    EXPECT_FALSE(ed.project->snapshotMap().contains(slave));
    EXPECT_EQ(ed.project->currentSnapshot(), renewed);
    EXPECT_EQ(ed.project->snapshotMap().value(renewed).owner, renewed);
    EXPECT_EQ(corners(), kMovedCorners);

    // By id: hidden again, then created with that id under a new name.
    ed.project->hideSnapshot(renewed);
    ed.project->createSnapshot("Slave one", renewed, renewed);
    EXPECT_EQ(ed.project->currentSnapshot(), renewed);
    EXPECT_EQ(ed.project->currentSnapshotName(), "Slave one");
    EXPECT_EQ(corners(), kMovedCorners);
    EXPECT_EQ(ed.project->snapshots().size(), 2);
}

TEST_F(SnapshotTest, DeletingTheCurrentLoadsTheBaseWithoutSavingIt)
{
    const QUuid a = QUuid::createUuid();
    ed.project->createSnapshot("A", a, QUuid());
    place(kMovedCorners);
    QSignalSpy current(ed.project, &Project::currentPrimitiveChanged);
    // The live corners are still the moved ones here. Were they written into the base on the way,
    // the check for the base corners would fail.
    ed.project->deleteSnapshot(a);
    EXPECT_EQ(current.count(), 1);
    EXPECT_FALSE(ed.project->snapshotMap().contains(a));
    EXPECT_TRUE(ed.project->currentSnapshot().isNull());
    EXPECT_EQ(corners(), kBaseCorners);
    ed.project->deleteSnapshot(QUuid::createUuid()); // unknown: nothing
    EXPECT_EQ(names(), QStringList{"Base"});
}

TEST_F(SnapshotTest, Renaming)
{
    QSignalSpy changed(ed.project, &Project::snapshotChanged);
    ed.project->renameSnapshot(QUuid(), "Base");
    EXPECT_EQ(changed.count(), 0);
    ed.project->renameSnapshot(QUuid(), "Start");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ed.project->currentSnapshotName(), "Start");
    // With this value set for the null id the reported name is Local, although the snapshot was
    // just renamed to Start.
    ed.project->properties().group(QUuid()).values.insert("NETWORK_ENABLE", true);
    EXPECT_EQ(ed.project->currentSnapshotName(), "Local");
}

// Records of elements that are gone are read past; a record whose id now
// belongs to another kind of element is read past too.
TEST_F(SnapshotTest, RecordsOfMissingElementsAreSkipped)
{
    auto *second = new Area(&ed.wc, 4);
    ed.project->addPrimitive(second);
    const QUuid a = QUuid::createUuid();
    ed.project->createSnapshot("A", a, QUuid());
    place(kMovedCorners);
    second->setOutputCorners(kMovedCorners[0], kMovedCorners[1], kMovedCorners[2], kMovedCorners[3]);
    ed.project->selectSnapshot(QUuid());
    // The first slice goes; "A" still holds its record, before the second's.
    const int secondId = second->id();
    ed.project->removeElements({slice->id()});
    ASSERT_EQ(ed.project->element(secondId), second);
    // The reader has to get past the whole record of the removed slice to reach the second one;
    // giving up at the unknown id would leave the second slice unmoved.
    ed.project->selectSnapshot(a);
    EXPECT_EQ(second->outputCorners(), kMovedCorners);
}

TEST_F(SnapshotTest, DamagedDataLeavesTheElements)
{
    const QUuid a = QUuid::createUuid();
    ed.project->createSnapshot("A", a, QUuid());
    place(kMovedCorners);
    ed.project->selectSnapshot(QUuid());
    QMap<QUuid, ProjectSnapshot> map = ed.project->snapshotMap();
    // Makes sure that cutting 10 bytes leaves more than 30, so the data is damaged but not empty.
    ASSERT_GT(map[a].data.size(), 40);
    map[a].data.chop(10);
    EXPECT_TRUE(readSnapshotMap(writeSnapshotMap(map).left(30)).isEmpty());
    EXPECT_TRUE(readSnapshotOrder(QByteArray("\xff\xff\xff\xff", 4)).isEmpty());

    // A body whose list holds the damaged snapshot.
    ProjectProperties props;
    props.current()->datas.insert("SNAPSHOTS", writeSnapshotMap(map));
    // The properties go after the history body, and Append keeps the bytes already there. Writer
    // and reader pin the same stream version so that the layouts match.
    QByteArray body = ed.historyBody();
    QDataStream out(&body, QIODevice::Append);
    kovra::pinStreamVersion(out);
    props.store(out);
    QDataStream in(body);
    kovra::pinStreamVersion(in);
    ed.project->clear();
    ASSERT_TRUE(ed.project->restore(in, Project::kNewProjectVersion, Project::NoSources));
    // The project was cleared and filled again, so the slice is looked up anew. The body was taken
    // with the base current, which is why the base corners are expected below.
    slice = qobject_cast<Area *>(ed.project->order().first());
    ASSERT_TRUE(slice);
    ed.project->selectSnapshot(a);
    EXPECT_EQ(ed.project->currentSnapshot(), a);
    EXPECT_EQ(corners(), kBaseCorners) << "nothing of the damaged data is applied";
}
