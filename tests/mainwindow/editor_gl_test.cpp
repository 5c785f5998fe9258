// The real editor as a child process on the X display.
#include <gtest/gtest.h>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSharedMemory>
#include <QUdpSocket>
#include <climits>
#include <utility>

#include "../platform/avplayer/media_fixture.h"
#include "geometry/area.h"
#include "mainwindowtestsupport.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/audiosourceffmpeg.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 && qAbs(qBlue(a) - qBlue(b)) < 40;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

QRgb at(const QImage &image, double x, double y)
{
    return image.pixel(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

// A project name no other test run shares: the watchdog block is named by it.
QString uniqueProject(const EditorProcess &editor)
{
    return editor.home.dir.filePath(QFileInfo(editor.home.dir.path()).fileName() + QStringLiteral(".kva"));
}

bool blockExists(const QString &name)
{
    QSharedMemory block(name);
    const bool attached = block.attach(QSharedMemory::ReadOnly);
    if (attached)
        block.detach();
    return attached;
}

} // namespace

// The display output opened from the command line shows the saved slices,
// and "/kovra/system/exit" ends the editor on the air without a question.
TEST(Editor, OpenDisplayShowsTheProjectAndOscExitEndsIt)
{
    // Other tests' windows share the test's display.
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString project = uniqueProject(editor);
    const QRgb red = qRgb(220, 30, 40);
    const QRgb blue = qRgb(20, 60, 230);
    ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(),
                                  {{QRectF(0.1, 0.1, 0.3, 0.8), QColor(red)}, {QRectF(0.6, 0.1, 0.3, 0.8), QColor(blue)}}));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    EXPECT_TRUE(editor.log().contains(QStringLiteral("Loading project: \"%1\"").arg(project)));

    // The output window covers screen 1 once it has drawn a frame.
    QImage screen;
    const bool shown = waitFor([&] {
        screen = server.grab();
        if (screen.isNull())
            return false;
        return near(at(screen, 0.25, 0.5), red) && near(at(screen, 0.75, 0.5), blue);
    }, 20000);
    EXPECT_TRUE(shown) << rgbText(at(screen, 0.25, 0.5)).toStdString() << " "
                       << rgbText(at(screen, 0.75, 0.5)).toStdString();
    for (QPointF black : {QPointF(0.5, 0.5), QPointF(0.04, 0.5), QPointF(0.96, 0.5), QPointF(0.25, 0.03),
                          QPointF(0.75, 0.97)})
        EXPECT_TRUE(near(at(screen, black.x(), black.y()), qRgb(0, 0, 0)))
            << black.x() << "," << black.y() << " " << rgbText(at(screen, black.x(), black.y())).toStdString();

    const QString block = QStringLiteral("KOVRA_OBSERVER_") + QFileInfo(project).baseName();
    EXPECT_TRUE(blockExists(block));

    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    const QString log = editor.log();
    const int destructing = log.indexOf("MainWindow destructing...");
    const int destroyed = log.indexOf("Main form destroyed");
    EXPECT_GE(destructing, 0) << log.toStdString();
    EXPECT_GT(destroyed, destructing);
    EXPECT_EQ(log.count("ClockController is started"), 1);
    EXPECT_FALSE(log.contains("Seems that you on the air"));
    EXPECT_TRUE(QDir(editor.home.dataFolder("Kovra2Dravo")).entryList({"CrashDump_*"}).isEmpty());
    EXPECT_FALSE(blockExists(block));
}

// Which project the editor opens first, and what the agent variant leaves out.
TEST(Editor, FirstProjectByArgumentsAndSettings)
{
    struct Case
    {
        const char *name;
        bool argument;
        bool autoload;
        QStringList options;
        const char *loaded; // "argument", "autoload", "agent" or "" for none
        bool relative = false; // the argument named from the start folder
    };
    const Case cases[] = {
        {"nothing to open", false, false, {}, ""},
        {"file argument", true, false, {}, "argument"},
        {"file argument from the start folder", true, false, {}, "argument", true},
        {"auto-load", false, true, {}, "autoload"},
        {"argument wins over auto-load", true, true, {}, "argument"},
        {"slave ignores auto-load", false, true, {"--network", "slave"}, ""},
        {"empty network value is a slave", false, true, {"--network", ""}, ""},
        {"master uses auto-load", false, true, {"--network", "master"}, "autoload"},
        {"agent file wins", true, true, {"--agent", "K1"}, "agent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorProcess editor;
        const QString argument = editor.home.dir.filePath("argument.kva");
        const QString autoload = editor.home.dir.filePath("autoload.kva");
        const QString agentFile = editor.home.dataFolder("Kovra2Dravo") + "/project_K1";
        QDir().mkpath(editor.home.dataFolder("Kovra2Dravo"));
        for (const QString &file : {argument, autoload, agentFile})
            ASSERT_TRUE(writeImageProject(file, editor.home.dir.path(), {{QRectF(0, 0, 1, 1), Qt::green}}));
        if (c.autoload)
            editor.setShellParameter("AUTOLOAD", autoload);
        QStringList args = {"--debug", "--disablerestore"};
        args << c.options;
        if (c.argument)
            args << (c.relative ? QFileInfo(argument).fileName() : argument);
        editor.start(args);
        ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
        EXPECT_EQ(editor.terminate(), 0);
        const QString log = editor.log();
        const QString loaded = QString::fromLatin1(c.loaded);
        const QString expected = loaded == "argument" ? argument : loaded == "autoload" ? autoload : agentFile;
        if (loaded.isEmpty())
            EXPECT_FALSE(log.contains("Loading project:")) << log.toStdString();
        else
            EXPECT_EQ(log.count(QStringLiteral("Loading project: \"%1\"").arg(expected)), 1) << log.toStdString();
        EXPECT_EQ(log.count("Loading project:"), loaded.isEmpty() ? 0 : 1);
        // An agent editor has no clock controller of its own.
        EXPECT_EQ(log.contains("ClockController is started"), !c.options.contains("--agent"));
        // The canvas sets up its frame buffer once; a loaded project of
        // another output size renews it.
        EXPECT_EQ(log.count("Canvas::initFBO()"), loaded.isEmpty() ? 1 : 2);
        // SIGTERM ends the event loop without a close: the tear-down still runs.
        EXPECT_LT(log.indexOf("MainWindow destructing..."), log.indexOf("Main form destroyed"));
    }
}

// The port from "OSCINPUTPORT" is held by the running editor alone and freed
// when it ends.
TEST(Editor, OscInputListensOnTheStoredPort)
{
    EditorProcess editor;
    const quint16 port = editor.oscPort;
    const auto portTaken = [port] {
        QUdpSocket other;
        return !other.bind(QHostAddress(QHostAddress::AnyIPv4), port);
    };
    ASSERT_FALSE(portTaken());
    editor.start({"--disablerestore"});
    ASSERT_TRUE(editor.waitForLog("Run main event loop.")) << editor.log().toStdString();
    EXPECT_TRUE(waitFor(portTaken, 20000)) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
    EXPECT_FALSE(portTaken());
}

// In the running editor on an X server of its own: xdotool drags the slice's
// corner handle 100 px right, and the autosave reads back with the moved
// corner.
TEST(Editor, PointerDragOfACornerReachesTheAutosave)
{
    PrivateXServer x;
    ASSERT_TRUE(x.start());
    EditorProcess editor;
    editor.display = x.display();
    const QString project = editor.home.dir.filePath("drag.kva");
    // Unit rectangle y up: corner 0 at (0.3, 0.7), the top left on screen.
    ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(), {{QRectF(0.3, 0.3, 0.4, 0.4), Qt::green}}));
    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();

    // The slice as the canvas shows it: a green quad.
    QRect box;
    const bool shown = waitFor([&] {
        box = greenBox(x.grab());
        return !box.isNull();
    }, 30000);
    ASSERT_TRUE(shown) << editor.log().toStdString();
    const double pixelsPerUnit = (box.width() + 1) / 0.4;

    QStringList args = {"mousemove", QString::number(box.left()), QString::number(box.top()), "sleep", "0.3",
                        "mousedown", "1", "sleep", "0.2"};
    for (int step = 1; step <= 5; ++step)
        args << "mousemove" << QString::number(box.left() + 20 * step) << QString::number(box.top()) << "sleep"
             << "0.1";
    args << "mouseup" << "1";
    ASSERT_TRUE(runXdotool(x.display(), args));

    const QString autosave = editor.home.dir.filePath(".drag.kva.autosave");
    QList<QPolygonF> corners;
    const bool moved = waitFor([&] {
        corners.clear();
        return QFileInfo::exists(autosave) && readSliceCorners(autosave, &corners) && corners.size() == 1 &&
               corners[0].size() == 4 && std::abs(corners[0][0].x() - (0.3 + 100 / pixelsPerUnit)) <= 4 / pixelsPerUnit;
    }, 20000);
    ASSERT_TRUE(moved) << editor.log().toStdString();
    EXPECT_NEAR(corners[0][0].x(), 0.3 + 100 / pixelsPerUnit, 4 / pixelsPerUnit);
    EXPECT_NEAR(corners[0][0].y(), 0.7, 1e-9);
    // Only the dragged corner moved.
    EXPECT_NEAR(corners[0][1].x(), 0.7, 1e-9);
    EXPECT_NEAR(corners[0][3].x(), 0.3, 1e-9);
    EXPECT_EQ(editor.terminate(), 0);
}

// A colour source of a saved project answers OSC under its operation id:
// brightness turns the output white, the gradient switch a linear ramp whose
// first colour is at the right.
TEST(Editor, ColourSourceFollowsOscOnTheOutput)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString project = uniqueProject(editor);
    ASSERT_TRUE(writeColourProject(project, QStringLiteral("{6F1A1234-AAAA-BBBB-CCCC-DDDDDDDDE5F6}")));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    const QString root = QStringLiteral("/kovra/sources/6f1ae5f6/");

    QImage screen;
    // The new colour source is opaque black.
    EXPECT_TRUE(waitFor([&] {
        screen = xwdScreen(server.display());
        return !screen.isNull() && near(at(screen, 0.5, 0.5), qRgb(0, 0, 0));
    }, 20000));
    // Items are made once the load is over; resend until the picture follows.
    const bool white = waitFor([&] {
        editor.sendOscValue(root + "brightness", "f", "1.0");
        screen = xwdScreen(server.display());
        return !screen.isNull() && near(at(screen, 0.1, 0.5), qRgb(255, 255, 255))
               && near(at(screen, 0.9, 0.5), qRgb(255, 255, 255));
    }, 20000);
    ASSERT_TRUE(white) << (screen.isNull() ? std::string("no xwd picture") : rgbText(at(screen, 0.5, 0.5)).toStdString())
                       << editor.log().toStdString();

    ASSERT_TRUE(editor.sendOscValue(root + "gradient", "i", "1"));
    const bool ramp = waitFor([&] {
        screen = xwdScreen(server.display());
        const int left = qRed(at(screen, 0.05, 0.5)), middle = qRed(at(screen, 0.5, 0.5)),
                  right = qRed(at(screen, 0.95, 0.5));
        return right > 200 && left < 55 && middle > left + 60 && right > middle + 60;
    }, 20000);
    EXPECT_TRUE(ramp) << rgbText(at(screen, 0.05, 0.5)).toStdString() << " " << rgbText(at(screen, 0.5, 0.5)).toStdString()
                      << " " << rgbText(at(screen, 0.95, 0.5)).toStdString();
    // A linear ramp: equal steps across the screen, the same down a column.
    const int q1 = qRed(at(screen, 0.25, 0.5)), q2 = qRed(at(screen, 0.5, 0.5)), q3 = qRed(at(screen, 0.75, 0.5));
    EXPECT_NEAR(q2 - q1, q3 - q2, 12);
    EXPECT_NEAR(qRed(at(screen, 0.25, 0.1)), q1, 6);
    EXPECT_NEAR(qRed(at(screen, 0.25, 0.9)), q1, 6);

    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

// A project with an audio file and a movie loads both in the running editor,
// which has no sound server: the audio runs silently on its clock, and
// SIGTERM still unloads it cleanly.
TEST(Editor, AudioAndMovieSourcesLoadAndUnload)
{
    EditorProcess editor;
    const QString tone = editor.home.dir.filePath("tone.wav");
    ASSERT_TRUE(kovra::av::test::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
                                            "-ac", "1", "-c:a", "pcm_s16le", tone}));
    const QString movie = kovra::av::test::numberedClip();
    ASSERT_TRUE(QFileInfo::exists(movie));
    const QString project = editor.home.dir.filePath("media.kva");
    ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::green}}, [&](Project *p) {
        SourcesFactory *factory = p->workContext()->sourcesFactory();
        QList<MapPrimitive *> slices;
        for (const auto &[type, file] : {std::pair{AudioSourceFFmpeg::kSourceType, tone},
                                         std::pair{MovieSourceFFmpeg::kSourceType, movie}}) {
            auto *slice = new Area(p->workContext(), 4);
            slice->setOutputCorners(QPointF(0.5, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0.5, 1));
            slice->setSource(factory->createSource(type, file, QString()));
            slices << slice;
        }
        p->addPrimitives(slices);
    }));

    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog("Audio file " + tone + " is ")) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog("Media " + movie + " is ")) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
    const QString log = editor.log();
    EXPECT_EQ(log.count("Audio loading " + tone), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Audio file " + tone + " is seekable")) << log.toStdString();
    EXPECT_TRUE(log.contains("Movie loading " + movie)) << log.toStdString();
    EXPECT_FALSE(log.contains("Audio FFmpeg load is failed:")) << log.toStdString();
    // The missing sound device is said once.
    EXPECT_EQ(log.count("No audio output device: sound is not played"), 1) << log.toStdString();
    EXPECT_LT(log.indexOf("Audio file " + tone), log.lastIndexOf("AudioSourceFFmpeg::unload")) << log.toStdString();
    EXPECT_LT(log.indexOf("MainWindow destructing..."), log.indexOf("Main form destroyed"));
    EXPECT_TRUE(QDir(editor.home.dataFolder("Kovra2Dravo")).entryList({"CrashDump_*"}).isEmpty());
}
