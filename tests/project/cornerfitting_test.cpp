// Fitting the selected slices' corners to a rectangle and turning them.
#include <QSignalSpy>

#include "project/historystack.h"
#include "realslicesfixture.h"
#include "support/testutil.h"

using kovra::test::waitFor;

namespace {

// The tests edit corners through the project `p` and read them back from the slices. Each slice
// has a set of input corners and a set of output corners, and an operation may touch only the set
// it is asked for; `other` is the slice that must keep both.
struct CornerFitting : RealSlicesTest
{
    Area *quad = nullptr;
    Area *triangle = nullptr;
    Area *other = nullptr;

    void SetUp() override
    {
        // Starts from an empty project, so the selection holds only slices made here.
        p->clear();
        quad = new Area(&ed.wc, 4);
        triangle = new Area(&ed.wc, 3);
        other = new Area(&ed.wc, 4);
        // The slices have to be in the project before one of them can be made current by its id.
        p->addPrimitives({quad, triangle, other});
        // The quad current, the triangle selected too, the third left out.
        p->setCurrentElementById(quad->id());
        triangle->setSelected(true);
    }
    static QList<Parameter *> side(Area *a, bool output)
    {
        return output ? a->outputCornerParameters() : a->inputCornerParameters();
    }
    static void set(Area *a, bool output, const QVector<QPointF> &points)
    {
        if (output)
            a->setOutputCornerParameters(points);
        else
            a->setInputCornerParameters(points);
    }
};

} // namespace

TEST_F(CornerFitting, FitsEverySelectedPrimitiveOnOneSide)
{
    struct Case
    {
        const char *name;
        QRectF rect;
        QVector<QPointF> quad, triangle;
    };
    // The rectangle measures y downwards and the corners measure it upwards, so y becomes 1 - y:
    // the top-left quarter, 0 to 0.5 in the rectangle, gives corners at 1 and 0.5. The triangle's
    // third corner goes to the middle of the lower edge, x = 0.25 for a width of 0.5.
    const Case cases[] = {
        {"middle quarter", QRectF(0.25, 0.25, 0.5, 0.5),
         {{0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}},
         {{0.25, 0.75}, {0.75, 0.75}, {0.5, 0.25}}},
        {"unit square", QRectF(0, 0, 1, 1), {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {{0, 1}, {1, 1}, {0.5, 0}}},
        {"top-left quarter", QRectF(0, 0, 0.5, 0.5),
         {{0, 1}, {0.5, 1}, {0.5, 0.5}, {0, 0.5}},
         {{0, 1}, {0.5, 1}, {0.25, 0.5}}},
    };
    // No expected corner equals one of these, so a corner that was not written shows up.
    const QVector<QPointF> start{{0.1, 0.9}, {0.9, 0.9}, {0.9, 0.1}, {0.1, 0.1}};
    for (bool output : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (output ? " output" : " input"));
            // The case before left fitted corners behind. The fitted side of the triangle needs no
            // reset, as the call overwrites all three of its corners.
            for (Area *a : {quad, other})
                for (bool s : {true, false})
                    set(a, s, start);
            set(triangle, !output, start.mid(0, 3));
            p->fitSelectedToRect(c.rect, output);
            expectCorners(corners(side(quad, output)), c.quad);
            expectCorners(corners(side(triangle, output)), c.triangle);
            // The other side and the unselected slice keep their corners.
            expectCorners(corners(side(quad, !output)), start);
            expectCorners(corners(side(triangle, !output)), start.mid(0, 3));
            expectCorners(corners(side(other, output)), start);
        }
    }
}

TEST_F(CornerFitting, ReordersSelectedQuadsOnly)
{
    // The four heights differ, so these corners can be told apart by place without a tie.
    const QPointF tl(0.2, 0.8), tr(0.7, 0.9), br(0.8, 0.1), bl(0.1, 0.2);
    const QVector<QPointF> upright{tl, tr, br, bl};
    struct Case
    {
        const char *name;
        QVector<QPointF> entered;
        int order;
        QVector<QPointF> expected;
    };
    // Order 0 gives top left, top right, bottom right, bottom left, however the corners were
    // entered. Order 1 swaps left and right, 2 starts from the bottom right, which is half a turn,
    // and 3 swaps top and bottom.
    const Case cases[] = {
        {"upright from scrambled", {br, tl, bl, tr}, 0, upright},
        {"upright from turned", {br, bl, tl, tr}, 0, upright},
        {"mirrored left to right", upright, 1, {tr, tl, bl, br}},
        {"turned", upright, 2, {br, bl, tl, tr}},
        {"mirrored top to bottom", upright, 3, {bl, br, tr, tl}},
        {"unknown order writes nothing", {br, tl, bl, tr}, 4, {br, tl, bl, tr}},
        {"negative order writes nothing", {br, tl, bl, tr}, -1, {br, tl, bl, tr}},
        // Equal heights: the later corner sorts first.
        {"square", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 0, {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
    };
    // The triangle is selected as well, yet keeps its corners: only slices with four are
    // reordered.
    const QVector<QPointF> triangleCorners{{0.3, 0.7}, {0.6, 0.7}, {0.5, 0.2}};
    for (bool output : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (output ? " output" : " input"));
            set(quad, output, c.entered);
            set(quad, !output, upright);
            set(triangle, output, triangleCorners);
            set(other, output, c.entered);
            p->reorderSelectedCorners(c.order, output);
            expectCorners(corners(side(quad, output)), c.expected);
            expectCorners(corners(side(quad, !output)), upright);
            expectCorners(corners(side(triangle, output)), triangleCorners);
            expectCorners(corners(side(other, output)), c.entered);
        }
    }

    // The corners are found by place, so turning is no toggle: twice is
    // once, and a turned quad stays turned.
    const QVector<QPointF> turned{br, bl, tl, tr};
    for (const QVector<QPointF> &from : {QVector<QPointF>{bl, tr, tl, br}, turned}) {
        set(quad, true, from);
        p->reorderSelectedCorners(2, true);
        expectCorners(corners(quad->outputCornerParameters()), turned);
        p->reorderSelectedCorners(2, true);
        expectCorners(corners(quad->outputCornerParameters()), turned);
    }
}

// Every call asks for exactly one history point, also with nothing
// selected; the point of an edit holds the new corners.
TEST_F(CornerFitting, EachCallMakesOneHistoryPoint)
{
    HistoryStack *history = p->history();
    // True once no state is waiting and the current history point equals the project's state. A
    // point may be stored some time after the edit returns, so the test has to wait for this.
    const auto settled = [&] { return !history->hasPendingState() && history->stateAt(history->currentIndex()) == p->historyState(); };
    // Lets the history of the setup come to rest before the spy starts to count.
    ASSERT_TRUE(waitFor(settled, 5000));
    QSignalSpy demands(history, &HistoryStack::addStateDemand);
    // Order 7 is unknown and writes no corners, but the call still has to ask for a point.
    const std::function<void()> calls[] = {
        [&] { p->fitSelectedToRect(QRectF(0.1, 0.1, 0.3, 0.3), true); },
        [&] { p->reorderSelectedCorners(1, false); },
        [&] { p->reorderSelectedCorners(7, true); },
    };
    for (bool nothingSelected : {false, true}) {
        if (nothingSelected) {
            // -1 leaves no current element; the triangle was selected separately, so it is
            // deselected separately.
            p->setCurrentElementById(-1);
            triangle->setSelected(false);
            ASSERT_TRUE(p->selectedElements().isEmpty());
        }
        for (const auto &call : calls) {
            SCOPED_TRACE(nothingSelected ? "nothing selected" : "quad and triangle selected");
            demands.clear();
            const QByteArray before = p->historyState();
            call();
            EXPECT_EQ(demands.count(), 1);
            ASSERT_TRUE(waitFor(settled, 5000));
            // Without a selection the point asked for holds the same state as before.
            if (nothingSelected) {
                EXPECT_EQ(p->historyState(), before);
            }
        }
    }
    // The fitted corners come back with undo and redo, which rebuild the
    // slices under their ids.
    const int points = history->count();
    // Kept because undo and redo replace the object `quad` points to. quadCorners() therefore
    // looks the slice up again at each call.
    const int id = quad->id();
    p->setCurrentElementById(id);
    p->fitSelectedToRect(QRectF(0.5, 0.5, 0.5, 0.5), true);
    // The new point must be stored before undo(), which would otherwise step back from an older
    // one.
    ASSERT_TRUE(waitFor([&] { return history->count() == points + 1 && settled(); }, 5000));
    const auto quadCorners = [&] { return corners(static_cast<Area *>(p->element(id))->outputCornerParameters()); };
    p->undo();
    EXPECT_NE(quadCorners().first(), QPointF(0.5, 0.5));
    p->redo();
    // The rectangle spans 0.5 to 1 downwards, so the corners lie at y = 0.5 and y = 0: the first
    // is (0.5, 0.5), the third (1, 0).
    expectCorners(quadCorners(), {{0.5, 0.5}, {1, 0.5}, {1, 0}, {0.5, 0}});
}
