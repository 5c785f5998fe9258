// The output settings dialog reached through the real main window: Ctrl+O,
// the status bar's output button and the multi-display settings' link; the
// Destination menu's NDI entry with this system's NDI layer (no runtime).
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>

#include "mainwindowfixture.h"
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "network/netprotocol.h"
#include "platform/ndiruntime.h"
#include "platform/netiface_list.h"
#include "platform/spoutkit.h"
#include "outputs/displayrecords.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/multidisplaysettings.h"
#include "outputs/ndidestination.h"
#include "outputs/ndisource.h"
#include "outputs/spoutdestination.h"
#include "outputs/spoutsource.h"
#include "geometry/area.h"
#include "sources/sourcesfactory.h"
#include "render/clockcontroller.h"
#include "outputs/outputsettingsform.h"
#include "params/widgets/buttonwidget.h"
#include "mainwindow/mainwindowui.h"
#include "project/project.h"
#include "support/keyinput.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

template <class T>
T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Opens the dialog with `open`, runs `steps` in it and closes it when the
// steps left it open.
bool withForm(const std::function<void()> &open, const std::function<void(OutputSettingsForm *)> &steps)
{
    return withModalDialog<OutputSettingsForm>(open, [&](OutputSettingsForm *form) {
        steps(form);
        if (form->isVisible())
            form->reject();
    });
}

void clickLink(OutputSettingsForm *form, const QString &link)
{
    emit child<QLabel>(form, "labelResolutions")->linkActivated(link);
}

void clickSave(OutputSettingsForm *form)
{
    QTest::mouseClick(child<QPushButton>(form, "pushButtonSave"), Qt::LeftButton);
}

const QChar kTimes(0x00D7);

// A preset's link text, "W×H".
QString preset(const QString &w, const QString &h) { return w + kTimes + h; }
QString preset(int w, int h) { return preset(QString::number(w), QString::number(h)); }

QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << QStringLiteral("%1: %2").arg(QLatin1String(context.category)).arg(text);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

int logCount(const QString &text)
{
    QMutexLocker lock(&logMutex);
    return int(std::count_if(logLines.cbegin(), logLines.cend(), [&](const QString &l) { return l.contains(text); }));
}

// One shown editor per binary (its output window's GL programs are
// process-wide), so the shown cases share this test. Ctrl+O shows the
// project's size and the presets; the "1920×1080" link with the horizontal
// multiplier 3 saves 5760 x 1080, which the status button then shows.
TEST_F(MainWindowTest, ShownEditorOutputSettingsAndNdi)
{
    previousHandler = qInstallMessageHandler(keepMessage);
    make();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    project()->setTargetSize(QSize(800, 600));
    ASSERT_TRUE(withForm([&] { typeKey(window, Qt::Key_O, Qt::ControlModifier); },
                         [&](OutputSettingsForm *form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Output settings"));
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 800);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxHeight")->value(), 600);
        EXPECT_FALSE(child<QComboBox>(form, "comboBoxNetworkNode")->isVisible());
        const QString links = child<QLabel>(form, "labelResolutions")->text();
        EXPECT_TRUE(links.contains(QStringLiteral("<a href='%1' style='color:#B0B0B0'>").arg(preset(1690, 1050))));
        EXPECT_TRUE(links.contains(preset(4096, 2160)));
        EXPECT_FALSE(links.contains(QStringLiteral("(preferred)")));
        clickLink(form, preset(1920, 1080));
        child<QSpinBox>(form, "spinBoxWM")->setValue(3);
        clickSave(form);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
    }));
    EXPECT_EQ(project()->targetSize(), QSize(5760, 1080));
    EXPECT_TRUE(window->outputSettingsButton()->text().startsWith(QStringLiteral("5760 x 1080 x ")))
        << window->outputSettingsButton()->text().toStdString();

    // The multi-display settings' "Project render resolution" link opens the
    // dialog over them, offering the wall's size as the preferred preset.
    action("actionOutputMultiDisplay")->trigger();
    MultiDisplayDestination *wall = window->multiDisplayDestination();
    ASSERT_NE(wall, nullptr);
    ASSERT_TRUE(waitFor([&] { return wall->settings() && wall->settings()->isVisible(); }));
    MultiDisplaySettings *settings = wall->settings();
    const QSize wallSize = wall->outputSize();
    project()->setTargetSize(QSize(1280, 720));
    ASSERT_TRUE(withForm([&] { emit settings->infoLabel()->linkActivated(QStringLiteral("res")); },
                         [&](OutputSettingsForm *form) {
        EXPECT_EQ(form->parentWidget(), settings);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 1280);
        const QString links = child<QLabel>(form, "labelResolutions")->text();
        if (wallSize.isValid() && !wallSize.isEmpty())
            EXPECT_TRUE(links.contains(preset(wallSize.width(), wallSize.height()) + QStringLiteral("</a>&nbsp;(preferred)")))
                << links.toStdString();
        clickLink(form, preset(1440, 1080));
        clickSave(form);
    }));
    EXPECT_EQ(project()->targetSize(), QSize(1440, 1080));
    EXPECT_TRUE(settings->infoLabel()->text().contains(QStringLiteral(">1440 x 1080</a>")))
        << settings->infoLabel()->text().toStdString();
    settings->close();

    // Without an NDI runtime the NDI output switched on from the menu says
    // so once and stays inactive; the NDI input menu lists no senders.
    NDIDestination *ndi = window->ndiDestination();
    ASSERT_NE(ndi, nullptr);
    EXPECT_EQ(ndi->type(), 7);
    // Start-up ran the discovery once already.
    const int ndiFailures = logCount(QStringLiteral("Cannot run NDI."));
    EXPECT_EQ(ndiFailures, 1);
    QAction *entry = action("actionNDIDest");
    ASSERT_TRUE(entry->isEnabled());
    ASSERT_TRUE(entry->isCheckable());
    for (int round = 0; round < 2; ++round) {
        entry->trigger();
        EXPECT_TRUE(entry->isChecked());
        EXPECT_TRUE(context->destinations().contains(ndi));
        EXPECT_FALSE(ndi->isActive());
        entry->trigger();
        EXPECT_FALSE(entry->isChecked());
        EXPECT_FALSE(context->destinations().contains(ndi));
    }
    // The output's start is tried once per process.
    EXPECT_EQ(logCount(QStringLiteral("Cannot run NDI.")), ndiFailures + 1);
    EXPECT_EQ(logCount(QStringLiteral("the NDI runtime is not installed")), 1);
    emit window->form()->menuNDI->aboutToShow();
    const QList<QAction *> entries = window->form()->menuNDI->actions();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first()->text(), QStringLiteral("No senders"));
    EXPECT_FALSE(entries.first()->isEnabled());
    // Discovery tries the runtime again; the layer told its reason once.
    EXPECT_EQ(logCount(QStringLiteral("Cannot run NDI.")), ndiFailures + 2);
    EXPECT_EQ(logCount(QStringLiteral("the NDI runtime is not installed")), 1);

    // The Spout output: switched on it makes its sender at the next frame,
    // which this system cannot share; each line comes once.
    std::atomic<int> frames{0};
    ASSERT_NE(VSyncBasedClockController::existing(), nullptr);
    const QMetaObject::Connection counting =
        QObject::connect(VSyncBasedClockController::existing(), &VSyncBasedClockController::updatedAndWaitTick,
                         [&frames] { ++frames; });
    SpoutDestination *spout = window->spoutDestination();
    ASSERT_NE(spout, nullptr);
    EXPECT_EQ(spout->type(), 6);
    QAction *spoutEntry = action("actionSpoutDst");
    EXPECT_TRUE(spoutEntry->isVisible());
    EXPECT_TRUE(spoutEntry->isCheckable());
    EXPECT_EQ(spoutEntry->text(), QStringLiteral("Spout2 BETA [DX11]"));
    EXPECT_EQ(window->form()->menuSpout->title(), QStringLiteral("Spout2 BETA [DX11]"));
    spoutEntry->trigger();
    EXPECT_TRUE(spoutEntry->isChecked());
    EXPECT_TRUE(spout->isActive());
    EXPECT_TRUE(context->destinations().contains(spout));
    EXPECT_TRUE(waitFor([&] {
        context->updateCanvas();
        return logCount(QStringLiteral("Spout: sendtexture is failed")) > 0;
    }));
    const int framesBefore = frames.load();
    ASSERT_TRUE(waitFor([&] {
        context->updateCanvas();
        return frames.load() > framesBefore + 5;
    }));
    EXPECT_EQ(logCount(QStringLiteral("Creating Spout sender via DX11")), 1);
    EXPECT_EQ(logCount(QStringLiteral("texture sharing is not available")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Spout: sendtexture is failed")), 1);
    spoutEntry->trigger();
    EXPECT_FALSE(spout->isActive());
    EXPECT_FALSE(context->destinations().contains(spout));
    emit window->form()->menuSpout->aboutToShow();
    ASSERT_EQ(window->form()->menuSpout->actions().size(), 1);
    EXPECT_EQ(window->form()->menuSpout->actions().first()->text(), QStringLiteral("No senders"));

    // A project holding an NDI and a Spout source: the NDI sender is never
    // found and the Spout source fails to connect, each said once.
    NDISource::registerKind();
    SpoutSource::registerKind();
    const QString file = dir.filePath(QStringLiteral("shared.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::red}}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *a = new Area(p->workContext(), 4);
        a->setSource(f->createSource(NDISource::kSourceType, QStringLiteral("NDISOURCE"), QStringLiteral("HOST (Cam)")));
        auto *b = new Area(p->workContext(), 4);
        b->setSource(f->createSource(SpoutSource::kSourceType, QStringLiteral("CAM"), QString()));
        p->addPrimitives({a, b});
    }));
    ASSERT_TRUE(project()->load(file, false));
    SourcesFactory *factory = context->sourcesFactory();
    ASSERT_TRUE(waitFor([&] {
        return !factory->isLoading() && factory->sourcesOfType(NDISource::kSourceType).size() == 1
               && factory->sourcesOfType(SpoutSource::kSourceType).size() == 1;
    }, 20000));
    AreaSource *ndiSource = factory->sourcesOfType(NDISource::kSourceType).first();
    EXPECT_TRUE(ndiSource->isLoaded());
    EXPECT_TRUE(ndiSource->infoText().endsWith(QStringLiteral("\nThe sender not found.")))
        << ndiSource->infoText().toStdString();
    AreaSource *spoutSource = factory->sourcesOfType(SpoutSource::kSourceType).first();
    if (!spoutSource->isPlaying())
        spoutSource->start(ActionReason::User);
    EXPECT_TRUE(waitFor([&] {
        context->updateCanvas();
        return logCount(QStringLiteral("Connecting to the Spout source 'CAM' is failed.")) > 0;
    }));
    const int framesLater = frames.load();
    ASSERT_TRUE(waitFor([&] {
        context->updateCanvas();
        return frames.load() > framesLater + 5;
    }));
    EXPECT_EQ(logCount(QStringLiteral("Connecting to the Spout source 'CAM' is failed.")), 1);
    EXPECT_EQ(logCount(QStringLiteral("texture sharing is not available")), 1);
    QObject::disconnect(counting);

    // With senders present the input menus list them: picking one NDI
    // sender twice gives one source, one Spout sender twice two.
    auto ndiLoopback = std::make_shared<platform::FakeNdiRuntime>();
    ndiLoopback->setSources({{"HOST (Camera 1)", "10.0.0.2:5961"}, {"HOST (Camera 2)", "10.0.0.2:5962"}});
    platform::installNdiRuntime(ndiLoopback);
    auto sharing = std::make_shared<platform::FakeSpoutBackend>();
    platform::installSpoutBackend(sharing);
    emit window->form()->menuNDI->aboutToShow();
    const QList<QAction *> senders = window->form()->menuNDI->actions();
    ASSERT_EQ(senders.size(), 2);
    EXPECT_EQ(senders.at(1)->text(), QStringLiteral("HOST (Camera 2)"));
    const int ndiBefore = factory->sourcesOfType(NDISource::kSourceType).size();
    senders.at(1)->trigger();
    senders.at(1)->trigger();
    ASSERT_EQ(factory->sourcesOfType(NDISource::kSourceType).size(), ndiBefore + 1);
    EXPECT_TRUE(factory->source(QStringLiteral("HOST (Camera 2)"))->isLoaded());
    {
        std::unique_ptr<platform::SpoutKit> kit = platform::createSpoutKit();
        ASSERT_TRUE(kit->createSender("Resolume", 640, 360, 0));
        emit window->form()->menuSpout->aboutToShow();
        const QList<QAction *> shared = window->form()->menuSpout->actions();
        ASSERT_EQ(shared.size(), 1);
        EXPECT_EQ(shared.first()->text(), QStringLiteral("Resolume"));
        ASSERT_TRUE(context->hasSelectedAreas());
        const int spoutBefore = factory->sourcesOfType(SpoutSource::kSourceType).size();
        shared.first()->trigger();
        shared.first()->trigger();
        const QList<AreaSource *> made = factory->sourcesOfType(SpoutSource::kSourceType);
        ASSERT_EQ(made.size(), spoutBefore + 2);
        int named = 0;
        for (AreaSource *m : made) {
            if (m->name() == QStringLiteral("Resolume")) {
                ++named;
                EXPECT_TRUE(m->isLoaded());
            }
        }
        EXPECT_EQ(named, 2);
    }
    factory->source(QStringLiteral("HOST (Camera 2)"))->unload();
    platform::installSpoutBackend(nullptr);
    platform::installNdiRuntime(nullptr);
    qInstallMessageHandler(previousHandler);
}

// The status bar's button opens the dialog too. Cancel discards the size;
// a link without a second number leaves the height; a link that is no
// number gives the minimum; the always-on-top box acts at once and Cancel
// does not undo it.
TEST_F(MainWindowTest, OutputButtonCancelAndBadLinks)
{
    make();
    project()->setTargetSize(QSize(1024, 768));
    const bool top = project()->alwaysTop();
    QSignalSpy topSignals(project(), &Project::alwaysTopChanged);
    ButtonWidget *button = window->outputSettingsButton();
    ASSERT_TRUE(button->isEnabled());
    ASSERT_TRUE(withForm([&] { QTest::mouseClick(button, Qt::LeftButton); }, [&](OutputSettingsForm *form) {
        auto *width = child<QSpinBox>(form, "spinBoxWidth");
        auto *height = child<QSpinBox>(form, "spinBoxHeight");
        clickLink(form, QStringLiteral("640"));
        EXPECT_EQ(width->value(), 640);
        EXPECT_EQ(height->value(), 768);
        clickLink(form, preset(QStringLiteral("wide"), QStringLiteral("tall")));
        EXPECT_EQ(width->value(), 1);
        EXPECT_EQ(height->value(), 1);
        clickLink(form, preset(99999, 99999));
        EXPECT_EQ(width->value(), 16384);
        auto *box = child<QCheckBox>(form, "checkBoxAlwayTop");
        EXPECT_EQ(box->isChecked(), top);
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(project()->alwaysTop(), !top);
        EXPECT_EQ(topSignals.count(), 1);
        QTest::mouseClick(child<QPushButton>(form, "pushButtonCancel"), Qt::LeftButton);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
    }));
    EXPECT_EQ(project()->targetSize(), QSize(1024, 768));
    EXPECT_EQ(project()->alwaysTop(), !top);
}

// As the plug-in's agent the size cannot be changed and Save is disabled.
TEST_F(MainWindowTest, OutputSettingsReadOnlyInAgentMode)
{
    make(QStringLiteral("OUTSETAGENT"));
    ASSERT_TRUE(withForm([&] { action("actionOutSettings")->trigger(); }, [&](OutputSettingsForm *form) {
        EXPECT_FALSE(child<QPushButton>(form, "pushButtonSave")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(form, "checkBoxAlwayTop")->isEnabled());
        EXPECT_FALSE(child<QLabel>(form, "labelResolutions")->isEnabled());
        EXPECT_TRUE(child<QSpinBox>(form, "spinBoxWidth")->isReadOnly());
        EXPECT_TRUE(child<QSpinBox>(form, "spinBoxHeight")->isReadOnly());
    }));
}

// One loopback node's controller settings; the master's is the process's.
NetworkControllerConfig loopbackNode(const QString &address, quint16 announcePort, const QUuid &id,
                                     NetworkCommandRegistry *registry)
{
    NetworkControllerConfig config;
    auto settings = std::make_shared<MemoryNetworkSettings>();
    settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), id.toString());
    settings->setValue(QStringLiteral("ObserverNetworkEntityUuid"), id.toString());
    config.settings = settings;
    config.interfaces = std::make_shared<platform::FakeNetInterfaceList>(QVector<platform::NetInterfaceEntry>{
        {QStringLiteral("02:00:00:00:00:%1").arg(address.section('.', 3)), QHostAddress(address)}});
    config.broadcastAddress = QHostAddress(QStringLiteral("127.255.255.255"));
    config.announcePort = announcePort;
    config.editorDataPort = config.watchdogDataPort = config.broadcastDataPort = freeUdpPort();
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    config.wakeOnLanPort = freeUdpPort();
    config.timings.announceMs = 100;
    config.timings.entityTimeoutMs = 3000;
    config.machineGuid = [] { return QUuid(); };
    config.registry = registry;
    return config;
}

// On a network master with one attached slave: the slave is listed by the
// name it announces; chosen without "RESSLV" it shows 1 x 1; Save keeps its
// size as "RESSLV" in its group, asks to send it the project and leaves the
// local size; chosen again it shows the stored size.
TEST_F(MainWindowTest, SlaveSizeGoesToItsGroup)
{
    previousHandler = qInstallMessageHandler(keepMessage);
    const quint16 announcePort = freeUdpPort();
    const QUuid masterId = QUuid::createUuid(), slaveId = QUuid::createUuid();
    KovraNetworkController::setProcessConfig(loopbackNode(QStringLiteral("127.0.0.2"), announcePort, masterId, nullptr));
    KovraNetworkController *master = KovraNetworkController::instance();
    master->setEntity(QStringLiteral("master"), QUuid(), net::kFlagMaster, 7555);
    master->setEnabled(true);
    NetworkSlaveInfo entry;
    entry.uuid = slaveId;
    entry.name = QStringLiteral("slave");
    entry.macText = QStringLiteral("02:00:00:00:00:03");
    net::macTextToBytes(entry.macText, entry.mac);
    master->setSlaves({entry});
    NetworkCommandRegistry slaveCommands;
    KovraNetworkController slave(loopbackNode(QStringLiteral("127.0.0.3"), announcePort, slaveId, &slaveCommands));
    slave.setEntity(QStringLiteral("Stage left"), QUuid(), net::kFlagSlave, 7556);
    slave.setEnabled(true);
    ASSERT_TRUE(waitFor([&] {
        return master->slaves().value(slaveId).connected && master->entityName(slaveId) == QStringLiteral("Stage left");
    }, 20000));

    make();
    project()->setTargetSize(QSize(1024, 768));
    const auto chooseSlave = [&](OutputSettingsForm *form) {
        auto *clients = child<QComboBox>(form, "comboBoxNetworkNode");
        EXPECT_TRUE(clients->isVisibleTo(form));
        EXPECT_TRUE(clients->isEnabled());
        EXPECT_EQ(clients->count(), 2);
        EXPECT_EQ(clients->itemText(0), QStringLiteral("Local"));
        EXPECT_EQ(clients->itemText(1), QStringLiteral("Stage left"));
        clients->setCurrentIndex(1);
        EXPECT_EQ(form->clientId(), slaveId);
    };
    // Projects the slave receives from its master.
    QList<QUuid> projectsFrom;
    QObject::connect(slaveCommands.command(CmdProject), &NetworkCommand::doit, &slave,
                     [&](QUuid sender, QByteArray) { projectsFrom << sender; });
    ASSERT_TRUE(withForm([&] { action("actionOutSettings")->trigger(); }, [&](OutputSettingsForm *form) {
        chooseSlave(form);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 1);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxHeight")->value(), 1);
        clickLink(form, preset(1920, 1080));
        clickSave(form);
        EXPECT_EQ(form->result(), QDialog::Accepted);
    }));
    EXPECT_EQ(project()->properties().group(slaveId).datas.value(QStringLiteral("RESSLV")).toHex(),
              QByteArray("0000078000000438"));
    EXPECT_EQ(project()->targetSize(), QSize(1024, 768));
    // The project goes to that slave, once.
    EXPECT_TRUE(waitFor([&] { return !projectsFrom.isEmpty(); }, 20000));
    EXPECT_EQ(projectsFrom, QList<QUuid>{masterId});
    ASSERT_TRUE(withForm([&] { action("actionOutSettings")->trigger(); }, [&](OutputSettingsForm *form) {
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 1024);
        chooseSlave(form);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 1920);
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxHeight")->value(), 1080);
        form->selectClient(QUuid());
        EXPECT_EQ(child<QSpinBox>(form, "spinBoxWidth")->value(), 1024);
    }));
    slave.stop();
    qInstallMessageHandler(previousHandler);
}

// The editor program with a project that switches the NDI and Spout
// outputs on and holds an NDI and a Spout source: each missing runtime is
// told once, the outputs' and sources' failure lines follow once each.
TEST(EditorProgram, NdiAndSpoutReportThemselvesUnavailable)
{
    EditorProcess editor;
    NDISource::registerKind();
    SpoutSource::registerKind();
    const QString file = editor.home.dir.filePath(QStringLiteral("shared.kva"));
    ASSERT_TRUE(writeImageProject(file, editor.home.dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::red}}, [](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *a = new Area(p->workContext(), 4);
        a->setSource(f->createSource(NDISource::kSourceType, QStringLiteral("NDISOURCE"), QStringLiteral("HOST (Cam)")));
        auto *b = new Area(p->workContext(), 4);
        b->setSource(f->createSource(SpoutSource::kSourceType, QStringLiteral("CAM"), QString()));
        p->addPrimitives({a, b});
        p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{7, 6});
    }));
    editor.start({"--disablerestore", file});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    EXPECT_TRUE(editor.waitForLog("Spout: sendtexture is failed")) << editor.log().toStdString();
    const QString log = editor.log();
    // The project's NDI source was loaded: its reader runs.
    EXPECT_EQ(log.count(QStringLiteral("NDI reciever thread start")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("the NDI runtime is not installed")), 1) << log.toStdString();
    EXPECT_GE(log.count(QStringLiteral("Cannot run NDI.")), 1);
    EXPECT_EQ(log.count(QStringLiteral("texture sharing is not available")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Creating Spout sender via DX11")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Spout: sendtexture is failed")), 1);
    EXPECT_EQ(editor.terminate(), 0);
    EXPECT_TRUE(editor.log().contains(QStringLiteral("NDI reciever thread exit")));
}

// "RESSLV" holds width then height as big-endian 32-bit integers; a short
// record reads as no size.
TEST(SlaveResolution, RecordBytes)
{
    const QByteArray bytes = encodeSlaveResolution(QSize(1920, 1080));
    EXPECT_EQ(bytes.toHex(), QByteArray("0000078000000438"));
    EXPECT_EQ(decodeSlaveResolution(bytes), QSize(1920, 1080));
    EXPECT_FALSE(decodeSlaveResolution(bytes.left(6)).isValid());
    EXPECT_FALSE(decodeSlaveResolution(QByteArray()).isValid());
}

} // namespace
} // namespace kovra::test
