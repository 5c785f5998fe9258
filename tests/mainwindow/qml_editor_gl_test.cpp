// A QML scene in the running editor: a project whose slice shows a scene
// source through a deck opens; the output follows the scene's property, OSC
// to the editor changes it, the scene's OSC sender bundles its calls to an
// oscdump peer, its OSC receiver takes messages from oscsend, and "uishow"
// opens its sketch window.
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QErrorMessage>
#include <QImage>
#include <QSignalSpy>
#include <QTextEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "geometry/area.h"
#include "project/project.h"
#include "mainwindow/mainwindow.h"
#include "params/parameter.h"
#include "mainwindow/mainwindowui.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "qml/qmlrenderthread.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

const QString kSceneId = QStringLiteral("{2b4d6f80-1a3c-4e5f-8091-a2b3c4d5e6f7}");
// The control address word of that id: its first and last four digits.
const QString kSceneAddress = QStringLiteral("/kovra/sources/2b4de6f7/");

// Red while "Level" is 1, green at 0; a message "/scene/blue" adds blue.
QString sceneText(quint16 dumpPort, quint16 receiverPort)
{
    return QStringLiteral(R"(import QtQuick 2.9
import kovra.support 1.0
Item {
    id: root
    width: 640; height: 480
    property real blue: 0
    SourceProperty {
        id: level
        name: "Level"
        valuetype: SourceProperty.Real
        value: 1.0
        valueMin: 0
        valueMax: 1
        onValueChanged: {
            sender.sendP1("/level/a", level.value)
            sender.sendP1("/level/b", level.value)
            sender.sendP1("/level/c", level.value)
        }
    }
    OSCSender { id: sender; port: %1; bundle: true }
    OSCReciever {
        port: %2
        onRecieveMessage: if (msg.command === "/scene/blue") root.blue = msg.param1
    }
    Rectangle { anchors.fill: parent; color: Qt.rgba(level.value, 1 - level.value, root.blue, 1) }
}
)")
        .arg(dumpPort)
        .arg(receiverPort);
}

bool writeSceneProject(const QString &file, const QString &scene)
{
    MixerSource::registerKinds();
    QMLEditorSource2::registerKind();
    return writeImageProject(file, QFileInfo(file).path(), {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *deck = static_cast<DeckSource *>(f->createSource(AreaSource::TypeDeck, QString(), QString()));
        deck->addSource(f->createSource(QMLEditorSource2::kSourceType, scene, kSceneId));
        MapPrimitive *slice = p->createArea();
        slice->setOutputCorners({0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0});
        static_cast<Area *>(slice)->setSource(deck);
        p->addPrimitives({slice});
    });
}

bool near(const QColor &c, int r, int g, int b)
{
    return qAbs(c.red() - r) < 40 && qAbs(c.green() - g) < 40 && qAbs(c.blue() - b) < 40;
}

} // namespace

TEST(QmlSceneEditor, SliceShowsALiveSceneDrivenByParametersAndOsc)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();

    const quint16 dumpPort = freeUdpPort();
    QProcess dump;
    dump.start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(dumpPort)});
    ASSERT_TRUE(dump.waitForStarted());
    const quint16 receiverPort = freeUdpPort();

    const QString scene = editor.home.dir.filePath(QStringLiteral("levels.qml"));
    {
        QFile f(scene);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&f) << sceneText(dumpPort, receiverPort);
    }
    const QString project = editor.home.dir.filePath(QStringLiteral("scene.kva"));
    ASSERT_TRUE(writeSceneProject(project, scene));

    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Create FBO QML:"), 30000)) << editor.log().toStdString();
    // The web engine came up before the scene's render thread set its settings.
    EXPECT_TRUE(::geteuid() != 0 || editor.log().contains(QStringLiteral("the web engine runs without its sandbox")));
    // The deck plays the scene, so that it keeps rendering past its first frames.
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck1/play"), QStringLiteral("i"), QStringLiteral("1")));

    QColor seen;
    const auto shows = [&](int r, int g, int b) {
        return waitFor([&] {
            const QImage screen = xwdScreen(server.display());
            if (screen.isNull())
                return false;
            seen = screen.pixelColor(screen.width() / 2, screen.height() / 2);
            return near(seen, r, g, b);
        }, 30000);
    };
    EXPECT_TRUE(shows(255, 0, 0)) << seen.name().toStdString() << editor.log().toStdString();

    // The scene's parameter at its control address.
    ASSERT_TRUE(waitFor([&] {
        editor.sendOscValue(kSceneAddress + QStringLiteral("level"), QStringLiteral("f"), QStringLiteral("0"));
        const QImage screen = xwdScreen(server.display());
        return !screen.isNull() && near(screen.pixelColor(screen.width() / 2, screen.height() / 2), 0, 255, 0);
    }, 30000)) << editor.log().toStdString();

    // The three calls of one change left as one bundle: one time tag, in
    // call order (numbers leave as doubles).
    QString dumped;
    EXPECT_TRUE(waitFor([&] {
        dumped += QString::fromUtf8(dump.readAllStandardOutput());
        return dumped.contains(QStringLiteral("/level/c d 0.0"));
    }, 20000)) << dumped.toStdString();
    QStringList tags;
    for (const QString &line : dumped.split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() >= 4 && parts.at(1).startsWith(QLatin1String("/level/")) && parts.at(3).toDouble() == 0.0)
            tags << parts.at(0) + QLatin1Char(' ') + parts.at(1);
    }
    ASSERT_EQ(tags.size(), 3) << dumped.toStdString();
    EXPECT_EQ(tags.at(0).section(QLatin1Char(' '), 0, 0), tags.at(2).section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(tags.at(0).section(QLatin1Char(' '), 1), QStringLiteral("/level/a"));
    EXPECT_EQ(tags.at(1).section(QLatin1Char(' '), 1), QStringLiteral("/level/b"));
    EXPECT_EQ(tags.at(2).section(QLatin1Char(' '), 1), QStringLiteral("/level/c"));

    // A message to the scene's own receiver reaches the scene.
    EXPECT_EQ(QProcess::execute(QStringLiteral("oscsend"), {QStringLiteral("127.0.0.1"), QString::number(receiverPort),
                                                          QStringLiteral("/scene/blue"), QStringLiteral("f"),
                                                          QStringLiteral("1")}),
              0);
    EXPECT_TRUE(shows(0, 255, 255)) << seen.name().toStdString();

    // "uishow" opens the scene's sketch window.
    ASSERT_TRUE(editor.sendOsc(kSceneAddress + QStringLiteral("uishow")));
    EXPECT_TRUE(waitFor([&] {
        return runXdotool(server.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("QML: levels")});
    }, 20000)) << editor.log().toStdString();

    dump.kill();
    dump.waitForFinished();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

namespace {

// A plain HTTP peer on 127.0.0.1 in this process: it answers "GET /page"
// with a page of its own and records every request.
class HttpPeer : public QObject
{
public:
    struct Request
    {
        QString method;
        QString path;
        QByteArray body;
    };

    bool start() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QList<Request> requests;
    const Request *find(const QString &path) const
    {
        for (const Request &r : requests)
            if (r.path == path)
                return &r;
        return nullptr;
    }

    HttpPeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &in = m_pending[socket];
        in += socket->readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = in.left(end).split('\n');
        qint64 length = 0;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (in.size() < end + 4 + length)
            return;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        requests.append({QString::fromLatin1(first.value(0)), QString::fromLatin1(first.value(1)),
                         in.mid(end + 4, int(length))});
        const QByteArray body = requests.last().path == QLatin1String("/page") ? "page-body" : "ok";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
        m_pending.remove(socket);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// Reads what it may through XMLHttpRequest and posts each result to the
// peer, then asks the system to open three links.
QString snoopingScene(quint16 peer, const QString &secret)
{
    return QStringLiteral(R"(import QtQuick 2.9
Item {
    width: 640; height: 480
    function post(path, body) {
        var x = new XMLHttpRequest();
        x.open("POST", "http://127.0.0.1:%1/" + path);
        x.send(body);
    }
    function read(url, path) {
        var x = new XMLHttpRequest();
        x.onreadystatechange = function() {
            if (x.readyState === XMLHttpRequest.DONE)
                post(path, "status=" + x.status + " text=" + x.responseText);
        };
        try {
            x.open("GET", url);
            x.send();
        } catch (e) {
            post(path, "thrown " + e);
        }
    }
    Component.onCompleted: {
        read("%2", "file");
        read("qrc:/GLSL/renderArea.vert", "qrc");
        read("http://127.0.0.1:%1/page", "web");
        Qt.openUrlExternally("%2");
        Qt.openUrlExternally("smb://127.0.0.1/share");
        Qt.openUrlExternally("http://127.0.0.1:%1/opened");
    }
    Rectangle { anchors.fill: parent; color: "blue" }
}
)")
        .arg(peer)
        .arg(QUrl::fromLocalFile(secret).toString());
}

} // namespace

// A scene keeps its web access but reads no local file and no resource of
// the program, and opens nothing but web links.
TEST(QmlSceneEditor, ASceneReadsNoLocalFileAndOpensOnlyWebLinks)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    HttpPeer peer;
    ASSERT_TRUE(peer.start());

    const QString secret = editor.home.dir.filePath(QStringLiteral("secret.txt"));
    const QByteArray secretText = "KOVRA-SECRET-" + QByteArray::number(::getpid());
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(secretText);
    }
    // The system's opener, as the desktop services find it on PATH.
    const QString stubs = editor.home.dir.filePath(QStringLiteral("stubs"));
    const QString opened = editor.home.dir.filePath(QStringLiteral("opened.txt"));
    ASSERT_TRUE(QDir().mkpath(stubs));
    {
        QFile stub(stubs + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n").arg(opened).toUtf8());
        stub.close();
        ASSERT_TRUE(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    editor.environment.insert(QStringLiteral("PATH"), stubs + QLatin1Char(':') + qEnvironmentVariable("PATH"));

    const QString scene = editor.home.dir.filePath(QStringLiteral("snoop.qml"));
    {
        QFile f(scene);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&f) << snoopingScene(peer.port(), secret);
    }
    const QString project = editor.home.dir.filePath(QStringLiteral("snoop.kva"));
    ASSERT_TRUE(writeSceneProject(project, scene));
    editor.start({"--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();

    const auto lines = [&] {
        QFile f(opened);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    // The web page is read and the web link opens.
    ASSERT_TRUE(waitFor([&] {
        return peer.find(QStringLiteral("/file")) && peer.find(QStringLiteral("/qrc"))
               && peer.find(QStringLiteral("/web")) && !lines().isEmpty();
    }, 60000)) << editor.log().toStdString();
    EXPECT_EQ(peer.find(QStringLiteral("/web"))->body, QByteArray("status=200 text=page-body"));
    // Nothing local reached the peer.
    const struct
    {
        const char *path;
        QByteArray leaked;
    } refused[] = {{"/file", secretText}, {"/qrc", "inTextureInvert"}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        const QByteArray body = peer.find(QString::fromLatin1(r.path))->body;
        EXPECT_FALSE(body.contains(r.leaked)) << body.toStdString();
        EXPECT_TRUE(body.startsWith("status=0") || body.startsWith("thrown")) << body.toStdString();
    }
    for (const HttpPeer::Request &r : peer.requests)
        EXPECT_FALSE(r.body.contains(secretText)) << r.path.toStdString();
    EXPECT_EQ(lines(), QStringList{QStringLiteral("http://127.0.0.1:%1/opened").arg(peer.port())});
    const QString log = editor.log();
    const QString secretUrl = QUrl::fromLocalFile(secret).toString();
    const QStringList refusals{QStringLiteral("Refused the request of a QML scene for ") + secretUrl,
                               QStringLiteral("Refused to open ") + secretUrl + QStringLiteral(" from a QML scene"),
                               QStringLiteral("Refused to open smb://127.0.0.1/share from a QML scene")};
    for (const QString &line : refusals)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    // Opens the scene asked for before the web link would be here by now.
    EXPECT_EQ(lines().size(), 1);
}

// A scene whose script never returns: the scripts of every scene run on
// the editor's main thread, which the script would hold for good. Each is
// interrupted, its error shows in the "QML errors" window as a syntax error
// would, its scene stops, and the editor still answers OSC.
struct LoopingScene
{
    const char *name;
    const char *body; // inside the scene's root Item
};

class LoopingSceneTest : public ::testing::TestWithParam<LoopingScene>
{
};

QString loopingSceneText(const LoopingScene &scene)
{
    return QStringLiteral("import QtQuick 2.9\nItem {\n    width: 320; height: 240\n    %1\n}\n")
        .arg(QString::fromLatin1(scene.body));
}

// Starts the editor on `server` with a project whose one slice shows the scene.
void startWithScene(PrivateXServer &server, EditorProcess &editor, const LoopingScene &scene)
{
    ASSERT_TRUE(server.start());
    editor.display = server.display();
    const QString file = editor.home.dir.filePath(QStringLiteral("loops.qml"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&f) << loopingSceneText(scene);
    }
    const QString project = editor.home.dir.filePath(QStringLiteral("loops.kva"));
    ASSERT_TRUE(writeSceneProject(project, file));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
}

bool errorsWindowShows(const PrivateXServer &server)
{
    return waitFor([&] {
        return runXdotool(server.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("QML errors")});
    }, 20000);
}

TEST_P(LoopingSceneTest, ScriptIsInterruptedAndTheEditorGoesOn)
{
    PrivateXServer server;
    EditorProcess editor;
    ASSERT_NO_FATAL_FAILURE(startWithScene(server, editor, GetParam()));
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("the scene scripts are interrupted"), 60000))
        << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("and was stopped;"), 30000)) << editor.log().toStdString();
    EXPECT_TRUE(editor.log().contains(QStringLiteral("loops.qml"))) << editor.log().toStdString();
    EXPECT_TRUE(errorsWindowShows(server)) << editor.log().toStdString();
    // Stopped, not restarted by the next polish: one stop only. (A loaded
    // machine may hold the main thread for 2 s elsewhere too, which
    // interrupts no scene.)
    EXPECT_EQ(editor.log().count(QStringLiteral("and was stopped;")), 1) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    QmlSceneEditor, LoopingSceneTest,
    ::testing::Values(LoopingScene{"Completed", "Component.onCompleted: { while (true) {} }"},
                      LoopingScene{"TimerHandler",
                                   "Timer { interval: 20; running: true; onTriggered: { while (true) {} } }"},
                      LoopingScene{"Binding", "property int spin: { var i = 0; while (true) { i++ } return i }"},
                      LoopingScene{"Allocation",
                                   "Component.onCompleted: { var kept = []; while (true) kept.push(new Array(100000).fill(7)) }"}),
    [](const ::testing::TestParamInfo<LoopingScene> &info) { return std::string(info.param.name); });

// A scene that keeps a little of what each of its timer's events makes: no
// event holds the main thread or grows it much, but the scenes' heap passes
// its bound, and the scenes stop with the editor still answering.
TEST(QmlSceneEditor, SceneThatKeepsWhatItsTimerMakesIsStoppedAtTheBound)
{
    PrivateXServer server;
    EditorProcess editor;
    ASSERT_NO_FATAL_FAILURE(startWithScene(
        server, editor,
        // At most 1.5 GB, should the bound not hold.
        {"Keeps", "property var kept: []\n    Timer { interval: 5; running: true; repeat: true; "
                  "onTriggered: if (kept.length < 750) kept.push(new Array(250000).fill(7)) }"}));
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("and were stopped;"), 90000)) << editor.log().toStdString();
    EXPECT_TRUE(errorsWindowShows(server)) << editor.log().toStdString();
    // The stopped scene's heap is collected, and nothing grows it again.
    EXPECT_TRUE(editor.waitForLog(QStringLiteral("The scene scripts' heap is back under"), 30000))
        << editor.log().toStdString();
    EXPECT_EQ(editor.log().count(QStringLiteral("and were stopped;")), 1) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

// The session ends while a scene script spins on the main thread: the
// editor still goes through its tear-down and ends.
TEST(QmlSceneEditor, TerminationEndsTheEditorWhileASceneScriptSpins)
{
    PrivateXServer server;
    EditorProcess editor;
    ASSERT_NO_FATAL_FAILURE(startWithScene(server, editor, {"Spins", "Component.onCompleted: { while (true) {} }"}));
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("loadQml"), 60000)) << editor.log().toStdString();
    const int code = editor.terminate();
    EXPECT_GE(code, 0) << editor.log().toStdString();
}

// The Source menu's "QML" entries on the real main window: the user's
// sketches are listed, and picking one binds a scene source to the slice.
TEST_F(MainWindowTest, QmlMenuListsSketchesAndBindsOne)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString sketch = QDir(qmlSketchesFolder()).filePath(QStringLiteral("waves.qml"));
    {
        QFile f(sketch);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("import QtQuick 2.9\nRectangle { width: 64; height: 64; color: \"blue\" }\n");
    }
    const QString file = dir.filePath(QStringLiteral("one.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), QColor(Qt::black)}}));
    make();
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return project()->elements().size() == 1 && !project()->isLoading(); }, 30000));
    QMenu *menu = window->form()->menuQMLsketchMenu;
    emit menu->aboutToShow();
    QAction *entry = nullptr;
    QStringList texts;
    for (QAction *a : menu->actions()) {
        texts << a->text();
        if (a->text() == QLatin1String("waves.qml"))
            entry = a;
    }
    ASSERT_NE(entry, nullptr) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(window->form()->action("actionOpenQMLsketch")->isEnabled());
    project()->elements().begin().value()->setSelected(true);
    entry->trigger();
    const QList<AreaSource *> scenes = context->sourcesFactory()->sourcesOfType(QMLEditorSource2::kSourceType);
    ASSERT_EQ(scenes.size(), 1);
    auto *scene = static_cast<QMLEditorSource2 *>(scenes.first());
    EXPECT_EQ(scene->scenePath(), QFileInfo(sketch).absoluteFilePath());
    EXPECT_FALSE(scene->isLoadFailed());
    // Its scene loads and draws into the source's hand-off.
    EXPECT_TRUE(waitFor([&] { return scene->isHandOffOn() && scene->frameSize().width() > 0; }, 30000));
}

