// Kinect groups and slices in project files and on a fake sensor's bodies.
#include <gtest/gtest.h>
#include <QDataStream>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>

#include "core/datastream.h"
#include "geometry/kinectgroup.h"
#include "geometry/kinectmask.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "platform/kinectruntime.h"
#include "project/project.h"
#include "projectfiletestsupport.h"
#include "support/testutil.h"

using kovra::platform::FakeKinectRuntime;
using kovra::platform::KinectBody;
using kovra::platform::KinectFrame;
using namespace kovra::test;

namespace {

class KinectGroupTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { installGeometry(); }
    void SetUp() override
    {
        runtime = std::make_shared<FakeKinectRuntime>(1);
        kovra::platform::installKinectRuntime(1, runtime);
    }
    void TearDown() override
    {
        destroyKinectDevice();
        kovra::platform::installKinectRuntime(1, nullptr);
    }

    static QList<KinectSlice *> slicesOf(Project &p, KinectGroupPrimitives *group)
    {
        QList<KinectSlice *> slices;
        for (int id : group->children())
            if (auto *s = dynamic_cast<KinectSlice *>(p.elements().value(id)))
                slices << s;
        return slices;
    }

    static KinectGroupPrimitives *groupNamed(Project &p, const QString &name)
    {
        return dynamic_cast<KinectGroupPrimitives *>(p.findElementByName(name));
    }

    std::shared_ptr<FakeKinectRuntime> runtime;
    QTemporaryDir dir;
};

QByteArray bytesOf(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    write(out);
    return bytes;
}

} // namespace

// A player-2 group is named "Kinect P2", makes one slice per body part keyed
// 65536 and up from the mirrored reference figure, and comes back from its
// file with "Flip" and the player index; "Freeze" comes back off.
TEST_F(KinectGroupTest, PlayerTwoGroupRoundTrip)
{
    const QString path = dir.filePath("kinect.kva");
    {
        Editor ed;
        auto *group = new KinectGroupPrimitives(&ed.wc, 1);
        ed.project->addPrimitive(group);
        group->rebuildSlices();
        EXPECT_EQ(group->name(), "Kinect P2");
        EXPECT_TRUE(group->isClosed());
        const QList<KinectSlice *> slices = slicesOf(*ed.project, group);
        ASSERT_EQ(slices.size(), 12);
        const QVector<KinectSkeletonElement> reference = group->lease().device()->skeletonElements(1);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(slices[i]->trackKey(), 65536 + i);
            EXPECT_EQ(slices[i]->name(), reference[i].name);
            EXPECT_FALSE(slices[i]->isRemovable());
            EXPECT_NEAR(slices[i]->outputCorners()[0].x(), 1 - reference[i].pictureRect[0].x(), 1e-6);
            EXPECT_TRUE(slices[i]->isEditableInInput());
            EXPECT_FALSE(slices[i]->isEditableInOutput());
        }
        // A second build reuses the slices.
        group->rebuildSlices();
        EXPECT_EQ(slicesOf(*ed.project, group).size(), 12);
        slices[2]->width()->setValue(2.0);
        group->flip()->setValue(true);
        group->freeze()->setValue(true);
        EXPECT_TRUE(group->kinectMask()->flip());
        EXPECT_TRUE(group->lease().device()->paused);
        ASSERT_TRUE(ed.project->saveToFile(path, false));
    }
    Editor ed;
    ASSERT_TRUE(ed.project->load(path, false)) << (ed.notices.isEmpty() ? "" : ed.notices[0][1].toStdString());
    KinectGroupPrimitives *group = groupNamed(*ed.project, "Kinect P2");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->playerIndex(), 1);
    EXPECT_TRUE(group->flip()->toBool());
    EXPECT_FALSE(group->freeze()->toBool());
    ASSERT_TRUE(group->kinectMask());
    EXPECT_TRUE(group->kinectMask()->flip());
    EXPECT_EQ(group->masks().size(), 1) << "the saved Kinect mask is the group's, no second one";
    const QList<KinectSlice *> slices = slicesOf(*ed.project, group);
    ASSERT_EQ(slices.size(), 12);
    EXPECT_EQ(slices[0]->trackKey(), 65536);
    EXPECT_DOUBLE_EQ(slices[2]->width()->toDouble(), 2.0);
    group->refresh();
    EXPECT_EQ(group->sliceIds().value(65538), slices[2]->id());
    EXPECT_EQ(slicesOf(*ed.project, group).size(), 12);
}

// A group whose player index lies outside 0-5 refuses the file as damaged;
// the open project stays as it was.
TEST_F(KinectGroupTest, PlayerIndexOutOfRangeRefusesTheFile)
{
    const QString path = dir.filePath("good.kva");
    {
        Editor ed;
        auto *group = new KinectGroupPrimitives(&ed.wc, 1);
        ed.project->addPrimitive(group);
        group->flip()->setValue(true);
        ASSERT_TRUE(ed.project->saveToFile(path, false));
    }
    const QByteArray good = fileBytes(path);
    // The group's record ends with "Flip" and the player index.
    const QByteArray tail = bytesOf([](QDataStream &o) { o << QVariant(true) << qint32(1); });
    const int at = good.indexOf(tail);
    ASSERT_GT(at, 0);
    for (qint32 bad : {-1, 6, 65536}) {
        SCOPED_TRACE(bad);
        QByteArray damaged = good;
        damaged.replace(at + tail.size() - 4, 4, bytesOf([&](QDataStream &o) { o << bad; }));
        const QString damagedPath = dir.filePath("damaged.kva");
        ASSERT_TRUE(writeFile(damagedPath, damaged));
        Editor ed;
        auto *kept = new KinectGroupPrimitives(&ed.wc, 0);
        ed.project->addPrimitive(kept);
        kept->rebuildSlices();
        const QByteArray before = ed.historyBody();
        EXPECT_FALSE(ed.project->load(damagedPath, false));
        ASSERT_EQ(ed.notices.size(), 1);
        EXPECT_EQ(ed.notices[0][1],
                  "The project loading is failed, the project file is corrupted or unknown file format.");
        EXPECT_EQ(ed.historyBody(), before);
        EXPECT_TRUE(groupNamed(*ed.project, "Kinect P1"));
    }
}

// On a tracked body the slices take their body parts' outlines; untracked
// parts hide their slices; "Width" reruns the update at once.
TEST_F(KinectGroupTest, SlicesFollowTrackedBodyParts)
{
    Editor ed;
    auto *group = new KinectGroupPrimitives(&ed.wc, 0);
    ed.project->addPrimitive(group);
    group->rebuildSlices();
    KinectDeviceBase *device = group->lease().device();
    ASSERT_TRUE(device);
    QSignalSpy frames(device, &KinectDeviceBase::updatedData);
    KinectFrame f;
    f.parts = KinectFrame::Bodies;
    f.bodies.resize(6);
    KinectBody &body = f.bodies[0];
    body.tracked = true;
    body.joints.resize(20);
    // Only the left shoulder and elbow are seen.
    body.joints[4] = {100, 200, 2};
    body.joints[5] = {200, 200, 2};
    runtime->pushFrame(f);
    ASSERT_TRUE(waitFor([&] { return frames.count() > 0; }, 20000));
    const QList<KinectSlice *> slices = slicesOf(*ed.project, group);
    ASSERT_EQ(slices.size(), 12);
    // The group's update runs queued after the frame.
    ASSERT_TRUE(waitFor([&] { return slices[0]->isHiddenInRender(); }, 20000));
    EXPECT_TRUE(slices[0]->isHiddenInEditor());
    KinectSlice *shoulder = slices[1];
    EXPECT_FALSE(shoulder->isHiddenInRender());
    // 125 px between x 87.5 and 212.5, mirrored and normalised; 12.5 px half width.
    EXPECT_NEAR(shoulder->outputCorners()[0].x(), 1 - 87.5 / 640, 1e-4);
    EXPECT_NEAR(shoulder->outputCorners()[0].y(), 1 - 212.5 / 480, 1e-4);
    shoulder->width()->setValue(2.0);
    EXPECT_NEAR(shoulder->outputCorners()[0].y(), 1 - 225.0 / 480, 1e-4);
    // "Track for input" moves the input outline only.
    const QPolygonF output = shoulder->outputCorners();
    shoulder->trackSide()->setValue(1);
    shoulder->width()->setValue(1.0);
    EXPECT_EQ(shoulder->outputCorners(), output);
    EXPECT_NEAR(shoulder->inputCorners()[0].y(), 1 - 212.5 / 480, 1e-4);
    EXPECT_FALSE(shoulder->isEditableInInput());
    EXPECT_TRUE(shoulder->isEditableInOutput());
    // "Enable" off hides it at the next update.
    shoulder->enable()->setValue(false);
    shoulder->width()->setValue(1.5);
    EXPECT_TRUE(shoulder->isHiddenInRender());
}
