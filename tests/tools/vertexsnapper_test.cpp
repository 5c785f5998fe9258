// The vertex snapper over a hand-made set of edit points.
#include "project/project.h"
#include "render/canvas/editset.h"
#include "core/workcontext.h"
#include "render/canvas/vertexsnapper.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

struct Snapping : ::testing::Test
{
    WorkContext context{[](const QString &, const QVariant &fallback) { return fallback; }};
    std::unique_ptr<Project> project = std::make_unique<Project>(&context, QString());
    EditSet set{nullptr};

    void SetUp() override
    {
        set.snapper.setProject(project.get());
        set.snapper.rebuild();
    }

    // An entry of four corners; the point hash follows.
    int addQuad(QPointF a, QPointF b, QPointF c, QPointF d)
    {
        auto *e = new CacheItem;
        int i = 0;
        for (QPointF p : {a, b, c, d}) {
            ControlPoint cp;
            cp.position = p;
            cp.index = i++;
            e->points.append(cp);
        }
        set.entries.append(e);
        set.pointPositions.clear();
        for (const CacheItem *entry : set.entries)
            for (const ControlPoint &cp : entry->points)
                set.pointPositions.insert(cp.position);
        return set.entries.size() - 1;
    }
    void select(int entry, int index) { set.selected.append(new PointRef{entry, false, index}); }
    void hover(int entry, int index) { set.picked.append(new PointRef{entry, false, index}); }
};

bool isNone(QPointF p)
{
    return p == QPointF(VertexSnapper::kNoneX, VertexSnapper::kNoneY);
}

TEST_F(Snapping, NothingDraggedOrNothingLeftAnswersFarAway)
{
    EXPECT_TRUE(isNone(set.snapper.snapOffset(QPointF(0.1, 0.1), -1)));
    addQuad({0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}, {0.2, 0.4});
    select(0, 0);
    // Another entry's index drags nothing.
    EXPECT_TRUE(isNone(set.snapper.snapOffset(QPointF(), 1)));
    EXPECT_FALSE(isNone(set.snapper.snapOffset(QPointF(), 0)));
}

TEST_F(Snapping, ALoneCornerLandsExactlyOnTheZoneCorner)
{
    const int a = addQuad({0.5, 0.5}, {0.95, 0.5}, {0.96, 0.97}, {0.5, 0.9});
    select(a, 2);
    const QPointF delta(0.03, 0.02);
    const QPointF correction = set.snapper.snapOffset(delta, -1);
    const QPointF landed = QPointF(0.96, 0.97) + delta + correction;
    EXPECT_DOUBLE_EQ(landed.x(), 1.0);
    EXPECT_DOUBLE_EQ(landed.y(), 1.0);
    // The slice's own corners that are not dragged are targets too.
    const QPointF toOwn = set.snapper.snapOffset(QPointF(-0.005, -0.465), -1);
    EXPECT_NEAR(toOwn.x(), 0.95 - 0.955, 1e-12);
    EXPECT_NEAR(toOwn.y(), 0.5 - 0.505, 1e-12);
}

TEST_F(Snapping, CornersDraggedTogetherDoNotSnapToEachOther)
{
    // Two slices share the corner (0.5, 0.2); both copies are dragged.
    const int a = addQuad({0.2, 0.2}, {0.5, 0.2}, {0.5, 0.5}, {0.2, 0.5});
    const int b = addQuad({0.5, 0.2}, {0.8, 0.2}, {0.8, 0.5}, {0.5, 0.5});
    select(a, 1);
    hover(b, 0);
    const QPointF correction = set.snapper.snapOffset(QPointF(0.001, 0), -1);
    // Not back onto the shared corner: the nearest target left is a corner
    // of the zone or of the slices, far away.
    EXPECT_GT(std::abs(correction.x()) + std::abs(correction.y()), 0.1);
    // Selected and hovered at once count once.
    hover(a, 1);
    EXPECT_EQ(set.snapper.snapOffset(QPointF(0.001, 0), -1), correction);
}

TEST_F(Snapping, AnEntryIndexKeepsOtherEntriesAsTargets)
{
    const int a = addQuad({0.3, 0.3}, {0.1, 0.1}, {0.1, 0.15}, {0.15, 0.1});
    const int b = addQuad({0.31, 0.3}, {0.9, 0.9}, {0.9, 0.85}, {0.85, 0.9});
    select(a, 0);
    select(b, 0);
    const QPointF onlyA = set.snapper.snapOffset(QPointF(), a);
    EXPECT_NEAR(onlyA.x(), 0.01, 1e-12);
    EXPECT_NEAR(onlyA.y(), 0, 1e-12);
    // Dragged together, neither is the other's target.
    const QPointF both = set.snapper.snapOffset(QPointF(), -1);
    EXPECT_GT(std::abs(both.x()) + std::abs(both.y()), 0.05);
}

TEST_F(Snapping, RulePointsComeWithTheNextRebuild)
{
    struct Case
    {
        bool halves, thirds, quarters;
        int points;
    };
    const Case cases[] = {{false, false, false, 4}, {true, false, false, 9},  {false, true, false, 16},
                          {true, true, false, 25},  {false, false, true, 16}, {true, false, true, 25},
                          {true, true, true, 41}};
    for (const Case &c : cases) {
        project->setPart2Rules(c.halves);
        project->setPart3Rules(c.thirds);
        project->setPart4Rules(c.quarters);
        set.snapper.rebuild();
        EXPECT_EQ(set.snapper.targetPoints.size(), c.points) << c.halves << c.thirds << c.quarters;
        // The borders stay the same four lines.
        EXPECT_EQ(set.snapper.targetEdges.size(), 4);
    }
    EXPECT_TRUE(set.snapper.targetPoints.contains(QPointF(1.0 / 3, 0.5)));

    project->setPart2Rules(false);
    project->setPart3Rules(false);
    project->setPart4Rules(false);
    set.snapper.rebuild();
    const int a = addQuad({0.34, 0.02}, {0.9, 0.9}, {0.9, 0.8}, {0.8, 0.9});
    select(a, 0);
    // Switched on now, thirds are no target until the snapper is rebuilt.
    project->setPart3Rules(true);
    const QPointF before = set.snapper.snapOffset(QPointF(), -1);
    EXPECT_NEAR(before.x(), -0.34, 1e-12); // the zone corner (0, 0)
    set.snapper.rebuild();
    const QPointF after = set.snapper.snapOffset(QPointF(), -1);
    EXPECT_NEAR(after.x(), 1.0 / 3 - 0.34, 1e-12);
    EXPECT_NEAR(after.y(), -0.02, 1e-12);
}

} // namespace
