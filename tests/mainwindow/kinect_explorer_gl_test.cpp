// The explorer's Kinect entries in the real main window, on a fake sensor.
#include "explorertest.h"

#include "project/historystack.h"

#include "geometry/kinectgroup.h"
#include "geometry/kinectmask.h"
#include "params/selectorparameter.h"
#include "platform/kinectruntime.h"

using kovra::platform::FakeKinectRuntime;
using kovra::platform::KinectFrame;

namespace kovra::test {

// "Kinect P2" adds a player-2 group with one slice per body part in one
// history step; its slices follow a tracked body and hide untracked parts.
TEST_F(ExplorerTest, KinectEntriesBuildGroupsThatFollowTheSensor)
{
    auto runtime = std::make_shared<FakeKinectRuntime>(1);
    platform::installKinectRuntime(1, runtime);
    open();
    PopupButtonWidget *custom = explorer->customSlicesButton();
    ButtonWidget *p1 = nullptr, *p2 = nullptr;
    for (QWidget *w : custom->popupWidgets) {
        auto *bw = static_cast<ButtonWidget *>(w);
        if (bw->text() == QStringLiteral("Kinect P1"))
            p1 = bw;
        if (bw->text() == QStringLiteral("Kinect P2"))
            p2 = bw;
    }
    ASSERT_TRUE(p1 && p2);
    EXPECT_TRUE(p1->isEnabled() && p2->isEnabled());

    const int before = project()->elements().size();
    pickFromPopup(custom, p2);
    KinectGroupPrimitives *group = nullptr;
    for (Element *e : project()->elements())
        if (auto *g = dynamic_cast<KinectGroupPrimitives *>(e))
            group = g;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name(), QStringLiteral("Kinect P2"));
    EXPECT_EQ(group->playerIndex(), 1);
    EXPECT_EQ(project()->elements().size(), before + 13);
    QList<KinectSlice *> slices;
    for (int id : group->children())
        if (auto *s = dynamic_cast<KinectSlice *>(project()->elements().value(id)))
            slices << s;
    ASSERT_EQ(slices.size(), 12);
    EXPECT_EQ(slices[0]->trackKey(), 65536);
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));
    // One undo takes the group and all its slices away, once its point is stored.
    const int points = project()->history()->count();
    ASSERT_TRUE(waitFor([&] { return project()->history()->count() > points || points >= 2; }, 10000));
    project()->undo();
    ASSERT_TRUE(waitFor([&] { return project()->elements().size() == before; }, 10000));
    project()->redo();
    ASSERT_TRUE(waitFor([&] { return project()->elements().size() == before + 13; }, 10000))
        << project()->elements().size() << " of " << before + 13;

    pickFromPopup(custom, p1);
    KinectGroupPrimitives *first = nullptr;
    for (Element *e : project()->elements())
        if (auto *g = dynamic_cast<KinectGroupPrimitives *>(e); g && g->playerIndex() == 0)
            first = g;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), QStringLiteral("Kinect P1"));
    QList<KinectSlice *> own;
    for (int id : first->children())
        if (auto *s = dynamic_cast<KinectSlice *>(project()->elements().value(id)))
            own << s;
    ASSERT_EQ(own.size(), 12);
    // The first tracked body shows its head only.
    KinectFrame f;
    f.parts = KinectFrame::Bodies;
    f.bodies.resize(6);
    f.bodies[3].tracked = true;
    f.bodies[3].joints.resize(20);
    f.bodies[3].joints[3] = {320, 100, 2};
    f.bodies[3].joints[2] = {320, 140, 2};
    runtime->pushFrame(f);
    ASSERT_TRUE(waitFor([&] { return own[1]->isHiddenInRender() && !own[0]->isHiddenInRender(); }, 20000));
    // Head, mode 0: the axis runs from 20 px above to 20 px below the head joint.
    EXPECT_NEAR(own[0]->outputCorners()[0].y(), 1 - 80.0 / 480, 1e-4);
    EXPECT_TRUE(own[0]->isEditableInInput());
    EXPECT_FALSE(own[0]->isEditableInOutput());
    destroyKinectDevice();
    platform::installKinectRuntime(1, nullptr);
}

} // namespace kovra::test
