#pragma once
// The canvas fixture with mouse, key and drop helpers, for tests that drive
// the canvas as the operator does.
#include "canvastest.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace kovra::canvastest {

struct Ref
{
    int element;
    bool edge;
    int index;
    bool operator==(const Ref &o) const { return element == o.element && edge == o.edge && index == o.index; }
};

inline void PrintTo(const Ref &r, std::ostream *os)
{
    *os << r.element << (r.edge ? "e" : ":") << r.index;
}

class CanvasEditTest : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        project->setSoloEdit(false);
        project->setAllowOutside(false);
        project->setReadOnly(false);
        project->setNetworkSlave(false);
        canvas->setSelectionLock(false);
        canvas->setHandlesVisible(true);
        waitPastThrottle();
    }

    void TearDown() override
    {
        // Held keys and buttons must not leak into the next case.
        for (Qt::Key k : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_X, Qt::Key_Y})
            QTest::keyRelease(canvas, k);
    }

    Area *quad(QRectF r, int parent = -1)
    {
        auto *a = new Area(&editor().context, 4);
        a->setOutputCornerParameters({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
        a->setInputCornerParameters({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()});
        a->applyCornerParameters(false);
        a->applyCornerParameters(true);
        a->setParentId(parent);
        return a;
    }

    // Rebuilt entries after the queued notices.
    void refresh()
    {
        settle();
        canvas->rebuildEditEntries(project->inputMode());
    }

    // View pixel of a map point, in the canvas widget (the GL canvas sits
    // below the 24 px bar).
    QPoint widgetPoint(QPointF map) const
    {
        return (canvas->mapToView(map) + QPointF(canvas->glCanvas()->pos())).toPoint();
    }

    QList<Ref> picked()
    {
        QList<Ref> out;
        for (const PointRef *r : canvas->editSet().picked)
            out.append({canvas->entries().at(r->entry)->primitive->id(), r->edge, r->index});
        return out;
    }

    QList<Ref> selected()
    {
        QList<Ref> out;
        for (const PointRef *r : canvas->editSet().selected)
            out.append({canvas->entries().at(r->entry)->primitive->id(), r->edge, r->index});
        return out;
    }

    void waitPastThrottle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 35)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // A mouse event at a view pixel of the GL canvas.
    void sendView(QEvent::Type type, QPointF view, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF pos = view + QPointF(canvas->glCanvas()->pos());
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, modifiers);
        QCoreApplication::sendEvent(canvas, &event);
    }

    void send(QEvent::Type type, QPointF map, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        sendView(type, canvas->mapToView(map), button, buttons, modifiers);
    }

    // A left drag through the given map points, each move past the throttle;
    // the number of element notices the release gave.
    int drag(const QList<QPointF> &path, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        send(QEvent::MouseButtonPress, path.first(), Qt::LeftButton, Qt::LeftButton, modifiers);
        for (int i = 1; i < path.size(); ++i) {
            waitPastThrottle();
            send(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton, modifiers);
        }
        QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
        send(QEvent::MouseButtonRelease, path.last(), Qt::LeftButton, Qt::NoButton, modifiers);
        const int commits = changed.count();
        waitPastThrottle();
        return commits;
    }

    // Element notices given by one key release.
    int release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QSignalSpy changed(&editor().context, &WorkContext::elementsChanged);
        QTest::keyRelease(canvas, key, modifiers);
        return changed.count();
    }

    void hover(QPointF map)
    {
        waitPastThrottle();
        send(QEvent::MouseMove, map, Qt::NoButton, Qt::NoButton);
    }

    static QPointF corner(MapPrimitive *p, int i, bool input = false)
    {
        const QList<Parameter *> &params = input ? p->inputCornerParameters() : p->outputCornerParameters();
        return {params[2 * i]->normalizedValue(), params[2 * i + 1]->normalizedValue()};
    }

    void drop(const QList<QUrl> &urls, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMimeData data;
        data.setUrls(urls);
        // As the drag manager delivers it: an enter, then the drop.
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(canvas, &enter);
        QDropEvent event(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(canvas, &event);
    }
};

} // namespace kovra::canvastest
