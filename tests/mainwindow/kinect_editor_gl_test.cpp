// The running editor on libfreenect's replay library: a depth Kinect mask
// follows a recording the test writes, and a Kinect group is built on it.
#include <gtest/gtest.h>
#include <functional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include "geometry/area.h"
#include "geometry/kinectgroup.h"
#include "geometry/kinectmask.h"
#include "mainwindowtestsupport.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

bool near(QRgb a, QRgb b, int tolerance = 30)
{
    return qAbs(qRed(a) - qRed(b)) < tolerance && qAbs(qGreen(a) - qGreen(b)) < tolerance &&
           qAbs(qBlue(a) - qBlue(b)) < tolerance;
}

QString rgbText(QRgb c) { return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)); }

const QRgb kGrey = qRgb(200, 200, 200);
const QRgb kDim = qRgb(50, 50, 50);

// An editor on its own X server, its Kinect a replay of `frames` depth
// frames, showing on its output a grey slice with a depth mask; `more` adds
// to the project.
struct ReplayEditor
{
    PrivateXServer server;
    EditorProcess editor;

    void start(int frames, const std::function<void(Project *)> &more = {})
    {
        ASSERT_TRUE(server.start());
        editor.display = server.display();
        ASSERT_TRUE(editor.replayKinect(frames)) << "libfreenect0.5's fakenect is missing";
        const QString project = editor.home.dir.filePath(QStringLiteral("kinect.kva"));
        ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(), {{QRectF(0, 0, 1, 1), QColor(kGrey)}},
                                      [&](Project *p) {
                                          addDepthMask(qobject_cast<Area *>(p->areas(false).value(0)));
                                          if (more)
                                              more(p);
                                      }));
        editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
        ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    }
};

} // namespace

// The output window shows the picture where the replay is near and
// 1 - Opacity of it where it is far; a player-2 group loads as "Kinect P2",
// builds its slices on the sensor and is saved back with "Flip" and its
// player index.
TEST(KinectEditor, DepthMaskAndGroupOnAReplay)
{
    ReplayEditor run;
    EditorProcess &editor = run.editor;
    PrivateXServer &server = run.server;
    const QRgb grey = kGrey;
    run.start(40, [](Project *p) {
        auto *group = new KinectGroupPrimitives(p->workContext(), 1);
        group->flip()->setValue(true);
        p->addPrimitive(group);
    });
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(editor.log().contains("Found MS Kinect1 API")) << editor.log().toStdString();

    // Mirrored like a mirror: the sensor's near left half is the output's right.
    const QRgb dim = kDim;
    QImage screen;
    const bool shown = waitFor([&] {
        screen = server.grab();
        if (screen.isNull())
            return false;
        return near(screen.pixel(screen.width() * 3 / 4, screen.height() / 2), grey) &&
               near(screen.pixel(screen.width() / 4, screen.height() / 2), dim);
    }, 30000);
    EXPECT_TRUE(shown) << rgbText(screen.pixel(screen.width() / 4, screen.height() / 2)).toStdString() << " "
                       << rgbText(screen.pixel(screen.width() * 3 / 4, screen.height() / 2)).toStdString() << "\n"
                       << editor.log().toStdString();
    // The replay ends; its last frame stays.
    ASSERT_TRUE(editor.waitForLog("Kinect stream ended; the last frame stays")) << editor.log().toStdString();
    screen = server.grab();
    EXPECT_TRUE(near(screen.pixel(screen.width() * 3 / 4, screen.height() / 2), grey));
    EXPECT_TRUE(near(screen.pixel(screen.width() / 4, screen.height() / 2), dim));

    // An edit writes the backup, which holds the group as the editor built it.
    const QString backup = editor.home.dir.filePath(QStringLiteral(".kinect.kva.autosave"));
    QString seen;
    const bool saved = waitFor([&] {
        editor.sendOscValue(QStringLiteral("/kovra/slice1/hideoncanvas"), QStringLiteral("i"), QStringLiteral("1"));
        seen.clear();
        bool ok = false;
        if (QFileInfo::exists(backup))
            readProject(backup, [&](Project *p) {
                auto *group = dynamic_cast<KinectGroupPrimitives *>(p->findElementByName(QStringLiteral("Kinect P2")));
                if (!group)
                    return;
                QList<int> keys;
                for (int id : group->children())
                    if (auto *s = dynamic_cast<KinectSlice *>(p->elements().value(id)))
                        keys << s->trackKey();
                seen = QStringLiteral("player %1 flip %2 slices %3")
                           .arg(group->playerIndex())
                           .arg(group->flip()->toBool())
                           .arg(keys.size());
                ok = group->playerIndex() == 1 && group->flip()->toBool() && keys.size() == 12 &&
                     keys.first() == 65536 && keys.last() == 65547;
            });
        return ok;
    }, 30000);
    EXPECT_TRUE(saved) << seen.toStdString();

    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

// An undo makes the masks anew after the replay has ended: the new depth
// mask starts from the frame the sensor holds, as no other frame comes.
TEST(KinectEditor, MaskMadeAfterTheReplayEndedShowsTheLastFrame)
{
    ReplayEditor run;
    EditorProcess &editor = run.editor;
    PrivateXServer &server = run.server;
    const QRgb grey = kGrey, dim = kDim;
    run.start(20);
    if (::testing::Test::HasFatalFailure())
        return;
    // The near half of the sensor shows the slice, the far half dims it.
    QImage screen;
    const auto showsReplay = [&] {
        screen = server.grab();
        return !screen.isNull() && near(screen.pixel(screen.width() * 3 / 4, screen.height() / 2), grey) &&
               near(screen.pixel(screen.width() / 4, screen.height() / 2), dim);
    };
    const auto pixels = [&] {
        return QStringLiteral("%1 %2")
            .arg(rgbText(screen.pixel(screen.width() / 4, screen.height() / 2)),
                 rgbText(screen.pixel(screen.width() * 3 / 4, screen.height() / 2)))
            .toStdString();
    };
    ASSERT_TRUE(waitFor(showsReplay, 30000)) << pixels() << "\n" << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog("Kinect stream ended; the last frame stays")) << editor.log().toStdString();

    // An edit, then its undo: the project and its masks are made again.
    ASSERT_TRUE(waitFor([&] {
        editor.sendOscValue(QStringLiteral("/kovra/slice1/hideoncanvas"), QStringLiteral("i"), QStringLiteral("1"));
        return editor.log().contains(QLatin1String("add undo item"));
    }, 30000)) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/project/undo")));
    ASSERT_TRUE(editor.waitForLog("Undo ...")) << editor.log().toStdString();
    // The new mask's GL set-up; no frame follows it.
    const QString init = QStringLiteral("Kinect mask init/reinit GL resources");
    ASSERT_TRUE(waitFor([&] { return editor.log().count(init) >= 2; }, 30000)) << editor.log().toStdString();
    EXPECT_TRUE(waitFor(showsReplay, 30000)) << pixels() << "\n" << editor.log().toStdString();

    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}
