// The shown main window: its "/kovra/..." items driven by oscsend, the
// full-screen key and masks on the clipboard over the GL canvas. One GL
// main window per process, so one test.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>

#include "params/operatemodule.h"
#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "mainwindow/sliceclipboard.h"
#include "mainwindowfixture.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_logLock);
        g_log << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

int logCount(const QString &text)
{
    QMutexLocker lock(&g_logLock);
    return g_log.count(text);
}

bool oscsend(quint16 port, const QString &address, const QString &type = QString(), const QString &value = QString())
{
    QStringList args{QStringLiteral("127.0.0.1"), QString::number(port), address};
    if (!type.isEmpty())
        args << type << value;
    return QProcess::execute(QStringLiteral("oscsend"), args) == 0;
}

// The mask's points as the canvas shows them, in view pixels.
QVector<QPointF> viewPoints(Canvas *canvas, Area *area, const VectorMask *mask)
{
    QVector<QPointF> out;
    for (const FigurePoint &p : mask->points)
        out << canvas->mapToView(area->toArea(p.position(), false));
    return out;
}

} // namespace

TEST_F(MainWindowTest, ControlItemsKeysAndMaskClipboard)
{
    g_previous = qInstallMessageHandler(keepMessage);
    make();
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    Project *p = project();
    p->clear();
    QList<MapPrimitive *> slices;
    for (int i = 0; i < 3; ++i)
        slices << p->createArea();
    p->addPrimitives(slices);
    // Each edit its own undo point: the demand is queued, a burst waits.
    const auto settleHistory = [&] {
        QCoreApplication::processEvents();
        return waitFor([&] { return !p->history()->hasPendingState(); }, 10000);
    };
    ASSERT_TRUE(settleHistory());
    QList<Element *> order = p->orderedElements(false);
    ASSERT_EQ(order.size(), 3);

    // Each row: what is sent, then the condition that shows it acted. A
    // message that must change nothing is followed by a marker message
    // that acts, read in order.
    QSignalSpy current(p, &Project::currentPrimitiveChanged);
    QSignalSpy pattern(p, &Project::adjPatternChanged);
    const bool grid = p->showGrid();
    int marks = 0;
    const auto marked = [&] {
        ++marks;
        return oscsend(oscPort, QStringLiteral("/kovra/view/showgrid"))
               && waitFor([&] { return p->showGrid() == (grid != (marks % 2 == 1)); }, 10000);
    };

    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/showmode")));
    ASSERT_TRUE(waitFor([&] { return p->showMode(); }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("Show mode: ON")), 1);
    EXPECT_TRUE(action("actionLiveMode")->isChecked());
    EXPECT_EQ(window->operatedItem(QStringLiteral("/kovra/view/showmode"))->value(QString()), QVariant(true));

    // Undo does nothing in show mode.
    p->addPrimitive(p->createArea());
    ASSERT_TRUE(settleHistory());
    const int withFour = p->elements().size();
    ASSERT_EQ(withFour, 4);
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/undo")));
    ASSERT_TRUE(marked());
    EXPECT_EQ(p->elements().size(), withFour);

    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/showmode")));
    ASSERT_TRUE(waitFor([&] { return !p->showMode(); }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("Show mode: OFF")), 1);
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/undo")));
    EXPECT_TRUE(waitFor([&] { return p->elements().size() == 3; }, 10000));
    // An undo rebuilds the elements.
    order = p->orderedElements(false);
    ASSERT_EQ(order.size(), 3);

    // Select: out of range changes nothing but is announced.
    p->setCurrentElementById(order.at(1)->id());
    for (const char *index : {"-1", "3"}) {
        SCOPED_TRACE(index);
        current.clear();
        ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/select"), QStringLiteral("i"),
                            QString::fromLatin1(index)));
        // Other work of the editor may announce the current element too.
        ASSERT_TRUE(waitFor([&] { return current.count() >= 1; }, 20000)) << current.count();
        EXPECT_EQ(p->currentElement(), order.at(1));
    }
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/select")));
    ASSERT_TRUE(marked());
    EXPECT_EQ(p->currentElement(), order.at(1));
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/select"), QStringLiteral("i"), QStringLiteral("2")));
    ASSERT_TRUE(waitFor([&] { return p->currentElement() == order.at(2); }, 10000));
    EXPECT_EQ(window->operatedItem(QStringLiteral("/kovra/project/select"))->value(QString()), QVariant(2u));

    // Next after the last is the first, previous before the first the last.
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/selectnext")));
    ASSERT_TRUE(waitFor([&] { return p->currentElement() == order.at(0); }, 10000));
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/selectprevious")));
    ASSERT_TRUE(waitFor([&] { return p->currentElement() == order.at(2); }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("selectnext")), 1);

    // Pattern 2 twice: one change notice; 7 and no argument do nothing.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/pattern"), QStringLiteral("i"), QStringLiteral("2")));
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/pattern"), QStringLiteral("i"), QStringLiteral("7")));
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/pattern")));
    ASSERT_TRUE(marked());
    EXPECT_EQ(p->adjustPattern(), 2);
    EXPECT_EQ(pattern.count(), 1);
    EXPECT_EQ(window->operatedItem(QStringLiteral("/kovra/view/pattern"))->value(QString()), QVariant(2));

    // View switches reach the project and report the entry's state.
    const bool vertices = p->showVertices();
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/view/showvertices")));
    ASSERT_TRUE(waitFor([&] { return p->showVertices() != vertices; }, 10000));
    EXPECT_EQ(window->operatedItem(QStringLiteral("/kovra/view/showvertices"))->value(QString()),
              QVariant(!vertices));
    const bool locked = p->currentElement()->isLocked();
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/elementcurrent/lock")));
    ASSERT_TRUE(waitFor([&] { return p->currentElement()->isLocked() != locked; }, 10000));
    EXPECT_EQ(action("actionRotate_CC")->isEnabled(), locked);
    ASSERT_TRUE(oscsend(oscPort, QStringLiteral("/kovra/project/elementcurrent/hide")));
    ASSERT_TRUE(waitFor([&] { return p->currentElement()->isHiddenInRender(); }, 10000));

    // F12 twice: full screen and back.
    for (bool full : {true, false}) {
        QKeyEvent f12(QEvent::KeyPress, Qt::Key_F12, Qt::NoModifier);
        EXPECT_TRUE(window->handleKeys(&f12, 1));
        EXPECT_TRUE(waitFor([&] { return window->isFullScreen() == full; }, 5000)) << full;
    }

    // The output window hands its keys to the same handler.
    QWindow *output = kovra::outputWindow();
    ASSERT_NE(output, nullptr);
    const bool panel = action("actionShow_Tools_panel")->isChecked();
    QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    QCoreApplication::sendEvent(output, &ctrlP);
    EXPECT_NE(action("actionShow_Tools_panel")->isChecked(), panel);
    EXPECT_TRUE(ctrlP.isAccepted());

    // Masks: copied only when every point is selected; pasted 50 screen
    // pixels off, whatever the zoom.
    p->clear();
    auto *slice = static_cast<Area *>(p->createArea());
    auto *mask = new VectorMask(slice, VectorMask::OutputMap);
    for (QPointF q : {QPointF(0.2, 0.2), QPointF(0.4, 0.2), QPointF(0.4, 0.4), QPointF(0.2, 0.4)})
        mask->appendPoint(FigurePoint(q));
    slice->outputVectorMasks().append(mask);
    p->addPrimitives({slice});
    p->setInputMode(false);
    p->setEditMode(1);
    Canvas *canvas = window->canvas();
    // Selects the first `count` contour points of the mask, where the canvas has them.
    const auto selectMaskPoints = [&](int count) {
        canvas->rebuildEditEntries(false);
        canvas->restartCurrentPoint();
        canvas->clearPointSelection();
        QSet<int> done;
        for (const CacheItem *entry : canvas->entries())
            for (const ControlPoint &point : entry->points)
                if (point.kind == ControlPoint::ContourPoint && point.index < count && !done.contains(point.index)) {
                    done.insert(point.index);
                    canvas->selectPointsInRect(QRectF(point.position - QPointF(0.005, 0.005), QSizeF(0.01, 0.01)));
                }
    };
    const auto selectedMaskPoints = [&] {
        QSet<int> indices;
        for (const CanvasPointInfo &info : canvas->selectedPoints())
            if (info.kind == ControlPoint::ContourPoint)
                indices.insert(info.index);
        return indices.size();
    };
    QApplication::clipboard()->setText(QStringLiteral("before"));
    selectMaskPoints(3);
    ASSERT_EQ(selectedMaskPoints(), 3);
    window->copyToClipboard();
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(kMaskMimeType)));
    selectMaskPoints(4);
    ASSERT_EQ(selectedMaskPoints(), 4);
    window->copyToClipboard();
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(kMaskMimeType)));
    for (double zoom : {0.0, 2.0}) {
        SCOPED_TRACE(zoom);
        if (zoom != 0)
            canvas->zoom(zoom);
        const QVector<QPointF> original = viewPoints(canvas, slice, slice->outputVectorMasks().first());
        window->pasteFromClipboard();
        const QVector<QPointF> pasted = viewPoints(canvas, slice, slice->outputVectorMasks().last());
        ASSERT_EQ(pasted.size(), original.size());
        for (int i = 0; i < pasted.size(); ++i) {
            EXPECT_NEAR(pasted[i].x() - original[i].x(), 50.0, 1e-3) << i;
            EXPECT_NEAR(pasted[i].y() - original[i].y(), 50.0, 1e-3) << i;
        }
    }
    EXPECT_EQ(slice->outputVectorMasks().size(), 3);
    qInstallMessageHandler(g_previous);
}
