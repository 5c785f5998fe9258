// Real X key presses, typed with xdotool on the running editor's window,
// reach the "/kovra/..." items through the keyboard map; a project keeps its
// own map, MIDI block and OSC port.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <functional>

#include "control/keyscontrolmanager.h"
#include "control/operatesystemcontroller.h"
#include "mainwindowtestsupport.h"
#include "project/project.h"
#include "project/projectproperties.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

struct ViewState
{
    bool grid = false;
    bool showMode = false;
    int page = -1; // 0 the console, 1 the canvas
    QByteArray keys;
    QByteArray midi;
    QVariant port;
};

bool readState(const QString &path, ViewState *state)
{
    return readProject(path, [state](Project *p) {
        state->grid = p->showGrid();
        state->showMode = p->showMode();
        state->page = p->uiMode();
        state->keys = p->properties().current()->datas.value("KEYSMAP");
        state->midi = p->properties().current()->datas.value("MIDISETS");
        state->port = p->properties().current()->values.value("OSCINPUTPORT");
    });
}

// The editor's window takes the keys.
bool typeKeys(const QString &display, const QString &window, const QStringList &keys)
{
    QStringList args{"windowfocus", window};
    for (const QString &k : keys)
        args << "key" << k;
    return runXdotool(display, args);
}

// Ctrl+S, typed again until the saved project shows what the keys did: their
// work runs after the key events that carried it, so a save typed with them
// may come first.
bool savedShows(const QString &display, const QString &window, const QString &path, ViewState *state,
                const std::function<bool(const ViewState &)> &shows)
{
    return waitFor([&] {
        return typeKeys(display, window, {"ctrl+s"}) && readState(path, state) && shows(*state);
    }, 20000);
}

// The editor on an X server of its own with a one-slice project.
class EditorKeys : public ::testing::Test
{
protected:
    // Writes the project (`prepare` may set its properties), opens it and
    // answers the editor's window id once its keyboard map is loaded.
    QString open(const QString &name, const std::function<void(Project *)> &prepare = {})
    {
        if (!serverStarted)
            EXPECT_TRUE(x.start());
        serverStarted = true;
        editor.display = x.display();
        project = editor.home.dir.filePath(name);
        EXPECT_TRUE(writeImageProject(project, editor.home.dir.path(), {{QRectF(0.3, 0.3, 0.4, 0.4), Qt::green}},
                                      prepare));
        editor.start({"--debug", "--disablerestore", project});
        EXPECT_TRUE(editor.waitForLog("Keyboard map loaded:")) << editor.log().toStdString();
        QString id;
        waitFor([&] {
            id = editor.home.setting("windowid_").toString();
            return !id.isEmpty() && id != "0";
        });
        return id;
    }

    PrivateXServer x;
    bool serverStarted = false;
    EditorProcess editor;
    QString project;
};

// The size xdotool reports for a window; invalid when it cannot tell.
QSize windowSize(const QString &display, const QString &window)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xdotool", {"getwindowgeometry", "--shell", window});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QSize();
    QSize size;
    for (const QString &line : QString::fromLatin1(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

} // namespace

// F12, which no map binds, reaches the main window's own keys: full screen
// and back, under a window manager that does full screen.
TEST_F(EditorKeys, UnmappedF12TogglesFullScreen)
{
    ASSERT_TRUE(x.start());
    serverStarted = true;
    QProcess wm;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("HOME", editor.home.dir.path());
    env.insert("XDG_CONFIG_HOME", editor.home.dir.filePath("wm-config"));
    wm.setProcessEnvironment(env);
    wm.setProcessChannelMode(QProcess::MergedChannels);
    wm.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(waitFor([&] {
        QProcess prop;
        prop.setProcessEnvironment(env);
        prop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return prop.waitForFinished(5000) && prop.readAllStandardOutput().contains("window id");
    }, 20000)) << wm.readAll().toStdString();

    const QString window = open("fullscreen.kva");
    ASSERT_FALSE(window.isEmpty());
    const QSize screen(1920, 1080);
    QSize normal;
    ASSERT_TRUE(waitFor([&] { return (normal = windowSize(x.display(), window)).isValid(); }));
    ASSERT_NE(normal, screen);
    ASSERT_TRUE(typeKeys(x.display(), window, {"F12"}));
    EXPECT_TRUE(waitFor([&] { return windowSize(x.display(), window) == screen; }, 20000))
        << editor.log().toStdString();
    ASSERT_TRUE(typeKeys(x.display(), window, {"F12"}));
    EXPECT_TRUE(waitFor([&] { return windowSize(x.display(), window) == normal; }, 20000))
        << windowSize(x.display(), window).width() << "x" << windowSize(x.display(), window).height();
    EXPECT_EQ(editor.terminate(), 0);
    wm.terminate();
    wm.waitForFinished(5000);
}

TEST_F(EditorKeys, FactoryMapDrivesTheWindowByPage)
{
    const QString window = open("keys.kva");
    ASSERT_FALSE(window.isEmpty());
    ViewState before;
    ASSERT_TRUE(readState(project, &before));
    ViewState state;

    // The canvas page: G toggles the grid.
    ASSERT_TRUE(typeKeys(x.display(), window, {"g"}));
    EXPECT_TRUE(savedShows(x.display(), window, project, &state,
                           [&](const ViewState &s) { return s.grid != before.grid; }))
        << editor.log().toStdString();
    // A fresh install runs the factory map; the save stored it in the project.
    EXPECT_EQ(state.keys.left(4), QByteArray::fromHex("00000034"));
    EXPECT_EQ(state.midi, QByteArray(12, '\0'));
    EXPECT_EQ(state.port, QVariant(int(editor.oscPort)));

    ASSERT_TRUE(typeKeys(x.display(), window, {"ctrl+shift+d"}));
    EXPECT_TRUE(editor.waitForLog("Debug mode logging ON")) << editor.log().toStdString();

    // Ctrl+B on the canvas page.
    ASSERT_TRUE(typeKeys(x.display(), window, {"ctrl+b"}));
    EXPECT_TRUE(savedShows(x.display(), window, project, &state,
                           [&](const ViewState &s) { return s.showMode != before.showMode; }));
    EXPECT_NE(state.grid, before.grid);

    // F8 (the main window's own key) shows the console, where Ctrl+B is
    // mapped too; G is a canvas key, and the menu holding "Show grid" is
    // disabled there: the grid stays.
    ASSERT_TRUE(typeKeys(x.display(), window, {"F8", "g", "ctrl+b"}));
    EXPECT_TRUE(savedShows(x.display(), window, project, &state, [&](const ViewState &s) {
        return s.showMode == before.showMode && s.page == 0;
    })) << editor.log().toStdString();
    EXPECT_NE(state.grid, before.grid) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}

TEST_F(EditorKeys, ProjectBringsItsOwnMapAndPort)
{
    const quint16 projectPort = freeUdpPort();
    const QByteArray keys = KeysControlManager::writeMap(
        {{QKeySequence(Qt::Key_J), QStringLiteral("/kovra/debugmode"), QVariant(), 0}});
    const QByteArray midi = QByteArray::fromHex("000000000000000000000000");
    const QString window = open("ownmap.kva", [&](Project *p) {
        p->properties().current()->datas.insert("KEYSMAP", keys);
        p->properties().current()->datas.insert("MIDISETS", midi);
        p->properties().current()->values.insert("OSCINPUTPORT", int(projectPort));
    });
    ASSERT_FALSE(window.isEmpty());
    // The factory Ctrl+Shift+D is gone: only J's delivery is logged.
    ASSERT_TRUE(runXdotool(x.display(), {"windowfocus", window, "key", "ctrl+shift+d", "key", "j"}));
    EXPECT_TRUE(editor.waitForLog("Debug mode logging ON")) << editor.log().toStdString();
    const auto debugLines = [&] { return editor.log().count("Debug mode logging ON"); };
    EXPECT_EQ(debugLines(), 1);
    // The project's port listens.
    EXPECT_TRUE(waitFor([&] {
        QProcess::execute("oscsend", {"127.0.0.1", QString::number(projectPort), "/kovra/debugmode"});
        return debugLines() >= 2;
    }, 20000));

    // Saved, it keeps the map and the port it came with.
    ViewState state;
    const QDateTime written = QFileInfo(project).lastModified();
    EXPECT_TRUE(savedShows(x.display(), window, project, &state, [&](const ViewState &) {
        return QFileInfo(project).lastModified() != written;
    })) << editor.log().toStdString();
    EXPECT_EQ(state.port, QVariant(int(projectPort)));
    EXPECT_EQ(state.keys, keys);
    EXPECT_EQ(state.midi, midi);
    EXPECT_EQ(editor.terminate(), 0);
}
