// The colour tool: the current slice's colour-correction parameters after
// its own, offered only while a slice is current.
#include "toolstest.h"

#include "params/parameter.h"
#include "project/historystack.h"
#include "tools/colortool.h"

using namespace kovra;
using namespace kovra::toolstest;

TEST_F(ToolsTest, ColorToolListsTheSlicesColourCorrection)
{
    Area *slice = addCentreSlice();
    makeCurrent(slice);
    BaseTool *colour = rig().tool("COLOR");
    ASSERT_NE(dynamic_cast<ColorTool *>(colour), nullptr);
    EXPECT_EQ(colour->currentAgent(), nullptr);
    click("COLOR");
    ASSERT_EQ(rig().current(), QStringLiteral("COLOR"));
    EXPECT_EQ(rig().bar->count(), 0);
    const QList<Parameter *> own = *slice->parameters();
    const QList<Parameter *> listed = colour->parameters();
    ASSERT_EQ(listed.size(), own.size() + 10);
    QStringList names;
    for (int i = own.size(); i < listed.size(); ++i)
        names << listed[i]->name();
    EXPECT_EQ(names, QStringList({"Opacity", "Gamma", "Red 1/gamma", "Green 1/gamma", "Blue 1/gamma", "Saturation",
                                  "Contrast", "Bright", "White level", "Black level"}));
    Parameter *opacity = listed[own.size()];
    EXPECT_TRUE(opacity->isGroupStart());
    EXPECT_EQ(opacity->groupTitle(), QStringLiteral("Color correction"));
    // Their own handling updates the slice; no undo point from the tool.
    QSignalSpy demands(HistoryStack::instance(), &HistoryStack::addStateDemand);
    opacity->setValue(0.5);
    EXPECT_EQ(demands.count(), 0);
    const float opacityShown = slice->renderRecord().opacity;
    EXPECT_NEAR(opacityShown, 0.5f, 1e-6);

    // A group disables the tool and brings the move tool back.
    auto *group = new GroupPrimitives(&editor().context);
    group->setOutputCornerParameters({{0.1, 0.3}, {0.3, 0.3}, {0.3, 0.1}, {0.1, 0.1}});
    group->applyCornerParameters(false);
    project->addPrimitive(group);
    makeCurrent(group);
    rig().controller->focusChanged();
    settle();
    EXPECT_FALSE(rig().button("COLOR")->isEnabled());
    EXPECT_EQ(rig().current(), QStringLiteral("SELECT"));
    const QList<Parameter *> *groupOwn = group->parameters();
    EXPECT_EQ(colour->parameters(), groupOwn ? *groupOwn : QList<Parameter *>());
}
