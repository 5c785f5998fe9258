// The real main window's canvas: its first project, and the slices of a
// window made after an earlier one has gone.
#include "mainwindowfixture.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "outputs/multidisplaydestination.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/pixels.h"
#include "support/testutil.h"

#include <QPointer>
#include <QTest>
#include <cmath>

using namespace kovra;
using namespace kovra::test;
using kovra::test::near;

// The editor's own canvas over a loaded project: the input map shows the
// zone's frame, the source picture and its label, the output map none of
// them; the current slice has its rings; the bar zooms.
TEST_F(MainWindowTest, CanvasDrawsTheLoadedProject)
{
    const QString file = dir.filePath(QStringLiteral("canvas.kva"));
    const QColor red(200, 0, 0);
    // The picture slice sits top left, the triangle and the grouped slice on
    // the right; the bottom left stays free.
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0.1, 0.55, 0.35, 0.35), red}}, [](Project *p) {
        MapPrimitive *triangle = p->createTriArea();
        triangle->setOutputCorners({0.6, 0.1}, {0.9, 0.1}, {0.75, 0.4}, QPointF());
        auto *group = new GroupPrimitives(p->workContext());
        group->setOutputCornerParameters({{0.55, 0.95}, {0.95, 0.95}, {0.95, 0.55}, {0.55, 0.55}});
        group->applyCornerParameters(false);
        MapPrimitive *child = p->createArea();
        child->setOutputCorners({0.6, 0.9}, {0.9, 0.9}, {0.9, 0.6}, {0.6, 0.6});
        child->setParentId(group->id());
        group->children().append(child->id());
        p->addPrimitives({triangle, group, child});
    }));
    make(QString(), file);
    window->resize(1600, 1000);
    window->show();
    Canvas *canvas = window->canvas();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
    ASSERT_FALSE(canvas->isGLPending());
    ASSERT_TRUE(canvas->isVisible());
    ASSERT_EQ(project()->areas(false).size(), 3);
    MapPrimitive *slice = nullptr;
    for (MapPrimitive *p : project()->areas(false))
        if (p->isKind(KindSlice) && p->outputCorners().boundingRect().contains(QPointF(0.2, 0.7)))
            slice = p;
    ASSERT_NE(slice, nullptr);
    project()->setCurrentElementById(slice->id());
    project()->setPart3Rules(true);
    canvas->setAnimationSuppressed(true);
    const auto frame = [&] {
        QCoreApplication::processEvents();
        return canvas->glCanvas()->grabFramebuffer();
    };
    // Read after the frame: it brings the vertical scale in line.
    const auto pixel = [&](const QImage &img, QPointF map, QPointF shift = QPointF()) {
        const QPointF p = canvas->mapToView(map) + shift;
        return img.pixelColor(int(std::lround(p.x())), int(std::lround(p.y())));
    };

    frame();
    // The bar (+, fit, -), as the last map switch made it.
    const auto zoomButtons = [&] { return canvas->zoomBar()->findChildren<ButtonWidget *>(); };
    const QList<ButtonWidget *> bar = zoomButtons();
    ASSERT_EQ(bar.size(), 3);
    const double fitted = canvas->xScale();
    const QPointF fittedOffset = canvas->workZoneOffset();
    QTest::mouseClick(bar[0], Qt::LeftButton);
    EXPECT_NEAR(canvas->xScale(), fitted * 1.3, 1e-6);
    QTest::mouseClick(bar[1], Qt::LeftButton);
    EXPECT_NEAR(canvas->xScale(), fitted, 1e-6);
    EXPECT_NEAR(canvas->workZoneOffset().x(), fittedOffset.x(), 1e-6);
    // Zoomed out, the label above the zone is in view.
    QTest::mouseClick(bar[2], Qt::LeftButton);
    EXPECT_NEAR(canvas->xScale(), fitted / 1.3, 1e-6);

    const QImage output = frame();
    // The current slice's corners 1..3 have rings of radius 15 (corner 0 is
    // the current point); x outward of the slice.
    const QPolygonF &outline = slice->outputCorners();
    ASSERT_GE(outline.size(), 4);
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double out = outline[i].x() > 0.2 ? 1 : -1;
        EXPECT_TRUE(near(pixel(output, outline[i], {15 * out, 0}), theme::Activepoint, 40))
            << pixel(output, outline[i], {15 * out, 0}).name().toStdString();
        EXPECT_EQ(brightness(pixel(output, outline[i], {21 * out, 0})), 0);
    }
    // A thirds guide in the free cell.
    const auto guide = [&](const QImage &img) {
        int level = 0;
        for (int dx = -1; dx <= 1; ++dx)
            level = std::max(level, brightness(pixel(img, {1.0 / 3, 0.15}, {double(dx), 0})));
        return level;
    };
    EXPECT_GT(guide(output), 10);
    // No zone frame, source picture or label in the output map; the slice
    // shows its picture.
    const QPointF left(0, 0.25), picture(0.2, 0.2), label(0, 1);
    EXPECT_EQ(brightness(pixel(output, left, {-2, 0})), 0);
    EXPECT_EQ(brightness(pixel(output, picture)), 0);
    EXPECT_EQ(brightness(pixel(output, label, {2, -23})), 0);
    EXPECT_TRUE(near(pixel(output, {0.2, 0.6}), red, 12)) << pixel(output, {0.2, 0.6}).name().toStdString();

    // The input map takes the square picture's aspect: fitted and zoomed
    // out again by its own bar, the label is in view.
    project()->setInputMode(true);
    frame();
    ASSERT_FALSE(canvas->isAnimating());
    QList<ButtonWidget *> inputBar = zoomButtons();
    ASSERT_EQ(inputBar.size(), 3);
    QTest::mouseClick(inputBar[1], Qt::LeftButton);
    QTest::mouseClick(inputBar[2], Qt::LeftButton);
    frame();
    const QImage input = frame();
    EXPECT_TRUE(near(pixel(input, left, {-2, 0}), theme::Selected, 8))
        << pixel(input, left, {-2, 0}).name().toStdString();
    EXPECT_TRUE(near(pixel(input, picture), red, 12)) << pixel(input, picture).name().toStdString();
    EXPECT_TRUE(near(pixel(input, label, {2, -23}), theme::Selected, 8))
        << pixel(input, label, {2, -23}).name().toStdString();

    // Show mode: only its text, in the middle.
    project()->setInputMode(false);
    project()->setShowMode(true);
    frame();
    const QImage show = frame();
    EXPECT_EQ(guide(show), 0);
    EXPECT_EQ(brightness(pixel(show, outline[1], {15, 0})), 0);
    QRect lit;
    for (int y = 0; y < show.height(); ++y)
        for (int x = 0; x < show.width(); ++x)
            if (brightness(show.pixelColor(x, y)) > 30)
                lit |= QRect(x, y, 1, 1);
    ASSERT_FALSE(lit.isEmpty());
    EXPECT_LT(std::abs(lit.center().x() - show.width() / 2), 20);
    EXPECT_LT(lit.width(), show.width() / 2);
    project()->setShowMode(false);

    // A new wall layout rebuilds the bar.
    const QPointer<ButtonWidget> plus = zoomButtons().value(0);
    ASSERT_FALSE(plus.isNull());
    emit window->multiDisplayDestination()->configurationChanged();
    EXPECT_TRUE(plus.isNull());
}

// A main window made after an earlier one has gone, in the same process:
// the renderer's programs and the slice mesh tables, made for the first
// canvas, still draw the new window's slices.
TEST_F(MainWindowTest, AWindowAfterAnEarlierOneDrawsItsSlices)
{
    make();
    ASSERT_TRUE(showReady());
    delete window;
    window = nullptr;
    kovraApp->setMainWindow(nullptr);
    context = std::make_unique<WorkContext>(
        [](const QString &key, const QVariant &fallback) { return SettingsStore::instance()->value(key, fallback); });

    const QString file = dir.filePath(QStringLiteral("second.kva"));
    const QColor red(200, 0, 0);
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0.1, 0.1, 0.8, 0.8), red}}));
    make(QString(), file);
    window->resize(1600, 1000);
    window->show();
    Canvas *canvas = window->canvas();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
    ASSERT_EQ(project()->areas(false).size(), 1);
    canvas->setAnimationSuppressed(true);
    QCoreApplication::processEvents();
    canvas->glCanvas()->grabFramebuffer();
    const QImage img = canvas->glCanvas()->grabFramebuffer();
    // Away from the marks a slice has in its middle.
    const QPointF inside = canvas->mapToView(QPointF(0.3, 0.7));
    const QColor seen = img.pixelColor(int(std::lround(inside.x())), int(std::lround(inside.y())));
    EXPECT_TRUE(near(seen, red, 12)) << seen.name().toStdString();
}
