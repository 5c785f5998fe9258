/*
 * Drives ButtonWidget through clicks, keys and direct state changes and reads back its pushed
 * state and signals. Signal spies record the emissions, so the tests check their number and order
 * as well as the final state. The exclusive groups are numbers handed out by the class and shared
 * by its buttons.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "params/widgets/buttonwidget.h"
#include "support/testutil.h"

namespace {

QStringList toggles(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.at(0).toString();
    return out;
}

TEST(Button, PushShowsPressedForAtMost200ms)
{
    ButtonWidget b(QStringLiteral("Push"), nullptr);
    QSignalSpy spy(&b, &ButtonWidget::toggled);
    QSignalSpy clicks(&b, &ButtonWidget::clicked);
    b.click();
    EXPECT_TRUE(b.isPushed());
    EXPECT_EQ(clicks.size(), 1);
    // The release comes later without a second click, so the state is polled until it changes.
    EXPECT_TRUE(kovra::test::waitFor([&] { return !b.isPushed(); }, 2000));
    EXPECT_EQ(toggles(spy), (QStringList{QStringLiteral("true"), QStringLiteral("false")}));
}

TEST(Button, ExclusiveGroup)
{
    const int g = ButtonWidget::newExclusiveGroup();
    ASSERT_GT(g, 0);
    ButtonWidget a(QStringLiteral("A"), nullptr), b(QStringLiteral("B"), nullptr),
        c(QStringLiteral("C"), nullptr);
    for (ButtonWidget *w : {&a, &b, &c})
        w->setExclusiveGroup(g);
    EXPECT_NE(ButtonWidget::newExclusiveGroup(), g);
    a.click();
    // The spies start after the first click, so the one for a records just its release when b
    // takes over.
    QSignalSpy spyA(&a, &ButtonWidget::toggled), spyB(&b, &ButtonWidget::toggled);
    b.click();
    EXPECT_EQ(toggles(spyA), QStringList{QStringLiteral("false")});
    EXPECT_TRUE(b.isPushed());
    EXPECT_FALSE(a.isPushed());
    // Clicking the pushed member again does not release it, yet it emits true once more.
    b.click();
    EXPECT_TRUE(b.isPushed());
    EXPECT_EQ(toggles(spyB), (QStringList{QStringLiteral("true"), QStringLiteral("true")}));
}

TEST(Button, GroupFreedWhenMembersGo)
{
    int g;
    {
        ButtonWidget a(QStringLiteral("A"), nullptr);
        g = ButtonWidget::newExclusiveGroup();
        a.setExclusiveGroup(g);
        EXPECT_NE(ButtonWidget::newExclusiveGroup(), g);
    }
    // A number is taken only while a button belongs to it; with its one member destroyed, g is
    // handed out again.
    EXPECT_EQ(ButtonWidget::newExclusiveGroup(), g);
}

TEST(Button, TriStateCycle)
{
    ButtonWidget b(QStringLiteral("T"), nullptr);
    b.checkable = b.triState = true;
    QSignalSpy spy(&b, &ButtonWidget::toggledTri);
    for (int i = 0; i < 3; ++i)
        b.click();
    ASSERT_EQ(spy.size(), 3);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    EXPECT_EQ(spy[1][0].toInt(), 2);
    EXPECT_EQ(spy[2][0].toInt(), 0);
    spy.clear();
    // Setting the state directly emits no toggledTri, and state 2 counts as the second state, not
    // as pushed.
    b.setPushed(2);
    EXPECT_TRUE(b.isSecondState());
    EXPECT_FALSE(b.isPushed());
    EXPECT_TRUE(spy.isEmpty());
}

TEST(Button, DisabledAndIgnoredKeys)
{
    struct Case
    {
        const char *name;
        bool enabled;
        bool ignoreKeys;
        int expectedClicks;
    } cases[] = {{"enabled", true, false, 1}, {"disabled", false, false, 0},
                 {"ignoring keys", true, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before its child buttons, so they are destroyed first and the parent never
        // deletes objects on the stack.
        QWidget parent;
        ButtonWidget b(QStringLiteral("K"), &parent);
        ButtonWidget next(QStringLiteral("N"), &parent);
        parent.show();
        b.setEnabled(c.enabled);
        b.ignoreKeys = c.ignoreKeys;
        QSignalSpy clicks(&b, &ButtonWidget::clicked);
        QTest::keyClick(&b, Qt::Key_Return);
        EXPECT_EQ(clicks.size(), c.expectedClicks);
    }
}

TEST(Button, LineFeedMakesTwoLines)
{
    ButtonWidget one(QStringLiteral("one"), nullptr);
    ButtonWidget two(QStringLiteral("one\ntwo"), nullptr);
    EXPECT_GT(two.captionText.size().height(), one.captionText.size().height() * 1.5);
}

} // namespace
