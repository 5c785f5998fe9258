// The canvas of the real main window follows a slice's corners whatever
// moves them: the handles are drawn where the corners now are and no
// longer where they were.
#include "mainwindowfixture.h"

#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cmath>

#include "app/style/theme.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/explorer/projectexplorer.h"
#include "project/explorer/rectquickset.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The share of the directions around `centre` in which the ring of a
// corner handle (15 pixels out) shows in one of the handle colours.
double handleRingAt(const QImage &frame, QPointF centre)
{
    const QColor colours[] = {theme::Activepoint, theme::darker(theme::Activepoint, 200), theme::Selected,
                              theme::darker(theme::Selected, 200), QColor(Qt::white)};
    constexpr int kDirections = 32;
    int hits = 0;
    for (int k = 0; k < kDirections; ++k) {
        const double a = 2 * M_PI * k / kDirections;
        bool hit = false;
        for (double r : {14.0, 15.0, 16.0}) {
            const QPoint p(int(std::lround(centre.x() + r * std::cos(a))),
                           int(std::lround(centre.y() + r * std::sin(a))));
            if (!frame.rect().contains(p))
                continue;
            const QColor c = frame.pixelColor(p);
            for (const QColor &h : colours)
                hit = hit || near(c, h);
        }
        hits += hit ? 1 : 0;
    }
    return double(hits) / kDirections;
}

// The colours 15 pixels out in eight directions, for a failure's message.
std::string ringColours(const QImage &frame, QPointF centre)
{
    QString out;
    for (int k = 0; k < 8; ++k) {
        const double a = 2 * M_PI * k / 8;
        out += frame.pixelColor(int(std::lround(centre.x() + 15 * std::cos(a))),
                                int(std::lround(centre.y() + 15 * std::sin(a))))
                   .name() +
               QLatin1Char(' ');
    }
    return out.toStdString();
}

bool oscsend(quint16 port, const QString &address, const QString &types, const QStringList &values)
{
    QStringList args{QStringLiteral("127.0.0.1"), QString::number(port), address};
    if (!types.isEmpty())
        args << types << values;
    return QProcess::execute(QStringLiteral("oscsend"), args) == 0;
}

QTabWidget *tabsHolding(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(p))
            return tabs;
    return nullptr;
}

void clickAt(QWidget *w, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::mouseMove(w, at);
    QTest::mousePress(w, Qt::LeftButton, modifiers, at);
    QTest::mouseRelease(w, Qt::LeftButton, modifiers, at);
}

} // namespace

TEST_F(MainWindowTest, HandlesFollowTheCornersWhateverMovesThem)
{
    const QString file = dir.filePath(QStringLiteral("one.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0.3, 0.3, 0.4, 0.4), QColor(40, 40, 200)}}));
    make(QString(), file);
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return project()->loadedFileName() == file; }, 30000));
    Canvas *canvas = window->canvas();
    canvas->setAnimationSuppressed(true);
    project()->setInputMode(false);
    project()->setEditMode(0);
    ASSERT_EQ(project()->primitives(false).size(), 1);
    project()->setCurrentElementById(project()->primitives(false).first()->id());
    // Undo makes the elements anew: the slice is looked up each time.
    const auto outline = [&] {
        const QList<MapPrimitive *> slices = project()->primitives(false);
        return slices.size() == 1 ? slices.first()->outputPolygon() : QPolygonF();
    };
    ProjectExplorer *explorer = window->projectExplorer();
    const QString topLeftX = QStringLiteral("/kovra/slice1/output/topleft/x");
    ASSERT_TRUE(waitFor([&] { return explorer->operatedItem(QStringLiteral("/kovra/project/slice1/output/topleft/x")); },
                        20000));

    // The output tab's quick positioning panel.
    RectQuickSetView *quick = nullptr;
    for (RectQuickSetView *v : window->findChildren<RectQuickSetView *>()) {
        QTabWidget *tabs = tabsHolding(v);
        if (tabs && tabs->indexOf(tabs->widget(1)) == 1 && tabs->widget(1)->isAncestorOf(v))
            quick = v;
    }
    ASSERT_NE(quick, nullptr);
    QTabWidget *tabs = tabsHolding(quick);
    clickAt(tabs->tabBar(), tabs->tabBar()->tabRect(1).center());
    ASSERT_TRUE(waitFor([&] { return quick->isVisible(); }, 10000));
    RectQuickSetCtrl *whole = nullptr;
    RectQuickSetCtrl *quarters = nullptr;
    for (RectQuickSetCtrl *g : quick->presetGrids()) {
        if (g->cells().size() == 1)
            whole = g;
        if (g->cells().size() == 4)
            quarters = g;
    }
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(quarters, nullptr);

    struct Case
    {
        const char *what;
        std::function<void()> move;
    };
    const std::vector<Case> cases = {
        {"a corner by its address", [&] { ASSERT_TRUE(oscsend(oscPort, topLeftX, "f", {"0.1"})); }},
        {"another corner by its address",
         [&] { ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/slice1/output/bottomright/y"), "f", {"0.95"})); }},
        {"the whole frame by quick positioning", [&] { clickAt(whole, whole->rect().center()); }},
        {"a quarter by quick positioning",
         [&] { clickAt(quarters, quarters->cellRect(1).center().toPoint()); }},
        {"undo by its address", [&] { ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/undo"), {}, {})); }},
    };
    const auto frame = [&] {
        QCoreApplication::processEvents();
        return canvas->glCanvas()->grabFramebuffer();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitFor([&] { return !project()->history()->hasPendingState(); }, 10000));
        const QPolygonF before = outline();
        ASSERT_EQ(before.size(), 4);
        // The handles are where the corners are before the move.
        QImage image;
        ASSERT_TRUE(waitFor([&] {
            image = frame();
            for (const QPointF &corner : before)
                if (handleRingAt(image, canvas->mapToView(corner)) < 0.5)
                    return false;
            return true;
        }, 10000)) << ringColours(image, canvas->mapToView(before[0])) << "/ "
                   << ringColours(image, canvas->mapToView(before[2]));
        c.move();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return outline().size() == 4 && outline() != before; }, 10000));
        const QPolygonF after = outline();
        // Each moved corner: a handle at its new place and none left at the old.
        const bool followed = waitFor([&] {
            image = frame();
            for (int i = 0; i < 4; ++i) {
                if (handleRingAt(image, canvas->mapToView(after[i])) < 0.5)
                    return false;
                const QPointF moved = canvas->mapToView(after[i]) - canvas->mapToView(before[i]);
                // Old places that another corner now takes, or that the slice
                // now covers (its label is white), tell nothing.
                bool taken = after.containsPoint(before[i], Qt::OddEvenFill);
                for (const QPointF &q : after)
                    taken = taken || QLineF(canvas->mapToView(q), canvas->mapToView(before[i])).length() < 40;
                if (std::hypot(moved.x(), moved.y()) > 40 && !taken &&
                    handleRingAt(image, canvas->mapToView(before[i])) > 0.2)
                    return false;
            }
            return true;
        }, 10000);
        QString report;
        for (int i = 0; i < 4; ++i)
            report += QStringLiteral("corner %1 (%2, %3) -> (%4, %5): new %6 old %7\n")
                          .arg(i)
                          .arg(before[i].x())
                          .arg(before[i].y())
                          .arg(after[i].x())
                          .arg(after[i].y())
                          .arg(handleRingAt(image, canvas->mapToView(after[i])))
                          .arg(handleRingAt(image, canvas->mapToView(before[i])));
        EXPECT_TRUE(followed) << report.toStdString();
    }
}

} // namespace kovra::test
