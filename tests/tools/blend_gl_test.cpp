// The blend tool on the real canvas: edge handles dragged alone and as a
// linked pair, neighbours by the input map, the slice parameters passed to
// the selection and the adjusting pattern on every slice.
#include "toolstest.h"

#include "geometry/blendprocessor.h"
#include "tools/blendtool.h"

using namespace kovra;
using namespace kovra::toolstest;

class BlendToolTest : public ToolsTest
{
protected:
    BlendTool *tool() const { return static_cast<BlendTool *>(rig().tool("BLEND")); }
    BlendAgent *agent() const { return tool()->agent; }
    BlendProcessor *blend(Area *a) const { return tool()->blendProcessor(a); }
    void start(Area *current)
    {
        for (MapPrimitive *p : project->primitives(false)) {
            p->invalidateGeometry();
            p->updateGeometry();
        }
        makeCurrent(current);
        click("BLEND");
        ASSERT_EQ(rig().current(), QStringLiteral("BLEND"));
    }
    const BlendHandle *handle(int edge)
    {
        agent()->buildHandles();
        for (const BlendHandle &h : agent()->handles)
            if (h.edge == edge)
                return &h;
        return nullptr;
    }
    // Hover onto the handle of `edge`, then drag by `by` (map units).
    void dragHandle(int edge, QPointF by)
    {
        const BlendHandle *h = handle(edge);
        ASSERT_NE(h, nullptr);
        const QPointF at = canvas->mapFromView(h->position);
        hover(at);
        ASSERT_NE(agent()->mode, 0);
        drag({at, at + by / 2, at + by});
    }
};

// Each row: link on or off, the edge dragged and what both slices keep.
TEST_F(BlendToolTest, DraggedWidthsAloneAndAsALinkedPair)
{
    // A (0.2..0.4) and B (0.4..0.6) share the edge x = 0.4 in both maps.
    Area *a = addSlice(QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.3}, {0.2, 0.3}}),
                       QPolygonF({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.3}, {0.2, 0.3}}));
    Area *b = addSlice(QPolygonF({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.3}, {0.4, 0.3}}),
                       QPolygonF({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.3}, {0.4, 0.3}}));
    start(a);
    struct Row
    {
        const char *name;
        bool link;
        int edge;
        QPointF by;
        double ownWidth; // in units of the dragged distance in A's unit square
        bool ownFlag;
        double theirWidth; // B's Left, -1: untouched
        bool theirFlag;
    };
    // 0.05 map units across A, 0.2 wide: 0.25 of its unit square.
    const QList<Row> rows = {
        {"linked pair: twice the distance, both flags", true, 1, {-0.05, 0}, 2, true, 2, true},
        {"link off: the edge alone, its flag cleared", false, 1, {-0.05, 0}, 1, false, -1, true},
        {"an unlinked edge: the distance", true, 0, {0, -0.075}, 1, false, -1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        blend(a)->autoOverlap(row.edge)->setValue(true);
        blend(b)->width(3)->setValue(0.0);
        blend(b)->autoOverlap(3)->setValue(true);
        tool()->link->setValue(row.link);
        const BlendHandle *h = handle(1);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->linked);
        EXPECT_EQ(h->linkedArea, b);
        EXPECT_EQ(h->linkedEdge, 3);
        dragHandle(row.edge, row.by);
        const QPointF press = agent()->pressPoint;
        const double d = QLineF(a->fromArea(press, false), a->fromArea(press + row.by, false)).length();
        EXPECT_NEAR(d, 0.25, 1e-3);
        EXPECT_NEAR(blend(a)->width(row.edge)->toDouble(), row.ownWidth * d, 1e-6);
        EXPECT_EQ(blend(a)->autoOverlap(row.edge)->toBool(), row.ownFlag);
        if (row.theirWidth >= 0)
            EXPECT_NEAR(blend(b)->width(3)->toDouble(), row.theirWidth * d, 1e-6);
        else
            EXPECT_EQ(blend(b)->width(3)->toDouble(), 0.0);
        EXPECT_EQ(blend(b)->autoOverlap(3)->toBool(), row.theirFlag);
        // The panel follows the drag without writing back.
        EXPECT_EQ(tool()->edges[row.edge]->toInt(), qRound(row.ownWidth * d * 100));
        EXPECT_TRUE(editor().context.isBlendChanged());
    }
    // A panel edit with the link on sets the pair again.
    tool()->link->setValue(true);
    tool()->edges[1]->setValue(30);
    EXPECT_NEAR(blend(a)->width(1)->toDouble(), 0.3, 1e-9);
    EXPECT_NEAR(blend(b)->width(3)->toDouble(), 0.3, 1e-9);
    EXPECT_TRUE(blend(b)->autoOverlap(3)->toBool());
    // A locked slice's handles cannot be hovered.
    a->setLocked(true);
    hover(canvas->mapFromView(handle(1)->position));
    EXPECT_EQ(agent()->mode, 0);
    a->setLocked(false);
    tool()->link->setValue(false);
}

// A triangle has Top, Right and Left handles; its closing side is found as
// edge 3 when it touches another slice.
TEST_F(BlendToolTest, TriangleHandlesAndItsClosingSide)
{
    Area *t = addSlice(QPolygonF({{0.2, 0.6}, {0.6, 0.6}, {0.2, 0.2}}), QPolygonF({{0.2, 0.6}, {0.6, 0.6}, {0.2, 0.2}}));
    // Its corner 0 -> 1 touches the triangle's closing side, x = 0.2.
    Area *q = addSlice(QPolygonF({{0.1, 0.6}, {0.2, 0.6}, {0.2, 0.2}, {0.1, 0.2}}),
                       QPolygonF({{0.1, 0.6}, {0.2, 0.6}, {0.2, 0.2}, {0.1, 0.2}}));
    start(t);
    for (bool input : {false, true}) {
        SCOPED_TRACE(input ? "input" : "output");
        rig().panel->inputToggle(input);
        settle();
        agent()->buildHandles();
        QList<int> edges;
        for (const BlendHandle &h : agent()->handles)
            edges << h.edge;
        EXPECT_EQ(edges, QList<int>({0, 1, 3}));
        const BlendHandle *left = handle(3);
        ASSERT_NE(left, nullptr);
        EXPECT_TRUE(left->linked);
        EXPECT_EQ(left->linkedArea, q);
        EXPECT_EQ(left->linkedEdge, 1);
    }
    rig().panel->inputToggle(false);
    settle();
    // Seen from the quad, the triangle's closing side is its Left.
    makeCurrent(q);
    const BlendHandle *right = handle(1);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(right->linked);
    EXPECT_EQ(right->linkedArea, t);
    EXPECT_EQ(right->linkedEdge, 3);
}

// Slices touching in the input map link there only when they show the same
// source; the output map's test compares the input polygons too, without it.
TEST_F(BlendToolTest, NeighboursByInputPolygonAndSource)
{
    const QPolygonF left({{0.2, 0.6}, {0.4, 0.6}, {0.4, 0.3}, {0.2, 0.3}});
    const QPolygonF right({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.3}, {0.4, 0.3}});
    const QPolygonF apart({{0.5, 0.6}, {0.7, 0.6}, {0.7, 0.3}, {0.5, 0.3}});
    struct Row
    {
        const char *name;
        QPolygonF otherOutput, otherInput;
        bool sameSource;
        bool linkedInInput, linkedInOutput;
    };
    const QList<Row> rows = {
        {"same source", right, right, true, true, true},
        {"another source", right, right, false, false, true},
        {"touching only in the output map", right, apart, true, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        project->clear();
        Area *a = addSlice(left, left, editor().image);
        addSlice(row.otherOutput, row.otherInput, row.sameSource ? editor().image : nullptr);
        start(a);
        rig().panel->inputToggle(true);
        settle();
        EXPECT_EQ(handle(1)->linked, row.linkedInInput);
        rig().panel->inputToggle(false);
        settle();
        EXPECT_EQ(handle(1)->linked, row.linkedInOutput);
    }
}

// "Gamma" of the current slice goes to every slice with selected points;
// the others keep theirs.
TEST_F(BlendToolTest, BlendValuesReachTheSelectedSlices)
{
    Area *a = addSlice(QPolygonF({{0.1, 0.6}, {0.3, 0.6}, {0.3, 0.3}, {0.1, 0.3}}),
                       QPolygonF({{0.1, 0.6}, {0.3, 0.6}, {0.3, 0.3}, {0.1, 0.3}}));
    Area *b = addSlice(QPolygonF({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.3}, {0.4, 0.3}}),
                       QPolygonF({{0.4, 0.6}, {0.6, 0.6}, {0.6, 0.3}, {0.4, 0.3}}));
    Area *c = addSlice(QPolygonF({{0.7, 0.6}, {0.9, 0.6}, {0.9, 0.3}, {0.7, 0.3}}),
                       QPolygonF({{0.7, 0.6}, {0.9, 0.6}, {0.9, 0.3}, {0.7, 0.3}}));
    start(a);
    // A and B selected by a rubber band, C left out.
    click("SELECT");
    rig().move()->selectToggle(true);
    drag({{0.05, 0.65}, {0.3, 0.4}, {0.65, 0.25}});
    rig().move()->normalToggle(true);
    makeCurrent(a);
    click("BLEND");
    const QList<Parameter *> params = tool()->parameters();
    ASSERT_TRUE(params.contains(a->blendParameter(0)));
    struct Row
    {
        int which;
        double value;
    };
    for (const Row &row : {Row{0, 2.5}, Row{1, 0.25}, Row{2, 1.5}}) {
        SCOPED_TRACE(row.which);
        const double before = c->blendParameter(row.which)->toDouble();
        a->blendParameter(row.which)->setValue(row.value);
        EXPECT_DOUBLE_EQ(b->blendParameter(row.which)->toDouble(), row.value);
        EXPECT_DOUBLE_EQ(c->blendParameter(row.which)->toDouble(), before);
    }
    EXPECT_FLOAT_EQ(b->renderRecord().blendGamma, 2.5f);
    EXPECT_FLOAT_EQ(b->renderRecord().centreOffset, 0.25f);
    EXPECT_FLOAT_EQ(b->renderRecord().curvaturePower, 1.5f);
    EXPECT_FLOAT_EQ(c->renderRecord().blendGamma, 2.0f);
}

// "Adjusting pattern" sets the flag of every slice, inside groups too, and
// it stays on when the tool is left.
TEST_F(BlendToolTest, AdjustingPatternOnEverySlice)
{
    auto *group = new GroupPrimitives(&editor().context);
    project->addPrimitive(group);
    Area *a = addCentreSlice(editor().image);
    Area *inner = quad(QRectF(QPointF(0.1, 0.9), QPointF(0.3, 0.7)), group->id());
    project->addPrimitives({inner});
    start(a);
    tool()->pattern->setValue(true);
    for (Area *s : {a, inner})
        EXPECT_EQ(s->renderRecord().adjustingPattern, 1);
    EXPECT_TRUE(editor().context.isBlendChanged());
    click("SELECT");
    EXPECT_EQ(a->renderRecord().adjustingPattern, 1);
    // A slice added later takes it when the tool's panel is built again.
    Area *later = addSlice(QPolygonF({{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.0}, {0.1, 0.0}}),
                           QPolygonF({{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.0}, {0.1, 0.0}}));
    tool()->parameters();
    EXPECT_EQ(later->renderRecord().adjustingPattern, 1);
    tool()->pattern->setValue(false);
    EXPECT_EQ(inner->renderRecord().adjustingPattern, 0);
}
