// The transform tool on the real canvas: scale, anchor, move, and the
// points it must leave alone.
#include "toolstest.h"

#include "geometry/vectormask.h"
#include "params/selectorparameter.h"

using namespace kovra;
using namespace kovra::toolstest;

namespace {

// Plain ints, so that a table row or a braced list can mix them with 0 for no modifier; viewDrag
// turns them back into Qt flags.
constexpr int kShift = Qt::ShiftModifier;
constexpr int kAlt = Qt::AltModifier;

// Middle of a handle's hit square on the unscaled frame.
QPointF handleCentre(int handle)
{
    // 12 is half the 24 px side of a hit square. The position is asked for on each call, so it
    // follows the frame and the anchor as they move.
    return rig().transformAgent()->hitSquareOrigin(handle) + QPointF(12, 12);
}

} // namespace

// Each test starts with the transform tool active on one square slice. The agent's bound is in
// view pixels, while corners and anchor are in map units with y upwards: view x = 100 + 600 * x
// and view y = 525 - 450 * y, so the corner (0.2, 0.8) lies at (220, 165).
class TransformTest : public ToolsTest
{
protected:
    // (0.2..0.8)^2: view x 220..580, y 165..435, centre (400, 300).
    Area *slice = nullptr;

    void SetUp() override
    {
        ToolsTest::SetUp();
        slice = addCentreSlice();
        // The slice must be current before the tool is clicked, because activation takes its
        // points from the current slice. The selection is cleared first, so any selected points
        // found later come from the activation itself.
        makeCurrent(slice);
        canvas->clearPointSelection();
        click("TRANSFORM");
        settle();
    }

    TransformAgent *agent() const { return rig().transformAgent(); }
    // The agent stores the anchor as an offset from the centre; the sum is a position in map
    // units.
    QPointF anchor() const { return agent()->centre + agent()->anchorOffset; }

    // A drag in view pixels that starts with a hover, as the operator's does.
    void viewDrag(QPointF from, QPointF to, int modifiers = 0)
    {
        const auto mods = Qt::KeyboardModifiers(modifiers);
        waitPastThrottle();
        sendView(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, mods);
        sendView(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
        waitPastThrottle();
        sendView(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, mods);
        waitPastThrottle();
        sendView(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
        sendView(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
        settle();
    }

    // Puts the slice back to its starting square between the runs of a loop. The rebuild comes
    // last so that the frame is taken from the restored corners.
    void resetSquare()
    {
        slice->setOutputCornerParameters({{0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}});
        slice->applyCornerParameters(false);
        // The selector values used in these tests: 0 is a custom place, 1 the centre, 2 the
        // top-left corner, 8 the left edge.
        rig().transform()->anchor->setValue(1);
        click("TRANSFORM");
        refresh();
        agent()->rebuild();
    }

    void expectCorners(const QRectF &r)
    {
        // In map units the top has the larger y, so these rectangles have a negative height.
        // QRectF keeps it as given, and the order matches the slice's corners 0 to 3.
        const QPointF expected[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(corner(slice, i).x(), expected[i].x(), 1e-6) << "corner " << i;
            EXPECT_NEAR(corner(slice, i).y(), expected[i].y(), 1e-6) << "corner " << i;
        }
    }
};

TEST_F(TransformTest, ActivationTakesTheCurrentSlice)
{
    EXPECT_EQ(canvas->editSet().selected.size(), 4);
    EXPECT_TRUE(canvas->selectionLock());
    EXPECT_FALSE(canvas->handlesVisible());
    EXPECT_NEAR(agent()->bound.left(), 220, 1e-6);
    EXPECT_NEAR(agent()->bound.right(), 580, 1e-6);
    EXPECT_NEAR(anchor().x(), 0.5, 1e-9);
    EXPECT_NEAR(anchor().y(), 0.5, 1e-9);
    EXPECT_EQ(agent()->entries.size(), 4);
    // The frame's handles are drawn: the rotate arrow beyond the top-right
    // corner, where the move tool draws nothing.
    const QRect rotate = QRectF(agent()->hitSquareOrigin(5), QSizeF(24, 24)).toRect();
    // Counts the pixels brighter than 64 in the handle's square. QRect's bottom() and right() are
    // the last pixels inside, hence the <= in the loops.
    const auto litPixels = [&](const QImage &image) {
        int lit = 0;
        for (int y = rotate.top(); y <= rotate.bottom(); ++y)
            for (int x = rotate.left(); x <= rotate.right(); ++x)
                lit += brightness(image.pixelColor(x, y)) > 64;
        return lit;
    };
    const int withFrame = litPixels(frame());
    click("SELECT");
    EXPECT_FALSE(canvas->selectionLock());
    EXPECT_TRUE(canvas->handlesVisible());
    const int without = litPixels(frame());
    // Comparing the same square under both tools cancels whatever else is drawn there; the arrow
    // has to add more than 20 lit pixels.
    EXPECT_GT(withFrame, without + 20);
}

// (handle, drag, Shift/Alt, anchor) -> corners.
TEST_F(TransformTest, ScaleHandles)
{
    struct Row
    {
        const char *name;
        int handle;
        QPointF drag;
        int modifiers;
        int anchor;
        QRectF corners; // top-left to bottom-right, map units
    };
    // The frame is 360 by 270 px. Right edge: half the width grows from 180 to 270 px, so 0.3
    // becomes 0.45 on each side of 0.5. Shift: the factors 1.5 and 162 / 135 = 1.2 give their mean
    // 1.35 on both axes, 0.3 * 1.35 = 0.405. Alt: both half sides become 162 px, the smaller of
    // 270 and 162, which is 0.27 across and 0.36 down. About the left edge the whole width counts:
    // 450 / 360 = 1.25.
    const Row rows[] = {
        {"right edge, 1.5 about the centre", 1, {90, 0}, 0, 1, QRectF(QPointF(0.05, 0.8), QPointF(0.95, 0.2))},
        {"top edge, 4/3", 0, {0, -45}, 0, 1, QRectF(QPointF(0.2, 0.9), QPointF(0.8, 0.1))},
        {"Shift: equal factors", 12, {90, 27}, kShift, 1, QRectF(QPointF(0.095, 0.905), QPointF(0.905, 0.095))},
        {"Alt: a square frame", 12, {90, 27}, kAlt, 1, QRectF(QPointF(0.23, 0.86), QPointF(0.77, 0.14))},
        {"right edge about the left edge", 1, {90, 0}, 0, 8, QRectF(QPointF(0.2, 0.8), QPointF(0.95, 0.2))},
        {"anchor on the dragged edge: no change", 3, {-30, 0}, 0, 8, QRectF(QPointF(0.2, 0.8), QPointF(0.8, 0.2))},
        {"far outside stays finite", 12, {-5000, -5000}, 0, 2, QRectF(QPointF(0.2, 0.8), QPointF(0.2, 0.8))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        resetSquare();
        // Set after resetSquare, which puts the anchor back to the centre.
        rig().transform()->anchor->setValue(row.anchor);
        const QPointF from = handleCentre(row.handle);
        // Created after the reset, so it records only what the drag causes. Even the row that
        // changes no corner must report the slice on release.
        QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
        viewDrag(from, from + row.drag, row.modifiers);
        // The release commits (late deferred notices may follow).
        ASSERT_GE(changed.count(), 1);
        EXPECT_EQ(changed.first().first().value<QVector<Element *>>(), QVector<Element *>({slice}));
        // Only the last row drags this far; it is checked for finite corners, not for positions.
        if (row.drag.x() < -1000) {
            // Scaled through the anchor onto its far side; every corner finite.
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(std::isfinite(corner(slice, i).x()) && std::isfinite(corner(slice, i).y()));
            continue;
        }
        expectCorners(row.corners);
    }
}

TEST_F(TransformTest, AnchorSnapsAndKeepsItsPlace)
{
    SelectorParameter *selector = rig().transform()->anchor;
    const QPointF centre = handleCentre(TransformAgent::AnchorHandle);
    ASSERT_NEAR(centre.x(), 400, 1e-6);
    // Within 16 px of the frame's top-left corner: exactly on it.
    viewDrag(centre, {230, 175});
    // The drop is 10 px off the corner on each axis, about 14 px in all. Without the snap x would
    // be 130 / 600, as in the Alt case below.
    EXPECT_NEAR(anchor().x(), 0.2, 1e-6);
    EXPECT_NEAR(anchor().y(), 0.8, 1e-6);
    EXPECT_EQ(selector->toInt(), 0);
    EXPECT_EQ(selector->toString(), QStringLiteral("Custom"));
    // Not with Alt, and not from farther away.
    selector->setValue(1);
    viewDrag(handleCentre(TransformAgent::AnchorHandle), {230, 175}, kAlt);
    EXPECT_NEAR(anchor().x(), 130 / 600.0, 1e-6);
    EXPECT_NEAR(anchor().y(), 350 / 450.0, 1e-6);
    selector->setValue(1);
    // Now 20 px off across, so the anchor stays where it was dropped: (240 - 100) / 600.
    viewDrag(handleCentre(TransformAgent::AnchorHandle), {240, 175});
    EXPECT_NEAR(anchor().x(), 140 / 600.0, 1e-6);

    // On the top-left corner, a scale keeps the anchor where it is ...
    selector->setValue(2);
    EXPECT_NEAR(anchor().x(), 0.2, 1e-9);
    viewDrag(handleCentre(1), handleCentre(1) + QPointF(90, 0));
    EXPECT_NEAR(corner(slice, 1).x(), 0.2 + 0.6 * 1.25, 1e-6);
    EXPECT_NEAR(anchor().x(), 0.2, 1e-6);
    EXPECT_NEAR(anchor().y(), 0.8, 1e-6);
    // ... and a move takes it along.
    viewDrag({300, 250}, {360, 205});
    EXPECT_NEAR(corner(slice, 0).x(), 0.3, 1e-6);
    EXPECT_NEAR(corner(slice, 0).y(), 0.9, 1e-6);
    EXPECT_NEAR(anchor().x(), 0.3, 1e-6);
    EXPECT_NEAR(anchor().y(), 0.9, 1e-6);
}

TEST_F(TransformTest, LockedHiddenAndTrianglePointsStay)
{
    Area *locked = quad(QRectF(QPointF(0.25, 0.75), QPointF(0.35, 0.65)));
    locked->setLocked(true);
    Area *hidden = quad(QRectF(QPointF(0.6, 0.4), QPointF(0.7, 0.3)));
    hidden->setHiddenInEditor(true);
    auto *triangle = new Area(&editor().context, 3);
    triangle->setOutputCornerParameters({{0.3, 0.3}, {0.4, 0.3}, {0.35, 0.4}});
    triangle->applyCornerParameters(false);
    // All three lie inside the slice's frame, so the triangle's points join the group without
    // widening it, and a drag of 90 px still means a factor of 1.5.
    project->addPrimitives({locked, hidden, triangle});
    settle();
    refresh();
    canvas->selectAllPoints();
    agent()->rebuild();
    // The frame is the slice's: the locked and hidden corners are not taken.
    EXPECT_NEAR(agent()->bound.left(), 220, 1e-6);
    EXPECT_NEAR(agent()->bound.right(), 580, 1e-6);
    // Two parameters per corner: those from index 6 on lie beyond the triangle's three points, and
    // the scale must not write them.
    const QList<Parameter *> triangleParams = triangle->outputCornerParameters();
    QList<double> fourth;
    for (int i = 6; i < triangleParams.size(); ++i)
        fourth << triangleParams[i]->normalizedValue();
    const QPointF lockedCorner = corner(locked, 0), hiddenCorner = corner(hidden, 0);
    viewDrag(handleCentre(1), handleCentre(1) + QPointF(90, 0));
    expectCorners(QRectF(QPointF(0.05, 0.8), QPointF(0.95, 0.2)));
    EXPECT_NEAR(corner(triangle, 1).x(), 0.5 + (0.4 - 0.5) * 1.5, 1e-6);
    EXPECT_EQ(corner(locked, 0), lockedCorner);
    EXPECT_EQ(corner(hidden, 0), hiddenCorner);
    for (int i = 6; i < triangleParams.size(); ++i)
        EXPECT_EQ(triangleParams[i]->normalizedValue(), fourth.at(i - 6));
}

TEST_F(TransformTest, NothingSelectedNothingTaken)
{
    click("SELECT");
    project->setCurrentElementById(-1);
    settle();
    refresh();
    canvas->clearPointSelection();
    click("TRANSFORM");
    EXPECT_TRUE(canvas->editSet().selected.isEmpty());
    EXPECT_TRUE(agent()->entries.isEmpty());
    // The signals are emitted directly with one shared flag, so it would show if the tool claimed
    // either the hover or the press.
    bool acquire = false;
    emit canvas->mouseMoveEventTopLayer(QPointF(0.5, 0.5), 0, &acquire);
    emit canvas->mousePressEventTopLayer(QPointF(0.5, 0.5), Qt::LeftButton, &acquire);
    EXPECT_FALSE(acquire);
}

// In mask editing the tool takes the current mask figure; its points and
// bezier handles scale together, written back in the mask's own units.
TEST_F(TransformTest, MaskFiguresScaleWithTheirHandles)
{
    auto *mask = new VectorMask(slice, VectorMask::OutputMap);
    // Unit-square coordinates of the slice's quad: a triangle inside it.
    for (QPointF p : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.5, 0.75)})
        mask->appendPoint(FigurePoint(p));
    FigurePoint curved = mask->points[2];
    curved.mode = FigurePoint::Bezier;
    curved.setInHandle({0.4, 0.75});
    curved.setOutHandle({0.6, 0.75});
    // The point is edited as a copy and written back whole, with its mode and both handles.
    mask->setPointPosition(2, curved);
    slice->outputVectorMasks().append(mask);
    slice->invalidateGeometry();
    click("SELECT");
    rig().panel->modeToggle(false);
    settle();
    refresh();
    // The mask's first point is the current point, as a click on it makes it.
    canvas->restartCurrentPoint();
    ASSERT_EQ(canvas->currentPointInfo().contour, 0);
    click("TRANSFORM");
    settle();
    ASSERT_EQ(canvas->editSet().selected.size(), 3);
    ASSERT_EQ(agent()->entries.size(), 3);
    // Taken in map units before the drag, because the scale is linear there: with the anchor on
    // the left edge, only the distance from the leftmost point grows.
    const QPointF before[3] = {slice->toArea(mask->points[0].position(), false),
                               slice->toArea(mask->points[1].position(), false),
                               slice->toArea(mask->points[2].position(), false)};
    const double left = std::min({before[0].x(), before[1].x(), before[2].x()});
    rig().transform()->anchor->setValue(8);
    viewDrag(handleCentre(1), handleCentre(1) + QPointF(60, 0));
    // pressBound is the frame as it was at the press. The mask spans half of the slice's 360 px,
    // so the factor is 240 / 180 = 4/3.
    const double factor = (agent()->pressBound.width() + 60) / agent()->pressBound.width();
    for (int i = 0; i < 3; ++i) {
        const QPointF now = slice->toArea(mask->points[i].position(), false);
        EXPECT_NEAR(now.x(), left + (before[i].x() - left) * factor, 1e-6) << i;
        EXPECT_NEAR(now.y(), before[i].y(), 1e-6) << i;
    }
    // The handles moved with their point, in the mask's units.
    const FigurePoint &tip = mask->points[2];
    EXPECT_GT(tip.outHandle().x() - tip.inHandle().x(), 0.2 * factor - 1e-6);
    rig().panel->modeToggle(true);
}

// One selected point, or points on one line: every handle gives finite
// positions.
TEST_F(TransformTest, DegenerateGroupsStayFinite)
{
    const int entry = canvas->entryIndexOf(slice->id());
    // The selection is unlocked while it is replaced and locked again afterwards; the agent is
    // rebuilt last, from the new points.
    const auto take = [&](std::initializer_list<int> corners) {
        canvas->setSelectionLock(false);
        canvas->clearPointSelection();
        for (int i : corners)
            canvas->editSet().selected.append(new PointRef{entry, false, i});
        canvas->rebuildPointHash();
        canvas->setSelectionLock(true);
        agent()->rebuild();
    };
    // Corner 0 alone gives a frame without width or height; corners 0 and 3 share x = 0.2, so
    // theirs has no width to divide by.
    for (auto corners : {std::initializer_list<int>{0}, std::initializer_list<int>{0, 3}}) {
        for (int handle : {0, 1, 5, 12}) {
            for (int modifiers : {0, kShift, kAlt}) {
                // Selected anew for every combination, since resetSquare at the end of each run
                // clicks the tool and rebuilds the agent.
                take(corners);
                SCOPED_TRACE(QStringLiteral("%1 points, handle %2, modifiers %3")
                                 .arg(corners.size())
                                 .arg(handle)
                                 .arg(modifiers)
                                 .toStdString());
                const QPointF from = handleCentre(handle);
                viewDrag(from, from + QPointF(40, 30), modifiers);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_TRUE(std::isfinite(corner(slice, i).x()));
                    EXPECT_TRUE(std::isfinite(corner(slice, i).y()));
                }
                resetSquare();
            }
        }
    }
}
