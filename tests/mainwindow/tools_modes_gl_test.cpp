// The tool buttons of the real main window following the mode keys, the
// mode addresses and project loads.
#include "toolswindowtest.h"

using namespace kovra;
using namespace kovra::test;

// The mode keys and addresses reach the tools: in the input map a slice
// without input editing takes no transform, so the move tool comes back;
// a finished project load returns to the move tool too.
TEST_F(ToolsWindowTest, ModesAndLoadsReachTheTools)
{
    open();
    BaseTool *move = tools->defaultTool();
    EXPECT_EQ(tools->currentTool(), move);
    EXPECT_TRUE(tools->button(move)->isPushed());
    QTest::mouseClick(tools->button(transform()), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), transform());
    slice->setEditableInInput(false);

    QUdpSocket sender;
    OSCPort *port = context->oscInputPort();
    ASSERT_TRUE(waitFor([&] { return !port->isSuspended() && port->boundPort(); }, 10000));
    sender.writeDatagram(oscMessage(QStringLiteral("/kovra/canvas/mode/input")), QHostAddress::LocalHost,
                         port->boundPort());
    ASSERT_TRUE(waitFor([&] { return project()->inputMode(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return tools->currentTool() == move; }, 5000));
    EXPECT_FALSE(tools->button(transform())->isEnabled());

    // The O key: back to the output map, where the slice takes the transform.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_O);
    ASSERT_TRUE(waitFor([&] { return !project()->inputMode(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return tools->button(transform())->isEnabled(); }, 5000));
    // M and S switch the edit mode; both tools stay offered.
    QTest::keyClick(window, Qt::Key_M);
    ASSERT_TRUE(waitFor([&] { return project()->editMode() == 1; }, 5000));
    EXPECT_FALSE(static_cast<QWidget *>(tools->button(transform()))->isHidden());
    QTest::keyClick(window, Qt::Key_S);
    ASSERT_TRUE(waitFor([&] { return project()->editMode() == 0; }, 5000));

    QTest::mouseClick(tools->button(transform()), Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), transform());
    project()->setInputMode(true);
    ASSERT_TRUE(project()->load(project()->loadedFileName(), false));
    EXPECT_TRUE(waitFor([&] { return tools->currentTool() == move && !project()->inputMode(); }, 10000));
    EXPECT_EQ(project()->editMode(), 0);
}
