#include <gtest/gtest.h>

#include "../outputs/agentpeer.h"
#include "ffgltestsupport.h"
#include "mainwindowtestsupport.h"
#include "outputs/agentscontroller.h"
#include "xwindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <iostream>

namespace {

constexpr const char *kFail = "4294967295";

bool near(const QColor &c, int r, int g, int b, int a)
{
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40 &&
           std::abs(c.alpha() - a) < 40;
}

std::string show(const QColor &c)
{
    return QStringLiteral("(%1 %2 %3 %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()).toStdString();
}

// The host's input picture, a quarter each; and the plug-in's untouched background.
const QColor kTopLeft(255, 0, 0), kTopRight(0, 0, 255), kBottomLeft(255, 255, 0), kBottomRight(0, 255, 255),
    kClear(0, 0, 0, 0);

struct Sample
{
    int x, y; // host frame buffer pixels, y up
    QColor colour;
};

bool near(const QColor &c, const QColor &want)
{
    return near(c, want.red(), want.green(), want.blue(), want.alpha());
}

// Every sample as wanted; the failures name the pixels.
::testing::AssertionResult pixelsAre(FfglHost &host, const QVector<Sample> &samples)
{
    QString wrong;
    for (const Sample &s : samples) {
        const QColor c = host.pixel(s.x, s.y);
        if (!near(c, s.colour))
            wrong += QStringLiteral(" (%1,%2) is %3, not %4;")
                         .arg(s.x)
                         .arg(s.y)
                         .arg(QString::fromStdString(show(c)), QString::fromStdString(show(s.colour)));
    }
    if (wrong.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong.toStdString();
}

// The slice over the whole output with its right top corner dragged down to
// 0.6 of the height: corners left top, right top, right bottom, left bottom.
const QPolygonF kCornerMoved({QPointF(0, 1), QPointF(1, 0.6), QPointF(1, 0), QPointF(0, 0)});

// What the host shows of that slice: each corner of the picture in its own
// corner, nothing above the lowered edge.
const QVector<Sample> kCornerMovedSamples = {
    {20, 220, kTopLeft}, {296, 130, kTopRight}, {20, 20, kBottomLeft}, {300, 20, kBottomRight}, {300, 220, kClear},
};

} // namespace

TEST(FfglHost, AnswersThePluginTablesAndListingStartsNoEditor)
{
    ChildHome home;
    FfglHost host(home);
    ASSERT_TRUE(host.start()) << host.errors().toStdString();
    // The later queries need the reference instance too: the first makes it.
    EXPECT_EQ(host.ask("codetext 33 0"), "(null)") << "no short name";
    EXPECT_TRUE(waitUntil([&] { return host.errors().contains("Kovra constructor for "); }, 10000))
        << host.errors().toStdString();
    EXPECT_EQ(host.ask("info"), "api 1.0 id KVR2 name Talvenir KOVRA2 type 0 version 1.0 extsize 0 "
                                "desc Talvenir KOVRA DRAVO/TOBRE 2.3.1");
    const QStringList params = host.ask("params").split('|');
    ASSERT_EQ(params.size(), 6);
    EXPECT_EQ(params[0], "5");
    EXPECT_EQ(params[1], "Open editor;1;0");
    EXPECT_TRUE(QRegularExpression("^Project name;100;[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(params[2])
                    .hasMatch())
        << params[2].toStdString();
    EXPECT_EQ(params[3], "Position name;100;Kovra 0");
    EXPECT_EQ(params[4], "Show input;0;0");
    EXPECT_EQ(params[5], "Black BG;0;0");
    const struct {
        const char *command;
        const char *answer;
    } table[] = {
        {"caps 4", "1"}, {"caps 5", "0"}, {"caps 10", "1"}, {"caps 11", "1"}, {"caps 0", "0"},
        {"code 16 0", "1"}, {"code 16 1", kFail}, {"code 3 0", kFail}, {"code 11 0", kFail},
        {"code 12 0", kFail}, {"code 14 0", kFail}, {"code 20 0", kFail}, {"code 99 0", kFail},
        {"code 1 0", "0"}, {"code 21 0", "0"}, {"code 22 0", "0"}, {"code 23 0", "0"},
        {"code 5 9", kFail}, {"code 6 9", kFail}, {"code 15 9", kFail},
    };
    for (const auto &row : table)
        EXPECT_EQ(host.ask(row.command), row.answer) << row.command;
    // Every parameter is one plain value of standard use; past the table both fail.
    for (int i = 0; i <= 5; ++i) {
        EXPECT_EQ(host.ask(QStringLiteral("code 31 %1").arg(i)), i < 5 ? "1" : kFail) << i;
        EXPECT_EQ(host.ask(QStringLiteral("code 32 %1").arg(i)), i < 5 ? "0" : kFail) << i;
    }
    EXPECT_EQ(host.ask("code 31 4294967295"), kFail);
    EXPECT_EQ(host.ask("code 32 4294967295"), kFail);
    // Qt Core runs the core thread; Qt GUI is never loaded into the host.
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(host.pid()));
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_TRUE(mapped.contains("Kovra2_x64.so"));
        EXPECT_TRUE(mapped.contains("libQt5Core"));
        EXPECT_FALSE(mapped.contains("libQt5Gui"));
        EXPECT_FALSE(mapped.contains("libQt5Widgets"));
    }
    EXPECT_EQ(host.ask("deinit"), "0");
    // The core stays: a later listing still answers.
    EXPECT_EQ(host.ask("caps 4"), "1");
    EXPECT_EQ(host.ask("deinit"), "0");
    // The host lets the library go, yet it stays mapped under the running
    // core thread and still answers.
    EXPECT_EQ(host.ask("unload"), "0 1");
    EXPECT_EQ(host.ask("caps 4"), "1");
    const QString log = host.errors();
    EXPECT_TRUE(log.contains("FFGL::deInitialise")) << log.toStdString();
    EXPECT_FALSE(log.contains("StartEditor")) << log.toStdString();
}

TEST(FfglHost, DrawsTheEditorsMappingOfItsInput)
{
    ChildHome home;
    const QString key = uniqueAgentKey("map");
    ASSERT_TRUE(writeAgentProject(home, key));
    FfglHost host(home);
    ASSERT_TRUE(host.start()) << host.errors().toStdString();
    ASSERT_EQ(host.ask("new"), "0");
    EXPECT_EQ(host.ask("settext 0 1 " + key), "0");
    EXPECT_EQ(host.ask("get 0 1"), key);
    EXPECT_EQ(host.ask("get 0 2"), "Kovra 0");
    // The same name again re-keys nothing.
    const int rekeys = host.errors().count("Change instance id");
    EXPECT_EQ(host.ask("settext 0 1 " + key), "0");
    EXPECT_EQ(host.errors().count("Change instance id"), rekeys);
    EXPECT_EQ(host.ask("display 0 3"), "0.000000");
    EXPECT_EQ(host.ask("get 0 9"), kFail);
    EXPECT_EQ(host.ask("setbool 0 9 1"), kFail);
    EXPECT_EQ(host.ask("frame 0 noinput"), kFail);

    // The first frame sets up GL and starts the editor's load run: nothing drawn.
    EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(near(host.pixel(40, 120), 255, 0, 255, 255)) << show(host.pixel(40, 120));
    EXPECT_TRUE(waitUntil([&] { return !processesWith({"--agent-load", key}).isEmpty() || host.errors().contains("Editor finished"); }, 20000));

    // Once the scene arrives: the whole picture squeezed onto the left half.
    const auto mapped = [&] { return near(host.pixel(40, 180), kTopLeft); };
    ASSERT_TRUE(host.frameUntil(0, mapped)) << show(host.pixel(40, 180)) << host.errors().right(4000).toStdString();
    EXPECT_TRUE(pixelsAre(host, {{40, 180, kTopLeft}, {120, 180, kTopRight}, {40, 60, kBottomLeft},
                                 {120, 60, kBottomRight}, {240, 120, kClear}}));

    EXPECT_EQ(host.ask("setbool 0 4 1"), "0");
    EXPECT_EQ(host.ask("get 0 4"), "1");
    EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(pixelsAre(host, {{240, 120, QColor(0, 0, 0)}, {40, 180, kTopLeft}}));

    EXPECT_EQ(host.ask("setbool 0 3 1"), "0");
    EXPECT_EQ(host.ask("frame 0"), "0");
    // The plain input picture, upright.
    EXPECT_TRUE(pixelsAre(host, {{120, 180, kTopLeft}, {240, 180, kTopRight}, {120, 60, kBottomLeft},
                                 {240, 60, kBottomRight}}));

    // The load run ends by itself; the scene stays drawn.
    EXPECT_TRUE(waitUntil([&] { return processesWith({"--agent-load", key}).isEmpty(); }, 20000));
    EXPECT_EQ(host.ask("setbool 0 3 0"), "0");
    EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(pixelsAre(host, {{40, 180, kTopLeft}, {40, 60, kBottomLeft}}));
    EXPECT_EQ(host.ask("del 0"), "0");
}

// The editor's corners are y up, as its canvas and its own output show
// them: a right top corner dragged down stays at the right top, and the
// picture inside is upright.
TEST(FfglHost, DrawsAMovedCornerWhereTheEditorHasIt)
{
    ChildHome home;
    const QString key = uniqueAgentKey("corner");
    ASSERT_TRUE(writeAgentProject(home, key, false, kCornerMoved));
    FfglHost host(home);
    ASSERT_TRUE(host.startWithInstance(key)) << host.errors().toStdString();
    const auto mapped = [&] { return near(host.pixel(20, 20), kBottomLeft); };
    ASSERT_TRUE(host.frameUntil(0, mapped)) << show(host.pixel(20, 20)) << host.errors().right(4000).toStdString();
    EXPECT_TRUE(pixelsAre(host, kCornerMovedSamples));
    // The right edge ends where the corner went: 0.6 of 240 rows.
    int top = -1;
    for (int y = 100; y < 200; ++y)
        if (host.pixel(318, y).alpha() > 128)
            top = y;
    EXPECT_NEAR(top, 144, 6);
    EXPECT_TRUE(waitUntil([&] { return processesWith({"--agent-load", key}).isEmpty(); }, 20000));
    EXPECT_EQ(host.ask("del 0"), "0");
}

// The slice's output vector mask reaches the plug-in as the scene's outline
// and cuts the mapping there.
TEST(FfglHost, TheSlicesOutlineMasksItsOutputSide)
{
    ChildHome home;
    const QString key = uniqueAgentKey("outline");
    ASSERT_TRUE(writeAgentProject(home, key, true));
    FfglHost host(home);
    ASSERT_TRUE(host.startWithInstance(key)) << host.errors().toStdString();
    // The right half of the slice shows the input's right half; its left half is cut away.
    const auto masked = [&] { return near(host.pixel(120, 180), kTopRight); };
    ASSERT_TRUE(host.frameUntil(0, masked)) << show(host.pixel(120, 180)) << host.errors().right(4000).toStdString();
    EXPECT_TRUE(pixelsAre(host, {{120, 60, kBottomRight}, {40, 120, kClear}, {240, 120, kClear}}));
    EXPECT_TRUE(waitUntil([&] { return processesWith({"--agent-load", key}).isEmpty(); }, 20000));
    EXPECT_EQ(host.ask("del 0"), "0");
}

namespace {

const QPolygonF kWholeOutput({QPointF(0, 1), QPointF(1, 1), QPointF(1, 0), QPointF(0, 0)});
const QVector<Sample> kWholeOutputSamples = {
    {20, 220, kTopLeft}, {300, 220, kTopRight}, {20, 20, kBottomLeft}, {300, 20, kBottomRight}};
const QString kRightTopY = QStringLiteral("/kovra/project/slice1/output/topright/y");

// The right top output corner of the agent project's slice as its file holds it.
QPointF savedRightTop(const ChildHome &home, const QString &key)
{
    QList<QPolygonF> corners;
    if (!kovra::test::readSliceCorners(agentProjectPath(home, key), &corners) || corners.isEmpty() ||
        corners.first().size() < 2)
        return QPointF(-1, -1);
    return corners.first().at(1);
}

// Moves the slice's right top corner down to 0.6 by OSC until the host shows
// it: a message that comes before the editor has made its addresses is lost.
bool lowerRightTopUntilDrawn(FfglHost &host, kovra::test::EditorProcess &editor)
{
    QElapsedTimer sent;
    return host.frameUntil(0, [&] {
        if (!sent.isValid() || sent.elapsed() > 500) {
            editor.sendOscValue(kRightTopY, "f", "0.6");
            sent.start();
        }
        return near(host.pixel(300, 220), kClear);
    });
}

} // namespace

// An agent editor started by hand for a key of its own, and a host with one
// instance of that key.
class HandStartedEditor : public ::testing::Test
{
protected:
    // The project written with `corners` (and `slice`); true once the editor's
    // OSC input listens and the instance has drawn its first frame.
    ::testing::AssertionResult start(const char *what, const QPolygonF &corners,
                                     const std::function<void(::Area *)> &slice = {})
    {
        key = uniqueAgentKey(what);
        if (!writeAgentProject(editor.home, key, false, corners, slice))
            return ::testing::AssertionFailure() << "agent project not written";
        editor.start({"--agent", key});
        if (!editor.waitForLog("OSC listining is started", 60000))
            return ::testing::AssertionFailure() << editor.log().toStdString();
        if (!host.startWithInstance(key))
            return ::testing::AssertionFailure() << host.errors().toStdString();
        return ::testing::AssertionSuccess();
    }

    kovra::test::EditorProcess editor;
    QString key;
    FfglHost host{editor.home};
};

// An editor the user starts for the key before the host runs is the key's
// editor: the plug-in reads it and starts none of its own. When the host
// dies, the editor keeps its edits and ends.
TEST_F(HandStartedEditor, IsReadAndOutlivesItsHostOnlyToSave)
{
    ASSERT_TRUE(start("hand", kWholeOutput));
    const auto mapped = [&] { return near(host.pixel(300, 220), kTopRight); };
    ASSERT_TRUE(host.frameUntil(0, mapped)) << show(host.pixel(300, 220)) << host.errors().right(4000).toStdString()
                                            << editor.log().right(4000).toStdString();
    EXPECT_TRUE(pixelsAre(host, kWholeOutputSamples));
    EXPECT_TRUE(host.errors().contains(QStringLiteral("Editor of %1 found running: %2").arg(key).arg(editor.process.processId())))
        << host.errors().toStdString();
    EXPECT_TRUE(processesWith({"--agent-load", key}).isEmpty());
    EXPECT_EQ(processesWith({"--agent", key}), QList<qint64>{editor.process.processId()});

    // Its edits arrive.
    ASSERT_TRUE(lowerRightTopUntilDrawn(host, editor)) << show(host.pixel(300, 220)) << editor.log().right(4000).toStdString();
    EXPECT_TRUE(pixelsAre(host, kCornerMovedSamples));
    EXPECT_EQ(savedRightTop(editor.home, key), QPointF(1, 1)) << "not saved yet";

    // The host crashes: the editor saves the edit and ends.
    QElapsedTimer timer;
    timer.start();
    host.kill();
    EXPECT_EQ(editor.waitForExit(30000), 0) << editor.log().right(4000).toStdString();
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(editor.log().contains("No host of the agent key is left: the editor ends")) << editor.log().toStdString();
    EXPECT_TRUE(editor.log().contains("Agent project saved")) << editor.log().toStdString();
    const QPointF corner = savedRightTop(editor.home, key);
    EXPECT_NEAR(corner.x(), 1.0, 1e-6);
    EXPECT_NEAR(corner.y(), 0.6, 1e-6);
}

// The host drops the last instance: the plug-in ends the editor it started,
// which has no one to ask and keeps the unsaved edit in its project.
TEST(FfglHost, TheEditorKeepsAnUnsavedEditWhenTheHostDropsTheLastInstance)
{
    kovra::test::EditorProcess editorHome; // its home and OSC port; the plug-in starts the editor
    ChildHome &home = editorHome.home;
    const QString key = uniqueAgentKey("drop");
    ASSERT_TRUE(writeAgentProject(home, key, false, kWholeOutput));
    FfglHost host(home);
    ASSERT_TRUE(host.startWithInstance(key)) << host.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return host.errors().contains("Editor finished"); }, 30000)) << host.errors().toStdString();

    EXPECT_EQ(host.ask("setbool 0 0 1"), "0");
    EXPECT_EQ(host.ask("setbool 0 0 0"), "0");
    ASSERT_TRUE(waitUntil([&] { return processesWith({"--agent", key}).size() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return home.editorLog().contains("OSC listining is started"); }, 60000))
        << home.editorLog().toStdString();
    ASSERT_TRUE(host.frameUntil(0, [&] { return near(host.pixel(300, 220), kTopRight); }))
        << show(host.pixel(300, 220)) << home.editorLog().right(4000).toStdString();
    ASSERT_TRUE(lowerRightTopUntilDrawn(host, editorHome))
        << show(host.pixel(300, 220)) << home.editorLog().right(4000).toStdString();
    EXPECT_EQ(savedRightTop(home, key), QPointF(1, 1)) << "not saved yet";

    EXPECT_EQ(host.ask("del 0"), "0");
    EXPECT_TRUE(processesWith({"--agent", key}).isEmpty());
    EXPECT_TRUE(host.errors().contains("Close editor end"));
    EXPECT_TRUE(home.editorLog().contains("Agent project saved")) << home.editorLog().right(4000).toStdString();
    const QPointF corner = savedRightTop(home, key);
    EXPECT_NEAR(corner.x(), 1.0, 1e-6);
    EXPECT_NEAR(corner.y(), 0.6, 1e-6);
}

// A Kinect depth mask as the editor sends it: the host picture where the
// replay is near, a quarter of it (1 - Opacity) where it is far; mirrored,
// the sensor's near left half is the output's right.
TEST_F(HandStartedEditor, ItsKinectMaskIsDrawnOnAReplay)
{
    ASSERT_TRUE(editor.replayKinect(40)) << "libfreenect0.5's fakenect is missing";
    ASSERT_TRUE(start("kinect", kWholeOutput, kovra::test::addDepthMask));
    const QColor dimTopLeft(64, 0, 0, 64), dimBottomLeft(64, 64, 0, 64);
    const QVector<Sample> masked = {
        {20, 220, dimTopLeft}, {300, 220, kTopRight}, {20, 20, dimBottomLeft}, {300, 20, kBottomRight}};
    ASSERT_TRUE(host.frameUntil(0, [&] { return pixelsAre(host, masked); }))
        << pixelsAre(host, masked).message() << host.errors().right(3000).toStdString() << editor.log().right(3000).toStdString();
    EXPECT_TRUE(editor.log().contains("Kinect")) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}

namespace {

// Pixels of the host's frame that the edit overlay's white lines have
// drawn over, wholly or in part: every channel above 60, which none of the
// input's colours has.
int overlayPixels(FfglHost &host, const QVector<QPoint> &points)
{
    int n = 0;
    for (const QPoint &p : points) {
        const QColor c = host.pixel(p.x(), p.y());
        n += std::min({c.red(), c.green(), c.blue()}) > 60;
    }
    return n;
}

QVector<QPoint> line(QPoint from, QPoint step, int count)
{
    QVector<QPoint> points;
    for (int i = 0; i < count; ++i)
        points << from + i * step;
    return points;
}

} // namespace

// "Show vertices" and "Show grid" of a running agent editor reach the
// plug-in: the current slice's outline with its corner rings, and its mesh;
// they go with the editor.
TEST_F(HandStartedEditor, ItsVerticesAndGridAreDrawnWhileItRuns)
{
    ASSERT_TRUE(start("aids", kCornerMoved));
    ASSERT_TRUE(host.frameUntil(0, [&] { return near(host.pixel(20, 20), kBottomLeft); }))
        << editor.log().right(3000).toStdString();
    // Across the lowered top edge (y 210 at x 100, between two mesh columns),
    // across the left of the lowered corner's ring (x 308) and across the
    // mesh's middle column (x 160, at y 60).
    const QVector<QPoint> topEdge = line({100, 204}, {0, 1}, 13), ring = line({304, 144}, {1, 0}, 8),
                          meshColumn = line({150, 60}, {1, 0}, 21);
    const auto shows = [&](const QVector<QPoint> &where) { return overlayPixels(host, where) > 0; };
    // An editor starts with its vertices shown and its grid hidden; each view
    // switch turns its aid over and leaves the other.
    ASSERT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(shows(ring));
    EXPECT_TRUE(shows(topEdge));
    EXPECT_FALSE(shows(meshColumn));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/view/showvertices")));
    EXPECT_TRUE(host.frameUntil(0, [&] { return !shows(ring); }, 30000)) << editor.log().right(3000).toStdString();
    EXPECT_FALSE(shows(topEdge)) << "the outline goes with the rings";
    EXPECT_FALSE(shows(meshColumn));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/view/showgrid")));
    EXPECT_TRUE(host.frameUntil(0, [&] { return shows(meshColumn); }, 30000)) << editor.log().right(3000).toStdString();
    EXPECT_FALSE(shows(ring));

    // With the editor gone the plug-in draws the mapping alone.
    EXPECT_EQ(editor.terminate(), 0);
    ASSERT_TRUE(host.frameUntil(0, [&] { return !shows(meshColumn) && !shows(ring) && !shows(topEdge); }, 20000));
    EXPECT_TRUE(pixelsAre(host, kCornerMovedSamples));
}

namespace {

// Where the cross-hair's vertical line crosses host row `y`, inside the
// output's border; -1 when it does not.
int crossHairX(FfglHost &host, int y)
{
    for (int x = 4; x < 316; ++x) {
        const QColor c = host.pixel(x, y);
        if (c.red() > 200 && c.green() > 40 && c.green() < 120 && c.blue() < 100)
            return x;
    }
    return -1;
}

} // namespace

// "Show mouse": the pointer over the running editor's canvas is the
// plug-in's cross-hair, it follows the real mouse and goes with the switch.
TEST_F(HandStartedEditor, ItsMouseIsTheCrossHair)
{
    kovra::test::PrivateXServer screen;
    ASSERT_TRUE(screen.start());
    editor.display = screen.display();
    ASSERT_TRUE(start("mouse", kWholeOutput));
    ASSERT_TRUE(host.frameUntil(0, [&] { return pixelsAre(host, kWholeOutputSamples); }))
        << editor.log().right(3000).toStdString();
    // An editor starts with "Show mouse" on. Somewhere over the canvas the
    // pointer is inside the output.
    QPoint pointer;
    int x = -1;
    for (int i = 0; i < 25 && x < 0; ++i) {
        pointer = QPoint(1920 * (3 + i % 5) / 10, 1080 * (3 + i / 5) / 10);
        ASSERT_TRUE(kovra::test::runXdotool(screen.display(), {"mousemove", QString::number(pointer.x()),
                                                                QString::number(pointer.y())}));
        host.frameUntil(0, [&] { return (x = crossHairX(host, 60)) >= 0; }, 2000);
    }
    ASSERT_GE(x, 0) << editor.log().right(3000).toStdString();
    // To the right on the screen is to the right on the output.
    ASSERT_TRUE(kovra::test::runXdotool(screen.display(), {"mousemove", QString::number(pointer.x() + 30),
                                                            QString::number(pointer.y())}));
    int moved = -1;
    EXPECT_TRUE(host.frameUntil(0, [&] { return (moved = crossHairX(host, 60)) > x; }, 20000)) << x << " " << moved;
    EXPECT_TRUE(editor.sendOsc(QStringLiteral("/kovra/view/showmouse")));
    EXPECT_TRUE(host.frameUntil(0, [&] { return crossHairX(host, 60) < 0; }, 20000));
}

TEST(FfglHost, TwoInstancesOfOneKeyShareOneEditor)
{
    ChildHome home;
    const QString key = uniqueAgentKey("two");
    ASSERT_TRUE(writeAgentProject(home, key));
    FfglHost host(home);
    ASSERT_TRUE(host.start()) << host.errors().toStdString();
    ASSERT_EQ(host.ask("new"), "0");
    ASSERT_EQ(host.ask("new"), "1");
    EXPECT_EQ(host.ask("get 0 1"), host.ask("get 1 1")) << "both take the reference instance's project";
    EXPECT_EQ(host.ask("settext 0 1 " + key), "0");
    EXPECT_EQ(host.ask("settext 1 1 " + key), "0");
    EXPECT_EQ(host.ask("settext 1 2 second"), "0");
    EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_EQ(host.ask("frame 1"), "0");

    // Two slots in the key's directory, as the editor's reader sees them.
    AgentDescriptionClient reader(key);
    QHash<qint32, AgentDescription> seen;
    ASSERT_TRUE(host.frameUntil(0, [&] {
        host.ask("frame 1");
        seen = reader.read();
        return seen.size() == 2;
    }, 20000));
    QList<QByteArray> names;
    for (const AgentDescription &d : seen)
        names << d.positionName;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QList<QByteArray>({"Kovra 0", "second"}));
    for (const AgentDescription &d : seen) {
        EXPECT_EQ(d.viewport[2], 319);
        EXPECT_EQ(d.hardwareWidth, 256);
        EXPECT_EQ(d.inputHeight, 128);
    }
    EXPECT_LE(processesWith({"--agent-load", key}).size(), 1);

    // Once the load run has gone, "Open editor" twice starts one editor.
    ASSERT_TRUE(waitUntil([&] { return host.errors().contains("Editor finished"); }, 30000));
    EXPECT_TRUE(processesWith({"--agent-load", key}).isEmpty());
    EXPECT_EQ(host.ask("setbool 0 0 1"), "0");
    EXPECT_EQ(host.ask("setbool 1 0 1"), "0");
    EXPECT_EQ(host.ask("setbool 0 0 0"), "0");
    ASSERT_TRUE(waitUntil([&] { return processesWith({"--agent", key}).size() == 1; }, 20000));
    QThread::msleep(500);
    const QList<qint64> editors = processesWith({"--agent", key});
    ASSERT_EQ(editors.size(), 1);

    // "Open editor" while it runs brings its window above ours.
    xwindows::WindowId editorWindow = 0;
    ASSERT_TRUE(waitUntil([&] { return (editorWindow = xwindows::viewableWindowOf(editors.first())) != 0; }, 30000));
    const xwindows::WindowId ours = xwindows::createTopWindow();
    ASSERT_NE(ours, 0u);
    ASSERT_GT(xwindows::stackPosition(ours), xwindows::stackPosition(editorWindow));
    EXPECT_EQ(host.ask("setbool 1 0 1"), "0");
    EXPECT_TRUE(waitUntil([&] { return xwindows::stackPosition(editorWindow) > xwindows::stackPosition(ours); }, 10000));
    xwindows::destroyWindow(ours);
    EXPECT_EQ(processesWith({"--agent", key}), editors);

    EXPECT_EQ(host.ask("del 0"), "0");
    EXPECT_EQ(processesWith({"--agent", key}), editors) << "the other instance still uses it";
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(host.ask("del 1"), "0");
    EXPECT_TRUE(waitUntil([&] { return processesWith({"--agent", key}).isEmpty(); }, 6000));
    EXPECT_LT(timer.elapsed(), 6000);
    EXPECT_TRUE(reader.read().isEmpty()) << "both slots were given back";
}

TEST(FfglHost, AKeyTheEditorRefusesLeavesThePluginDrawing)
{
    ChildHome home;
    FfglHost host(home);
    ASSERT_TRUE(host.start()) << host.errors().toStdString();
    ASSERT_EQ(host.ask("new"), "0");
    EXPECT_EQ(host.ask("settext 0 1 not a key"), "0");
    EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(waitUntil([&] { return host.errors().contains("Editor finished"); }, 20000)) << host.errors().toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.ask("frame 0"), "0");
    EXPECT_TRUE(near(host.pixel(160, 120), 0, 0, 0, 0)) << "an empty scene: transparent " << show(host.pixel(160, 120));
}

TEST(FfglHost, FindsTheEditorInItsInstallFolderOrSettingsOrSaysItIsMissing)
{
    const struct {
        const char *name;
        QStringList programs; // fake editions in the install folder
        bool dravoSetting;    // the editor's "editor" setting names the real editor
        const char *log;
    } cases[] = {
        {"reduced edition first", {"Kovra2Quimb", "Kovra2Dravo", "Kovra2Tobre"}, false, "Kovra2Tobre Editor is found: "},
        {"full edition before the largest", {"Kovra2Quimb", "Kovra2Dravo"}, false, "Kovra2Dravo Editor is found: "},
        {"largest edition", {"Kovra2Quimb"}, false, "Kovra2Quimb Editor is found: "},
        {"the editor's setting", {}, true, nullptr},
        {"nothing", {}, false, "Kovra2 Editor not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChildHome home;
        const QString install = home.dir.filePath("install");
        ASSERT_TRUE(QDir().mkpath(install + "/ffgl"));
        const QString plugin = install + "/ffgl/Kovra2_x64.so";
        ASSERT_TRUE(QFile::copy(pluginPath(), plugin));
        for (const QString &program : c.programs) {
            QFile f(install + "/" + program);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (c.dravoSetting) {
            QSettings settings(home.settingsFile(), QSettings::IniFormat);
            settings.setValue("editor", QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"));
        }
        // A message box of our own that only notes what it was asked to say.
        const QString bin = home.dir.filePath("bin");
        const QString said = home.dir.filePath("xmessage.txt");
        ASSERT_TRUE(QDir().mkpath(bin));
        {
            QFile f(bin + "/xmessage");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '%1'\n").arg(said).toUtf8());
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        }
        FfglHost host(home);
        ASSERT_TRUE(host.start(plugin, bin)) << host.errors().toStdString();
        ASSERT_EQ(host.ask("caps 4"), "1");
        const QString log = host.errors();
        if (c.log)
            EXPECT_TRUE(log.contains(c.log)) << log.toStdString();
        if (QLatin1String(c.name) == QLatin1String("nothing")) {
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(said); }, 10000));
            QFile f(said);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            EXPECT_TRUE(text.contains(" initialize\n")) << text.toStdString();
            EXPECT_TRUE(text.contains("Talvenir  Editor not found.\nMay need to reinstall .")) << text.toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(said));
        }
        if (c.dravoSetting) {
            // The editor named by the setting is the one a first frame starts.
            const QString key = uniqueAgentKey("setting");
            ASSERT_EQ(host.ask("new"), "0");
            EXPECT_EQ(host.ask("settext 0 1 " + key), "0");
            EXPECT_EQ(host.ask("frame 0"), "0");
            EXPECT_TRUE(waitUntil([&] { return host.errors().contains("Editor finished"); }, 20000));
            EXPECT_TRUE(home.editorLog().contains("Silent load ffgl for: " + key)) << home.editorLog().toStdString();
        }
    }
}
