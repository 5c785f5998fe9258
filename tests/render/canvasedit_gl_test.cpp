// Editing on the real canvas: hit testing, selection, mouse and key input,
// commits and drops.
#include "canvasedittest.h"

#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "project/historystack.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

using namespace kovra;
using namespace kovra::canvastest;

namespace {

// True only when ffmpeg starts, ends within 60 seconds, does not crash and returns 0. "-nostdin"
// keeps it from waiting on a terminal and "-y" from asking before it overwrites a file.
bool runFFmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    // The wait has to come first, because exit status and exit code mean something only once the
    // process has ended. A program that could not be started makes the wait return false.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Media made once for the binary by ffmpeg.
struct Media
{
    // Declared as a member so that the files live exactly as long as the paths to them: the
    // directory and its contents go when the struct is destroyed.
    QTemporaryDir dir;
    QString png, wav, mp4, noSuffix, damagedPng, kva;
    // The results of the ffmpeg runs are not kept, so a failed run shows only as a file that does
    // not exist. A test that depends on these files has to check for them itself.
    Media()
    {
        png = dir.filePath("picture.png");
        wav = dir.filePath("sound.wav");
        mp4 = dir.filePath("clip.mp4");
        noSuffix = dir.filePath("nosuffix");
        damagedPng = dir.filePath("damaged.png");
        runFFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", png});
        runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", wav});
        runFFmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:d=0.5:r=10", "-pix_fmt", "yuv420p", mp4});
        // Same bytes as the picture but no suffix, so the name says nothing about the type while
        // the content still decodes.
        QFile::copy(png, noSuffix);
        QFile damaged(damagedPng);
        damaged.open(QIODevice::WriteOnly);
        // Starts with the PNG signature and goes on with junk: by name and first bytes it is a
        // PNG, but it cannot be decoded.
        damaged.write("\x89PNG\r\n\x1a\n broken");
    }
};

// The static is built on the first call, so ffmpeg runs only when a test needs media, and later
// calls get the same files.
Media &media()
{
    static Media m;
    return m;
}

// Answers every message box with OK and keeps its text.
struct BoxAnswerer
{
    QStringList texts;
    QTimer timer;
    // A modal box blocks its caller in a nested event loop, where timers still fire. Polling from
    // a timer is therefore able to answer a box that opens in the middle of a call. The lambda
    // holds this object's address, so it must stay in place while the timer runs.
    BoxAnswerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // With no modal widget open the cast gets null and gives null, so the tick does
            // nothing.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                // The text is read before the accept, which closes the box and lets the waiting
                // caller go on. A closed box is no longer the active modal widget, so the next
                // tick does not record it twice.
                texts << box->text();
                box->accept();
            }
        });
        timer.start();
    }
};

// Two quads sharing a corner, a triangle, a locked and a hidden quad and a
// group with a child; A is current.
struct Fixture
{
    // Plain pointers for the tests to look at. The shapes are handed to the project in build(),
    // and this struct deletes nothing.
    Area *a, *b, *t, *locked, *hidden, *child;
    GroupPrimitives *group;
};

} // namespace

class CanvasPickTest : public CanvasEditTest
{
protected:
    // Sets up the shapes, adds them to the project, makes A current and refreshes the canvas, in
    // that order: the current element is looked up by id, so it has to be in the project first.
    Fixture build()
    {
        Fixture f;
        // Map y grows upwards, so the rectangle's "top" is the larger y. Corners are numbered from
        // there: 0 is (0.1, 0.9), 1 is (0.3, 0.9), 2 is (0.3, 0.7) and 3 is (0.1, 0.7). B's corner
        // 0 is the same point as A's corner 2.
        f.a = quad(QRectF(QPointF(0.1, 0.9), QPointF(0.3, 0.7)));
        f.b = quad(QRectF(QPointF(0.3, 0.7), QPointF(0.5, 0.5)));
        f.t = new Area(&editor().context, 3);
        f.t->setOutputCornerParameters({{0.6, 0.9}, {0.8, 0.9}, {0.7, 0.7}});
        f.t->applyCornerParameters(false);
        f.locked = quad(QRectF(QPointF(0.1, 0.4), QPointF(0.3, 0.2)));
        f.locked->setLocked(true);
        f.hidden = quad(QRectF(QPointF(0.6, 0.4), QPointF(0.8, 0.2)));
        f.hidden->setHiddenInEditor(true);
        f.group = new GroupPrimitives(&editor().context);
        // The group is 0.2 wide and 0.3 high with its lower left at (0.35, 0.05). A child
        // coordinate of 0.25 thus lands at x = 0.35 + 0.25 * 0.2 = 0.40 and y = 0.05 + 0.25 * 0.3
        // = 0.125.
        f.group->setOutputCornerParameters({{0.35, 0.35}, {0.55, 0.35}, {0.55, 0.05}, {0.35, 0.05}});
        f.group->applyCornerParameters(false);
        // (0.40..0.50, 0.125..0.275) on the map.
        f.child = quad(QRectF(QPointF(0.25, 0.75), QPointF(0.75, 0.25)), f.group->id());
        // The link is made from both ends: the child was created with the group's id, and the
        // group lists the child's id.
        f.group->children().append(f.child->id());
        project->addPrimitives({f.a, f.b, f.t, f.locked, f.hidden, f.group, f.child});
        project->setCurrentElementById(f.a->id());
        refresh();
        return f;
    }
};

TEST_F(CanvasPickTest, PointerPositionsToPickedRefs)
{
    const Fixture f = build();
    const int A = f.a->id(), B = f.b->id(), T = f.t->id();
    // An expected ref is the element id, whether it is an edge, and the corner or edge number.
    // Picking an edge gives the edge and also the corner at its end, so edge 0 comes with corner
    // 1.
    struct Case
    {
        const char *name;
        QPointF map;
        int mode;
        bool solo;
        QList<Ref> expected;
    };
    const Case cases[] = {
        {"own corner", {0.1, 0.9}, 0, false, {{A, false, 0}}},
        {"near a corner, 15 px off", {0.1 + 15 / 600.0, 0.9}, 0, false, {{A, false, 0}}},
        {"17 px off a corner is its edge", {0.1 + 17 / 600.0, 0.9}, 0, false, {{A, true, 0}, {A, false, 1}}},
        {"shared corner picks both", {0.3, 0.7}, 0, false, {{A, false, 2}, {B, false, 0}}},
        {"edge middle", {0.2, 0.9}, 0, false, {{A, true, 0}, {A, false, 1}}},
        {"centre grip picks all corners", {0.2, 0.8}, 0, false,
         {{A, false, 0}, {A, false, 1}, {A, false, 2}, {A, false, 3}}},
        {"triangle corner", {0.7, 0.7}, 0, false, {{T, false, 2}}},
        {"locked quad", {0.1, 0.4}, 0, false, {}},
        {"hidden quad", {0.6, 0.4}, 0, false, {}},
        {"group child at top level", {0.40, 0.275}, 0, false, {}},
        {"empty spot", {0.95, 0.05}, 0, false, {}},
        {"solo: shared corner only the current's", {0.3, 0.7}, 0, true, {{A, false, 2}}},
        {"solo: triangle not picked", {0.7, 0.7}, 0, true, {}},
        {"mask editing picks no corners", {0.1, 0.9}, 1, false, {}},
    };
    // The shapes are shared by all rows, so mode and solo edit are set for each one. Refs left
    // over from the previous pick would show up as a mismatch in the next row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->setEditMode(c.mode);
        project->setSoloEdit(c.solo);
        canvas->setPointerPosition(c.map);
        canvas->pickPoint();
        EXPECT_EQ(picked(), c.expected);
    }
}

TEST_F(CanvasPickTest, MaskContourPointsArePickedInMaskEditing)
{
    const Fixture f = build();
    auto *mask = new VectorMask(f.b, VectorMask::OutputMap);
    for (QPointF p : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.75, 0.75), QPointF(0.25, 0.75)})
        mask->appendPoint(FigurePoint(p));
    f.b->outputVectorMasks() << mask;
    // The mask was added behind the shape's back through its list, so the geometry is invalidated
    // before the refresh that the picks rely on.
    f.b->invalidateGeometry();
    project->setEditMode(1);
    refresh();
    const int B = f.b->id();
    // Mask point 0 sits at B's unit (0.25, 0.25): map (0.35, 0.55).
    canvas->setPointerPosition({0.35, 0.55});
    canvas->pickPoint();
    // Mask points are numbered after the corners. B has corners 0 to 3, so its first mask point is
    // index 4.
    EXPECT_EQ(picked(), (QList<Ref>{{B, false, 4}}));
    // On the contour's edge, away from its points: the whole contour.
    canvas->setPointerPosition({0.4, 0.55});
    canvas->pickPoint();
    EXPECT_EQ(picked(), (QList<Ref>{{B, false, 4}, {B, false, 5}, {B, false, 6}, {B, false, 7}}));
    // Dragging the point writes the figure in B's unit square.
    canvas->editSet().selected.append(new PointRef{canvas->entryIndexOf(B), false, 4});
    // The shift is given in map units and stored in B's own. B is 0.2 wide, so 0.02 on the map is
    // 0.02 / 0.2 = 0.1 of the unit square, and x goes from 0.25 to 0.35.
    canvas->movePoints({PointRef{canvas->entryIndexOf(B), false, 4}}, QPointF(0.02, 0.0), false);
    // The contour is evaluated in single precision.
    EXPECT_NEAR(mask->points[0].x, 0.35, 1e-6);
    EXPECT_NEAR(mask->points[0].y, 0.25, 1e-6);
}

TEST_F(CanvasPickTest, AreaSelectionsAndTheCurrentSlice)
{
    const Fixture f = build();
    const int B = f.b->id();
    // Zero-width and zero-height rectangles select nothing, even on points.
    canvas->selectPointsInRect(QRectF(0.1, 0.0, 0.0, 1.0));
    // The rectangle before this one runs along x = 0.1, through A's two left corners, and this one
    // along y = 0.9, through its two upper ones. A test that counted points on the border would
    // select them.
    canvas->selectPointsInRect(QRectF(0.0, 0.9, 1.0, 0.0));
    EXPECT_TRUE(selected().isEmpty());
    // A three-point lasso selects nothing.
    canvas->selectPointsInPolygon(QPolygonF({{0, 0}, {1, 0}, {1, 1}}));
    EXPECT_TRUE(selected().isEmpty());

    // A rectangle around B only: B is fully selected, A partly not at all,
    // so B becomes current.
    QSignalSpy current(project, &Project::currentPrimitiveChanged);
    // Reaches only up to y = 0.69 and so takes B's two lower corners but not the upper ones at
    // 0.7. With half of B selected, A stays current.
    canvas->selectPointsInRect(QRectF(QPointF(0.29, 0.45), QPointF(0.55, 0.69)));
    EXPECT_EQ(selected(), (QList<Ref>{{B, false, 2}, {B, false, 3}}));
    EXPECT_EQ(project->currentElement(), f.a);
    // Adds to the selection instead of replacing it. This strip takes B's corners 0 and 1, which
    // completes B, and also A's corner 2 at the shared point. One corner is not enough to mark A
    // as selected.
    canvas->selectPointsInRect(QRectF(QPointF(0.29, 0.69), QPointF(0.51, 0.71)));
    EXPECT_EQ(project->currentElement(), f.b);
    EXPECT_TRUE(f.b->isSelected());
    EXPECT_EQ(current.count(), 1);
    EXPECT_FALSE(f.a->isSelected());

    // The locked quad's corners are still selected by a lasso.
    canvas->clearPointSelection();
    // Picking skips the locked quad, as the pick test shows, but a lasso does not. The group's
    // corner (0.35, 0.35) lies exactly on the lasso's right border and must stay out, or the count
    // would be five.
    canvas->selectPointsInPolygon(QPolygonF({{0.05, 0.45}, {0.35, 0.45}, {0.35, 0.15}, {0.05, 0.15}}));
    EXPECT_EQ(selected().size(), 4);
    EXPECT_TRUE(f.locked->isSelected());

    // Select-all takes every top-level entry's corners; solo edit only the current's.
    canvas->clearPointSelection();
    canvas->selectAllPoints();
    // In order: A, B, the triangle, the locked quad, the hidden quad and the group. The group's
    // child is not top-level and adds nothing.
    EXPECT_EQ(selected().size(), 4 + 4 + 3 + 4 + 4 + 4);
    canvas->clearPointSelection();
    project->setSoloEdit(true);
    refresh();
    canvas->selectAllPoints();
    EXPECT_EQ(selected().size(), 4);

    // The selection lock keeps the selection through a clear.
    canvas->setSelectionLock(true);
    canvas->clearPointSelection();
    EXPECT_EQ(selected().size(), 4);
    // The lock has to go before the next clear, which would otherwise leave the four refs in place
    // and shift the index expected below.
    canvas->setSelectionLock(false);

    // An edge counts as selected when its start or end corner is.
    canvas->clearPointSelection();
    canvas->editSet().selected.append(new PointRef{0, false, 3});
    // Edge n runs from corner n to the next one, wrapping at the end. With corner 3 selected, edge
    // 2 (2 to 3) and edge 3 (3 to 0) match and edge 1 (1 to 2) does not. The result is the
    // position in the selected list, or -1, and a ref of another entry does not match.
    EXPECT_EQ(canvas->editSet().indexOfSelected(PointRef{0, true, 2}), 0);
    EXPECT_EQ(canvas->editSet().indexOfSelected(PointRef{0, true, 3}), 0);
    EXPECT_EQ(canvas->editSet().indexOfSelected(PointRef{0, true, 1}), -1);
    EXPECT_EQ(canvas->editSet().indexOfSelected(PointRef{1, true, 3}), -1);
}

TEST_F(CanvasPickTest, ElementSelectionsAndPointInfo)
{
    const Fixture f = build();
    f.b->setSelected(true);
    canvas->selectPointsOfElements({f.b});
    EXPECT_EQ(canvas->selectedPrimitives(false), QSet<MapPrimitive *>({f.b}));
    f.b->setSelected(false);
    // The element's own flag decides: the same call that added B's points while it was flagged
    // takes them out once the flag is off.
    canvas->selectPointsOfElements({f.b});
    EXPECT_TRUE(canvas->selectedPrimitives(true).isEmpty());
    // Refs out of range are ignored by the flag refresh and the point list.
    canvas->editSet().selected.append(new PointRef{99, false, 0});
    // One bad ref names an entry that does not exist, the other a point far beyond entry 0's
    // corners. Both checks are needed before a ref is used as an index.
    canvas->editSet().selected.append(new PointRef{0, false, 99});
    canvas->rebuildPointHash();
    canvas->movePoints({PointRef{99, false, 0}, PointRef{0, false, 99}}, QPointF(0.1, 0.1), false);
    EXPECT_EQ(corner(f.a, 0), QPointF(0.1, 0.9));
    // Nothing valid selected: the current point stands in.
    const QList<CanvasPointInfo> points = canvas->selectedPoints();
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0].primitive, f.a);
    EXPECT_EQ(points[0].index, 0);
    // A contour of -1 marks a plain corner, not a point of a mask contour.
    EXPECT_EQ(points[0].contour, -1);
}

TEST(CanvasParity, PointInEntryAndNearestEdge)
{
    QVector<ControlPoint> square(4);
    const QPointF corners[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
        square[i].position = corners[i];
    EXPECT_TRUE(pointInEntry(square, 4, {0.5, 0.5}));
    EXPECT_FALSE(pointInEntry(square, 4, {1.5, 0.5}));
    EXPECT_FALSE(pointInEntry(square, 4, {0.5, -0.1}));
    // The count limits how many points are used. The first three make the triangle above the line
    // x + y = 1, so (0.8, 0.5) is inside and (0.2, 0.5) is not, though both are inside the full
    // square.
    EXPECT_TRUE(pointInEntry(square, 3, {0.8, 0.5}));
    EXPECT_FALSE(pointInEntry(square, 3, {0.2, 0.5}));
    // Neither an edge number nor the "none" value -1, so the checks below can tell that the
    // function wrote its result.
    int index = -2;
    // The point is 1 away from the first edge and the tolerance is 2.
    EXPECT_TRUE(nearestPolygonEdge(QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {5, 1}, 2, &index));
    EXPECT_EQ(index, 0);
    // Only the closing edge from the last point back to the first is near. It counts although the
    // polygon does not repeat its first point, and a point outside the polygon is accepted too.
    EXPECT_TRUE(nearestPolygonEdge(QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {-1, 5}, 2, &index));
    EXPECT_EQ(index, 3);
    // Every edge is 5 away. The index is reset to -1 and does not keep the 3 of the call before.
    EXPECT_FALSE(nearestPolygonEdge(QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), {5, 5}, 2, &index));
    EXPECT_EQ(index, -1);
}

// ---- mouse ----

TEST_F(CanvasEditTest, CornerDragMovesParametersByPixelsOverScaleAndCommitsOnce)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    refresh();
    QSignalSpy changing(&editor().context, &WorkContext::elementsChanging);
    // 60 px right and 45 px down in three steps, one commit at the release.
    EXPECT_EQ(drag({{0.6, 0.4}, {0.6 + 20 / 600.0, 0.4 - 15 / 450.0}, {0.6 + 40 / 600.0, 0.4 - 30 / 450.0},
                    {0.6 + 60 / 600.0, 0.4 - 45 / 450.0}}),
              1);
    EXPECT_NEAR(corner(a, 2).x(), 0.7, 1e-9);
    EXPECT_NEAR(corner(a, 2).y(), 0.3, 1e-9);
    EXPECT_EQ(corner(a, 0), QPointF(0.2, 0.8));
    // The first point of the drag is the press, and each of the other three is a move that
    // announces a change once. The commit at the release is not counted here.
    ASSERT_EQ(changing.count(), 3);
    EXPECT_EQ(changing.first().first().value<QVector<Element *>>(), QVector<Element *>({a}));
    // The entries follow the committed corner, without drag offsets.
    const CacheItem *e = canvas->entries().at(canvas->entryIndexOf(a->id()));
    EXPECT_NEAR(e->points[2].position.x(), 0.7, 1e-9);
    EXPECT_EQ(e->points[2].dragOffset, QPointF());
    // Also holds when there is no history stack. When there is one, the drag must not leave it
    // suspended after the release.
    EXPECT_FALSE(HistoryStack::instance() && HistoryStack::instance()->isSuspended());

    // With X held only x moves.
    QTest::keyPress(canvas, Qt::Key_X);
    // The pointer moves 30 px on both axes. The x part gives 30 / 600 = 0.05, and the y part is
    // dropped while the key is down.
    drag({{0.7, 0.3}, {0.7 + 30 / 600.0, 0.3 + 30 / 450.0}});
    QTest::keyRelease(canvas, Qt::Key_X);
    EXPECT_NEAR(corner(a, 2).x(), 0.75, 1e-9);
    EXPECT_NEAR(corner(a, 2).y(), 0.3, 1e-9);
    // With Y held only y.
    QTest::keyPress(canvas, Qt::Key_Y);
    drag({{0.75, 0.3}, {0.75 + 30 / 600.0, 0.3 + 45 / 450.0}});
    QTest::keyRelease(canvas, Qt::Key_Y);
    EXPECT_NEAR(corner(a, 2).x(), 0.75, 1e-9);
    EXPECT_NEAR(corner(a, 2).y(), 0.4, 1e-9);
}

TEST_F(CanvasEditTest, DragPastTheZoneIsClampedUnlessAllowedAndLockedShapesStay)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    refresh();
    drag({{0.6, 0.4}, {1.2, -0.3}});
    // An exact comparison works here because a clamped coordinate takes the limit itself: 1.2
    // becomes 1 and -0.3 becomes 0.
    EXPECT_EQ(corner(a, 2), QPointF(1, 0));
    project->setAllowOutside(true);
    drag({{1, 0}, {1.1, -0.1}});
    EXPECT_NEAR(corner(a, 2).x(), 1.1, 1e-9);
    EXPECT_NEAR(corner(a, 2).y(), -0.1, 1e-9);

    a->setLocked(true);
    const QPointF before = corner(a, 0);
    canvas->editSet().selected.append(new PointRef{canvas->entryIndexOf(a->id()), false, 0});
    // Called directly because picking already skips locked shapes. This way the lock is checked in
    // the move itself, even for a ref that is selected.
    canvas->movePoints({PointRef{canvas->entryIndexOf(a->id()), false, 0}}, QPointF(0.1, 0.1), false);
    EXPECT_EQ(corner(a, 0), before);
}

TEST_F(CanvasEditTest, EmptyDragPansAndGatedEventsAreDropped)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.4, 0.6)));
    project->addPrimitive(a);
    refresh();
    QSignalSpy moved(canvas, &Canvas::movedWorkZone);
    const QPointF start = canvas->workZoneOffset();
    // Press on an empty spot and move 30 px, then 50 px right and 20 px
    // down on the screen: the view follows the pointer.
    const QPointF from = canvas->mapToView(QPointF(0.8, 0.2));
    // Sent in view coordinates because the map slides under the pointer during a pan. A map
    // position worked out once would be at another pixel after the first move.
    sendView(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    waitPastThrottle();
    sendView(QEvent::MouseMove, from + QPointF(30, 0), Qt::NoButton, Qt::LeftButton);
    waitPastThrottle();
    // The pan is measured from the press: the view ends 50 px to the right, not 30 + 50 = 80.
    sendView(QEvent::MouseMove, from + QPointF(50, 20), Qt::NoButton, Qt::LeftButton);
    QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
    sendView(QEvent::MouseButtonRelease, from + QPointF(50, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(canvas->workZoneOffset().x() - start.x(), 50, 1e-6);
    EXPECT_NEAR(canvas->workZoneOffset().y() - start.y(), 20, 1e-6);
    // One signal for each handled move. The release is at the last handled position and adds none.
    EXPECT_EQ(moved.count(), 2);
    EXPECT_EQ(corner(a, 0), QPointF(0.2, 0.8));
    EXPECT_EQ(changed.count(), 0);

    // A move within 30 ms of the last handled one is dropped with its position.
    hover({0.5, 0.5});
    // Sent straight after the hover with no wait, so it falls inside the 30 ms window.
    send(QEvent::MouseMove, {0.1, 0.1}, Qt::NoButton, Qt::NoButton);
    EXPECT_NEAR(canvas->pointerPosition().x(), 0.5, 1e-9);

    // Show mode, a network slave and the switch animation drop the mouse.
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    refresh();
    // Pass 0 turns on show mode alone and pass 1 the slave flag alone, so each has to stop the
    // drag by itself.
    for (int gate = 0; gate < 2; ++gate) {
        SCOPED_TRACE(gate);
        project->setShowMode(gate == 0);
        project->setNetworkSlave(gate == 1);
        drag({{0.2, 0.8}, {0.3, 0.7}});
        EXPECT_EQ(corner(a, 0), QPointF(0.2, 0.8));
    }
    project->setShowMode(false);
    project->setNetworkSlave(false);
    // A read-only project picks but does not drag.
    project->setReadOnly(true);
    drag({{0.2, 0.8}, {0.3, 0.7}});
    EXPECT_EQ(corner(a, 0), QPointF(0.2, 0.8));
    project->setReadOnly(false);

    // A synthesised wheel with no pixel delta changes nothing.
    const QPointF offset = canvas->workZoneOffset();
    // Pixel delta zero and an angle delta of 120, which is one notch of an ordinary wheel. For
    // synthesised events only the pixel delta counts, and it is added to the offset as it is, as
    // the next event shows.
    QWheelEvent wheel(QPointF(400, 300), QPointF(400, 300), QPoint(0, 0), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
    QCoreApplication::sendEvent(canvas, &wheel);
    EXPECT_EQ(canvas->workZoneOffset(), offset);
    QWheelEvent pan(QPointF(400, 300), QPointF(400, 300), QPoint(7, -3), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false, Qt::MouseEventSynthesizedBySystem);
    QCoreApplication::sendEvent(canvas, &pan);
    EXPECT_EQ(canvas->workZoneOffset(), offset + QPointF(7, -3));
}

// Moves quicker than the throttle are dropped, but the drag still ends where
// the button is let go: a corner lands there, an empty drag pans to it.
TEST_F(CanvasEditTest, QuickDragEndsWhereTheButtonIsReleased)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    const struct
    {
        const char *name;
        bool onCorner;         // else on an empty spot
        bool firstMoveHandled; // else the press comes right after a hover
    } cases[] = {
        {"corner, last move dropped", true, true},
        {"corner, every move dropped", true, false},
        {"pan, last move dropped", false, true},
        {"pan, every move dropped", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF r(QPointF(0.2, 0.8), QPointF(0.6, 0.4));
        // A corner case leaves corner 2 at (0.7, 0.3), so the shape is put back before each row.
        // Otherwise the next press at (0.6, 0.4) would miss it.
        a->setOutputCornerParameters({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
        a->applyCornerParameters(false);
        refresh();
        const QPointF pressed = c.onCorner ? QPointF(0.6, 0.4) : QPointF(0.8, 0.2);
        const QPointF start = canvas->workZoneOffset();
        const QPointF from = canvas->mapToView(pressed);
        // 60 px right and 45 px down, in two moves.
        const QPointF half = from + QPointF(30, 22.5), to = from + QPointF(60, 45);
        // The hover is a handled move, so both moves that follow the press come too soon after it
        // and are dropped.
        if (!c.firstMoveHandled)
            hover(pressed);
        sendView(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // With the wait the first move is handled. The second follows at once and is dropped,
        // which leaves 30 px and 22.5 px for the release to make up.
        if (c.firstMoveHandled)
            waitPastThrottle();
        sendView(QEvent::MouseMove, half, Qt::NoButton, Qt::LeftButton);
        sendView(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
        // Has to bring the drag to its own position: 0.6 + 60 / 600 = 0.7 and 0.4 - 45 / 450 = 0.3
        // for the corner, whether one move was handled or none.
        sendView(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        if (c.onCorner) {
            EXPECT_NEAR(corner(a, 2).x(), 0.7, 1e-9);
            EXPECT_NEAR(corner(a, 2).y(), 0.3, 1e-9);
            EXPECT_EQ(changed.count(), 1);
            EXPECT_EQ(canvas->workZoneOffset(), start);
        } else {
            EXPECT_NEAR(canvas->workZoneOffset().x() - start.x(), 60, 1e-6);
            EXPECT_NEAR(canvas->workZoneOffset().y() - start.y(), 45, 1e-6);
            EXPECT_EQ(corner(a, 2), QPointF(0.6, 0.4));
            EXPECT_EQ(changed.count(), 0);
            canvas->setViewTransform(600, -450, QPointF(100, 525));
        }
        // Lets the throttle run out, so that the first move of the next row, the hover included,
        // is handled.
        waitPastThrottle();
    }
}

TEST_F(CanvasEditTest, ClicksSelectAndToolsCanTakeEvents)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.4, 0.6)));
    project->addPrimitive(a);
    refresh();
    const int A = a->id();
    // A click on a corner selects it, Shift adds, an empty click clears.
    send(QEvent::MouseButtonPress, {0.2, 0.8}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {0.2, 0.8}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(selected(), (QList<Ref>{{A, false, 0}}));
    waitPastThrottle();
    send(QEvent::MouseButtonPress, {0.4, 0.6}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    send(QEvent::MouseButtonRelease, {0.4, 0.6}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(), (QList<Ref>{{A, false, 0}, {A, false, 2}}));
    waitPastThrottle();
    send(QEvent::MouseButtonPress, {0.9, 0.1}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {0.9, 0.1}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(selected().isEmpty());
    waitPastThrottle();

    // A tool that takes the press leaves the canvas alone; with Ctrl the
    // tool is not asked.
    int offered = 0;
    // The tool answers through the pointer while the signal is being sent, so the canvas can read
    // the flag as soon as the emit returns. This relies on a direct connection within one thread.
    auto connection = QObject::connect(canvas, &Canvas::mousePressEventTopLayer,
                                       [&](QPointF, int, bool *consumed) {
                                           ++offered;
                                           *consumed = true;
                                       });
    send(QEvent::MouseButtonPress, {0.2, 0.8}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {0.2, 0.8}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(selected().isEmpty());
    waitPastThrottle();
    send(QEvent::MouseButtonPress, {0.2, 0.8}, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    send(QEvent::MouseButtonRelease, {0.2, 0.8}, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(offered, 1);
    // The lambda refers to a local counter, so it must not stay connected after the test ends.
    QObject::disconnect(connection);
}

TEST_F(CanvasEditTest, DoubleClicksWalkDownStackedSlices)
{
    Area *bottom = quad(QRectF(QPointF(0.1, 0.9), QPointF(0.9, 0.1)));
    Area *middle = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.8, 0.2)));
    Area *top = quad(QRectF(QPointF(0.3, 0.7), QPointF(0.7, 0.3)));
    project->addPrimitives({bottom, middle, top});
    project->setShowLabels(false);
    project->setCurrentElementById(bottom->id());
    refresh();
    QList<int> picks;
    // Making the reported slice current is part of the walk: the next double click goes on from
    // the current one.
    auto connection = QObject::connect(canvas, &Canvas::areaSelect, [&](int id) {
        picks << id;
        project->setCurrentElementById(id);
    });
    for (int i = 0; i < 4; ++i) {
        send(QEvent::MouseButtonDblClick, {0.5, 0.5}, Qt::LeftButton, Qt::LeftButton);
        refresh();
    }
    QObject::disconnect(connection);
    // Starting from the bottom slice the walk wraps to the top, then goes down one at a time. Four
    // clicks on three slices show the wrap a second time.
    EXPECT_EQ(picks, (QList<int>{top->id(), middle->id(), bottom->id(), top->id()}));
}

// ---- keys ----

TEST_F(CanvasEditTest, ArrowNudgesCommitOnTheLastRelease)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    refresh();
    // Current point is corner 0; with no selection it is nudged.
    QTest::keyPress(canvas, Qt::Key_Right);
    QTest::keyPress(canvas, Qt::Key_Down);
    // Down is still held, so letting go of Right does not commit yet. The commit waits until no
    // arrow is down.
    EXPECT_EQ(release(Qt::Key_Right), 0);
    QTest::keyPress(canvas, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(release(Qt::Key_Down), 1);
    // Every press steps each held arrow: Right (1, 0), Down with Right
    // held (1, 1), Shift+Down alone (0, 8).
    EXPECT_NEAR(corner(a, 0).x(), 0.2 + 2 / 600.0, 1e-9);
    // Down adds 1 px and Shift+Down 8 px, so y drops by 9 / 450 = 0.02 to 0.78.
    EXPECT_NEAR(corner(a, 0).y(), 0.8 - 9 / 450.0, 1e-9);
    EXPECT_EQ(corner(a, 1), QPointF(0.6, 0.8));

    // An auto-repeated release does not end the nudge.
    QTest::keyPress(canvas, Qt::Key_Left);
    // The last argument marks the event as auto-repeat, which a window system sends while the key
    // is still held.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
    QCoreApplication::sendEvent(canvas, &repeat);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(release(Qt::Key_Left), 1);
    EXPECT_NEAR(corner(a, 0).x(), 0.2 + 1 / 600.0, 1e-9);

    // Ctrl+arrow pans the view and moves nothing.
    const QPointF offset = canvas->workZoneOffset();
    QTest::keyPress(canvas, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyRelease(canvas, Qt::Key_Left, Qt::ControlModifier);
    // Left moves the contents 50 px to the right, as if the view itself went left.
    EXPECT_EQ(canvas->workZoneOffset(), offset + QPointF(50, 0));
    EXPECT_NEAR(corner(a, 0).x(), 0.2 + 1 / 600.0, 1e-9);
}

TEST_F(CanvasEditTest, PageKeysScaleAndCornerKeysWrap)
{
    Area *a = quad(QRectF(QPointF(0.2, 0.8), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    refresh();
    QTest::keyClick(canvas, Qt::Key_PageUp);
    // Scaling is about the shape's centre (0.4, 0.6) by 1.1: half the width grows from 0.2 to
    // 0.22, which puts the left side at 0.18.
    EXPECT_NEAR(corner(a, 0).x(), 0.18, 1e-9);
    EXPECT_NEAR(corner(a, 2).y(), 0.38, 1e-9);
    // Undoes the step by dividing by the same factor. Multiplying by 0.9 would give a half width
    // of 0.198 and leave the shape slightly smaller.
    QTest::keyClick(canvas, Qt::Key_PageDown);
    for (int i = 0; i < 4; ++i) {
        const QPointF expected[4] = {{0.2, 0.8}, {0.6, 0.8}, {0.6, 0.4}, {0.2, 0.4}};
        EXPECT_NEAR(corner(a, i).x(), expected[i].x(), 1e-7);
        EXPECT_NEAR(corner(a, i).y(), expected[i].y(), 1e-7);
    }
    // A locked shape does not scale.
    a->setLocked(true);
    QTest::keyClick(canvas, Qt::Key_PageUp);
    EXPECT_NEAR(corner(a, 0).x(), 0.2, 1e-7);
    a->setLocked(false);

    refresh();
    // The steps below count from corner 0, so the test stops here if the current point is another
    // one. The comma key steps back and wraps from 0 to 3, and the full stop steps forward and
    // wraps from 3 to 0.
    ASSERT_EQ(canvas->editSet().currentPoint.index, 0);
    QTest::keyClick(canvas, ',');
    EXPECT_EQ(canvas->editSet().currentPoint.index, 3);
    QTest::keyClick(canvas, '.');
    EXPECT_EQ(canvas->editSet().currentPoint.index, 0);
    QTest::keyClick(canvas, '.');
    EXPECT_EQ(canvas->editSet().currentPoint.index, 1);
    // Space toggles the current point into and out of the selection; Esc clears.
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_EQ(canvas->editSet().selected.size(), 1);
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_EQ(canvas->editSet().selected.size(), 0);
    // Selects the point again, so that Escape has something to clear.
    QTest::keyClick(canvas, Qt::Key_Space);
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_EQ(canvas->editSet().selected.size(), 0);
    // "+" and "-" zoom around the pointer.
    const double scale = canvas->xScale();
    QTest::keyClick(canvas, '+');
    EXPECT_NEAR(canvas->xScale(), scale * 1.3, 1e-9);
    QTest::keyClick(canvas, '-');
    EXPECT_NEAR(canvas->xScale(), scale, 1e-9);

    // Keys in show mode go past the canvas.
    project->setShowMode(true);
    QTest::keyClick(canvas, Qt::Key_PageUp);
    EXPECT_NEAR(corner(a, 0).x(), 0.2, 1e-7);
    project->setShowMode(false);
}

// ---- drops ----

TEST_F(CanvasEditTest, DropTable)
{
    Media &m = media();
    // Stops the test early if ffmpeg could not make the files, since the helper reports no error
    // of its own.
    ASSERT_TRUE(QFileInfo::exists(m.png) && QFileInfo::exists(m.wav) && QFileInfo::exists(m.mp4));
    Editor &e = editor();
    // A project file to drop: one slice.
    const QString kva = m.dir.filePath("dropped.kva");
    Area *keep = quad(QRectF(QPointF(0.1, 0.9), QPointF(0.3, 0.7)));
    project->addPrimitive(keep);
    ASSERT_TRUE(project->saveToFile(kva, false));
    // The saved file holds one slice and the rows start with two, so the number of primitives
    // later tells whether the file replaced the project.
    project->clear();

    struct Case
    {
        const char *name;
        QStringList files;
        bool selection;
        bool ctrl;
        int boundType;  // source type on the selected slices, 0 none
        int warnings;   // audio boxes
        bool loadsProject;
    };
    // The bound types come out as 3 for pictures and 4 for the clip. In the damaged picture row
    // the 3 can come only from the second file.
    const Case cases[] = {
        {"png with selection", {m.png}, true, false, 3, 0, false},
        {"png without selection", {m.png}, false, false, 0, 0, false},
        {"wav warns once per file", {m.wav, m.wav}, true, false, 0, 2, false},
        {"mp4", {m.mp4}, true, false, 4, 0, false},
        {"mp4 with Ctrl has no player yet", {m.mp4}, true, true, 0, 0, false},
        {"mp4 without selection", {m.mp4}, false, false, 0, 0, false},
        {"no suffix passes the image list", {m.noSuffix}, true, false, 3, 0, false},
        {"damaged png binds nothing, the next goes on", {m.damagedPng, m.png}, true, false, 3, 0, false},
        {"a folder binds nothing", {m.dir.path()}, true, false, 0, 0, false},
        {"kva loads without selection", {kva}, false, false, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project->clear();
        Area *a = quad(QRectF(QPointF(0.4, 0.6), QPointF(0.6, 0.4)));
        Area *b = quad(QRectF(QPointF(0.7, 0.6), QPointF(0.9, 0.4)));
        project->addPrimitives({a, b});
        a->setSelected(c.selection);
        b->setSelected(c.selection);
        // Kept to compare by address: a drop that binds something gives the slice another source
        // object, and one that does not leaves this one.
        AreaSource *before = a->source();
        QList<QUrl> urls;
        for (const QString &f : c.files)
            urls << QUrl::fromLocalFile(f);
        // Has to exist before the drop, which would otherwise wait for ever in the first message
        // box.
        BoxAnswerer boxes;
        QSignalSpy loaded(project, &Project::startedLoadingNewProject);
        drop(urls, c.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(boxes.texts.size(), c.warnings);
        for (const QString &text : boxes.texts)
            EXPECT_EQ(text, "You can add audio files into decks only");
        EXPECT_EQ(loaded.count(), c.loadsProject ? 1 : 0);
        if (c.loadsProject) {
            EXPECT_EQ(project->primitives(false).size(), 1);
            // The slices belonged to the project that was just replaced, so their pointers must
            // not be used after the load.
            continue;
        }
        if (c.boundType) {
            ASSERT_NE(a->source(), before);
            EXPECT_EQ(a->source()->sourceType(), c.boundType);
            // One source is shared by all selected slices, not one made for each.
            EXPECT_EQ(b->source(), a->source());
        } else {
            EXPECT_EQ(a->source(), before);
        }
    }
    // Drag-enter takes a first URL without a suffix and refuses unknown ones.
    for (const auto &c : {std::make_pair(m.noSuffix, true), std::make_pair(m.dir.filePath("a.txt"), false)}) {
        // The event keeps only a pointer to the data, so the data is declared first and outlives
        // it.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.first)});
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &enter);
        EXPECT_EQ(enter.isAccepted(), c.second) << c.first.toStdString();
    }
}

TEST_F(CanvasEditTest, RemoteUrlsAndARefusedProjectChangeNothing)
{
    Area *a = quad(QRectF(QPointF(0.4, 0.6), QPointF(0.6, 0.4)));
    project->addPrimitive(a);
    a->setSelected(true);
    AreaSource *before = a->source();
    const QString bad = media().dir.filePath("refused.kva");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a project");
    // Closing writes out the buffered text, so the drop finds the full content on disk.
    f.close();
    QSignalSpy notices(project, &Project::userNotice);
    drop({QUrl(QStringLiteral("http://127.0.0.1:9/picture.png")), QUrl::fromLocalFile(bad),
          QUrl::fromLocalFile(media().png)});
    // The three urls together give a single notice, and neither of the first two stops the picture
    // at the end from being bound.
    EXPECT_EQ(notices.count(), 1);
    ASSERT_EQ(project->primitives(false).size(), 1);
    // Compared by address: the refused file must leave the very same slice in place, not an equal
    // one loaded again.
    EXPECT_EQ(project->primitives(false).first(), a);
    ASSERT_NE(a->source(), before);
    EXPECT_EQ(a->source()->sourceType(), 3);
}

TEST_F(CanvasEditTest, BackgroundImageComesAndGoes)
{
    // Placed in the lower right, away from the pixel sampled below. View (400, 300) is map (0.5,
    // 0.5): 100 + 600 * 0.5 and 525 - 450 * 0.5.
    Area *a = quad(QRectF(QPointF(0.8, 0.2), QPointF(0.9, 0.1)));
    project->addPrimitive(a);
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    const QImage plain = frame();
    canvas->setBackgroundImage(media().png);
    EXPECT_TRUE(canvas->hasBackgroundImage());
    const QImage shown = frame();
    // The red picture, darkened, fills the work zone's middle.
    const QColor middle = at(shown, 400, 300);
    // The limits are loose because the picture is drawn darkened: clearly red, but not at full
    // strength.
    EXPECT_GT(middle.red(), 80);
    EXPECT_LT(middle.green(), 40);
    EXPECT_NE(at(plain, 400, 300), middle);
    // A file that does not exist takes the old picture away and does not leave it showing.
    canvas->setBackgroundImage(media().dir.filePath("gone.png"));
    EXPECT_FALSE(canvas->hasBackgroundImage());
    EXPECT_EQ(at(frame(), 400, 300), at(plain, 400, 300));
}
