// The real main window in this process.
#include <gtest/gtest.h>
#include <QAction>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QThread>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "app/kovraapplication.h"
#include "app/powerrequest.h"
#include "app/settingsstore.h"
#include "platform/powercommand.h"
#include "control/osc/oscport.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "mainwindow/mainwindow.h"
#include "tools/toolscontroller.h"
#include "mainwindow/mainwindowui.h"
#include "mainwindow/observerlink.h"
#include "media/synccontroller.h"
#include "params/widgets/buttonwidget.h"
#include "tools/toolspanelwidget.h"
#include "render/canvas/canvas.h"
#include "mainwindowfixture.h"
#include "render/areadestination.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "support/testutil.h"

#include <QSharedMemory>

using namespace kovra;
using namespace kovra::test;

namespace {

// Writes the map with QDataStream in its default format, the one storedShellParameters() reads
// back. Tests put the result under the "parameters" key before a window is built.
QByteArray shellParameters(const QMap<QString, QString> &map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    return bytes;
}

// Reads from the store itself, so it shows what the window has written and not what its menus
// display. With no stored value the stream is empty, the read fails and the map stays empty.
QMap<QString, QString> storedShellParameters()
{
    QMap<QString, QString> map;
    QDataStream in(SettingsStore::instance()->value(QStringLiteral("parameters")).toByteArray());
    in >> map;
    return map;
}

// Bytes waiting in the kernel for the UDP socket bound to `port`; -1 when
// no such socket.
int pendingUdpBytes(quint16 port)
{
    // The kernel's table prints ports as four upper-case hex digits, so the number is padded and
    // raised: 80 becomes ":0050" and 53000 becomes ":CF08".
    const QString hexPort = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *name : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile table(QString::fromLatin1(name));
        // A table that cannot be opened is passed over, so a host without IPv6 is still searched
        // through the first one.
        if (!table.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address with its port, field 4 the pair "tx_queue:rx_queue" in
            // hex. The part after the colon is what has arrived and has not been read. The heading
            // line has no such port at its end and drops out here.
            if (fields.size() > 4 && QString::fromLatin1(fields[1]).endsWith(hexPort))
                return int(fields[4].split(':').value(1).toInt(nullptr, 16));
        }
    }
    return -1;
}

} // namespace

// Checks the state straight after the constructor, with the window never shown. Whatever waits for
// the canvas or the first project must still be off here; StartUpAndOscAroundALoad follows the
// same objects further.
TEST_F(MainWindowTest, ConstructionRegistersTheLongLivedObjects)
{
    make();
    EXPECT_EQ(MainWindow::instance(), window);
    EXPECT_EQ(context->mainWindow(), window);
    ASSERT_NE(project(), nullptr);
    // Backup restore has to be off already at construction, because a project may be loaded as
    // soon as the canvas is up.
    EXPECT_TRUE(project()->backupRestoreDisabled());
    EXPECT_NE(context->sourcesFactory(), nullptr);
    ASSERT_NE(context->oscInputPort(), nullptr);
    EXPECT_EQ(context->oscInputPort()->port(), oscPort);
    // Not listening before the first project.
    EXPECT_TRUE(context->oscInputPort()->isSuspended());
    // The context's pointer is compared as a plain QObject, so both sides are brought to the base
    // class first.
    EXPECT_EQ(context->canvas(), static_cast<QObject *>(window->canvas()));
    EXPECT_NE(context->iconEngine(), nullptr);
    EXPECT_EQ(context->toolsController(), static_cast<QObject *>(window->toolsController()));
    // Decks and sync items reach the bus through the work context.
    ASSERT_NE(SyncController::instance(), nullptr);
    EXPECT_EQ(context->syncController(), SyncController::instance());
    EXPECT_NE(window->displayDestination(), nullptr);
    EXPECT_NE(window->multiDisplayDestination(), nullptr);
    EXPECT_NE(window->pixelDestination(), nullptr);
    // The three destinations exist, yet none is current: building an output does not switch it on.
    EXPECT_EQ(context->currentDestination(), nullptr);
    EXPECT_FALSE(context->isGUISuspended());
    // The OpenGL set-up belongs to showing the window, which this test leaves out.
    EXPECT_FALSE(context->isOpenGLReady());
    // Version, network, control, output settings, frame rate.
    EXPECT_EQ(window->statusStrip()->layout()->count(), 5);
    // The frame rate reads "N/A" until the window has come up; the start-up test expects a real
    // value in its place.
    EXPECT_EQ(window->outputSettingsButton()->text(), QStringLiteral("1024 x 768 x N/A"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KOVRA 2"));
    EXPECT_TRUE(action("actionShowInfo")->isChecked());
    EXPECT_EQ(action("actionResume_all_media")->text(), QStringLiteral("Play all Media\tAlt+Enter"));
    EXPECT_FALSE(window->form()->menuRotate->menuAction()->isVisible());
    // Page 1 is the one in view at first. Page 0 is the console, which a loaded project can bring
    // up.
    EXPECT_EQ(window->form()->stackedWidget->currentIndex(), 1);
    // Commands that are not built yet cannot be chosen.
    EXPECT_FALSE(action("actionInputKinect")->isEnabled());
    EXPECT_TRUE(action("actionResume_all_media")->isEnabled());
    EXPECT_TRUE(action("action3dImport")->isEnabled());
    EXPECT_TRUE(action("actionLoad")->isEnabled());
    EXPECT_TRUE(action("actionExit")->isEnabled());
}

// An agent key changes what the constructor builds: one status item fewer, no display output and
// no sync controller. It also decides which project file is opened.
TEST_F(MainWindowTest, AgentWindowHasNoNetworkButtonAndItsOwnFile)
{
    // A file is passed along with the key on purpose: the checks below show that the agent's own
    // file wins over it.
    make(QStringLiteral("T1"), dir.filePath("given.kva"));
    EXPECT_EQ(window->statusStrip()->layout()->count(), 4);
    EXPECT_EQ(window->projectFileToOpen(), MainWindow::agentProjectFileName(QStringLiteral("T1")));
    // The key becomes part of the file name, so agents with different keys do not share a project
    // file.
    EXPECT_TRUE(window->projectFileToOpen().endsWith(QStringLiteral("/project_T1")));
    EXPECT_EQ(window->displayDestination(), nullptr);
    EXPECT_EQ(project()->agentKey(), QStringLiteral("T1"));
    // An agent follows its master and takes no part in the local bus.
    EXPECT_EQ(context->syncController(), nullptr);
}

// Table test of the static choice of the first file. An agent's file comes before the command-line
// argument, and the argument before the autoload file.
TEST(MainWindowStartup, FirstProjectChoice)
{
    struct Case
    {
        // An empty string stands for "not given", and as the expected value for "open no file".
        const char *agent, *argument, *autoload;
        bool networkStart, networkMaster;
        const char *expected;
    };
    // The network flags touch the autoload file alone: it is dropped when the network starts and
    // this machine is not the master. With "auto.kva", (true, false) gives no file and (true,
    // true) gives "auto.kva", while an argument is kept even with (true, false).
    const Case cases[] = {
        {"", "", "", false, false, ""},
        {"", "a.kva", "", false, false, "a.kva"},
        {"", "", "auto.kva", false, false, "auto.kva"},
        {"", "a.kva", "auto.kva", false, false, "a.kva"},
        {"", "", "auto.kva", true, false, ""},
        {"", "", "auto.kva", true, true, "auto.kva"},
        {"", "a.kva", "auto.kva", true, false, "a.kva"},
        {"/d/project_K", "a.kva", "auto.kva", true, true, "/d/project_K"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainWindow::startupProjectFile(c.agent, c.argument, c.autoload, c.networkStart, c.networkMaster),
                  QString::fromLatin1(c.expected))
            << c.argument << " " << c.autoload << " " << c.networkStart << c.networkMaster;
}

// Pins how the folder is shown in the title. The home folder turns into "~" when it matches from
// the start of the path and ends at a folder border, so "/home/bob2" and "/srv/home/bob" stay as
// they are.
TEST(MainWindowTitle, HomeIsShortenedOnlyAsAWholeFolder)
{
    // Every expected title starts with this text, so the rows below hold just the part that
    // depends on the path. A name without a folder gets no brackets.
    const QString product = QStringLiteral("KOVRA 2 Dravo (64 bits) - ");
    const struct
    {
        const char *path;
        const char *title;
    } cases[] = {
        {"/home/bob/shows/a.kva", "a.kva [ ~/shows ]"},
        {"/home/bob/a.kva", "a.kva [ ~ ]"},
        {"/home/bob2/a.kva", "a.kva [ /home/bob2 ]"},
        {"/home/bobby/x/a.kva", "a.kva [ /home/bobby/x ]"},
        {"/srv/home/bob/a.kva", "a.kva [ /srv/home/bob ]"},
        {"/Shows/a.kva", "a.kva [ /Shows ]"},
        {"a.kva", "a.kva"},
        {"new", "new"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::titleForPath(QString::fromLatin1(c.path), QStringLiteral("/home/bob")),
                  product + QString::fromLatin1(c.title))
            << c.path;
    // A home path with a slash at its end must give the same title, so the comparison cannot rest
    // on the plain string length of the home folder.
    EXPECT_EQ(MainWindow::titleForPath(QStringLiteral("/home/bob/a.kva"), QStringLiteral("/home/bob/")),
              product + QStringLiteral("a.kva [ ~ ]"));
}

// The static function is covered above; this test shows that the window's title changes with the
// project's caption, with no call on the window itself.
TEST_F(MainWindowTest, TitleFollowsTheProjectCaption)
{
    make();
    // Built from the real home folder of the process, because the window shortens with that one
    // and the expected title contains "~".
    const QString path = QDir::homePath() + QStringLiteral("/shows/x.kva");
    project()->setUntitled(false);
    project()->setLoadedFileName(path);
    project()->setCaption(path);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KOVRA 2 Dravo (64 bits) - x.kva [ ~/shows ]"));
}

// Each case fills the settings store, builds a window over it and checks the menus, the panel and
// what was written back. The order matters: the window reads the store while it is being
// constructed.
TEST_F(MainWindowTest, StoredStyleAndControlPanel)
{
    struct Case
    {
        const char *name;
        QByteArray parameters;
        // An invalid QVariant means that the key is not stored at all, which is a different case
        // from a stored false.
        QVariant controlPanelHide;
        int checkedStyle;
        bool panelShown;
    };
    // The last two rows hold unusable data and must end like the first: style 0 and the panel
    // shown. The length 11 (4 + 7) is given because the literal begins with zero bytes, where a
    // plain C string would end.
    const Case cases[] = {
        {"no settings", QByteArray(), QVariant(), 0, true},
        {"stored B/W, panel hidden", shellParameters({{"STYLE", "3"}}), true, 3, false},
        {"stored Dark, panel shown", shellParameters({{"STYLE", "2"}, {"AUTOLOAD", "x.kva"}}), false, 2, true},
        {"not a number", shellParameters({{"STYLE", "dark"}}), QVariant(), 0, true},
        {"damaged map", QByteArray("\x00\x00\x00\x07garbage", 11), QVariant(), 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsStore *store = SettingsStore::instance();
        // Wipes what the previous case and its window left in the store; otherwise a row that
        // stores nothing would start from the row before it.
        for (const char *key : kWindowKeys)
            store->remove(QString::fromLatin1(key));
        if (!c.parameters.isEmpty())
            store->setValue(QStringLiteral("parameters"), c.parameters);
        if (c.controlPanelHide.isValid())
            store->setValue(QStringLiteral("controlPanelHide"), c.controlPanelHide);
        // The old window must be gone before make() builds the next one over the same work
        // context. Clearing the pointer keeps the fixture from holding a deleted window in
        // between.
        delete window;
        window = nullptr;
        make();
        // Checks all five style actions, so exactly one may be on: a second checked style fails as
        // well as a missing one.
        for (int i = 0; i <= 4; ++i)
            EXPECT_EQ(window->form()->action(QStringLiteral("actionStyle%1").arg(i))->isChecked(), i == c.checkedStyle)
                << i;
        EXPECT_EQ(action("actionShow_Tools_panel")->isChecked(), c.panelShown);
        // isHidden() looks at the widget's own flag. isVisible() would be false in every case,
        // because the window itself is not shown.
        EXPECT_EQ(window->form()->frameControls->isHidden(), !c.panelShown);
        // The style in use is stored back even if nothing usable was read: "dark" in the store is
        // replaced by "0".
        EXPECT_EQ(storedShellParameters().value(QStringLiteral("STYLE")), QString::number(c.checkedStyle));
    }
    // Other keys of the map survive, and a new choice is stored at once.
    action("actionStyle4")->trigger();
    // The styles exclude one another: choosing 4 has to switch 0 off, the style that the last case
    // left on.
    EXPECT_TRUE(action("actionStyle4")->isChecked());
    EXPECT_FALSE(action("actionStyle0")->isChecked());
    EXPECT_EQ(storedShellParameters().value(QStringLiteral("STYLE")), QStringLiteral("4"));
    // The last case left the panel shown, so this trigger hides it. The panel's state is checked
    // after saveWindowSettings(), whereas the style above was in the store without that call.
    action("actionShow_Tools_panel")->trigger();
    window->saveWindowSettings();
    EXPECT_TRUE(SettingsStore::instance()->value(QStringLiteral("controlPanelHide")).toBool());
}

// Runs the close through its combinations of agent, unsaved, slave, show mode and restart flag.
// Each case compares the questions asked, whether the window closed and whether the agent's file
// was written.
TEST_F(MainWindowTest, CloseQuestions)
{
    // The values serve as indexes into the buttons array further down, so both lists must keep the
    // same order.
    enum Answer { None, Save, Discard, Cancel, Yes };
    struct Case
    {
        const char *name;
        const char *agentKey;
        bool unsaved, slaveProject, showMode, restartFlag;
        Answer answer;
        const char *question; // "" for none
        bool closes;
        bool writesFile;
    };
    const char *save = "Do you want to save the project?";
    const char *onAir = "Seems that you on the air. Do you really want to exit?";
    // The rows show which rule wins. A restart request skips both questions, a slave is not asked
    // to save but is asked when on the air, and an agent saves without asking. Cancel on either
    // question keeps the window open.
    const Case cases[] = {
        {"saved, off the air", "", false, false, false, false, None, "", true, false},
        // The file dialog is cancelled: the window stays.
        {"unsaved: Save, no file", "", true, false, false, false, Save, save, false, false},
        {"unsaved: Discard", "", true, false, false, false, Discard, save, true, false},
        {"unsaved: Cancel", "", true, false, false, false, Cancel, save, false, false},
        {"unsaved slave, off the air", "", true, true, false, false, None, "", true, false},
        {"unsaved slave on the air: Yes", "", true, true, true, false, Yes, onAir, true, false},
        {"on the air: Cancel", "", false, false, true, false, Cancel, onAir, false, false},
        {"on the air: Yes", "", false, false, true, false, Yes, onAir, true, false},
        {"restart requested", "", true, false, true, true, None, "", true, false},
        {"agent saves silently", "T2", true, false, true, false, None, "", true, true},
        // Ended without a question (a signal, the plug-in): saved all the same.
        {"agent ended unasked saves", "T2", true, false, false, true, None, "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete window;
        window = nullptr;
        // The flag lives in the application object and not in the window, so it is set for each
        // case and cleared at the end of it.
        kovraApp->setRestartRequested(c.restartFlag);
        make(QString::fromLatin1(c.agentKey));
        const QString agentFile = MainWindow::agentProjectFileName(QStringLiteral("T2"));
        // Removed first, so that finding the file after the close proves that this close wrote it.
        // This is done for cases without an agent key too, which must leave it absent.
        QFile::remove(agentFile);
        project()->newProject();
        // Comes after newProject(), so the flag describes the new project and is not touched by
        // making it.
        project()->setSaved(!c.unsaved);
        if (c.slaveProject) {
            // The project's settings alone: the controller stays off, nothing is sent.
            project()->properties().group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
            // The slave state needs both values: network enabled in the group with the null id,
            // and master switched off in the current group.
            project()->properties().current()->values.insert(QStringLiteral("NETWORK_MASTER"), false);
        }
        project()->setShowMode(c.showMode);

        // A new answerer for each case starts with empty lists, so its texts hold the questions of
        // this close alone.
        ModalAnswerer answerer;
        const QMessageBox::StandardButton buttons[] = {QMessageBox::NoButton, QMessageBox::Save,
                                                        QMessageBox::Discard, QMessageBox::Cancel, QMessageBox::Yes};
        // With None nothing is queued. A box that appears all the same is rejected and its text
        // recorded, so the case fails on the comparison and does not hang.
        if (c.answer != None)
            answerer.answerBox(buttons[c.answer]);
        // A close that goes through ends the event loop.
        bool closed = false;
        // The close has to run inside the event loop, because a successful one ends that loop. A
        // refused close leaves the loop running, so the lambda then quits it by hand.
        QTimer::singleShot(0, window, [&] {
            closed = window->close();
            if (!closed)
                QCoreApplication::quit();
        });
        QCoreApplication::exec();
        EXPECT_EQ(closed, c.closes);
        QStringList asked;
        if (*c.question)
            asked << QString::fromLatin1(c.question);
        // Save leads on to the file dialog. No file is queued for it, so the answerer rejects it;
        // the order of the two texts is part of the check.
        if (c.answer == Save)
            asked << QStringLiteral("file dialog: Save KOVRA 2 project");
        EXPECT_EQ(answerer.texts, asked);
        // The GUI is suspended by a close that goes through and by no other: after Cancel the
        // editor must still be usable.
        EXPECT_EQ(context->isGUISuspended(), c.closes);
        EXPECT_EQ(QFile::exists(agentFile), c.writesFile);
        if (c.closes)
            EXPECT_FALSE(context->oscInputPort()->isRunning());
        kovraApp->setRestartRequested(false);
    }

    // Ended before its first project is in: the agent's file stays as it was.
    delete window;
    window = nullptr;
    // Unlike the cases above there is no newProject() here, so the agent window closes before any
    // project has been started in it.
    make(QStringLiteral("T2"));
    const QString agentFile = MainWindow::agentProjectFileName(QStringLiteral("T2"));
    {
        // The inner block closes the file, which puts the text on disk before the window gets its
        // chance to overwrite it.
        QFile file(agentFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's project");
    }
    // The same flag made the agent save in the table above. What differs here is the missing
    // project, so an overwritten file would point at that check.
    kovraApp->setRestartRequested(true);
    QTimer::singleShot(0, window, [&] { window->close(); });
    QCoreApplication::exec();
    kovraApp->setRestartRequested(false);
    QFile file(agentFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares the whole content, since a check that the file exists would also pass after it had
    // been overwritten.
    EXPECT_EQ(file.readAll(), QByteArray("the user's project"));
}

// The real canvas brings the window up; the first file is refused, a later
// load drops the OSC messages that come while it reads.
TEST_F(MainWindowTest, StartUpAndOscAroundALoad)
{
    // Plain text under a project's name makes the load fail on its content and not on a missing
    // file.
    const QString broken = dir.filePath(QStringLiteral("broken.kva"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a project file");
    }
    // Has to exist before the window is shown: the refusal is a modal box, and without an answer
    // the start-up would stop there.
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Ok);
    make(QString(), broken);
    window->show();
    OSCPort *port = context->oscInputPort();
    // Three conditions together mark the end of the start-up: set-up done, the OSC port released,
    // and a real port number bound. Datagrams sent earlier could be lost.
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && !port->isSuspended() && port->boundPort(); }, 30000));
    EXPECT_TRUE(context->isOpenGLReady());
    ASSERT_NE(context->masterRender(), nullptr);
    ASSERT_NE(VSyncBasedClockController::existing(), nullptr);
    // The refusal was shown, and the editor went on with a new project.
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts.first().contains(QStringLiteral("corrupted"))) << answerer.texts.first().toStdString();
    EXPECT_EQ(project()->caption(), QStringLiteral("new"));
    EXPECT_TRUE(window->observerLink()->sharedMemory()->isAttached());
    EXPECT_TRUE(window->outputSettingsButton()->text().startsWith(QStringLiteral("1024 x 768 x ")));
    EXPECT_FALSE(window->outputSettingsButton()->text().endsWith(QStringLiteral("N/A")));
    // A project without "CURDST" leaves the output off.
    EXPECT_EQ(context->currentDestination(), nullptr);

    const QString good = dir.filePath(QStringLiteral("good.kva"));
    // Output kinds this editor does not know are passed over; Spout and NDI
    // come back in the stored order, NDI inactive without its runtime.
    ASSERT_TRUE(writeImageProject(good, dir.path(), {{QRectF(0, 0, 1, 1), Qt::green}}, [](Project *p) {
        // The values show how unknown kinds are handled: 9 leaves no current output, and of 6, 42
        // and 7 the middle one is dropped, so two destinations remain in the order 6, 7.
        p->properties().current()->values.insert(QStringLiteral("CURDST"), 9);
        p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{6, 42, 7});
        // Stored on the console page.
        p->setUiMode(0);
    }));
    QUdpSocket sender;
    bool portSuspendedInLoad = false;
    bool ticksSuspendedInLoad = false;
    bool drained = false;
    // The lambda runs directly inside load(), at the moment the signal is sent. That makes it
    // possible to look at the suspended states and to send a message while the load is under way.
    const auto during = QObject::connect(project(), &Project::startedLoadingNewProject, [&] {
        portSuspendedInLoad = port->isSuspended();
        ticksSuspendedInLoad = VSyncBasedClockController::existing()->isSuspended();
        sender.writeDatagram(oscMessage(QStringLiteral("/kovra/canvas/mode/mask")), QHostAddress::LocalHost,
                             port->boundPort());
        // The reader takes it while the project still loads.
        QElapsedTimer waited;
        waited.start();
        // Waits until the kernel holds no unread bytes for the port, which means the message was
        // taken during the load. The result -1, no such socket, does not count as drained. After
        // 10 seconds the wait gives up and drained stays false.
        while (!(drained = pendingUdpBytes(port->boundPort()) == 0) && waited.elapsed() < 10000)
            QThread::msleep(5);
    });
    // Taken before the load, because the "mask" message sent during it would show as a changed
    // edit mode.
    const int editMode = project()->editMode();
    ASSERT_TRUE(project()->load(good, false));
    // The lambda belongs to this one load; a later load must not send the datagram again.
    QObject::disconnect(during);
    EXPECT_TRUE(portSuspendedInLoad);
    EXPECT_TRUE(ticksSuspendedInLoad);
    // Fatal on purpose: if the message had not been read during the load, the unchanged edit mode
    // below would prove nothing.
    ASSERT_TRUE(drained);
    EXPECT_FALSE(port->isSuspended());
    EXPECT_EQ(context->currentDestination(), nullptr);
    ASSERT_EQ(context->destinations().size(), 2);
    EXPECT_EQ(context->destinations().at(0)->type(), 6);
    EXPECT_TRUE(context->destinations().at(0)->isActive());
    EXPECT_EQ(context->destinations().at(1)->type(), 7);
    EXPECT_FALSE(context->destinations().at(1)->isActive());
    // The project's stored page, the console, comes into view.
    EXPECT_EQ(window->form()->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(project()->uiMode(), 0);
    // Turned off so that the next message has something to change; its effect is what the test
    // waits for.
    project()->setInputMode(false);
    const int editModeAfterLoad = project()->editMode();
    EXPECT_EQ(editModeAfterLoad, editMode);

    // Sent over the same socket after the load. Once it has acted, an earlier message that had
    // been kept would have acted too.
    sender.writeDatagram(oscMessage(QStringLiteral("/kovra/canvas/mode/input")), QHostAddress::LocalHost,
                         port->boundPort());
    EXPECT_TRUE(waitFor([&] { return project()->inputMode(); }, 10000));
    // Read in order: the message of the load would have acted first.
    EXPECT_EQ(project()->editMode(), editModeAfterLoad);
    // The ticks run again once the sources are in.
    EXPECT_TRUE(waitFor([] { return !VSyncBasedClockController::existing()->isSuspended(); }, 10000));

    // A restart request closes at once, unsaved changes or not; main() then
    // runs the power command (the fake here).
    project()->setSaved(false);
    ModalAnswerer noQuestion;
    sender.writeDatagram(oscMessage(QStringLiteral("/kovra/system/restartserver")), QHostAddress::LocalHost,
                         port->boundPort());
    // The close ends the event loop (the timer only bounds a failure).
    QTimer::singleShot(15000, qApp, &QCoreApplication::quit);
    // Runs the application's own loop, since the OSC message, the restart request and the close
    // are all handled as events here.
    QCoreApplication::exec();
    // Tells a real close from the 15-second timer: if the timer had ended the loop, the window
    // would not be closing.
    EXPECT_TRUE(context->isMainWindowClosing());
    EXPECT_TRUE(noQuestion.texts.isEmpty()) << noQuestion.texts.join("|").toStdString();
    EXPECT_TRUE(kovraApp->restartRequested());
    EXPECT_FALSE(kovraApp->shutdownRequested());
    platform::FakePowerCommand power;
    // Takes the place of main() after the loop: the flags left by the closed window select the
    // command, and the fake records "restart" without running anything.
    EXPECT_TRUE(runPowerRequest(power, kovraApp->restartRequested(), kovraApp->shutdownRequested()));
    EXPECT_EQ(power.calls, QStringList{QStringLiteral("restart")});
    // The window is deleted by the fixture with the render loop parked
    // before the renderer and the project go.
}

TEST_F(MainWindowTest, StatusTipsGoToTheQuickTipArea)
{
    make();
    // A line break in the tip must come out as <br>, since the label shows rich text, where a bare
    // newline would be just a space.
    QStatusTipEvent twoLines(QStringLiteral("first\nsecond"));
    QCoreApplication::sendEvent(window, &twoLines);
    EXPECT_EQ(window->quickTipLabel()->text(), QStringLiteral("<p style=\"line-height:80%\">first<br>second<p>"));
    // The window takes the tip for its own label; the status bar's message must stay empty, or the
    // text would show twice.
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
    // An empty tip is what Qt sends when the pointer leaves an item. It brings the default text
    // back and does not leave the label blank.
    QStatusTipEvent none{QString()};
    QCoreApplication::sendEvent(window, &none);
    EXPECT_EQ(window->quickTipLabel()->text(), QStringLiteral("The quick tip"));
}

// The application's key filter hands other windows' tips to the main
// window; the pixel-mapping form keeps its own.
TEST_F(MainWindowTest, DialogTipsReachTheQuickTipAreaPixelFormTipsStay)
{
    // Neither the dialog nor the form below is a child of the main window, so a tip can reach its
    // label only by way of the application object.
    make();
    QDialog dialog;
    QLabel inDialog(&dialog);
    QStatusTipEvent fromDialog(QStringLiteral("dialog tip"));
    QCoreApplication::sendEvent(&inDialog, &fromDialog);
    EXPECT_EQ(window->quickTipLabel()->text(), QStringLiteral("<p style=\"line-height:80%\">dialog tip<p>"));

    QWidget pixelForm;
    // The object name is what sets this form apart. Apart from it, the widget is an ordinary
    // window with a label in it, like the dialog above.
    pixelForm.setObjectName(QStringLiteral("PixelMappingForm"));
    QLabel inPixel(&pixelForm);
    QStatusTipEvent fromPixel(QStringLiteral("pixel tip"));
    QCoreApplication::sendEvent(&inPixel, &fromPixel);
    // The dialog's tip is still there, which shows that the second event did not change the label.
    EXPECT_EQ(window->quickTipLabel()->text(), QStringLiteral("<p style=\"line-height:80%\">dialog tip<p>"));
}

// Flips the input corners through the menu actions with four shapes selected, and checks a
// four-cornered shape, a triangle and a locked one.
TEST_F(MainWindowTest, InputFlipsSkipLockedShapes)
{
    make();
    project()->clear();
    // The corner parameters lie in one list as x, y, x, y and so on. They are paired into at most
    // four points, and the k + 1 test stops before a lone last value.
    const auto corners = [](MapPrimitive *p) {
        QList<QPointF> out;
        const QList<Parameter *> &c = p->inputCornerParameters();
        for (int k = 0; k + 1 < c.size() && k < 8; k += 2)
            out << QPointF(c[k]->value().toDouble(), c[k + 1]->value().toDouble());
        return out;
    };
    MapPrimitive *quad = project()->createArea();
    MapPrimitive *other = project()->createArea();
    MapPrimitive *locked = project()->createArea();
    MapPrimitive *triangle = project()->createTriArea();
    project()->addPrimitives({quad, other, locked, triangle});
    // The locked shape is selected as well, so it is the lock, and not a missing selection, that
    // keeps it unchanged.
    for (MapPrimitive *p : {quad, other, locked, triangle})
        p->setSelected(true);
    // The three points differ in height, so a vertical flip can be seen in each of them. The
    // fourth argument is left at zero for a triangle.
    triangle->setInputCorners(QPointF(0.2, 0.1), QPointF(0.8, 0.1), QPointF(0.5, 0.7), QPointF());
    locked->setLocked(true);
    const QList<QPointF> quadBefore = corners(quad);
    const QList<QPointF> lockedBefore = corners(locked);

    action("actionFlip_Horizontal")->trigger();
    const QList<QPointF> once = corners(quad);
    ASSERT_EQ(once.size(), 4);
    // A horizontal flip swaps the corners in pairs, 0 with 1 and 2 with 3.
    EXPECT_EQ(once, (QList<QPointF>{quadBefore[1], quadBefore[0], quadBefore[3], quadBefore[2]}));
    // A second flip must give back the starting corners. It also returns the triangle to its start
    // before the vertical flip is measured.
    action("actionFlip_Horizontal")->trigger();
    EXPECT_EQ(corners(quad), quadBefore);
    EXPECT_EQ(corners(locked), lockedBefore);

    action("actionFlip_Vertical")->trigger();
    const QList<QPointF> mirrored = corners(triangle);
    ASSERT_GE(mirrored.size(), 3);
    // The vertical flip turns y into 1 - y and leaves x alone: 0.1 becomes 0.9 and 0.7 becomes
    // 0.3. A mirror about the triangle's own middle, 0.4, would have given 0.7 for the first
    // point.
    EXPECT_NEAR(mirrored[0].x(), 0.2, 1e-9);
    EXPECT_NEAR(mirrored[0].y(), 0.9, 1e-9);
    EXPECT_NEAR(mirrored[2].y(), 0.3, 1e-9);
    EXPECT_EQ(corners(locked), lockedBefore);
}
