// The canvas of the real main window: its own binary, because the canvas's
// GL context holds process-wide mesh tables and programs.
#include <gtest/gtest.h>
#include <QAction>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/kovraapplication.h"
#include "app/settingsstore.h"
#include "geometry/mapprimitive.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowui.h"
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;


// A drag on the canvas of the real main window: the slice's corner moves by
// pixels over scale and the drag makes one history point; a double click on
// the other slice makes it current; the background picture comes and goes
// through its menu entry.
TEST_F(MainWindowTest, CanvasDragMakesOneHistoryPoint)
{
    const QString file = dir.filePath(QStringLiteral("two.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(),
                                  {{QRectF(0.1, 0.2, 0.3, 0.3), Qt::green}, {QRectF(0.6, 0.2, 0.3, 0.3), Qt::blue}}));
    make(QString(), file);
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    Canvas *canvas = window->canvas();
    ASSERT_TRUE(waitFor([&] { return project()->primitives(false).size() == 2 && canvas->entries().size() == 2; },
                        10000));
    project()->setInputMode(false);
    project()->setEditMode(0);
    project()->setAllowOutside(false);
    MapPrimitive *first = project()->primitives(false).at(0);
    MapPrimitive *second = project()->primitives(false).at(1);
    project()->setCurrentElementById(first->id());
    ASSERT_TRUE(waitFor([&] { return canvas->currentEntryIndex() == canvas->entryIndexOf(first->id()); }, 10000));
    canvas->rebuildEditEntries(false);
    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    const int points = history->count();

    const auto param = [](MapPrimitive *p, int i) { return p->outputCornerParameters().at(i)->normalizedValue(); };
    const QPointF start(param(first, 0), param(first, 1));
    const auto send = [&](QEvent::Type type, QPointF view, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF pos = view + QPointF(canvas->glCanvas()->pos());
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    };
    const auto pastThrottle = [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 35)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    QSignalSpy changed(context.get(), &WorkContext::elementsChanged);
    const QPointF from = canvas->mapToView(start);
    pastThrottle();
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step) {
        pastThrottle();
        send(QEvent::MouseMove, from + QPointF(10 * step, 0), Qt::NoButton, Qt::LeftButton);
    }
    const int beforeRelease = changed.count();
    send(QEvent::MouseButtonRelease, from + QPointF(40, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(changed.count() - beforeRelease, 1);
    EXPECT_NEAR(param(first, 0), start.x() + 40 / canvas->xScale(), 1e-9);
    EXPECT_NEAR(param(first, 1), start.y(), 1e-9);
    ASSERT_TRUE(waitFor([&] { return history->count() == points + 1; }, 10000)) << history->count();
    // Late notices of the same drag fold into that point.
    waitFor([&] { return history->count() > points + 1; }, 1500);
    ASSERT_TRUE(waitFor([&] { return !history->hasPendingState(); }, 10000));
    EXPECT_EQ(history->count(), points + 1);

    // A double click inside the other slice makes it current.
    const QPolygonF outline = second->outputPolygon();
    const QPointF inside = canvas->mapToView(outline.boundingRect().center() + QPointF(0.05, 0.05));
    send(QEvent::MouseButtonDblClick, inside, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return project()->currentElement() == second; }, 5000));

    // "Background image..." asks for a picture: a cancelled dialog sets
    // none; unchecking removes the one the canvas has.
    QImage picture(32, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("back.png"));
    ASSERT_TRUE(picture.save(png));
    {
        ModalAnswerer cancel;
        action("actionImage_background")->setChecked(true);
        EXPECT_EQ(cancel.texts, QStringList{QStringLiteral("file dialog: Open image file...")});
    }
    EXPECT_FALSE(canvas->hasBackgroundImage());
    canvas->setBackgroundImage(png);
    EXPECT_TRUE(canvas->hasBackgroundImage());
    action("actionImage_background")->setChecked(false);
    EXPECT_FALSE(canvas->hasBackgroundImage());
}
