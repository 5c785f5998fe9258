#pragma once
// A user's hands on pop-ups: presses and keys go through the top-level
// window, as the window system delivers them, so that Qt finds the widget
// under the pointer, the keyboard grabber or the open menu.
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app/style/helplabel.h"
#include "params/widgets/popupbuttonwidget.h"
#include "support/testutil.h"

namespace kovra::test {

inline QWindow *handleOf(QWidget *w) { return w->window()->windowHandle(); }
inline QPoint inWindow(QWidget *w, const QPoint &local) { return w->mapTo(w->window(), local); }
inline QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

inline void pressAt(QWidget *w, const QPoint &local)
{
    QTest::mouseMove(handleOf(w), inWindow(w, local));
    QTest::mousePress(handleOf(w), Qt::LeftButton, Qt::NoModifier, inWindow(w, local));
}

inline void releaseAt(QWidget *w, const QPoint &local)
{
    QTest::mouseRelease(handleOf(w), Qt::LeftButton, Qt::NoModifier, inWindow(w, local));
}

inline bool isUnderPointer(QWidget *w, const QPoint &local)
{
    QWidget *at = QApplication::widgetAt(w->mapToGlobal(local));
    return at && (at == w || w->isAncestorOf(at));
}

// Containers that do nothing with a press of their own.
inline bool isPlainContainer(const QWidget *w)
{
    static const QSet<QString> plain{QStringLiteral("QWidget"), QStringLiteral("QFrame"),
                                     QStringLiteral("QScrollArea"), QStringLiteral("QStackedWidget"),
                                     QStringLiteral("QSplitter"), QStringLiteral("QStatusBar")};
    return plain.contains(QString::fromLatin1(w->metaObject()->className())) ||
           w->objectName() == QLatin1String("qt_scrollarea_viewport");
}

// A label of `top` away from `avoid` (global rectangles) that does nothing
// when pressed; its centre in `top`'s coordinates, or (-1, -1).
inline QPoint harmlessPoint(QWidget *top, const QList<QRect> &avoid)
{
    for (QLabel *label : top->findChildren<QLabel *>()) {
        const QMetaObject *kind = label->metaObject();
        if (!label->isVisible() || (kind != &QLabel::staticMetaObject && kind != &HelpLabel::staticMetaObject))
            continue;
        bool plain = true;
        for (QWidget *p = label->parentWidget(); p && p != top; p = p->parentWidget())
            plain = plain && isPlainContainer(p);
        const QRect global = globalRect(label);
        bool clear = plain;
        for (const QRect &r : avoid)
            clear = clear && !r.adjusted(-4, -4, 4, 4).intersects(global);
        if (clear && QApplication::widgetAt(global.center()) == label)
            return top->mapFromGlobal(global.center());
    }
    return QPoint(-1, -1);
}

struct OpenCheck
{
    bool underPointer = false;
    bool openAfter300ms = false;
    bool openAfterAnotherTurn = false;
    bool closed = false;
    QString outside; // what the closing input pressed
};

// Runs `open` (which may return only once a menu closes), then `finish` a
// moment later. From the moment the pop-up shows after that (a loaded
// machine may take a while to show it), it must stay open for 300 ms and
// one more turn of the event loop; then `close` runs.
inline OpenCheck whileOpen(const std::function<bool()> &isOpen, const std::function<void()> &open,
                           const std::function<void()> &finish, const std::function<void(OpenCheck &)> &close)
{
    OpenCheck check;
    QObject guard;
    bool finished = false;
    bool done = false;
    bool stayed = true;
    QElapsedTimer since;
    QElapsedTimer shownFor;
    QTimer::singleShot(0, &guard, [&] {
        finish();
        finished = true;
        since.start();
    });
    // Polled, as `open` may be running a menu's own loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &guard, [&] {
        if (done || !finished)
            return;
        const bool shown = isOpen();
        if (!shownFor.isValid()) {
            if (shown)
                shownFor.start();
            else if (since.elapsed() < 10000)
                return;
        } else if (!shown) {
            stayed = false;
        }
        if (shownFor.isValid() && stayed && shownFor.elapsed() < 300)
            return;
        poll.stop();
        check.openAfter300ms = shownFor.isValid() && stayed && isOpen();
        QCoreApplication::processEvents();
        check.openAfterAnotherTurn = check.openAfter300ms && isOpen();
        close(check);
        done = true;
    });
    poll.start(10);
    open();
    waitFor([&] { return done; }, 15000);
    check.closed = waitFor([&] { return !isOpen(); }, 5000);
    return check;
}

// A press and release at the centre of `target`, then a press on a label of
// its window away from it and from `panel`, the pop-up it opens.
inline OpenCheck pressOpensAndStays(QWidget *target, QWidget *panel, const std::function<bool()> &isOpen)
{
    const QPoint centre = target->rect().center();
    const bool under = isUnderPointer(target, centre);
    OpenCheck check = whileOpen(
        isOpen, [&] { pressAt(target, centre); }, [&] { releaseAt(target, centre); },
        [&](OpenCheck &c) {
            QWidget *top = target->window();
            const QPoint outside = harmlessPoint(top, {globalRect(target), globalRect(panel)});
            if (outside.x() < 0)
                return;
            c.outside = QString::fromLatin1(QApplication::widgetAt(top->mapToGlobal(outside))->metaObject()->className());
            QTest::mousePress(handleOf(top), Qt::LeftButton, Qt::NoModifier, outside);
            QTest::mouseRelease(handleOf(top), Qt::LeftButton, Qt::NoModifier, outside);
        });
    check.underPointer = under;
    return check;
}

// Opens `menu` with a click at its centre, unless it is open, and clicks
// `entry` in its pop-up.
inline void pickFromPopup(PopupButtonWidget *menu, QWidget *entry)
{
    ASSERT_NE(entry, nullptr);
    if (!menu->isPopupVisible())
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->rect().center());
    ASSERT_TRUE(waitFor([&] { return menu->isPopupVisible() && entry->isVisible(); }, 5000));
    QTest::mouseClick(entry, Qt::LeftButton, Qt::NoModifier, entry->rect().center());
}

} // namespace kovra::test
