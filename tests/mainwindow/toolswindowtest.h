/*
 * Opens a project holding one green slice, fixes the canvas zoom and plays mouse input into the
 * canvas, so that tests can aim at the slice by pixel. open() has to run first, since it fills the
 * pointers the other helpers work through. viewDrag() builds a whole drag out of send(), with
 * settle() turning the event loop between the steps.
 */
#pragma once
// The real main window over a saved one-slice project, with its tools
// controller and canvas at hand.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QUdpSocket>

#include "control/osc/oscport.h"
#include "geometry/mapprimitive.h"
#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "mainwindowfixture.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "params/widgets/buttonwidget.h"
#include "tools/toolspanelwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "support/testutil.h"
#include "tools/toolscontroller.h"
#include "tools/transformagent.h"
#include "tools/transformtool.h"

namespace kovra::test {

struct ToolsWindowTest : MainWindowTest
{
    Canvas *canvas = nullptr;
    ToolsController *tools = nullptr;
    // Set once in open(). An undo makes the slices anew, so a test has to fetch it again after
    // one.
    MapPrimitive *slice = nullptr;

    // A saved project of one slice, 100 x 100 view pixels once the view is
    // 640 px per unit: (0.4 .. 0.55625) x (0.25 .. 0.52778).
    void open()
    {
        const QString file = dir.filePath(QStringLiteral("one.kva"));
        // The size is divided by the view scales set below, which makes the slice 100 px square:
        // its left edge is at 100 + 640 * 0.4 = 356 and, y being flipped, its lower edge at 600 -
        // 360 * 0.25 = 510.
        ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0.4, 0.25, 100 / 640.0, 100 / 360.0), Qt::green}}));
        make(QString(), file);
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
        canvas = window->canvas();
        tools = window->toolsController();
        ASSERT_NE(tools, nullptr);
        ASSERT_TRUE(waitFor([&] { return project()->primitives(false).size() == 1 && canvas->entries().size() == 1; },
                            10000));
        slice = project()->primitives(false).first();
        project()->setCurrentElementById(slice->id());
        ASSERT_TRUE(waitFor([&] { return canvas->currentEntryIndex() == 0; }, 10000));
        settle(300);
        // View x 356..456, y 410..510 (the vertical scale follows the 16:9 zone).
        canvas->setViewTransform(640, -360, QPointF(100, 600));
        canvas->rebuildEditEntries(false);
    }
    // Runs the event loop instead of sleeping, so timers and queued calls are served; it takes the
    // full time even when nothing is pending.
    static void settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void send(QEvent::Type type, QPointF view, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // View positions count from the GL child, but the event goes to its parent canvas, so the
        // child's offset is added.
        const QPointF pos = view + QPointF(canvas->glCanvas()->pos());
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }
    // Moves in four even steps: from x 492 to 320 they are 449, 406, 363 and 320, so the last move
    // already stands at the release point.
    void viewDrag(QPointF from, QPointF to)
    {
        settle(35);
        send(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step) {
            settle(35);
            send(QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    // The parameters lie in x, y pairs: corner 1 is read from entries 2 and 3.
    QPointF corner(int i) const
    {
        const QList<Parameter *> &params = slice->outputCornerParameters();
        return {params[2 * i]->normalizedValue(), params[2 * i + 1]->normalizedValue()};
    }
    BaseTool *transform() const { return tools->tool(QStringLiteral("TRANSFORM")); }
};

} // namespace kovra::test
