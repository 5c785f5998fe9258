/*
 * Tests a tools panel whose two toggles mirror a project's input mode and edit mode. A change can
 * come from an OSC message, a click, a key or the project itself, and it must reach both the
 * project and the toggle while signalling just once. The fixture sets the project to output and
 * slice before the panel is built, and signal spies count the changes from there.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "control/osc/oscpacket.h"
#include "params/widgets/flowlayout.h"
#include "params/widgets/togglebuttonwidget.h"
#include "tools/toolspanelwidget.h"
#include "project/project.h"
#include "support/testutil.h"

namespace {

// Several turns, because an event handled in one turn may queue another.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct ToolsPanelFixture : ::testing::Test
{
    ToolsPanelFixture()
        : project(nullptr, QString())
        , inputs(&project, &Project::inputModeChanged)
        , edits(&project, &Project::editModeChanged)
    {
        project.setInputMode(false);
        project.setEditMode(0);
        // Drops what setInputMode may have sent during set-up. The edits spy is not cleared, so
        // its counts rely on setEditMode(0) having sent nothing.
        inputs.clear();
        panel = new ToolsPanelWidget(&window, &project);
        window.resize(300, 400);
    }
    void osc(const char *address, const QVariantList &arguments = {})
    {
        // ASSERT_TRUE leaves only this helper on failure. The calling test goes on, without the
        // settle.
        ASSERT_TRUE(panel->processMessage(QDateTime(), OSCMessage(QString::fromLatin1(address),
                                                                  arguments)));
        settle();
    }
    // Must come before the spies, which connect to it while the fixture is built, and before
    // window, whose child panel goes while the project still exists.
    Project project;
    QSignalSpy inputs;
    QSignalSpy edits;
    QWidget window;
    ToolsPanelWidget *panel;
};

TEST_F(ToolsPanelFixture, OscItemsFlipTheModesOnce)
{
    EXPECT_EQ(panel->operatedItems().keys(),
              (QStringList{"/kovra/canvas/mode/input", "/kovra/canvas/mode/mask",
                           "/kovra/canvas/mode/output", "/kovra/canvas/mode/slice"}));
    EXPECT_EQ(panel->operatedItem("/kovra/canvas/mode/mask")->helpText(),
              QStringLiteral("/kovra/canvas/mode/mask - switch to mask's editor."));
    EXPECT_FALSE(panel->mapModeToggle->isFirstSelected());
    EXPECT_TRUE(panel->editModeToggle->isFirstSelected());

    osc("/kovra/canvas/mode/input", {1, QStringLiteral("ignored")});
    EXPECT_TRUE(project.inputMode());
    ASSERT_EQ(inputs.count(), 1);
    EXPECT_EQ(inputs.at(0).at(0).toBool(), true);
    EXPECT_TRUE(panel->mapModeToggle->isFirstSelected());
    osc("/kovra/canvas/mode/input");
    // Asking for the mode already in force is accepted but sends no second signal.
    EXPECT_EQ(inputs.count(), 1);

    osc("/kovra/canvas/mode/mask");
    EXPECT_EQ(project.editMode(), 1);
    ASSERT_EQ(edits.count(), 1);
    // The signal carries whether the first half, slice, is selected, not the mode number: mask is
    // mode 1 and arrives as false.
    EXPECT_EQ(edits.at(0).at(0).toBool(), false);
    EXPECT_FALSE(panel->editModeToggle->isFirstSelected());
    osc("/kovra/canvas/mode/mask", {0});
    // The argument 0 does not mean off. The address alone picks the mode.
    EXPECT_EQ(edits.count(), 1);

    osc("/kovra/canvas/mode/slice");
    osc("/kovra/canvas/mode/output");
    EXPECT_EQ(project.editMode(), 0);
    EXPECT_FALSE(project.inputMode());
    EXPECT_EQ(edits.count(), 2);
    EXPECT_EQ(inputs.count(), 2);
}

TEST_F(ToolsPanelFixture, ChangesMadeElsewhereAreShownWithoutEcho)
{
    QSignalSpy toggled(panel->editModeToggle, &ToggleButtonWidget::toggled);
    panel->modeToggle(false);
    EXPECT_EQ(project.editMode(), 1);
    EXPECT_FALSE(panel->editModeToggle->isFirstSelected());
    // The toggle follows silently. If it emitted toggled here, the change would come back to the
    // panel as if the user had clicked.
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_EQ(edits.count(), 1);

    project.setInputMode(true);
    EXPECT_TRUE(panel->mapModeToggle->isFirstSelected());
    EXPECT_EQ(inputs.count(), 1);
}

TEST_F(ToolsPanelFixture, ClicksAndKeysSwitchTheMaps)
{
    window.show();
    // Asked of the X server too: without a window manager nothing else
    // gives the focus to a new window once an earlier one has gone.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ToggleButtonWidget *map = panel->mapModeToggle;
    // A press on the selected half does nothing.
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->width() * 3 / 4, 10));
    // The right half stands for output, which the fixture has already selected. The left quarter
    // below hits the input half.
    EXPECT_EQ(inputs.count(), 0);
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->width() / 4, 10));
    EXPECT_TRUE(project.inputMode());
    EXPECT_EQ(inputs.count(), 1);

    // Keys go to the window, not the panel, which is why it had to be active first. O picks
    // output, M mask and S slice.
    QTest::keyClick(&window, Qt::Key_O);
    EXPECT_FALSE(project.inputMode());
    ASSERT_EQ(inputs.count(), 2);
    EXPECT_EQ(inputs.at(1).at(0).toBool(), false);
    EXPECT_FALSE(map->isFirstSelected());
    QTest::keyClick(&window, Qt::Key_M);
    EXPECT_EQ(project.editMode(), 1);
    QTest::keyClick(&window, Qt::Key_S);
    EXPECT_EQ(project.editMode(), 0);

    map->setEnabled(false);
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(map->width() / 4, 10));
    EXPECT_FALSE(project.inputMode());
}

TEST_F(ToolsPanelFixture, ToolWidgetsFlowInTheirLayout)
{
    auto *a = new QWidget;
    auto *b = new QWidget;
    a->setFixedSize(40, 40);
    b->setFixedSize(40, 40);
    panel->addToolWidget(a);
    panel->addToolWidget(b);
    EXPECT_EQ(panel->toolLayout->count(), 2);
    // The widgets were made without a parent. Adding them hands them to the panel, which then
    // deletes them.
    EXPECT_EQ(a->parentWidget(), panel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    panel->relayout();
    // The 40 pixel width of the first widget plus a gap of 2.
    EXPECT_EQ(b->geometry().left() - a->geometry().left(), 42);
}

} // namespace
