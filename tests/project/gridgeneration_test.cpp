// New projects made of rectangular and radial grids of real slices.
#include <QSignalSpy>
#include <QUuid>

#include "project/historystack.h"
#include "realslicesfixture.h"
#include "support/testutil.h"

using kovra::test::waitFor;

using Grid = RealSlicesTest;

// The cases run one after another on the same project, so each grid also has to replace the one
// before it. The first case without columns follows a grid of one cell, and the empty list of
// names proves that this cell is gone.
TEST_F(Grid, RectangularGrids)
{
    struct Case
    {
        const char *name;
        int columns, rows, quality;
        QStringList names;
        // The quality expected on the cells once the argument is held to its range: 5 is stored as
        // 2 and -1 as 0.
        int storedQuality;
    };
    const Case cases[] = {
        {"two by one", 2, 1, 1, {"Cell 1x1", "Cell 2x1"}, 1},
        {"quality above the range", 1, 2, 5, {"Cell 1x1", "Cell 1x2"}, 2},
        {"quality below the range", 1, 1, -1, {"Cell 1x1"}, 0},
        {"no columns", 0, 3, 1, {}, 1},
        {"no rows", 3, 0, 1, {}, 1},
        {"negative columns", -2, -2, 1, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p->generateGrid(c.columns, c.rows, c.quality);
        EXPECT_EQ(names(), c.names);
        EXPECT_FALSE(p->manyElements());
        for (Area *a : slices()) {
            EXPECT_EQ(a->quality(), c.storedQuality);
            // The quality is kept both as a value of the slice and as an editable parameter, and
            // the two must agree.
            EXPECT_EQ(a->sliceParameter("Mesh quality")->toInt(), c.storedQuality);
            // A fresh cell shows its part of the picture where that part already lies, so the
            // whole grid changes nothing until a corner is moved.
            EXPECT_EQ(corners(a->inputCornerParameters()), corners(a->outputCornerParameters()));
        }
        if (!slices().isEmpty()) {
            // The first cell becomes current and selected. After an empty grid the current element
            // must be null, not a leftover cell of the previous case.
            EXPECT_EQ(p->currentElement(), slices().first());
            EXPECT_TRUE(slices().first()->isSelected());
        } else {
            EXPECT_EQ(p->currentElement(), nullptr);
        }
    }

    p->generateGrid(2, 1, 1);
    const QList<Area *> cells = slices();
    ASSERT_EQ(cells.size(), 2);
    // Corners are fractions of the whole area, listed along y 1 from left to right and then back
    // along y 0. Two columns make each cell 1 / 2 = 0.5 wide.
    expectCorners(corners(cells[0]->outputCornerParameters()), {{0, 1}, {0.5, 1}, {0.5, 0}, {0, 0}});
    expectCorners(corners(cells[1]->outputCornerParameters()), {{0.5, 1}, {1, 1}, {1, 0}, {0.5, 0}});
    EXPECT_EQ(cells[0]->sliceNumber(), 0);
    EXPECT_EQ(cells[1]->sliceNumber(), 1);

    // Rows run upwards from y 0: the second row of 2 x 2 sits on top.
    p->generateGrid(2, 2, 1);
    // Columns count fastest and names read column x row, so index 3 is column 2 of row 2 and
    // covers 0.5 to 1 both ways.
    ASSERT_EQ(names(), (QStringList{"Cell 1x1", "Cell 2x1", "Cell 1x2", "Cell 2x2"}));
    expectCorners(corners(slices()[3]->inputCornerParameters()), {{0.5, 1}, {1, 1}, {1, 0.5}, {0.5, 0.5}});

    // 11 x 10 = 110 cells count as many and 10 x 10 = 100 do not. The exact limit between them is
    // left open here.
    p->generateGrid(11, 10, 0);
    EXPECT_EQ(p->elements().size(), 110);
    EXPECT_TRUE(p->manyElements());
    p->generateGrid(10, 10, 0);
    EXPECT_FALSE(p->manyElements());
}

TEST_F(Grid, RadialGrids)
{
    // The arguments are sectors per ring, then rings, while the names put the ring first. In the
    // innermost ring a sector is a triangle, because its inner side shrinks to the centre at (0.5,
    // 0.5).
    p->generateRadialGrid(4, 1);
    ASSERT_EQ(names(), (QStringList{"Sector 1x1", "Sector 1x2", "Sector 1x3", "Sector 1x4"}));
    for (Area *a : slices()) {
        EXPECT_EQ(a->cornerCount(), 3);
        EXPECT_EQ(a->quality(), 0);
    }
    // Sector 0 spans 90 to 180 degrees and lists its end before its start: (0, 0.5) lies at 180,
    // (0.5, 0) at 90, and the centre comes last.
    expectCorners(corners(slices()[0]->outputCornerParameters()), {{0, 0.5}, {0.5, 0}, {0.5, 0.5}});
    expectCorners(corners(slices()[0]->inputCornerParameters()), {{0, 0.5}, {0.5, 0}, {0.5, 0.5}});
    // Counter-clockwise with y down: 180 -> 270 degrees ends at the bottom.
    expectCorners(corners(slices()[1]->outputCornerParameters()), {{0.5, 1}, {0, 0.5}, {0.5, 0.5}});

    p->generateRadialGrid(4, 2);
    const QList<Area *> sectors = slices();
    ASSERT_EQ(sectors.size(), 8);
    // Cells are made ring by ring from the centre outwards. For i = 5 the name is "Sector 2x2": 5
    // / 4 + 1 = 2 and 5 % 4 + 1 = 2.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sectors[i]->cornerCount(), i < 4 ? 3 : 4) << i;
        EXPECT_EQ(sectors[i]->name(), QString("Sector %1x%2").arg(i / 4 + 1).arg(i % 4 + 1));
        EXPECT_EQ(sectors[i]->sliceNumber(), i);
    }
    // With two rings the outer one runs from radius 0.25 to 0.5. The corners go outer end, outer
    // start, inner start, inner end, so the outline does not cross itself.
    expectCorners(corners(sectors[4]->outputCornerParameters()), {{0, 0.5}, {0.5, 0}, {0.5, 0.25}, {0.25, 0.5}});

    // Zero or negative counts still clear the project: the first pair starts from the eight
    // sectors made above.
    for (auto [count, rings] : {std::pair{0, 3}, {-4, 2}, {4, 0}}) {
        p->generateRadialGrid(count, rings);
        EXPECT_TRUE(p->elements().isEmpty()) << count << " x " << rings;
    }
}

// Order values rise with each cell (rectangular from 100, radial from 110,
// in steps of 10): the cells are drawn in the order made, the rebuilt order
// renumbers them 0, 100, 200, ..., each keeps its cell number as grid index,
// and a slice added afterwards is drawn on top of them.
TEST_F(Grid, CellsAreDrawnInTheOrderMade)
{
    for (bool radial : {false, true}) {
        SCOPED_TRACE(radial ? "radial" : "rectangular");
        if (radial)
            p->generateRadialGrid(4, 2);
        else
            p->generateGrid(3, 3, 1);
        const QList<Area *> cells = slices();
        ASSERT_EQ(cells.size(), radial ? 8 : 9);
        EXPECT_EQ(cells.first()->name(), radial ? QString("Sector 1x1") : QString("Cell 1x1"));
        EXPECT_EQ(cells.last()->name(), radial ? QString("Sector 2x4") : QString("Cell 3x3"));
        QList<int> keys, want;
        for (int i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i]->gridIndex(), i);
            EXPECT_EQ(cells[i]->sliceNumber(), i);
            keys << cells[i]->orderKey();
            want << i * 100;
        }
        EXPECT_EQ(keys, want);
        EXPECT_EQ(p->order().keys(), want);
        auto *added = new Area(&ed.wc, 4);
        p->addPrimitive(added);
        EXPECT_EQ(p->orderedElements(false).last(), added);
        // An index of -1 marks a slice that no grid made.
        EXPECT_EQ(added->gridIndex(), -1);
    }
}

// A grid is a new project: new identity, caption "new", no snapshots but
// the base, and a history that starts again from the grid.
TEST_F(Grid, GridStartsANewProject)
{
    auto *old = new Area(&ed.wc, 4);
    old->setName("old slice");
    p->addPrimitive(old);
    p->createSnapshot("kept?", QUuid::createUuid(), QUuid());
    p->setCaption("show");
    const QVariant uuid = p->properties().current()->values.value("UUID");
    // Both points must be stored before the grid is made, otherwise a late point of the old
    // project could be mistaken for one of the new history.
    ASSERT_TRUE(waitFor([&] { return p->history()->count() == 2 && !p->history()->hasPendingState(); }, 5000));

    // The spies are created after the setup, so they count only what generateGrid emits.
    QSignalSpy loaded(p, &Project::newProjectLoaded);
    QSignalSpy changed(p, &Project::projectChanged);
    p->generateGrid(3, 1, 1);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(p->caption(), QString("new"));
    EXPECT_TRUE(p->isUntitled());
    EXPECT_NE(p->properties().current()->values.value("UUID"), uuid);
    EXPECT_EQ(p->snapshots().size(), 1);
    EXPECT_FALSE(p->isLoading());
    EXPECT_EQ(p->history()->count(), 1);

    // With a single point in the history, undo has nothing older to go back to and must leave the
    // grid standing.
    p->undo();
    EXPECT_EQ(names(), (QStringList{"Cell 1x1", "Cell 2x1", "Cell 3x1"}));
    // The next slice counts from 1 again.
    auto *next = new Area(&ed.wc, 4);
    EXPECT_EQ(next->name(), QString("Slice 1"));
    // This slice was never added to the project, so the test deletes it itself.
    delete next;
}
