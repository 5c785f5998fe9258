/*
 * Drives playlist rows with hand-made mouse and drag events and watches the signals and fields
 * that result. Two rows share one owner, which decides whether the list is locked and whether
 * dropped files are welcome. Outgoing drags end in a replaceable runner instead of a real drag,
 * and incoming ones go through the drop helper, which sends enter, move and drop in turn. Further
 * tests cover clicks by position, the two text lines, state icons, renaming and the pulse
 * animation.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/editors.h"
#include "params/widgets/parametersview.h"
#include "params/widgets/playlistitem.h"
#include "support/testutil.h"

namespace {

// The two flags let a test change the owner's answers between events. acceptsDrop is true only for
// data with URLs, yet a dragged row key is taken without any, so row moves don't depend on it.
struct Owner : PlaylistRowOwner
{
    bool locked = false;
    bool acceptFiles = true;
    bool isLocked() const override { return locked; }
    QColor highlightColor() const override { return Qt::yellow; }
    bool acceptsDrop(const QMimeData *data) const override { return acceptFiles && data->hasUrls(); }
};

// Sends the event synchronously, so its effects can be checked right after the call. `buttons` is
// the state after the event: the left button for a press, none for a release. A move names no
// button of its own, as Qt expects.
void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, mods);
    QApplication::sendEvent(w, &e);
}

// Runs enter, move and drop of `data` at `at` over `row`; true when accepted.
bool drop(PlaylistItem *row, QMimeData *data, QPoint at,
          Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Both actions are offered, which leaves the choice between move and copy to the row and the
    // modifiers.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(row, &enter);
    // Qt sends no move or drop to a widget that refused the enter event, so the helper stops here
    // as well.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(row, &move);
    QDropEvent dropped(at, actions, data, Qt::LeftButton, mods);
    QApplication::sendEvent(row, &dropped);
    return dropped.isAccepted();
}

// The rows are children of the window, which is destroyed before the owner they point to because
// it is declared later. Each row is 300 by 52, so the tests' y of 10 lies in the upper half and 40
// in the lower.
struct RowsFixture : ::testing::Test
{
    RowsFixture()
    {
        window.resize(400, 300);
        a = new PlaylistItem(&window, QStringLiteral("key-a"), QStringLiteral("Clip A"),
                             QStringLiteral("first\nsecond"), QPixmap());
        b = new PlaylistItem(&window, QStringLiteral("key-b"), QStringLiteral("Clip B"),
                             QString(), QPixmap());
        a->setGeometry(0, 0, 300, 52);
        b->setGeometry(0, 60, 300, 52);
        a->owner = &owner;
        b->owner = &owner;
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The runner is shared by all rows and may hold references to a test's locals, so it must not
    // outlast the test.
    ~RowsFixture() override { PlaylistItem::setDragRunner(nullptr); }
    Owner owner;
    QWidget window;
    PlaylistItem *a;
    PlaylistItem *b;
};

TEST_F(RowsFixture, DragCarriesTheKeyAndDropReordersOrCopies)
{
    QByteArray payload;
    QStringList formats;
    Qt::DropAction proposed = Qt::IgnoreAction;
    bool draggingSeen = false;
    // Takes the place of the real drag, which would block until the user lets go. It records what
    // the row offers and accepts the proposed action.
    PlaylistItem::setDragRunner([&](QMimeData *data, Qt::DropAction action) {
        formats = data->formats();
        payload = data->data(QStringLiteral("kovra/playlistitem"));
        proposed = action;
        draggingSeen = a->dragging;
        return action;
    });
    mouse(a, QEvent::MouseButtonPress, {100, 20}, Qt::LeftButton);
    mouse(a, QEvent::MouseMove, {115, 25}, Qt::LeftButton); // 20: not yet
    EXPECT_TRUE(formats.isEmpty());
    // The distance is the sum of both axes: 15 + 6 = 21 starts the drag, where 15 + 5 = 20 did
    // not. Control turns the proposed action into a copy.
    mouse(a, QEvent::MouseMove, {115, 26}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(formats, QStringList{QStringLiteral("kovra/playlistitem")});
    EXPECT_EQ(payload, QByteArray("key-a"));
    EXPECT_EQ(proposed, Qt::CopyAction);
    EXPECT_TRUE(draggingSeen);
    // The flag is set only while the runner is at work and is cleared once it returns.
    EXPECT_FALSE(a->dragging);

    QSignalSpy moved(b, &PlaylistItem::itemMoved);
    QMimeData data;
    data.setData(QStringLiteral("kovra/playlistitem"), "key-a");
    // At y 10 the key of the target row arrives as the second argument, at y 40 as the third, with
    // the other one empty. The last argument is true for the copy made with Control.
    EXPECT_TRUE(drop(b, &data, {50, 10}));
    EXPECT_TRUE(drop(b, &data, {50, 40}, Qt::ControlModifier));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.at(0).at(0).toStringList(), QStringList{"key-a"});
    EXPECT_EQ(moved.at(0).at(1).toString(), QStringLiteral("key-b"));
    EXPECT_EQ(moved.at(0).at(2).toString(), QString());
    EXPECT_FALSE(moved.at(0).at(3).toBool());
    EXPECT_EQ(moved.at(1).at(1).toString(), QString());
    EXPECT_EQ(moved.at(1).at(2).toString(), QStringLiteral("key-b"));
    EXPECT_TRUE(moved.at(1).at(3).toBool());
    EXPECT_FALSE(b->dropAbove || b->dropBelow);
}

TEST_F(RowsFixture, FilesDroppedAddMedia)
{
    QSignalSpy dropped(b, &PlaylistItem::newItemDropped);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/media/one.mp4"), QUrl::fromLocalFile("/media/two.png")});
    EXPECT_TRUE(drop(b, &files, {50, 40}));
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(),
              (QStringList{"/media/one.mp4", "/media/two.png"}));
    EXPECT_FALSE(dropped.at(0).at(1).toBool());
    EXPECT_EQ(dropped.at(0).at(2).toString(), QStringLiteral("key-b"));
    // The drop at y 40 hit the lower half, which the last argument reports as true.
    EXPECT_TRUE(dropped.at(0).at(3).toBool());

    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("http://example.invalid/a.mp4"))});
    // The helper's result is ignored on purpose; what counts is that a URL that is no local file
    // adds nothing.
    drop(b, &remote, {50, 10});
    EXPECT_EQ(dropped.count(), 1);

    owner.acceptFiles = false;
    EXPECT_FALSE(drop(b, &files, {50, 10}));
    owner.acceptFiles = true;
    // A lock outranks acceptFiles and also refuses rows, which an unlocked owner would let in.
    owner.locked = true;
    EXPECT_FALSE(drop(b, &files, {50, 10}));
    QMimeData row;
    row.setData(QStringLiteral("kovra/playlistitem"), "key-a");
    EXPECT_FALSE(drop(b, &row, {50, 10}));
    EXPECT_EQ(dropped.count(), 1);
}

TEST_F(RowsFixture, LockedOwnerStartsNoDrag)
{
    bool started = false;
    PlaylistItem::setDragRunner([&](QMimeData *, Qt::DropAction a) {
        started = true;
        return a;
    });
    owner.locked = true;
    mouse(a, QEvent::MouseButtonPress, {100, 20}, Qt::LeftButton);
    // 60 pixels is well past the drag distance, so only the lock can hold the drag back.
    mouse(a, QEvent::MouseMove, {160, 20}, Qt::LeftButton);
    EXPECT_FALSE(started);
    QSignalSpy clicks(a, &PlaylistItem::click);
    // With no drag started, the release still counts as a click, even 60 pixels from the press.
    mouse(a, QEvent::MouseButtonRelease, {160, 20}, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(RowsFixture, ClicksIconsAndTheExpandCorner)
{
    QSignalSpy clicks(a, &PlaylistItem::click);
    QSignalSpy doubles(a, &PlaylistItem::doubleClick);
    QSignalSpy icons(a, &PlaylistItem::clickIcon);
    auto click = [&](QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(a, QEvent::MouseButtonPress, at, Qt::LeftButton, mods);
        mouse(a, QEvent::MouseButtonRelease, at, Qt::NoButton, mods);
    };
    click({100, 20}, Qt::ShiftModifier);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_TRUE(clicks.at(0).at(1).toBool());
    // State icon 1 spans 300 - 76 < x < 300 - 51.
    click({230, 30});
    // 230 lies between 224 and 249, so the icon takes the click and the row reports none of its
    // own.
    ASSERT_EQ(icons.count(), 1);
    EXPECT_EQ(icons.at(0).at(1).toInt(), 1);
    EXPECT_EQ(clicks.count(), 1);

    EXPECT_TRUE(a->parametersView->isHidden());
    // The corner at the right end opens and closes the parameters and, like the icon, swallows the
    // click.
    click({290, 10});
    EXPECT_FALSE(a->parametersView->isHidden());
    click({290, 10});
    EXPECT_TRUE(a->parametersView->isHidden());
    EXPECT_EQ(clicks.count(), 1);

    mouse(a, QEvent::MouseButtonPress, {100, 20}, Qt::LeftButton);
    mouse(a, QEvent::MouseButtonRelease, {100, 20}, Qt::NoButton);
    // Qt's order for a double click is press, release, double click, release. The first release
    // makes one click, and the last must not add another, so the count goes from 1 to 2.
    mouse(a, QEvent::MouseButtonDblClick, {100, 20}, Qt::LeftButton);
    mouse(a, QEvent::MouseButtonRelease, {100, 20}, Qt::NoButton);
    EXPECT_EQ(doubles.count(), 1);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(RowsFixture, TextIconsCaptionAndPulse)
{
    EXPECT_EQ(a->firstLine, QStringLiteral("first"));
    EXPECT_EQ(a->secondLine, QStringLiteral("second"));
    // Repeating the current first line alone keeps the second line; a different first line without
    // a second, as with "new" below, clears it.
    a->setText(QStringLiteral("first"));
    EXPECT_EQ(a->secondLine, QStringLiteral("second"));
    EXPECT_EQ(a->statusTip(), QStringLiteral("first"));
    // Leading line breaks are skipped and \r\n counts as one break, so no empty first line or
    // stray \r appears.
    a->setText(QStringLiteral("\r\nfirst\r\nother"));
    EXPECT_EQ(a->firstLine, QStringLiteral("first"));
    EXPECT_EQ(a->secondLine, QStringLiteral("other"));
    a->setText(QStringLiteral("new"));
    EXPECT_EQ(a->firstLine, QStringLiteral("new"));
    EXPECT_EQ(a->secondLine, QString());

    QPixmap big(32, 32);
    big.fill(Qt::red);
    // Index 4 is out of range and must be ignored, not moved to the last slot.
    a->setStateIcon(big, 4);
    EXPECT_TRUE(a->stateIcons[3].isNull());
    a->setStateIcon(big, 2);
    // The 32 pixel icon is scaled down to 24 when stored.
    EXPECT_EQ(a->stateIcons[2].size(), QSize(24, 24));
    a->setStateIcon(QPixmap(), 2);
    EXPECT_TRUE(a->stateIcons[2].isNull());

    QSignalSpy captions(a, &PlaylistItem::captionChanged);
    // Renamed through the header's editor; a second rename to the same text is no change.
    for (int i = 0; i < 2; ++i) {
        a->header->startEdit();
        a->header->nameEditor()->setText(QStringLiteral("Renamed"));
        // Emitted by hand, since setText alone does not finish an edit.
        emit a->header->nameEditor()->editingFinished();
    }
    EXPECT_EQ(a->caption, QStringLiteral("Renamed"));
    EXPECT_EQ(captions.count(), 1);

    a->playing = true;
    a->setPulsing(true);
    // The phase has to climb near its peak and then come back to zero, so one full pulse is seen.
    EXPECT_TRUE(kovra::test::waitFor([&] { return a->pulsePhase >= 0.9; }, 5000));
    EXPECT_TRUE(kovra::test::waitFor([&] { return a->pulsePhase == 0.0; }, 5000));
    a->pulsing = false;
    EXPECT_TRUE(kovra::test::waitFor([&] { return a->pulsePhase == 0.0; }, 2000));
    a->repaint();
    // All markers are on at once, so that one repaint runs through their drawing code; no pixels
    // are compared.
    a->dragging = a->dropAbove = a->dropBelow = true;
    a->repaint();
}

} // namespace
