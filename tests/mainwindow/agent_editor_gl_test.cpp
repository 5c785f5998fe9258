// The real editor as the FFGL plug-in's agent, with the test peer as the plug-in.
#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "mainwindowtestsupport.h"
#include "outputs/agentpeer.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Runs the decoder script in a separate Python process and parses its standard output. A non-zero
// exit code is reported with the script's error text; output that is not a JSON object gives an
// empty object.
QJsonObject decodeFile(const QString &file)
{
    QProcess python;
    python.start("python3", {KOVRA_SCENE_DECODER, file});
    python.waitForFinished(30000);
    if (python.exitCode() != 0)
        ADD_FAILURE() << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The newest scene the peer saved.
QJsonObject latestScene(const QString &folder)
{
    // An empty object is returned while nothing has been saved, so callers can poll.
    QStringList files = QDir(folder).entryList({"msg_*.bin"}, QDir::Files);
    if (files.isEmpty())
        return {};
    // Sorted by the number after "msg_", since by name msg_10.bin would come before msg_9.bin.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.mid(4).section('.', 0, 0).toInt() < b.mid(4).section('.', 0, 0).toInt();
    });
    return decodeFile(QDir(folder).filePath(files.last()));
}

} // namespace

TEST(AgentEditor, StreamsScenesToThePluginAndFollowsItsInstances)
{
    EditorProcess editor;
    // A key of its own keeps this run apart from other editors and peers on the same machine.
    const QString key = uniqueAgentKey("editor");
    const QString saved = editor.home.dir.filePath("scenes");
    QDir().mkpath(saved);
    AgentPeer plugin;
    ASSERT_TRUE(plugin.start({"read", key, "dir", key, "--save", saved}));
    // The bounds read as inclusive: 0 to 1919 spans 1920 pixels, and the 0 to -1 of "blank" spans
    // none. All three instances are registered before the editor starts.
    ASSERT_TRUE(plugin.command("set 0 901 wide 0 0 1919 1079 1920 1080 1920 1080"));
    ASSERT_TRUE(plugin.command("set 1 902 small 0 0 1279 719 1280 720 1280 720"));
    ASSERT_TRUE(plugin.command("set 2 903 blank 0 0 -1 -1 0 0 0 0"));

    editor.start({"--agent", key, "--noQuitConfirm"});
    ASSERT_TRUE(editor.waitForLog("Communication with agents is starting...")) << editor.log().toStdString();
    for (const char *id : {"901", "902", "903"})
        EXPECT_TRUE(editor.waitForLog(QStringLiteral("New agent request for: %1").arg(id))) << id;
    // Only the two instances with a real size are expected to get a destination line.
    for (const char *name : {"wide", "small"})
        EXPECT_TRUE(editor.waitForLog(QStringLiteral("to \"%1%2\"").arg(key, name))) << name;

    // The largest viewport sizes the output; the blank one never does.
    QJsonObject scene;
    // Scenes sent early may have another size, so each new message triggers a fresh look at the
    // newest file. The result is kept outside the lambda for the checks that follow.
    const bool sized = waitFor([&] {
        if (!plugin.waitLine([](const QString &l) { return l.startsWith("msg"); }, 200))
            return false;
        scene = latestScene(saved);
        return scene["header"].toObject()["output"].toArray() == QJsonArray({1920, 1080});
    }, 30000);
    ASSERT_TRUE(sized) << QJsonDocument(scene["header"].toObject()).toJson().toStdString();
    EXPECT_EQ(scene["header"].toObject()["records"].toInt(), 1);
    EXPECT_GE(scene["array_list"].toArray().size(), 6);
    EXPECT_TRUE(plugin.linesStarting("failed").isEmpty());

    // An instance that leaves while others stay is unbound.
    ASSERT_TRUE(plugin.command("clear 1"));
    EXPECT_TRUE(editor.waitForLog("Remove bind: 902")) << editor.log().toStdString();
    EXPECT_FALSE(editor.log().contains("Remove bind: 901"));

    // The editor must exit by itself with code 0, and its log is read after that to see that the
    // destination was destroyed.
    EXPECT_EQ(editor.terminate(), 0);
    EXPECT_TRUE(editor.log().contains("AgentDestination is destroyed"));
}
