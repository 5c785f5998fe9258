/*
 * Runs the editor as a separate process on projects holding a system-player movie clip, and checks
 * what it shows, logs and saves. The helpers build such a project and read it back inside the test
 * process, so the two sides meet only through files, the log, the screen, OSC messages, signals
 * and key presses. Each test writes its project before the editor starts, then polls for log
 * lines, pixels or a newer file time. Where a test reads the project back, it does so after the
 * editor has ended, so the file no longer changes.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "../platform/avplayer/media_fixture.h"
#include "geometry/area.h"
#include "mainwindowtestsupport.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"
#include "sources/moviesourcewmf.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// A project whose second slice shows `movie` as a "Video (system)" clip,
// played from `start` to `stop` (ms; -1 to its end).
bool writeSystemMovieProject(const QString &project, const QString &folder, const QString &movie,
                             qint64 start = 0, qint64 stop = -1)
{
    // Registered here, in the test process, before the factory is asked for this kind.
    // readSystemMovies does not register it itself and relies on a write having come first, as it
    // does in each test.
    MovieSourceWMF::registerKind();
    return writeImageProject(project, folder, {{QRectF(0, 0, 0.5, 1), Qt::green}}, [&](Project *p) {
        auto *slice = new Area(p->workContext(), 4);
        slice->setOutputCorners(QPointF(0.5, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0.5, 1));
        AreaSource *source =
            p->workContext()->sourcesFactory()->createSource(MovieSourceWMF::kSourceType, movie, QString());
        // Positions are set only on a source of the expected class; with a null or other source
        // they are skipped and the slice is still added.
        if (auto *clip = qobject_cast<MovieSourceWMF *>(source)) {
            clip->movieParameter()->setStartPosition(start);
            clip->movieParameter()->setStopPosition(stop);
        }
        slice->setSource(source);
        p->addPrimitives({slice});
    });
}

struct SavedClip
{
    // The -2 defaults match neither a start of 0 nor a stop of -1, so a field that was never
    // filled in cannot pass for a saved one.
    int count = 0;
    QString file;
    qint64 start = -2;
    qint64 stop = -2;
};

bool readSystemMovies(const QString &project, SavedClip *saved)
{
    // With no clip in the project the callback leaves early: count is 0 and the other fields keep
    // their defaults, while the result is still that of readProject. With several clips only the
    // first is described.
    return readProject(project, [&](Project *p) {
        const QList<AreaSource *> clips = p->workContext()->sourcesFactory()->sourcesOfType(MovieSourceWMF::kSourceType);
        saved->count = clips.size();
        if (clips.isEmpty())
            return;
        auto *clip = static_cast<MovieSourceWMF *>(clips.first());
        saved->file = clip->fileName();
        saved->start = clip->movieParameter()->startPosition();
        saved->stop = clip->movieParameter()->stopPosition();
    });
}

// Frame 0 white, each later frame darker: frame N has luma 235 - 2N.
QString fadingClip()
{
    // The clip is made once and reused while the file exists, so after a change to the ffmpeg
    // arguments the old file has to be deleted. It has 4 s at 25 frames, N from 0 to 99, so luma
    // ends at 235 - 198 = 37 and stays within video range.
    const QString path = kovra::av::test::mediaDir() + "/fading.mp4";
    if (!QFile::exists(path))
        kovra::av::test::runFFmpeg({"-f", "lavfi", "-i",
                                    "color=c=black:s=64x48:r=25:d=4,format=yuv420p,geq=lum='235-2*N':cb=128:cr=128",
                                    "-c:v", "libx264", "-qp", "1", "-g", "12", path});
    return path;
}

QRgb at(const QImage &image, double x, double y)
{
    // x and y are fractions from 0 to 1; scaling by size minus one keeps 1.0 on the last pixel. At
    // a width of 1920, x = 0.75 gives column 1439. The image must not be null.
    return image.pixel(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
}

} // namespace

// On the output, the clip waits at its first frame once its preview (from
// the middle, a darker frame) is made.
TEST(SystemMovieEditor, OutputShowsTheFirstFrame)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString project = editor.home.dir.filePath(QFileInfo(editor.home.dir.path()).fileName() + ".kva");
    ASSERT_TRUE(writeSystemMovieProject(project, editor.home.dir.path(), fadingClip()));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog("The preview frame is ready.")) << editor.log().toStdString();
    QImage screen;
    // Luma 235 shows as green 255, while the middle frame, N = 50 with luma 135, shows as about
    // 139, so the limit of 235 tells them apart. The left half must be green as well, which keeps
    // a plain white screen from passing. The null test comes first because the pixel reads need an
    // image.
    const bool first = waitFor([&] {
        screen = xwdScreen(server.display());
        return !screen.isNull() && qGreen(at(screen, 0.75, 0.5)) > 235 && qRed(at(screen, 0.25, 0.5)) < 40
               && qGreen(at(screen, 0.25, 0.5)) > 200;
    }, 20000);
    EXPECT_TRUE(first) << (screen.isNull() ? 0 : qGreen(at(screen, 0.75, 0.5))) << " " << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}

// The running editor opens a project with a system-player clip: it loads
// through the media player, makes its preview, and the record stays.
TEST(SystemMovieEditor, OpensAndKeepsTheClip)
{
    EditorProcess editor;
    const QString movie = kovra::av::test::numberedClip();
    const QString project = editor.home.dir.filePath("system.kva");
    ASSERT_TRUE(writeSystemMovieProject(project, editor.home.dir.path(), movie));

    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog("Movie WMF loaded: " + movie)) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog("The preview frame is ready.")) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    // Checked after the exit, so a failure logged late in the run counts too.
    EXPECT_FALSE(editor.log().contains("Movie WMF load is failed:")) << editor.log().toStdString();

    SavedClip saved;
    ASSERT_TRUE(readSystemMovies(project, &saved));
    EXPECT_EQ(saved.count, 1);
    EXPECT_EQ(saved.file, movie);
}

// The editor's own save keeps the clip with its start and stop positions.
TEST(SystemMovieEditor, SavesTheClipAndItsPositions)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString movie = kovra::av::test::longNumberedClip();
    const QString project = editor.home.dir.filePath("positions.kva");
    // Neither 2000 nor 9000 is a default, so positions lost in loading or saving would show in the
    // read back.
    ASSERT_TRUE(writeSystemMovieProject(project, editor.home.dir.path(), movie, 2000, 9000));
    // Written long ago: a save shows as a newer file.
    const QDateTime written = QDateTime::currentDateTime().addDays(-1);
    {
        // ReadWrite keeps the contents, where WriteOnly alone would empty the project. The block
        // closes the file before the editor opens it.
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    }
    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog("The preview frame is ready.")) << editor.log().toStdString();
    QString window;
    // The window id comes from the editor's settings; empty or "0" means there is no window to
    // send keys to yet.
    ASSERT_TRUE(waitFor([&] {
        window = editor.home.setting("windowid_").toString();
        return !window.isEmpty() && window != "0";
    }));
    // The keys are sent again on each poll, as one press may come before the window takes input.
    // An untouched file keeps its day-old time; a save lands about 86400 s later, far past the 60
    // s margin.
    ASSERT_TRUE(waitFor([&] {
        runXdotool(server.display(), {"windowfocus", "--sync", window, "key", "ctrl+s"});
        return QFileInfo(project).lastModified() > written.addSecs(60);
    }, 20000)) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);

    SavedClip saved;
    ASSERT_TRUE(readSystemMovies(project, &saved));
    EXPECT_EQ(saved.count, 1);
    EXPECT_EQ(saved.file, movie);
    EXPECT_EQ(saved.start, 2000);
    EXPECT_EQ(saved.stop, 9000);
}

// A file that is no media fails once; the editor goes on and keeps the source.
TEST(SystemMovieEditor, ANonMediaFileFailsOnce)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString fake = editor.home.dir.filePath("fake.mp4");
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Plain text bytes under an .mp4 name: the file exists and can be read, but holds no media.
    f.write(QByteArray(4096, 'x'));
    f.close();
    const QString project = editor.home.dir.filePath("fake.kva");
    ASSERT_TRUE(writeSystemMovieProject(project, editor.home.dir.path(), fake));
    const QDateTime written = QDateTime::currentDateTime().addDays(-1);
    {
        QFile file(project);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }

    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog("Movie WMF load is failed:")) << editor.log().toStdString();
    // The failure is told in a box; once it is closed, a save still holds the clip.
    ASSERT_TRUE(waitFor([&] {
        // The search result feeds the rest of the chain: %1 is the first window found, which gets
        // the focus and then Escape.
        runXdotool(server.display(), {"search", "--name", "^Source$", "windowfocus", "--sync", "%1", "key", "Escape"});
        // A search that finds nothing fails.
        return !runXdotool(server.display(), {"search", "--onlyvisible", "--name", "^Source$"});
    }, 20000)) << editor.log().toStdString();
    QString window;
    ASSERT_TRUE(waitFor([&] {
        window = editor.home.setting("windowid_").toString();
        return !window.isEmpty() && window != "0";
    }));
    ASSERT_TRUE(waitFor([&] {
        runXdotool(server.display(), {"windowfocus", "--sync", window, "key", "ctrl+s"});
        return QFileInfo(project).lastModified() > written.addSecs(60);
    }, 20000)) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    // Counted after the save and the exit, so a repeated load attempt at either point would make
    // it more than one.
    EXPECT_EQ(editor.log().count("Movie WMF load is failed:"), 1) << editor.log().toStdString();
    EXPECT_TRUE(QDir(editor.home.dataFolder("Kovra2Dravo")).entryList({"CrashDump_*"}).isEmpty());
    SavedClip saved;
    ASSERT_TRUE(readSystemMovies(project, &saved));
    EXPECT_EQ(saved.count, 1);
    EXPECT_EQ(saved.file, fake);
}
