// The address editor under QTest: advance after three digits, arrows
// between fields, commit on Return and on leaving, fixup and setIP.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "devices/artnet/ipeditwidget.h"
#include "dmxtestsupport.h"
#include "support/testutil.h"

using kovra::test::waitFor;

namespace {

// The editor and the plain line edit are made with new but belong to window, whose destructor
// deletes them. The plain line edit gives the focus a place outside the editor to go to.
struct IpEdit : ::testing::Test {
    QWidget window;
    IPEditWidget *edit = new IPEditWidget(&window);
    QLineEdit *outside = new QLineEdit(&window);
    void SetUp() override
    {
        outside->move(0, 40);
        window.show();
        // Without a window manager the X focus comes only when asked for.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QLineEdit *f(int i) { return edit->field(i); }
    // The cursor is placed only once the focus has really arrived, so that nothing done on gaining
    // it can move the cursor afterwards.
    void focus(int i, int cursor)
    {
        f(i)->setFocus();
        ASSERT_TRUE(waitFor([&] { return f(i)->hasFocus(); }, 2000));
        f(i)->setCursorPosition(cursor);
    }
};

} // namespace

TEST_F(IpEdit, ThreeDigitsAdvanceTwoDoNot)
{
    focus(0, 0);
    QTest::keyClicks(f(0), QStringLiteral("19"));
    // The condition is never true, so this just runs the event loop for 50 ms: an unwanted advance
    // gets its chance before the focus is checked.
    waitFor([] { return false; }, 50);
    EXPECT_TRUE(f(0)->hasFocus());
    QTest::keyClicks(f(0), QStringLiteral("2"));
    ASSERT_TRUE(waitFor([&] { return f(1)->hasFocus(); }, 2000));
    // Field 1 gets a text so that the second advance can show it arriving selected. Field 0 then
    // goes from 192 to 19 and back to 192, reaching three digits by a correction instead of from
    // empty.
    f(1)->setText(QStringLiteral("168"));
    focus(0, 3);
    QTest::keyClick(f(0), Qt::Key_Backspace);
    QTest::keyClick(f(0), Qt::Key_2);
    ASSERT_TRUE(waitFor([&] { return f(1)->hasFocus(); }, 2000));
    EXPECT_EQ(f(1)->selectedText(), QStringLiteral("168"));
    // The last field has nowhere to go.
    focus(3, 0);
    QTest::keyClicks(f(3), QStringLiteral("254"));
    waitFor([] { return false; }, 50);
    EXPECT_TRUE(f(3)->hasFocus());
}

TEST_F(IpEdit, ArrowsMoveBetweenFields)
{
    edit->setIP(QStringLiteral("10.20.30.40"));
    // clearText is only a flag: any text in it empties the starting field first. The row that does
    // so comes last, because the field is not filled again and the Left row before it needs "20"
    // in field 1 to land at cursor 2.
    struct Case {
        int field, cursor;
        Qt::Key key;
        int expectField, expectCursor;
        QString clearText;
    };
    const Case cases[] = {
        {1, 0, Qt::Key_Right, 1, 1, {}},                       // not at the end: stays
        {1, 2, Qt::Key_Right, 2, 0, {}},                       // at the end: next field, start
        {3, 2, Qt::Key_Right, 3, 2, {}},                       // the last field stays
        {0, 0, Qt::Key_Left, 0, 0, {}},                        // the first field stays
        {2, 0, Qt::Key_Left, 1, 2, {}},                        // start of the third: end of the second
        {1, 0, Qt::Key_Right, 2, 0, QStringLiteral("empty")}, // an empty field moves on
    };
    for (const Case &c : cases) {
        if (!c.clearText.isEmpty())
            f(c.field)->clear();
        focus(c.field, c.cursor);
        QTest::keyClick(f(c.field), c.key);
        EXPECT_TRUE(waitFor([&] { return f(c.expectField)->hasFocus(); }, 1000)) << c.field << " " << c.key;
        EXPECT_EQ(f(c.expectField)->cursorPosition(), c.expectCursor) << c.field << " " << c.key;
    }
}

TEST_F(IpEdit, CommitOnReturnAndOnLeavingOnce)
{
    QSignalSpy committed(edit, &IPEditWidget::signalIPChange);
    edit->setIP(QStringLiteral("1.2.3.4"));
    // The spy is listening before setIP runs, so a total of exactly four also shows that neither
    // setIP nor the focus moving from field to field commits anything.
    for (int i = 0; i < 4; ++i) {
        focus(i, 0);
        QTest::keyClick(f(i), Qt::Key_Return);
    }
    EXPECT_EQ(committed.count(), 4);
    committed.clear();
    focus(1, 1);
    QTest::keyClick(f(1), Qt::Key_Right); // between fields: nothing
    EXPECT_EQ(committed.count(), 0);
    // The Right key left the cursor at the start of field 2, so the 5 goes in front of the 3 and
    // makes the 53 expected below.
    QTest::keyClick(f(2), Qt::Key_5);
    outside->setFocus();
    ASSERT_TRUE(waitFor([&] { return committed.count() == 1; }, 2000));
    // Another 50 ms of events would let a second commit from the same loss of focus show up.
    waitFor([] { return false; }, 50);
    EXPECT_EQ(committed.count(), 1);
    EXPECT_EQ(edit->getIP(), QStringLiteral("1.2.53.4"));
}

TEST_F(IpEdit, FixupAndSetIp)
{
    kovra::test::LogCapture log;
    QString empty;
    // Only an empty text is filled in, with 0; the 12 below comes back as it was.
    f(0)->validator()->fixup(empty);
    EXPECT_EQ(empty, QStringLiteral("0"));
    QString other = QStringLiteral("12");
    f(0)->validator()->fixup(other);
    EXPECT_EQ(other, QStringLiteral("12"));
    edit->setIP(QStringLiteral("1.2.3.4"));
    edit->setIP(QStringLiteral("9.9.9"));
    EXPECT_EQ(log.count(QStringLiteral("Failed set wrong IP format")), 1);
    EXPECT_EQ(edit->getIP(), QStringLiteral("1.2.3.4"));
    // Four parts are taken as they are, 300 and the empty third one included, while the three
    // parts above were logged and left the old address standing.
    edit->setIP(QStringLiteral("300.1..4"));
    EXPECT_EQ(edit->getIP(), QStringLiteral("300.1..4"));
}
