// The main window's project and edit commands, its keys and the slice
// clipboard, on the real window (not shown: no GL canvas in this binary).
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include "../platform/avplayer/media_fixture.h"
#include "core/datastream.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "mainwindow/customgridform.h"
#include "mainwindow/sliceclipboard.h"
#include "project/lostmediadialog.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "mainwindowfixture.h"
#include "params/parameter.h"
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "platform/netiface_list.h"
#include "project/explorer/rectquickset.h"
#include "project/historystack.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

QMap<QString, QString> storedShellParameters()
{
    QMap<QString, QString> map;
    QDataStream in(SettingsStore::instance()->value(QStringLiteral("parameters")).toByteArray());
    in >> map;
    return map;
}

QStringList names(const QList<Element *> &elements)
{
    QStringList out;
    for (const Element *e : elements)
        out << e->name();
    return out;
}

// Offers bytes on the clipboard from another process, as a copy in a
// second editor would. xclip serves in the foreground, away from the test's
// output (a served selection would otherwise keep the runner waiting), and
// the next offer or the end of the test ends it.
class XclipOffer
{
public:
    ~XclipOffer() { end(); }
    bool offer(const QString &folder, const QByteArray &bytes, const char *type)
    {
        end();
        const QString file = folder + QStringLiteral("/payload.bin");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return false;
        out.close();
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                  QString::fromLatin1(type), QStringLiteral("-i"), file});
        if (!m_process.waitForStarted(10000))
            return false;
        return waitFor([&] {
            const QMimeData *data = QApplication::clipboard()->mimeData();
            return data && data->data(QString::fromLatin1(type)) == bytes;
        }, 10000);
    }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

QByteArray elementRecord(const Element &e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    out << quint16(e.objectType());
    e.save(out);
    return bytes;
}

QByteArray int32(qint32 v)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << v;
    return bytes;
}

struct CommandsTest : MainWindowTest
{
    // A, group G holding B and C, in this order, on a fresh project.
    void buildTree(Element **a, Element **g, Element **b, Element **c)
    {
        project()->clear();
        MapPrimitive *sliceA = project()->createArea();
        auto *group = new GroupPrimitives(context.get());
        MapPrimitive *sliceB = project()->createArea();
        MapPrimitive *sliceC = project()->createArea();
        sliceB->setParentId(group->id());
        sliceC->setParentId(group->id());
        project()->addPrimitives({sliceA, group, sliceB, sliceC});
        sliceA->setName(QStringLiteral("A"));
        group->setName(QStringLiteral("G"));
        sliceB->setName(QStringLiteral("B"));
        sliceC->setName(QStringLiteral("C"));
        *a = sliceA;
        *g = group;
        *b = sliceB;
        *c = sliceC;
    }
    QList<Element *> named(const QString &name) const
    {
        QList<Element *> out;
        for (Element *e : project()->orderedElements(false))
            if (e->name() == name)
                out << e;
        return out;
    }
};

} // namespace

TEST_F(CommandsTest, SaveFallsBackToSaveAsWithoutAUsableFile)
{
    make();
    const QString file = dir.filePath(QStringLiteral("a.kva"));
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        bool asks;
    };
    const Case cases[] = {
        {"never saved", [&] { project()->newProject(); }, true},
        {"saved file", [&] { ASSERT_TRUE(project()->saveToFile(file, false)); }, false},
        {"deleted file",
         [&] {
             ASSERT_TRUE(project()->saveToFile(file, false));
             QFile::remove(file);
         },
         true},
        {"read-only file",
         [&] {
             ASSERT_TRUE(project()->saveToFile(file, false));
             QFile::setPermissions(file, QFile::ReadOwner);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser writes read-only files.
        if (geteuid() == 0 && QString::fromLatin1(c.name) == QLatin1String("read-only file"))
            continue;
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(file);
        c.prepare();
        const QDateTime before = QFileInfo(file).lastModified();
        ModalAnswerer answerer;
        action("actionSave")->trigger();
        EXPECT_EQ(answerer.texts,
                  c.asks ? QStringList{QStringLiteral("file dialog: Save KOVRA 2 project...")} : QStringList());
        if (!c.asks)
            EXPECT_TRUE(QFileInfo::exists(file));
        Q_UNUSED(before)
    }
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(CommandsTest, SaveAsNamesAndFailures)
{
    make();
    const struct
    {
        const char *given;
        const char *written;
    } cases[] = {{"show", "show.kva"}, {"show.KVA", "show.KVA"}, {"live.kva", "live.kva"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        ModalAnswerer answerer;
        answerer.answerFile(dir.filePath(QString::fromLatin1(c.given)));
        action("actionSave_As")->trigger();
        const QString written = dir.filePath(QString::fromLatin1(c.written));
        EXPECT_TRUE(QFileInfo(written).isFile());
        EXPECT_EQ(project()->loadedFileName(), written);
        EXPECT_FALSE(project()->isUntitled());
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("show.KVA.kva"))));

    // A target that cannot be written: the project says so and keeps its file.
    const QString kept = project()->loadedFileName();
    ModalAnswerer answerer;
    answerer.answerFile(dir.filePath(QStringLiteral("missing/x.kva")));
    answerer.answerBox(QMessageBox::Ok);
    action("actionSave_As")->trigger();
    ASSERT_EQ(answerer.titles, QStringList{QStringLiteral("Saving...")});
    EXPECT_EQ(answerer.texts.last(), QStringLiteral("The project file saving is failed. Access deny."));
    EXPECT_EQ(project()->loadedFileName(), kept);
}

TEST_F(CommandsTest, RefusedProjectLeavesTheOpenOne)
{
    make();
    const QString broken = dir.filePath(QStringLiteral("broken.kva"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a project");
    file.close();
    project()->newProject();
    project()->addPrimitive(project()->createArea());
    const QList<Element *> before = project()->orderedElements(false);
    {
        ModalAnswerer answerer;
        answerer.answerFile(broken);
        answerer.answerBox(QMessageBox::Ok);
        action("actionLoad")->trigger();
        ASSERT_EQ(answerer.titles, QStringList{QStringLiteral("Oopps...")});
        EXPECT_TRUE(answerer.texts.last().contains(QStringLiteral("corrupted")));
        EXPECT_EQ(project()->orderedElements(false), before);
        EXPECT_TRUE(project()->isUntitled());
    }

    // A good file opens.
    const QString good = dir.filePath(QStringLiteral("good.kva"));
    ASSERT_TRUE(writeImageProject(good, dir.path(), {{QRectF(0, 0, 1, 1), Qt::red}, {QRectF(0, 0, 0.5, 0.5), Qt::blue}}));
    ModalAnswerer second;
    second.answerFile(good);
    action("actionLoad")->trigger();
    EXPECT_EQ(project()->loadedFileName(), good);
    EXPECT_EQ(project()->orderedElements(false).size(), 2);
}

TEST_F(CommandsTest, GroupingTheSelection)
{
    make();
    Element *a, *g, *b, *c;
    // A group with one of its own children: only the group moves.
    buildTree(&a, &g, &b, &c);
    project()->setCurrentElementById(g->id());
    b->setSelected(true);
    const int count = project()->elements().size();
    action("actionInto_group")->trigger();
    ASSERT_EQ(project()->elements().size(), count + 1);
    Element *group = project()->currentElement();
    ASSERT_NE(group, g);
    EXPECT_EQ(group->parentId(), -1);
    EXPECT_EQ(group->children(), QList<int>{g->id()});
    EXPECT_EQ(g->parentId(), group->id());
    EXPECT_EQ(b->parentId(), g->id());
    EXPECT_TRUE(g->children().contains(b->id()));

    // Two slices of different groups: the new group goes into the first
    // slice's group and takes the other out of its own.
    project()->clear();
    auto *g1 = new GroupPrimitives(context.get());
    auto *g2 = new GroupPrimitives(context.get());
    MapPrimitive *x = project()->createArea();
    MapPrimitive *y = project()->createArea();
    x->setParentId(g1->id());
    y->setParentId(g2->id());
    project()->addPrimitives({g1, g2, x, y});
    project()->setCurrentElementById(x->id());
    y->setSelected(true);
    action("actionInto_group")->trigger();
    group = project()->currentElement();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->parentId(), g1->id());
    EXPECT_TRUE(g1->children().contains(group->id()));
    EXPECT_FALSE(g1->children().contains(x->id()));
    EXPECT_TRUE(g2->children().isEmpty());
    EXPECT_EQ(x->parentId(), group->id());
    EXPECT_EQ(y->parentId(), group->id());
    QList<int> members = group->children();
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (QList<int>{x->id(), y->id()}));
}

// The auto-load entries keep "AUTOLOAD" in the stored shell parameters; the
// next start of the real editor opens that file.
TEST_F(CommandsTest, AutoLoadOptionReachesTheNextStart)
{
    make();
    QAction *autoload = action("actionSetAutoLoading");
    project()->newProject();
    QMetaObject::invokeMethod(window, "fetchProjectStates");
    EXPECT_FALSE(autoload->isEnabled());
    autoload->setEnabled(true);
    autoload->trigger();
    EXPECT_FALSE(storedShellParameters().contains(QStringLiteral("AUTOLOAD")));

    const QString file = dir.filePath(QStringLiteral("auto.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), Qt::green}}));
    ASSERT_TRUE(project()->load(file, false));
    EXPECT_TRUE(autoload->isEnabled());
    EXPECT_FALSE(autoload->isChecked());
    autoload->trigger();
    EXPECT_EQ(storedShellParameters().value(QStringLiteral("AUTOLOAD")), file);
    QMetaObject::invokeMethod(window, "fetchProjectStates");
    EXPECT_TRUE(autoload->isChecked());

    action("actionStartMedia")->trigger();
    EXPECT_EQ(storedShellParameters().value(QStringLiteral("AUTOSTART")), QStringLiteral("1"));
    action("actionStartMedia")->trigger();
    EXPECT_EQ(storedShellParameters().value(QStringLiteral("AUTOSTART")), QStringLiteral("0"));

    // Saved under a new name, the option stays on the old file.
    ASSERT_TRUE(project()->saveToFile(dir.filePath(QStringLiteral("renamed.kva")), false));
    QMetaObject::invokeMethod(window, "fetchProjectStates");
    EXPECT_FALSE(autoload->isChecked());
    EXPECT_EQ(storedShellParameters().value(QStringLiteral("AUTOLOAD")), file);

    EditorProcess editor;
    editor.setShellParameter(QStringLiteral("AUTOLOAD"), storedShellParameters().value(QStringLiteral("AUTOLOAD")));
    editor.start({"--disablerestore"});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    EXPECT_TRUE(editor.log().contains(QStringLiteral("Loading project: \"%1\"").arg(file))) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);

    action("actionResetAutoLoad")->trigger();
    EXPECT_FALSE(storedShellParameters().contains(QStringLiteral("AUTOLOAD")));
}

TEST_F(CommandsTest, ActionStatesFollowThePageAndTheProject)
{
    struct Case
    {
        const char *name;
        bool consolePage, agent, showMode, untitled;
    };
    const Case cases[] = {
        {"canvas, untitled", false, false, false, true},
        {"canvas, saved", false, false, false, false},
        {"show mode", false, false, true, false},
        {"console page", true, false, false, false},
        {"agent", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete window;
        window = nullptr;
        make(c.agent ? QStringLiteral("S1") : QString());
        project()->newProject();
        if (!c.untitled)
            ASSERT_TRUE(project()->saveToFile(dir.filePath(QStringLiteral("states.kva")), false));
        project()->setShowMode(c.showMode);
        window->form()->stackedWidget->setCurrentIndex(c.consolePage ? 0 : 1);
        QMetaObject::invokeMethod(window, "fetchProjectStates");

        EXPECT_EQ(action("actionLiveMode")->isChecked(), c.showMode);
        for (const char *name : {"actionUndo", "actionCopy", "actionPaste", "actionInto_group", "actionZoom_In"})
            EXPECT_EQ(action(name)->isEnabled(), !c.consolePage) << name;
        EXPECT_EQ(window->form()->menuEdit->menuAction()->isVisible(), !c.consolePage);
        EXPECT_EQ(window->form()->menuGuides->menuAction()->isEnabled(), !c.consolePage);
        EXPECT_EQ(window->form()->menuAutostart_options->menuAction()->isEnabled(), !c.agent);
        if (!c.agent)
            EXPECT_EQ(action("actionSetAutoLoading")->isEnabled(), !c.untitled);
        // Commands that are not built stay off whatever the page.
        EXPECT_EQ(action("actionImgExport")->isEnabled(), !c.consolePage);
        // Playing all media needs the console, which an agent has not, and not show mode.
        for (const char *name : {"actionResume_all_media", "actionPause_all_media"})
            EXPECT_EQ(action(name)->isEnabled(), !c.agent && !c.showMode) << name;
    }
}

TEST_F(CommandsTest, KeysByScopeAndNetworkRole)
{
    make();
    QStringList activated;
    for (QAction *a : window->form()->actions)
        QObject::connect(a, &QAction::triggered, window, [a, &activated] { activated << a->objectName(); });
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct Case
    {
        int scope;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool slave;
        const char *action; // "" for none
        bool consumed;
    };
    const Case cases[] = {
        {1, Qt::Key_C, ctrl, false, "actionCopy", true},
        {2, Qt::Key_C, ctrl, false, "", false},
        {1000, Qt::Key_A, ctrl, false, "", false},
        {1, Qt::Key_E, ctrl, false, "actionSolo_edit", true},
        {1, Qt::Key_G, ctrl, false, "actionInto_group", true},
        {1, Qt::Key_PageUp, ctrl | shift, false, "actionMove_up", true},
        {1, Qt::Key_PageDown, ctrl | shift, false, "actionMove_down", true},
        {1, Qt::Key_Slash, ctrl, false, "actionMake_equal_IO", true},
        {1, Qt::Key_P, ctrl, false, "actionShow_Tools_panel", true},
        {2, Qt::Key_N, ctrl | shift, false, "actionWith_one_quad", true},
        {1, Qt::Key_S, ctrl, false, "actionSave", true},
        // Shift+F3 needs the Source menu, which the window sets up once its
        // OpenGL is ready: the system movie window test presses it there.
        {1, Qt::Key_O, ctrl, false, "actionOutSettings", true},
        {1, Qt::Key_C, ctrl | shift, false, "", false},
        {1, Qt::Key_F5, ctrl, false, "", false},
        {1, Qt::Key_Q, Qt::NoModifier, false, "", false},
        {1, Qt::Key_F10, Qt::NoModifier, false, "", false},
        {1, Qt::Key_C, ctrl, true, "", false},
        {2, Qt::Key_N, ctrl | shift, true, "", false},
    };
    bool networkOn = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("scope %1 key %2 modifiers %3 slave %4")
                         .arg(c.scope)
                         .arg(c.key, 0, 16)
                         .arg(int(c.modifiers), 0, 16)
                         .arg(c.slave)
                         .toStdString());
        if (c.slave && !networkOn) {
            // The network controller of the window, on loopback ports of its own.
            static NetworkCommandRegistry registry;
            NetworkControllerConfig config;
            auto interfaces = std::make_shared<platform::FakeNetInterfaceList>();
            interfaces->setEntries({{QStringLiteral("02:00:00:00:00:03"), QHostAddress(QStringLiteral("127.0.0.3"))}});
            config.broadcastAddress = QHostAddress(QStringLiteral("127.255.255.255"));
            config.announcePort = freeUdpPort();
            config.editorDataPort = freeUdpPort();
            config.watchdogDataPort = config.editorDataPort;
            config.broadcastDataPort = config.editorDataPort;
            config.wakeOnLanAddress = QHostAddress::LocalHost;
            config.wakeOnLanPort = freeUdpPort();
            config.interfaces = interfaces;
            config.settings = std::make_shared<MemoryNetworkSettings>();
            config.machineGuid = [] { return QUuid(); };
            config.registry = &registry;
            KovraNetworkController::stopNetworkController();
            KovraNetworkController::setProcessConfig(config);
            KovraNetworkController::instance()->setEnabled(true);
            ASSERT_TRUE(waitFor([] { return KovraNetworkController::instance()->isEnabled(); }, 5000));
            ASSERT_FALSE(KovraNetworkController::instance()->isMaster());
            networkOn = true;
        }
        activated.clear();
        // Only which entry runs matters: whatever dialog it opens is closed.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        closer.start();
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        event.ignore();
        EXPECT_EQ(window->handleKeys(&event, c.scope), c.consumed);
        EXPECT_EQ(event.isAccepted(), c.consumed);
        EXPECT_EQ(activated, *c.action ? QStringList{QString::fromLatin1(c.action)} : QStringList());
    }
    // On the slave F10 still shows the control window, unconsumed, and F12
    // still switches full screen on and off.
    ASSERT_TRUE(networkOn);
    QWidget *control = context->controlWindow();
    ASSERT_NE(control, nullptr);
    control->hide();
    QKeyEvent f10(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);
    f10.ignore();
    EXPECT_FALSE(window->handleKeys(&f10, 1));
    EXPECT_FALSE(f10.isAccepted());
    EXPECT_TRUE(control->isVisible());
    control->hide();
    // F9 likewise shows the network settings window.
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    f9.ignore();
    EXPECT_FALSE(window->handleKeys(&f9, 1));
    EXPECT_FALSE(f9.isAccepted());
    ASSERT_NE(context->networkSettingsWindow(), nullptr);
    EXPECT_TRUE(context->networkSettingsWindow()->isVisible());
    context->networkSettingsWindow()->hide();
    for (const bool full : {true, false}) {
        QKeyEvent f12(QEvent::KeyPress, Qt::Key_F12, Qt::NoModifier);
        f12.ignore();
        EXPECT_TRUE(window->handleKeys(&f12, 1));
        EXPECT_TRUE(f12.isAccepted());
        EXPECT_TRUE(waitFor([&] { return window->isFullScreen() == full; }, 20000)) << full;
    }
    KovraNetworkController::instance()->setEnabled(false);
    delete window;
    window = nullptr;
    KovraNetworkController::stopNetworkController();
    KovraNetworkController::setProcessConfig({});
}

TEST_F(CommandsTest, CopyAndPasteSlices)
{
    make();
    Element *a, *g, *b, *c;
    buildTree(&a, &g, &b, &c);

    // A group with two children: one record holding two.
    project()->setCurrentElementById(g->id());
    window->copyToClipboard();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasFormat(QString::fromLatin1(kSliceMimeType)));
    {
        const QByteArray payload = data->data(QString::fromLatin1(kSliceMimeType));
        EXPECT_TRUE(checkSlicePayload(payload));
        QDataStream in(payload);
        pinStreamVersion(in);
        qint32 version = 0, count = 0;
        quint16 type = 0;
        in >> version >> count >> type;
        EXPECT_EQ(version, 0x20301);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(type, quint16(ObjectTypeGroupPrimitives));
        std::unique_ptr<WorkContext> scratch = projectfile::scratchContext();
        std::unique_ptr<Element> group(Project::createElement(scratch.get(), type, in, version));
        ASSERT_NE(group, nullptr);
        qint32 children = 0;
        in >> children;
        EXPECT_EQ(children, 2);
    }
    const int before = project()->elements().size();
    window->pasteFromClipboard();
    ASSERT_EQ(project()->elements().size(), before + 3);
    ASSERT_EQ(named(QStringLiteral("G copy")).size(), 1);
    Element *groupCopy = named(QStringLiteral("G copy")).first();
    EXPECT_EQ(groupCopy->parentId(), -1);
    // The first pasted element is the current one.
    EXPECT_EQ(project()->currentElement(), groupCopy);
    EXPECT_EQ(names(groupCopy->childElements()), (QStringList{"B copy", "C copy"}));
    for (Element *child : groupCopy->childElements()) {
        EXPECT_EQ(child->parentId(), groupCopy->id());
        EXPECT_NE(child->id(), b->id());
        EXPECT_NE(child->id(), c->id());
    }
    EXPECT_EQ(names(g->childElements()), (QStringList{"B", "C"}));

    // A selected child is written twice: inside its group and on its own.
    buildTree(&a, &g, &b, &c);
    project()->setCurrentElementById(g->id());
    b->setSelected(true);
    window->copyToClipboard();
    window->pasteFromClipboard();
    EXPECT_EQ(named(QStringLiteral("B copy")).size(), 2);
    EXPECT_EQ(named(QStringLiteral("G copy")).size(), 1);
    EXPECT_EQ(project()->elements().size(), 4 + 4);

    // Pasted beside a current element inside a group: into that group.
    buildTree(&a, &g, &b, &c);
    project()->setCurrentElementById(a->id());
    window->copyToClipboard();
    project()->setCurrentElementById(c->id());
    window->pasteFromClipboard();
    ASSERT_EQ(named(QStringLiteral("A copy")).size(), 1);
    Element *copy = named(QStringLiteral("A copy")).first();
    EXPECT_EQ(copy->parentId(), g->id());
    EXPECT_EQ(g->children().last(), copy->id());
    EXPECT_EQ(project()->currentElement(), copy);
    // Beside a top-level element: top level.
    project()->setCurrentElementById(a->id());
    window->pasteFromClipboard();
    ASSERT_EQ(named(QStringLiteral("A copy")).size(), 2);
    EXPECT_EQ(named(QStringLiteral("A copy")).last()->parentId(), -1);
}

// Payloads from another process that do not read whole add nothing; a
// whole one does.
TEST_F(CommandsTest, DamagedClipboardPayloadsPasteNothing)
{
    XclipOffer xclip;
    make();
    Element *a, *g, *b, *c;
    buildTree(&a, &g, &b, &c);
    project()->setCurrentElementById(g->id());
    window->copyToClipboard();
    const QByteArray good = QApplication::clipboard()->mimeData()->data(QString::fromLatin1(kSliceMimeType));
    ASSERT_FALSE(good.isEmpty());

    const QByteArray head = int32(0x20301);
    const QByteArray slice = elementRecord(*a) + int32(0);
    QByteArray deep = head + int32(1);
    const QByteArray groupRecord = elementRecord(*g);
    for (int i = 0; i < 10000; ++i)
        deep += groupRecord + int32(1);
    deep += slice;
    QByteArray unknown = head + int32(1);
    unknown += QByteArray("\x00\x2a", 2) + elementRecord(*a).mid(2) + int32(0);
    const struct
    {
        const char *name;
        QByteArray payload;
        const char *type;
    } cases[] = {
        {"truncated", good.left(good.size() / 2), kSliceMimeType},
        {"count 2^31-1", head + int32(0x7fffffff) + slice, kSliceMimeType},
        {"negative count", head + int32(-1) + slice, kSliceMimeType},
        {"unknown type", unknown, kSliceMimeType},
        {"nesting 10000 deep", deep, kSliceMimeType},
        {"child count 2^31-1", head + int32(1) + elementRecord(*a) + int32(0x7fffffff) + slice, kSliceMimeType},
        {"mask count 2^31-1", head + int32(0x7fffffff), kMaskMimeType},
        {"truncated mask", head + int32(1) + int32(3), kMaskMimeType},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        project()->setCurrentElementById(a->id());
        const int before = project()->elements().size();
        const int masks = static_cast<Area *>(a)->outputVectorMasks().size();
        ASSERT_TRUE(xclip.offer(dir.path(), c.payload, c.type));
        window->pasteFromClipboard();
        EXPECT_EQ(project()->elements().size(), before);
        EXPECT_EQ(static_cast<Area *>(a)->outputVectorMasks().size(), masks);
    }
    ASSERT_TRUE(xclip.offer(dir.path(), good, kSliceMimeType));
    const int before = project()->elements().size();
    window->pasteFromClipboard();
    EXPECT_EQ(project()->elements().size(), before + 3);
}

// The running editor on an X server of its own: its "/kovra/..." items answer
// oscsend, F7 switches the pixel mapping on, and a Ctrl+C copy made there
// pastes into this process's window.
TEST_F(CommandsTest, TheRunningEditorTakesItemsKeysAndCopies)
{
    PrivateXServer x;
    ASSERT_TRUE(x.start());
    EditorProcess editor;
    editor.display = x.display();
    const QString file = editor.home.dir.filePath(QStringLiteral("keys.kva"));
    ASSERT_TRUE(writeImageProject(file, editor.home.dir.path(), {{QRectF(0.2, 0.2, 0.5, 0.5), Qt::green}},
                                  [](Project *p) { p->orderedElements(false).first()->setName(QStringLiteral("Green")); }));
    editor.start({"--debug", "--disablerestore", file});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/view/showmode")));
    EXPECT_TRUE(editor.waitForLog(QStringLiteral("Show mode: ON"), 10000));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/view/showmode")));
    EXPECT_TRUE(editor.waitForLog(QStringLiteral("Show mode: OFF"), 10000));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/debugmode")));
    EXPECT_TRUE(editor.waitForLog(QStringLiteral("Debug mode logging ON"), 10000));

    ASSERT_TRUE(waitFor([&] {
        return runXdotool(x.display(), {"search", "--onlyvisible", "--name", "KOVRA 2", "windowfocus", "--sync"});
    }, 20000));
    ASSERT_TRUE(runXdotool(x.display(), {"key", "F7"}));
    EXPECT_TRUE(waitFor([&] { return runXdotool(x.display(), {"search", "--onlyvisible", "--name", "^Pixel mapping$"}); },
                        20000))
        << editor.log().toStdString();

    ASSERT_TRUE(runXdotool(x.display(), {"search", "--onlyvisible", "--name", "KOVRA 2 Dravo", "windowfocus", "--sync"}));
    ASSERT_TRUE(runXdotool(x.display(), {"key", "ctrl+c"}));
    QByteArray copied;
    ASSERT_TRUE(waitFor([&] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-display"), x.display(), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-t"),
                                              QString::fromLatin1(kSliceMimeType), QStringLiteral("-o")});
        if (!xclip.waitForFinished(10000) || xclip.exitCode() != 0)
            return false;
        copied = xclip.readAllStandardOutput();
        return !copied.isEmpty();
    }, 20000)) << editor.log().toStdString();
    EXPECT_TRUE(checkSlicePayload(copied));
    EXPECT_EQ(editor.terminate(), 0);

    make();
    project()->newProject();
    const int before = project()->elements().size();
    XclipOffer xclip;
    ASSERT_TRUE(xclip.offer(dir.path(), copied, kSliceMimeType));
    window->pasteFromClipboard();
    EXPECT_EQ(project()->elements().size(), before + 1);
    EXPECT_EQ(named(QStringLiteral("Green copy")).size(), 1);
}

// The main window opens a project whose picture moved: "File not found"
// comes up, and the folder chosen there finds the picture.
TEST_F(CommandsTest, MovedPictureIsFoundThroughTheDialog)
{
    const QDir home(dir.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral("old")) && home.mkpath(QStringLiteral("moved")));
    const QString file = home.filePath(QStringLiteral("moved.kva"));
    ASSERT_TRUE(writeImageProject(file, home.filePath(QStringLiteral("old")), {{QRectF(0, 0, 1, 1), Qt::green}}));
    const QString moved = home.filePath(QStringLiteral("moved/slice0.png"));
    ASSERT_TRUE(QFile::rename(home.filePath(QStringLiteral("old/slice0.png")), moved));
    make();

    QStringList asked;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<LostMediaResolverDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("File not found"));
            asked << dialog->lineEditFile->text();
            dialog->lineEditNewFolder->setText(home.filePath(QStringLiteral("moved")));
            dialog->pushButtonOk->click();
        }
    });
    timer.start();
    ASSERT_TRUE(project()->load(file, false));
    EXPECT_EQ(asked, QStringList{home.filePath(QStringLiteral("old/slice0.png"))});
    auto *slice = static_cast<Area *>(project()->orderedElements(false).first());
    ASSERT_NE(slice->source(), nullptr);
    ASSERT_TRUE(waitFor([&] { return slice->source()->isLoaded(); }, 10000));
    EXPECT_EQ(slice->source()->frameSize(), QSize(64, 64));
}

// A moved movie is asked for the same way: the movie source takes the file
// found in the chosen folder and plays it.
TEST_F(CommandsTest, MovedMovieIsFoundThroughTheDialog)
{
    const QDir home(dir.path());
    ASSERT_TRUE(home.mkpath(QStringLiteral("old")) && home.mkpath(QStringLiteral("moved")));
    const QString clip = home.filePath(QStringLiteral("old/clip.mp4"));
    ASSERT_TRUE(QFile::copy(kovra::av::test::numberedClip(), clip));
    const QString file = home.filePath(QStringLiteral("movie.kva"));
    constexpr int kMovieType = 4;
    ASSERT_TRUE(writeImageProject(file, home.filePath(QStringLiteral("old")), {{QRectF(0, 0, 1, 1), Qt::green}},
                                  [&](Project *p) {
                                      auto *slice = static_cast<Area *>(p->primitives(false).first());
                                      slice->setSource(p->workContext()->sourcesFactory()->createSource(
                                          kMovieType, clip, QString()));
                                  }));
    const QString moved = home.filePath(QStringLiteral("moved/clip.mp4"));
    ASSERT_TRUE(QFile::rename(clip, moved));
    make();

    QStringList asked;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<LostMediaResolverDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            asked << dialog->lineEditFile->text();
            dialog->lineEditNewFolder->setText(home.filePath(QStringLiteral("moved")));
            dialog->pushButtonOk->click();
        }
    });
    timer.start();
    ASSERT_TRUE(project()->load(file, false));
    // The slice shows it through its deck.
    AreaSource *movie = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (AreaSource *s : project()->workContext()->sourcesFactory()->sources())
            if (s->name() == moved)
                movie = s;
        return movie && movie->isLoaded();
    }, 20000)) << asked.join(", ").toStdString();
    EXPECT_EQ(asked, QStringList{clip});
    EXPECT_EQ(movie->frameSize(), QSize(64, 48));
    auto *slice = static_cast<Area *>(project()->orderedElements(false).first());
    ASSERT_NE(slice->source(), nullptr);
    ASSERT_TRUE(waitFor([&] { return slice->source()->frameSize() == QSize(64, 48); }, 20000));
}

// The running editor asks for a moved picture: the folder is chosen with
// the keyboard through "Select folder", and OK finds the picture there.
TEST_F(CommandsTest, TheRunningEditorFindsAMovedPicture)
{
    MovedMediaRun run;
    ASSERT_TRUE(run.prepare());
    PrivateXServer &x = run.x;
    EditorProcess &editor = run.editor;
    const QString file = run.path(QStringLiteral("moved.kva"));
    ASSERT_TRUE(writeImageProject(file, run.path(QStringLiteral("old")), {{QRectF(0, 0, 1, 1), Qt::green}}));
    const QString moved = run.path(QStringLiteral("moved/pictures/slice0.png"));
    ASSERT_TRUE(QFile::rename(run.path(QStringLiteral("old/slice0.png")), moved));
    editor.start({"--debug", "--disablerestore", file});

    ASSERT_TRUE(chooseLostMediaFolder(x.display(), run.path(QStringLiteral("moved")))) << editor.log().toStdString();
    EXPECT_TRUE(editor.waitForLog(QStringLiteral("Use the new file  \"%1\"").arg(moved)))
        << editor.log().toStdString();
    // Saved, the picture (in the slice's deck) is the one found.
    QStringList saved;
    EXPECT_TRUE(waitFor([&] {
        runXdotool(x.display(), {"search", "--onlyvisible", "--name", "KOVRA 2", "windowfocus", "--sync", "key",
                                 "ctrl+s"});
        saved.clear();
        return readProject(file, [&](Project *p) {
            for (AreaSource *s : p->workContext()->sourcesFactory()->sources())
                saved << s->name();
        }) && saved.contains(moved);
    }, 20000)) << saved.join(", ").toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}

TEST_F(CommandsTest, EditCommandsOnTheSelection)
{
    make();
    project()->clear();
    MapPrimitive *triangle = project()->createTriArea();
    MapPrimitive *quad = project()->createArea();
    MapPrimitive *locked = project()->createArea();
    project()->addPrimitives({triangle, quad, locked});
    triangle->setInputCorners(QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.5, 0.8), QPointF());
    locked->setLocked(true);

    // Rotating a triangle moves its corners by one place; three times is the start.
    project()->setCurrentElementById(triangle->id());
    const QPolygonF start = triangle->inputCorners();
    action("actionRotate_CC")->trigger();
    EXPECT_EQ(triangle->inputCorners(), QPolygonF({start[1], start[2], start[0]}));
    action("actionRotate_CC")->trigger();
    action("actionRotate_CC")->trigger();
    EXPECT_EQ(triangle->inputCorners(), start);
    action("actionRotate_CCW")->trigger();
    EXPECT_EQ(triangle->inputCorners(), QPolygonF({start[2], start[0], start[1]}));

    // Make equal IO copies the input onto the output, a locked slice keeps its own.
    const auto coordinates = [](const QList<Parameter *> &parameters) {
        QList<double> out;
        for (const Parameter *p : parameters)
            out << p->value().toDouble();
        return out.mid(0, 8);
    };
    project()->setInputMode(false);
    project()->setCurrentElementById(quad->id());
    locked->setSelected(true);
    quad->setInputCorners(QPointF(0.1, 0.2), QPointF(0.6, 0.2), QPointF(0.6, 0.7), QPointF(0.1, 0.7));
    const QList<double> lockedOutput = coordinates(locked->outputCornerParameters());
    action("actionMake_equal_IO")->trigger();
    EXPECT_EQ(coordinates(quad->outputCornerParameters()), coordinates(quad->inputCornerParameters()));
    EXPECT_EQ(coordinates(locked->outputCornerParameters()), lockedOutput);

    // Lock: the selection takes the opposite of the first one's state.
    project()->setCurrentElementById(triangle->id());
    quad->setSelected(true);
    action("actionLock")->trigger();
    EXPECT_TRUE(triangle->isLocked());
    EXPECT_TRUE(quad->isLocked());
    EXPECT_FALSE(action("actionRotate_CC")->isEnabled());
    action("actionLock")->trigger();
    EXPECT_FALSE(triangle->isLocked());
    EXPECT_TRUE(action("actionRotate_CC")->isEnabled());

    // Show mode and patterns: a change notice only when the value changes.
    QSignalSpy live(project(), &Project::liveModeChanged);
    QSignalSpy pattern(project(), &Project::adjPatternChanged);
    action("actionLiveMode")->trigger();
    EXPECT_TRUE(project()->showMode());
    action("actionPattern_3")->trigger();
    action("actionPattern_3")->trigger();
    EXPECT_EQ(project()->adjustPattern(), 3);
    EXPECT_EQ(pattern.count(), 1);
    EXPECT_EQ(live.count(), 1);
    action("actionLiveMode")->trigger();
    EXPECT_EQ(live.count(), 2);

    // View options live in the project.
    for (const char *name : {"actionShowLabels", "actionShow_grid", "actionContrast_edge_mode"}) {
        const bool before = action(name)->isChecked();
        action(name)->trigger();
        QMetaObject::invokeMethod(window, "fetchProjectStates");
        EXPECT_NE(action(name)->isChecked(), before) << name;
    }
    EXPECT_EQ(project()->showGrid(), action("actionShow_grid")->isChecked());
    EXPECT_EQ(project()->highlightSliceMode(), action("actionContrast_edge_mode")->isChecked());
}

// Answers the grid forms and boxes that come up: each form takes the next
// pair of counts and OK (Cancel once the pairs run out), each box the button
// given.
struct GridFormDriver
{
    QList<QPair<int, int>> answers;
    QMessageBox::StandardButton boxAnswer = QMessageBox::Retry;
    QList<QPair<int, int>> shown;
    QStringList boxes;
    QTimer timer;

    explicit GridFormDriver(QList<QPair<int, int>> counts, QMessageBox::StandardButton box = QMessageBox::Retry)
        : answers(std::move(counts)), boxAnswer(box)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start();
    }
    void answer()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto *form = qobject_cast<CustomGridForm *>(w)) {
                EXPECT_EQ(form->objectName(), QStringLiteral("formCustomGrid"));
                shown << qMakePair(form->spinX->value(), form->spinY->value());
                if (answers.isEmpty()) {
                    form->btnCancel->click();
                    return;
                }
                const QPair<int, int> a = answers.takeFirst();
                form->spinX->setValue(a.first);
                form->spinY->setValue(a.second);
                form->btnOk->click();
                return;
            }
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->button(boxAnswer)->click();
                return;
            }
        }
    }
};

// The radial grid's form refuses more than 1024 slices with "Error"; Retry
// shows the form again as it was left.
TEST(GridForm, RadialGridRefusesMoreThan1024Slices)
{
    GridFormDriver driver({{64, 17}, {64, 16}});
    int sectors = 0, rings = 0;
    EXPECT_TRUE(askRadialGrid(nullptr, &sectors, &rings));
    EXPECT_EQ(sectors, 64);
    EXPECT_EQ(rings, 16);
    EXPECT_EQ(driver.shown, (QList<QPair<int, int>>{{4, 3}, {64, 17}}));
    EXPECT_EQ(driver.boxes, QStringList{QStringLiteral("Error: The total number of slices more than 1024.")});

    driver.shown.clear();
    EXPECT_FALSE(askRadialGrid(nullptr, &sectors, &rings));
    EXPECT_EQ(driver.shown.size(), 1);
    driver.answers = {{32, 32}};
    int columns = 0, rows = 0;
    EXPECT_TRUE(askCustomGrid(nullptr, &columns, &rows));
    EXPECT_EQ(columns * rows, 1024);
    EXPECT_EQ(customGridQuality(3, 3), 1);
    EXPECT_EQ(customGridQuality(2, 5), 0);
}

// The grid entries replace the project without asking; the quick
// positioning panel then fits the current cell with one undo point.
TEST_F(CommandsTest, GridEntriesReplaceTheProject)
{
    make();
    project()->newProject();
    const auto cellNames = [&] { return names(project()->orderedElements(false)); };
    const auto qualities = [&] {
        QVector<int> out;
        for (MapPrimitive *m : project()->primitives(false))
            out << m->quality();
        return out;
    };

    struct Case
    {
        const char *action;
        QStringList names;
    };
    const Case fixed[] = {
        {"actionWith_1x2", {"Cell 1x1", "Cell 2x1"}},
        {"actionWith_1x3", {"Cell 1x1", "Cell 2x1", "Cell 3x1"}},
        {"actionWith_2x2", {"Cell 1x1", "Cell 2x1", "Cell 1x2", "Cell 2x2"}},
    };
    for (const Case &c : fixed) {
        SCOPED_TRACE(c.action);
        project()->setCaption(QStringLiteral("before"));
        ASSERT_TRUE(action(c.action)->isEnabled());
        action(c.action)->trigger();
        EXPECT_EQ(cellNames(), c.names);
        EXPECT_EQ(qualities(), QVector<int>(c.names.size(), 1));
        EXPECT_EQ(project()->caption(), QStringLiteral("new"));
    }

    {
        GridFormDriver driver({{4, 3}});
        action("actionWith_custom_grid")->trigger();
        EXPECT_EQ(project()->elements().size(), 12);
        EXPECT_EQ(qualities(), QVector<int>(12, 0));
        EXPECT_EQ(cellNames().last(), QStringLiteral("Cell 4x3"));
        // A cancelled form keeps the grid.
        action("actionWith_custom_grid")->trigger();
        EXPECT_EQ(project()->elements().size(), 12);
        EXPECT_EQ(driver.shown.size(), 2);
    }
    {
        // Too many sectors, then Cancel on the "Error" box: nothing changes.
        GridFormDriver driver({{64, 17}}, QMessageBox::Cancel);
        action("actionWith_radial_grid")->trigger();
        EXPECT_EQ(driver.boxes.size(), 1);
        EXPECT_EQ(project()->elements().size(), 12);
        driver.answers = {{6, 2}};
        action("actionWith_radial_grid")->trigger();
        EXPECT_EQ(project()->elements().size(), 12);
        EXPECT_EQ(cellNames().first(), QStringLiteral("Sector 1x1"));
        EXPECT_EQ(cellNames().last(), QStringLiteral("Sector 2x6"));
    }

    action("actionWith_2x2")->trigger();
    Element *cell = project()->findElementByName(QStringLiteral("Cell 2x2"));
    ASSERT_NE(cell, nullptr);
    project()->setCurrentElementById(cell->id());
    HistoryStack *history = project()->history();
    ASSERT_TRUE(waitFor([&] { return history->count() == 1 && !history->hasPendingState(); }, 5000));
    QSignalSpy rects(window->outputQuickSetView(), &RectQuickSetView::initRect);
    QTest::mouseClick(window->outputQuickSetView()->presetGrids().at(1), Qt::LeftButton, Qt::NoModifier,
                      QPoint(10, 10));
    ASSERT_EQ(rects.count(), 1);
    EXPECT_EQ(rects.at(0).at(0).toRectF(), QRectF(0, 0, 0.5, 0.5));
    const QList<Parameter *> &params = static_cast<MapPrimitive *>(cell)->outputCornerParameters();
    const double fitted[8] = {0, 1, 0.5, 1, 0.5, 0.5, 0, 0.5};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(params.at(i)->toDouble(), fitted[i], 1e-9) << i;
    // The input side is untouched.
    EXPECT_NEAR(static_cast<MapPrimitive *>(cell)->inputCornerParameters().at(0)->toDouble(), 0.5, 1e-6);
    ASSERT_TRUE(waitFor([&] { return history->count() == 2 && !history->hasPendingState(); }, 5000));
    QTest::qWait(800);
    EXPECT_EQ(history->count(), 2);
}
