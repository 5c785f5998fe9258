/*
 * Runs the editor as a child process with a load key and checks what it leaves behind: its exit
 * code, log, project file and the scene a peer receives. Each test has its own temporary home and
 * a unique key, which ties the editor, the project file name and the peer together. The peer has
 * to be started and given its settings before the editor runs, because the editor ends by itself.
 * Log and files are read after that end.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include "../outputs/agentpeer.h"
#include "childprocess.h"

namespace {

const QString kEditor = QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo");

// Gives the editor's exit code, -100 when it has not ended within 30 s, or -102 when it crashed.
// elapsedMs is written once the process has ended in time, crash included, and stays untouched on
// -100.
int runSilentLoad(const ChildHome &home, const QString &key, qint64 *elapsedMs)
{
    QProcess editor;
    QElapsedTimer timer;
    timer.start();
    home.start(editor, kEditor, {"--agent-load", key});
    if (!editor.waitForFinished(30000)) {
        editor.kill();
        editor.waitForFinished();
        return -100;
    }
    *elapsedMs = timer.elapsed();
    return editor.exitStatus() == QProcess::NormalExit ? editor.exitCode() : -102;
}

// The exit code is checked with EXPECT because ASSERT needs a void function. Output that is not
// JSON gives an empty object, so the caller's checks then fail on missing values.
QJsonObject decode(const QString &file)
{
    QProcess python;
    python.start("python3", {KOVRA_SCENE_DECODER, file});
    python.waitForFinished(30000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

TEST(AgentSilentLoad, MakesTheAgentProjectAndDeliversOneScene)
{
    ChildHome home;
    const QString key = uniqueAgentKey("load");
    const QString saved = home.dir.filePath("scenes");
    QDir().mkpath(saved);
    AgentPeer plugin;
    ASSERT_TRUE(plugin.start({"read", key, "dir", key, "--save", saved}));
    ASSERT_TRUE(plugin.command("set 0 77 main 0 0 1279 719 1280 720 1280 720"));

    qint64 elapsed = 0;
    ASSERT_EQ(runSilentLoad(home, key, &elapsed), 0);
    const QString projectFile = home.dataFolder("Kovra2Dravo") + "/project_" + key;
    EXPECT_TRUE(QFile::exists(projectFile));
    const QString log = home.editorLog();
    EXPECT_TRUE(log.contains("Silent load ffgl for: " + key));
    EXPECT_TRUE(log.contains("Send data"));
    EXPECT_FALSE(log.contains("delivered no scene")) << log.toStdString();
    EXPECT_TRUE(log.contains("Silent load is complete"));

    ASSERT_TRUE(plugin.waitLine([](const QString &l) { return l.startsWith("msg"); }));
    // The editor has gone: nothing more can arrive, and nothing came twice.
    plugin.process().closeWriteChannel();
    // The files are counted after the peer has ended, so a second message would have shown up in
    // the folder as well.
    ASSERT_TRUE(plugin.waitExit());
    EXPECT_EQ(QDir(saved).entryList(QDir::Files).size(), 1);
    const QJsonObject scene = decode(QDir(saved).filePath("msg_0.bin"));
    EXPECT_EQ(scene["header"].toObject()["records"].toInt(), 1) << "one default slice";
    EXPECT_EQ(scene["header"].toObject()["output"].toArray(), QJsonArray({1280, 720}));

    // A second run loads the file it made.
    AgentPeer again;
    ASSERT_TRUE(again.start({"read", key, "dir", key}));
    ASSERT_TRUE(again.command("set 0 77 main 0 0 1279 719 1280 720 1280 720"));
    // The same home and key as before make the editor find the project file of the first run.
    ASSERT_EQ(runSilentLoad(home, key, &elapsed), 0);
    EXPECT_TRUE(again.waitLine([](const QString &l) { return l.startsWith("msg"); }));
}

TEST(AgentSilentLoad, WithoutAPeerGivesUpAfterItsWaitWithAWarning)
{
    ChildHome home;
    qint64 elapsed = 0;
    ASSERT_EQ(runSilentLoad(home, uniqueAgentKey("alone"), &elapsed), 0);
    // The lower bound proves that the editor really waited for a peer; the upper one lies well
    // below the 30 s at which the run would be killed.
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 15000);
    const QString log = home.editorLog();
    const int warning = log.indexOf("Silent load delivered no scene");
    EXPECT_GE(warning, 0) << log.toStdString();
    // indexOf gives -1 for a missing line, so this fails both when the completion line is absent
    // and when it comes before the warning.
    EXPECT_GT(log.indexOf("Silent load is complete"), warning);
    EXPECT_TRUE(log.contains("AgentDestination is destroyed"));
}

TEST(AgentSilentLoad, ARefusedProjectFileIsKept)
{
    ChildHome home;
    const QString key = uniqueAgentKey("refused");
    const QString folder = home.dataFolder("Kovra2Dravo");
    QDir().mkpath(folder);
    const QString projectFile = folder + "/project_" + key;
    const QByteArray damaged("not a project at all");
    {
        // The block closes the file, which puts the bytes on disk before the editor opens it.
        QFile f(projectFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    AgentPeer plugin;
    ASSERT_TRUE(plugin.start({"read", key, "dir", key}));
    ASSERT_TRUE(plugin.command("set 0 78 main 0 0 639 479 640 480 640 480"));
    qint64 elapsed = 0;
    ASSERT_EQ(runSilentLoad(home, key, &elapsed), 0);
    QFile f(projectFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Equal bytes show that the refused file was neither replaced by the new project nor removed.
    EXPECT_EQ(f.readAll(), damaged);
    EXPECT_TRUE(home.editorLog().contains("was refused")) << home.editorLog().toStdString();
    // The new project in memory still gives the plug-in its scene.
    EXPECT_TRUE(plugin.waitLine([](const QString &l) { return l.startsWith("msg"); }));
}
