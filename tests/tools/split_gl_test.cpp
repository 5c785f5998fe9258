// The split tool on real slices of the canvas editor: cuts in both maps, the
// refusals, the mask distribution and one undo point per cut.
#include "toolstest.h"

#include "geometry/blendprocessor.h"
#include "geometry/vectormask.h"
#include "project/historystack.h"
#include "tools/splitgeometry.h"
#include "tools/splittool.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <cmath>

using namespace kovra;
using namespace kovra::toolstest;

namespace {

// Answers every message box with OK and keeps what it said.
struct BoxAnswerer
{
    QTimer timer;
    QStringList titles;
    QStringList texts;
    BoxAnswerer()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    if (box->isVisible()) {
                        titles << box->windowTitle();
                        texts << box->text();
                        box->button(QMessageBox::Ok)->click();
                    }
        });
        timer.start();
    }
};

using Corners = QVector<QPointF>;

Corners cornersOf(MapPrimitive *p, bool input)
{
    const QPolygonF c = input ? p->inputPolygon() : p->outputPolygon();
    return Corners(c.begin(), c.begin() + p->cornerCount());
}

bool finite(const Corners &c)
{
    for (QPointF p : c)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false;
    return true;
}

::testing::AssertionResult same(const Corners &got, const Corners &want)
{
    bool ok = got.size() == want.size();
    for (int i = 0; ok && i < got.size(); ++i)
        ok = QLineF(got[i], want[i]).length() < 1e-9;
    if (ok)
        return ::testing::AssertionSuccess();
    QString text;
    for (QPointF p : got)
        text += QStringLiteral("(%1, %2) ").arg(p.x()).arg(p.y());
    text += QStringLiteral("wanted ");
    for (QPointF p : want)
        text += QStringLiteral("(%1, %2) ").arg(p.x()).arg(p.y());
    return ::testing::AssertionFailure() << text.toStdString();
}

VectorMask *addMask(Area *a, const QVector<QPointF> &points, bool input = false)
{
    auto *mask = new VectorMask(a, input ? VectorMask::InputMap : VectorMask::OutputMap);
    for (QPointF p : points) {
        FigurePoint record(p);
        record.segments = 1;
        mask->appendPoint(record);
    }
    (input ? a->inputVectorMasks() : a->outputVectorMasks()).append(mask);
    return mask;
}

// The mask's outline in map coordinates.
QRectF mapBounds(Area *a, VectorMask *m, bool input = false)
{
    QPolygonF out;
    for (QPointF p : static_cast<const QPolygonF &>(*m))
        out << (m->isAbsolute() ? p : a->toArea(p, input));
    return out.boundingRect();
}

bool near(QRectF a, QRectF b)
{
    return QLineF(a.topLeft(), b.topLeft()).length() < 1e-6 && QLineF(a.bottomRight(), b.bottomRight()).length() < 1e-6;
}

} // namespace

class SplitToolTest : public ToolsTest
{
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        SplitAgent::processorsWarned = false;
    }
    // Output (0.2..0.6) x (0.2..0.6), input the whole unit square: the input
    // map shows the cut at the same fractions of the edges.
    Area *square()
    {
        Area *a = quad(QRectF(QPointF(0.2, 0.6), QPointF(0.6, 0.2)));
        a->setInputCornerParameters({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
        a->applyCornerParameters(true);
        return a;
    }
    void add(const QList<Area *> &slices)
    {
        QList<MapPrimitive *> list;
        for (Area *a : slices)
            list << a;
        project->addPrimitives(list);
        for (Area *a : slices) {
            a->invalidateGeometry();
            a->updateGeometry();
        }
        makeCurrent(slices.first());
        click("SPLIT");
        ASSERT_EQ(rig().current(), QStringLiteral("SPLIT"));
    }
    SplitAgent *agent() const { return static_cast<SplitTool *>(rig().tool("SPLIT"))->agent; }
    // A cut from `from` to `to`, exactly, ended as a release ends it.
    void cut(QPointF from, QPointF to)
    {
        bool acquired = false;
        agent()->mousePressEventTopLayer(from, Qt::LeftButton, &acquired);
        EXPECT_TRUE(acquired);
        agent()->mouseReleaseEventTopLayer(to, Qt::LeftButton, &acquired);
        EXPECT_FALSE(agent()->drawing);
        settle();
    }
    QList<Area *> slices() const
    {
        QList<Area *> out;
        for (MapPrimitive *p : project->primitives(false))
            if (p->isKind(KindSlice))
                out << static_cast<Area *>(p);
        std::sort(out.begin(), out.end(), [](Area *a, Area *b) { return a->id() < b->id(); });
        return out;
    }
};

// Each row: the slice, the cut, and every piece's corners in both maps (the
// cut slice first, then the new slices in the order made).
TEST_F(SplitToolTest, CutsGiveThePiecesInBothMaps)
{
    struct Row
    {
        const char *name;
        bool triangle;
        QLineF line;
        QList<Corners> output;
        QList<Corners> input;
    };
    const QPointF c0(0.2, 0.6), c1(0.6, 0.6), c2(0.6, 0.2), c3(0.2, 0.2);
    const QPointF i0(0, 1), i1(1, 1), i2(1, 0), i3(0, 0);
    const QPointF t2(0.4, 0.2), ti2(0.5, 0);
    const QList<Row> rows = {
        {"vertical",
         false,
         {{0.3, 0.7}, {0.3, 0.1}},
         {{c0, {0.3, 0.6}, {0.3, 0.2}, c3}, {{0.3, 0.6}, c1, c2, {0.3, 0.2}}},
         {{i0, {0.25, 1}, {0.25, 0}, i3}, {{0.25, 1}, i1, i2, {0.25, 0}}}},
        {"horizontal: the new slice starts on the right edge",
         false,
         {{0.1, 0.5}, {0.7, 0.5}},
         {{c0, c1, {0.6, 0.5}, {0.2, 0.5}}, {{0.6, 0.5}, c2, c3, {0.2, 0.5}}},
         {{i0, i1, {1, 0.75}, {0, 0.75}}, {{1, 0.75}, i2, i3, {0, 0.75}}}},
        {"corner 1 cut off: three slices",
         false,
         {{0.4, 0.7}, {0.7, 0.4}},
         {{c0, {0.5, 0.6}, {0.6, 0.5}, c2}, {{0.5, 0.6}, c1, {0.6, 0.5}}, {c0, c2, c3}},
         {{i0, {0.75, 1}, {1, 0.75}, i2}, {{0.75, 1}, i1, {1, 0.75}}, {i0, i2, i3}}},
        {"corner 0 cut off",
         false,
         {{0.1, 0.45}, {0.35, 0.7}},
         {{c0, {0.25, 0.6}, {0.2, 0.55}}, {{0.25, 0.6}, c1, c3, {0.2, 0.55}}, {c1, c2, c3}},
         {{i0, {0.125, 1}, {0, 0.875}}, {{0.125, 1}, i1, i3, {0, 0.875}}, {i1, i2, i3}}},
        {"starting on a corner counts it once",
         false,
         {c0, {0.4, 0.1}},
         {{c0, c0, {0.36, 0.2}, c3}, {c0, c1, c2, {0.36, 0.2}}},
         {{i0, i0, {0.4, 0}, i3}, {i0, i1, i2, {0.4, 0}}}},
        {"triangle",
         true,
         {{0.3, 0.7}, {0.3, 0.0}},
         {{c0, {0.3, 0.6}, {0.3, 0.4}}, {{0.3, 0.6}, c1, t2, {0.3, 0.4}}},
         {{i0, {0.25, 1}, {0.25, 0.5}}, {{0.25, 1}, i1, ti2, {0.25, 0.5}}}},
    };
    auto make = [&](bool triangle) {
        project->clear();
        settle();
        Area *a = nullptr;
        if (triangle) {
            a = new Area(&editor().context, 3);
            a->setOutputCornerParameters({c0, c1, t2});
            a->setInputCornerParameters({i0, i1, ti2});
            a->applyCornerParameters(false);
            a->applyCornerParameters(true);
        } else {
            a = square();
        }
        add({a});
        return a;
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (bool input : {false, true}) {
            SCOPED_TRACE(input ? "input map edited" : "output map edited");
            Area *a = make(row.triangle);
            rig().panel->inputToggle(input);
            settle();
            ASSERT_EQ(project->inputMode(), input);
            // The same cut drawn in the edited map.
            QLineF line = row.line;
            if (input) {
                auto toInput = [](QPointF p) { return QPointF((p.x() - 0.2) / 0.4, (p.y() - 0.2) / 0.4); };
                line = QLineF(toInput(line.p1()), toInput(line.p2()));
            }
            cut(line.p1(), line.p2());
            const QList<Area *> pieces = slices();
            ASSERT_EQ(pieces.size(), row.output.size());
            EXPECT_EQ(pieces.first(), a);
            for (int k = 0; k < pieces.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_TRUE(same(cornersOf(pieces[k], false), row.output[k]));
                EXPECT_TRUE(same(cornersOf(pieces[k], true), row.input[k]));
            }
            // The last new slice is current.
            EXPECT_EQ(project->currentElement(), pieces.last());
            rig().panel->inputToggle(false);
            settle();
        }
    }
}

// Drawn with the mouse, Shift held: a line dragged mostly sideways becomes
// exactly horizontal; the cut is one undo point.
TEST_F(SplitToolTest, ShiftDrawsAStraightLineAndACutIsOneUndoPoint)
{
    project->clear();
    settle();
    Area *a = square();
    add({a});
    HistoryStack *history = project->history();
    ASSERT_TRUE(kovra::test::waitFor([&] { return !history->hasPendingState(); }, 10000));
    const int points = history->count();
    drag({{0.1, 0.45}, {0.4, 0.47}, {0.7, 0.5}}, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(agent()->end.y(), agent()->start.y());
    EXPECT_FALSE(agent()->drawing);
    const QList<Area *> pieces = slices();
    ASSERT_EQ(pieces.size(), 2);
    const double y = agent()->start.y();
    EXPECT_TRUE(same(cornersOf(pieces[0], false), {{0.2, 0.6}, {0.6, 0.6}, {0.6, y}, {0.2, y}}));
    EXPECT_TRUE(same(cornersOf(pieces[1], false), {{0.6, y}, {0.6, 0.2}, {0.2, 0.2}, {0.2, y}}));
    ASSERT_TRUE(kovra::test::waitFor([&] { return history->count() == points + 1; }, 10000)) << history->count();
    kovra::test::waitFor([&] { return history->count() > points + 1; }, 1500);
    ASSERT_TRUE(kovra::test::waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->count(), points + 1);
    // Undo brings the one slice back.
    project->undo();
    settle();
    ASSERT_EQ(slices().size(), 1);
    EXPECT_TRUE(same(cornersOf(slices().first(), false), {{0.2, 0.6}, {0.6, 0.6}, {0.6, 0.2}, {0.2, 0.2}}));
}

// Locked slices, solo edit, an active processor and rectangle input: what is
// cut, and which warnings come, how often.
TEST_F(SplitToolTest, RefusalsLeaveTheSliceAndWarnOnce)
{
    BoxAnswerer boxes;
    const QLineF across({0.1, 0.4}, {0.9, 0.4});
    struct Row
    {
        const char *name;
        std::function<void(Area *, Area *)> prepare;
        int slicesAfter; // of the two, each crossed by the line
        QStringList titles;
    };
    const QList<Row> rows = {
        {"both free", [](Area *, Area *) {}, 4, {}},
        {"a locked one is skipped", [](Area *a, Area *) { a->setLocked(true); }, 3, {}},
        {"solo edit cuts only the current one", [this](Area *, Area *) { project->setSoloEdit(true); }, 3, {}},
        {"an active blend is refused with one warning",
         [](Area *a, Area *b) {
             for (Area *s : {a, b}) {
                 auto *blend = new BlendProcessor;
                 blend->width(BlendProcessor::Left)->setValue(0.1);
                 s->computer()->addProcessor(blend);
             }
         },
         2,
         {QStringLiteral("Operation warning")}},
        {"a blend of zero widths counts as bypassed",
         [](Area *a, Area *) { a->computer()->addProcessor(new BlendProcessor); }, 4, {}},
        {"rectangle input: one warning per cut",
         [](Area *a, Area *b) {
             a->setRectangleInput(true);
             b->setRectangleInput(true);
         },
         2,
         {QStringLiteral("Warning")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        project->clear();
        project->setSoloEdit(false);
        settle();
        SplitAgent::processorsWarned = false;
        Area *a = square();
        Area *b = quad(QRectF(QPointF(0.65, 0.6), QPointF(0.85, 0.2)));
        add({a, b});
        makeCurrent(a);
        row.prepare(a, b);
        boxes.titles.clear();
        cut(across.p1(), across.p2());
        EXPECT_EQ(slices().size(), row.slicesAfter);
        EXPECT_EQ(boxes.titles, row.titles);
        // The processors warning comes once while the program runs; the
        // rectangle warning again at the next cut.
        boxes.titles.clear();
        cut(across.p1(), across.p2() + QPointF(0, 0.1));
        if (row.titles == QStringList{QStringLiteral("Warning")})
            EXPECT_EQ(boxes.titles, row.titles);
        if (row.titles == QStringList{QStringLiteral("Operation warning")})
            EXPECT_TRUE(boxes.titles.isEmpty());
        a->setLocked(false);
    }
    project->setSoloEdit(false);
    EXPECT_TRUE(boxes.texts.isEmpty() || !boxes.texts.first().isEmpty());
}

// The processors warning names the slice by its grid cell, counted from 1;
// slices not made by the grid generators, copies of cells among them, are 0.
TEST_F(SplitToolTest, TheWarningNamesTheGridCell)
{
    BoxAnswerer boxes;
    project->generateGrid(2, 1, 1);
    settle();
    const QList<Area *> cells = slices();
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->gridIndex(), 0);
    EXPECT_EQ(cells[1]->gridIndex(), 1);
    const auto activeBlend = [](Area *a) {
        auto *blend = new BlendProcessor;
        blend->width(BlendProcessor::Left)->setValue(0.1);
        a->computer()->addProcessor(blend);
    };
    activeBlend(cells[1]);
    for (Area *a : cells) {
        a->invalidateGeometry();
        a->updateGeometry();
    }
    makeCurrent(cells[0]);
    click("SPLIT");
    ASSERT_EQ(rig().current(), QStringLiteral("SPLIT"));
    const QString rest = QStringLiteral(" splitting is not available.\nUse the Split tool before 'Blend', 'Bezier' and 'Warp'");
    cut({-0.1, 0.5}, {1.1, 0.5});
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Slice 2") + rest});
    const QList<Area *> pieces = slices();
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0], cells[0]);
    EXPECT_EQ(pieces[0]->gridIndex(), 0);
    EXPECT_EQ(pieces[2]->gridIndex(), -1);
    // The copy refused in its turn; the other cell, locked, is passed by.
    SplitAgent::processorsWarned = false;
    cells[1]->setLocked(true);
    activeBlend(pieces[2]);
    boxes.texts.clear();
    cut({0.25, -0.1}, {0.25, 1.1});
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Slice 0") + rest});
}

// Cuts walked in the input map divide input-side masks only across two
// opposite edges: after a corner or a triangle cut, in either edited map,
// every piece holds a whole copy of the cut slice's input-side masks.
TEST_F(SplitToolTest, CornerAndTriangleCutsCopyTheInputMasks)
{
    struct Row
    {
        const char *name;
        bool triangle;
        QLineF line; // output map
        int pieces;
    };
    const QList<Row> rows = {
        {"corner 1 cut off", false, {{0.4, 0.7}, {0.7, 0.4}}, 3},
        {"triangle", true, {{0.3, 0.7}, {0.3, 0.0}}, 2},
    };
    const QVector<QPointF> maskPoints = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (bool input : {false, true}) {
            SCOPED_TRACE(input ? "input map edited" : "output map edited");
            project->clear();
            settle();
            Area *a = nullptr;
            if (row.triangle) {
                a = new Area(&editor().context, 3);
                a->setOutputCornerParameters({{0.2, 0.6}, {0.6, 0.6}, {0.4, 0.2}});
                a->setInputCornerParameters({{0, 1}, {1, 1}, {0.5, 0}});
                a->applyCornerParameters(false);
                a->applyCornerParameters(true);
            } else {
                a = square();
            }
            addMask(a, maskPoints, true);
            add({a});
            rig().panel->inputToggle(input);
            settle();
            ASSERT_EQ(project->inputMode(), input);
            QLineF line = row.line;
            if (input) {
                auto toInput = [](QPointF p) { return QPointF((p.x() - 0.2) / 0.4, (p.y() - 0.2) / 0.4); };
                line = QLineF(toInput(line.p1()), toInput(line.p2()));
            }
            cut(line.p1(), line.p2());
            const QList<Area *> pieces = slices();
            ASSERT_EQ(pieces.size(), row.pieces);
            for (Area *piece : pieces) {
                SCOPED_TRACE(piece->id());
                ASSERT_EQ(piece->inputVectorMasks().size(), 1);
                VectorMask *m = piece->inputVectorMasks().first();
                EXPECT_EQ(m->owner(), piece);
                QVector<QPointF> got;
                for (const FigurePoint &p : m->points)
                    got << p.position();
                EXPECT_EQ(got, maskPoints);
            }
            rig().panel->inputToggle(false);
            settle();
        }
    }
}

// Lines that cut nothing: a zero-length one, one that stops inside, one past
// the slice; a slice whose corners coincide; a degenerate input edge.
TEST_F(SplitToolTest, DegenerateCutsChangeNothingAndStayFinite)
{
    project->clear();
    settle();
    Area *a = square();
    add({a});
    const Corners before = cornersOf(a, false);
    for (QLineF line : {QLineF({0.3, 0.3}, {0.3, 0.3}), QLineF({0.1, 0.4}, {0.4, 0.4}), QLineF({0.7, 0.1}, {0.8, 0.9})}) {
        cut(line.p1(), line.p2());
        EXPECT_EQ(slices().size(), 1);
        EXPECT_TRUE(same(cornersOf(a, false), before));
    }
    // Every corner at one point.
    project->clear();
    settle();
    Area *point = quad(QRectF(QPointF(0.3, 0.3), QPointF(0.3, 0.3)));
    add({point});
    cut({0.1, 0.1}, {0.5, 0.5});
    for (Area *s : slices()) {
        EXPECT_TRUE(finite(cornersOf(s, false)));
        EXPECT_TRUE(finite(cornersOf(s, true)));
    }
    EXPECT_EQ(slices().size(), 1);
    // A cut from a corner leaves a piece with two coincident corners; a mask
    // of two points on it, from a damaged file, is crossed too. Every mask
    // point stays finite.
    project->clear();
    settle();
    Area *cornered = square();
    addMask(cornered, {{0.1, 0.5}, {0.9, 0.5}});
    addMask(cornered, {{0.05, 0.2}, {0.3, 0.2}, {0.3, 0.8}, {0.05, 0.8}});
    add({cornered});
    cut({0.2, 0.6}, {0.4, 0.1});
    ASSERT_EQ(slices().size(), 2);
    for (Area *s : slices())
        for (VectorMask *m : s->outputVectorMasks())
            for (const FigurePoint &p : m->points)
                for (double v : {p.x, p.y, p.inX, p.inY, p.outX, p.outY})
                    EXPECT_TRUE(std::isfinite(v)) << s->id();
    // A crossing on an edge of no length is carried with t = 0.
    const QVector<QPointF> pinched = {{0.5, 1}, {0.5, 1}, {1, 0}, {0, 0}, {0.5, 1}};
    const QVector<QPointF> other = {{0.2, 0.6}, {0.6, 0.6}, {0.6, 0.2}, {0.2, 0.2}, {0.2, 0.6}};
    const QPointF at = kovra::split::carried(pinched, other, 0, {0.5, 1});
    EXPECT_EQ(at, QPointF(0.2, 0.6));
    EXPECT_EQ(kovra::split::carried(other, pinched, 0, {0.3, 0.6}), QPointF(0.5, 1));
}

// Masks follow the pieces: a crossed mask becomes two, a mask wholly on one
// side goes to that piece, an absolute mask stays in map coordinates.
TEST_F(SplitToolTest, MasksAreSharedBetweenThePieces)
{
    project->clear();
    settle();
    Area *a = square();
    // Map (0.3..0.5) x (0.3..0.5): the cut at x = 0.4 crosses it.
    addMask(a, {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
    // Map (0.45..0.55) x (0.3..0.4): wholly right of the cut.
    addMask(a, {{0.625, 0.25}, {0.875, 0.25}, {0.875, 0.5}, {0.625, 0.5}});
    VectorMask *absolute = addMask(a, {{0.25, 0.5}, {0.75, 0.5}, {0.75, 0.75}, {0.25, 0.75}});
    absolute->absoluteParameter()->setValue(true);
    const QRectF absoluteBounds = absolute->boundingRect();
    // An input-side mask crossed by the carried cut.
    addMask(a, {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}, true);
    const QRectF crossed = mapBounds(a, a->outputVectorMasks()[0]);
    const QRectF right = mapBounds(a, a->outputVectorMasks()[1]);
    const QRectF inputCrossed = mapBounds(a, a->inputVectorMasks()[0], true);
    add({a});
    cut({0.4, 0.7}, {0.4, 0.1});
    const QList<Area *> pieces = slices();
    ASSERT_EQ(pieces.size(), 2);
    Area *left = pieces[0], *other = pieces[1];
    ASSERT_EQ(left->outputVectorMasks().size(), 2);
    ASSERT_EQ(other->outputVectorMasks().size(), 3);
    // Left: half of the crossed mask and half of the absolute one.
    QList<QRectF> leftBounds, rightBounds;
    for (VectorMask *m : left->outputVectorMasks())
        leftBounds << mapBounds(left, m);
    for (VectorMask *m : other->outputVectorMasks())
        rightBounds << mapBounds(other, m);
    const double x = 0.4;
    EXPECT_TRUE(near(leftBounds[0], QRectF(QPointF(crossed.left(), crossed.top()), QPointF(x, crossed.bottom()))))
        << leftBounds[0].left() << " " << leftBounds[0].right();
    EXPECT_TRUE(near(rightBounds[0], QRectF(QPointF(x, crossed.top()), crossed.bottomRight())));
    EXPECT_TRUE(near(rightBounds[1], right));
    for (Area *s : {left, other}) {
        VectorMask *half = s->outputVectorMasks().last();
        EXPECT_TRUE(half->isAbsolute());
        EXPECT_EQ(half->owner(), s);
        // Map coordinates as they stand.
        EXPECT_NEAR(half->boundingRect().top(), absoluteBounds.top(), 1e-9);
        EXPECT_NEAR(half->boundingRect().bottom(), absoluteBounds.bottom(), 1e-9);
    }
    EXPECT_NEAR(left->outputVectorMasks().last()->boundingRect().right(), x, 1e-9);
    EXPECT_NEAR(other->outputVectorMasks().last()->boundingRect().left(), x, 1e-9);
    // The input side, cut in the input map at the same place.
    ASSERT_EQ(left->inputVectorMasks().size(), 1);
    ASSERT_EQ(other->inputVectorMasks().size(), 1);
    EXPECT_NEAR(mapBounds(left, left->inputVectorMasks()[0], true).right(), 0.5, 1e-9);
    EXPECT_NEAR(mapBounds(other, other->inputVectorMasks()[0], true).left(), 0.5, 1e-9);
    EXPECT_NEAR(mapBounds(other, other->inputVectorMasks()[0], true).right(), inputCrossed.right(), 1e-9);
}

// Cutting off corner 1 leaves the cut slice the five-cornered part, which is
// divided along c0-c2: a mask in the corner of c3 goes to that last piece,
// one in the cut-off corner to its triangle.
TEST_F(SplitToolTest, CornerCutMasksReachThePieceTheyLieOn)
{
    project->clear();
    settle();
    Area *a = square();
    // Map (0.22..0.26) x (0.22..0.26), near c3; and (0.56..0.58) x (0.56..0.58), near c1.
    addMask(a, {{0.05, 0.05}, {0.15, 0.05}, {0.15, 0.15}, {0.05, 0.15}});
    addMask(a, {{0.9, 0.9}, {0.95, 0.9}, {0.95, 0.95}, {0.9, 0.95}});
    const QRectF nearC3 = mapBounds(a, a->outputVectorMasks()[0]);
    const QRectF nearC1 = mapBounds(a, a->outputVectorMasks()[1]);
    add({a});
    cut({0.4, 0.7}, {0.7, 0.4});
    const QList<Area *> pieces = slices();
    ASSERT_EQ(pieces.size(), 3);
    // The cut slice c0 X0 X1 c2, the triangle X0 c1 X1, the triangle c0 c2 c3.
    EXPECT_TRUE(pieces[0]->outputVectorMasks().isEmpty());
    ASSERT_EQ(pieces[1]->outputVectorMasks().size(), 1);
    ASSERT_EQ(pieces[2]->outputVectorMasks().size(), 1);
    EXPECT_TRUE(near(mapBounds(pieces[1], pieces[1]->outputVectorMasks()[0]), nearC1));
    EXPECT_TRUE(near(mapBounds(pieces[2], pieces[2]->outputVectorMasks()[0]), nearC3));
}

// In mask mode the line divides the current slice's masks where they are: a
// curve is cut on the curve; a line that only enters a mask leaves it whole.
TEST_F(SplitToolTest, MaskModeCutsCurvesOnTheCurve)
{
    project->clear();
    settle();
    Area *a = square();
    VectorMask *mask = addMask(a, {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
    mask->smoothPoint(1, FigurePoint::Bezier);
    mask->smoothPoint(2, FigurePoint::Bezier);
    add({a});
    rig().panel->modeToggle(false);
    settle();
    ASSERT_EQ(project->editMode(), 1);
    makeCurrent(a);
    canvas->rebuildEditEntries(false);
    canvas->setCurrentPoint(canvas->entries().first(), false, 0);
    ASSERT_NE(canvas->currentPointInfo().primitive, nullptr);
    click("SPLIT");
    ASSERT_EQ(rig().current(), QStringLiteral("SPLIT"));
    // Only into the mask: one crossing.
    cut({0.3, 0.1}, {0.4, 0.4});
    ASSERT_EQ(a->outputVectorMasks().size(), 1);
    EXPECT_EQ(a->outputVectorMasks().first()->points.size(), 4);
    // The original curve from point 1 to point 2, in map coordinates.
    VectorFigure original = *a->outputVectorMasks().first();
    const QVector<QPointF> curve = VectorFigure::evaluateSegment(original.points[1], original.points[2], 64);
    // Across the whole mask at map y = 0.4: the right side is the curve.
    ASSERT_NE(canvas->currentPointInfo().primitive, nullptr);
    cut({0.1, 0.4}, {0.7, 0.4});
    ASSERT_EQ(a->outputVectorMasks().size(), 2);
    for (VectorMask *half : a->outputVectorMasks()) {
        EXPECT_EQ(half->owner(), a);
        EXPECT_FALSE(half->isAbsolute());
        // The inserted point of each half on the curve, as a curve point.
        bool found = false;
        for (const FigurePoint &p : half->points) {
            if (p.isLinear())
                continue;
            const QPointF at = a->toArea(p.position(), false);
            if (qAbs(at.y() - 0.4) > 1e-6)
                continue;
            double nearest = 1;
            for (QPointF c : curve)
                nearest = qMin(nearest, QLineF(c, p.position()).length());
            EXPECT_LT(nearest, 0.01);
            found = true;
        }
        EXPECT_TRUE(found);
    }
    rig().panel->modeToggle(true);
}
