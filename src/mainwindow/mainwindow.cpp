/*
 * Builds the editor's main window and drives its life from start to teardown, both as a full
 * editor and in agent mode, where another program hosts the output. The constructor wires the
 * project, sources, console, destinations and menus, but loads nothing. Once the canvas reports
 * its OpenGL context, initializeGLContext makes the renderer, and a timer then runs initComplete,
 * which picks and loads a project. Each load suspends OSC input and clock ticks at its start;
 * projectLoadingComplete and autoStart release them again. Most parts find each other through the
 * shared WorkContext, so the destructor has to take them down and clear them there in a fixed
 * order.
 */
#include "mainwindow/mainwindow.h"
#include "scheduler/consoleschedulers.h"

#include "control/midicontroller.h"

#include "project/explorer/projectexplorer.h"
#include "project/explorer/snapshotselector.h"

#include "app/kovraapplication.h"
#include "outputs/agentscontroller.h"
#include "app/settingsstore.h"
#include "app/startupvalues.h"
#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "app/updatersupport.h"
#include "console/mediamanagerform.h"
#include "console/movieparameterwidget.h"
#include "control/keyscontrolmanager.h"
#include "control/operatesystemcontroller.h"
#include "control/osc/oscport.h"
#include "control/oscinput.h"
#include "control/ui/operatesystemform.h"
#include "core/msglog.h"
#include "media/synccontroller.h"
#include "geometry/splineedgefx.h"
#include "mainwindow/mainwindowui.h"
#include "mainwindow/observerlink.h"
#include "netsync/networksettingsform.h"
#include "netsync/projectsync.h"
#include "network/kovranetworkcontroller.h"
#include "outputs/displaydestination.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/ndidestination.h"
#include "outputs/ndisource.h"
#include "outputs/outputsettingsform.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/pixeldestination.h"
#include "outputs/spoutdestination.h"
#include "outputs/spoutsource.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/kovratooltip.h"
#include "params/widgets/parametersview.h"
#include "tools/toolspanelwidget.h"
#include "pixelmap/pixelmappingform.h"
#include "project/historystack.h"
#include "project/lostmediadialog.h"
#include "project/project.h"
#include "project/restoredialog.h"
#include "render/areaiconengine.h"
#include "geometry/element.h"
#include "geometry/area.h"
#include "render/canvas/canvas.h"
#include "render/clockcontroller.h"
#include "platform/glcontext/glgate.h"
#include "render/masterrender.h"
#include "render/texturedraw.h"
#include "core/workcontext.h"
#include "tools/toolscontroller.h"
#include "geometry/mapprimitive.h"
#include "render/canvas/editset.h"
#include "outputs/agentdestination.h"
#include "sources/areasource.h"
#include "sources/mixersource.h"
#include "sources/moviesourcewmf.h"
#include "qml/qmleditorsource2.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

using namespace kovra;

namespace {

// Set at the start of the constructor and cleared as the destructor's last step, so instance() can
// return a window that is still being built or taken down.
MainWindow *g_mainWindow = nullptr;

const char kProductName[] = "KOVRA 2 Dravo (64 bits)";

// The fixed size keeps the neighbours in place when a caption changes at run time, as the output
// size and frame rate captions do.
ButtonWidget *statusButton(const QString &caption, QWidget *parent, int width, const QString &tip)
{
    auto *button = new ButtonWidget(caption, parent, QImage(), QImage(), QImage(), nullptr);
    button->ignoreKeys = true;
    button->setFixedSize(width, 20);
    button->setSmallFont(true);
    button->setStatusTip(tip);
    return button;
}

// With the vertical bar permanently shown, the width left for the parameters stays the same
// whether or not the contents need scrolling. The contents are fitted to the viewport, so there is
// no sideways scrolling.
QScrollArea *settingsScrollArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

MainWindow *MainWindow::instance()
{
    return g_mainWindow;
}

// Decides by precedence and from its arguments alone. A file named in argument wins even on a
// slave: with networkStart true and networkMaster false, "a" as argument gives "a", while an empty
// argument gives an empty string whatever autoload holds.
QString MainWindow::startupProjectFile(const QString &agentFile, const QString &argument, const QString &autoload,
                                       bool networkStart, bool networkMaster)
{
    if (!agentFile.isEmpty())
        return agentFile;
    if (!argument.isEmpty())
        return argument;
    // A slave takes its project from the master.
    if (!networkStart || networkMaster)
        return autoload;
    return QString();
}

// Gives each agent key a file of its own, so key "7" ends in "/project_7". The folder is created
// here because initComplete may write a new project to this path straight away.
QString MainWindow::agentProjectFileName(const QString &agentKey)
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    const QString folder = folders.value(0);
    QDir().mkpath(folder);
    return QStringLiteral("%1/project_%2").arg(folder, agentKey);
}

// The order of the steps matters: the bars come first because later steps add buttons to them,
// then the project, the source kinds and factory, the console, and last the canvas and menus,
// which depend on all of these. Loading waits for initComplete, as a project needs the renderer.
MainWindow::MainWindow(WorkContext *context, QWidget *parent, const QString &agentKey, const QString &projectFile,
                       bool disableRestore, bool openDisplay, bool openMultiDisplay, int displayNumber)
    : QMainWindow(parent)
    , OperateModule(context)
    , m_ui(new MainWindowUi)
    , m_context(context)
    , m_agentKey(agentKey)
{
    // Done first, so that whatever the rest of the constructor creates can already reach the
    // window through instance().
    g_mainWindow = this;
    // The sync bus's controller installs itself before the first deck.
    SyncController::instance();
    qApp->installEventFilter(new KovraToolTip(this));
    context->setAgentKey(agentKey);

    m_projectFileToOpen = projectFile;
    m_initCompleted = false;
    m_openDisplay = openDisplay;
    m_openMultiDisplay = openMultiDisplay;
    m_displayNumber = displayNumber;

    // Registering the types lets queued connections and calls by name carry them as arguments; Qt
    // drops a queued call whose argument type it doesn't know.
    qRegisterMetaType<Parameter *>("Parameter*");
    qRegisterMetaType<ActionReason::Type>("ActionReason::Type");
    qRegisterMetaType<AreaSource *>("AreaSource*");

    context->setMainWindow(this);
    m_controlsVisible = true;

    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("KOVRA 2"));
    setAttribute(Qt::WA_GroupLeader);

    // Has to come before the network, control and page buttons are made, and it also registers the
    // frame rate button that is fetched back from the context further down.
    buildStatusAndTopBars();
    restoreWindowSettings();

    m_project = new Project(context, agentKey);
    context->setProject(m_project);
    m_project->setBackupRestoreDisabled(disableRestore);
    m_project->setBackupPrompts(backupDialogs(context));
    // The box is modal, so the project code that raised the notice resumes after the user has
    // closed it. Any level other than NoticeCritical appears as a warning.
    connect(m_project, &Project::userNotice, this, [this](int level, const QString &title, const QString &text) {
        if (level == Project::NoticeCritical)
            QMessageBox::critical(this, title, text);
        else
            QMessageBox::warning(this, title, text);
    });

    // The editor takes part in the network except as an agent.
    if (!isAgentMode()) {
        m_projectSync = new ProjectSync(context);
        context->setProjectSync(m_projectSync);
    }

    // m_projectFileToOpen is both input and result here: it enters as the constructor's
    // projectFile and leaves as the file chosen. In agent mode the path built from the key beats
    // the other two. An empty result sends initComplete to its fallbacks.
    m_projectFileToOpen = startupProjectFile(
        isAgentMode() ? agentProjectFileName(agentKey) : QString(), m_projectFileToOpen,
        context->startupOptions().value(QStringLiteral("AUTOLOAD")).toString(), kovra::networkMode,
        kovra::networkMaster);

    if (!isAgentMode()) {
        m_networkButton = new QPushButton(QStringLiteral("Network"), m_statusStrip);
        m_networkButton->setFixedSize(100, 20);
        m_networkButton->setStatusTip(QStringLiteral("KOVRA 2 Network settings, Shortcut F9."));
        m_networkButton->setFocusPolicy(Qt::NoFocus);
        m_networkButton->setStyleSheet(
            QStringLiteral("QPushButton{font-size: %1px;}").arg(theme::BoldFont.pixelSize() - 2));
        m_statusStrip->layout()->addWidget(m_networkButton);
        connect(m_networkButton, &QPushButton::clicked, context, &WorkContext::showNetworkSettings);
        context->setNetworkSettingsMaker([](WorkContext *c) -> QWidget * { return new NetworkSettingsForm(c, nullptr); });
    }

    // Made without a parent; adding it to the strip's layout below gives it one. The click goes
    // through the menu action, so button, menu and shortcut share openOutputSettings.
    m_outputSettingsButton = statusButton(QString(), nullptr, 188, QStringLiteral("Output settings, shortcut CTRL+O"));
    connect(m_outputSettingsButton, &ButtonWidget::clicked, m_ui->action(QStringLiteral("actionOutSettings")),
            &QAction::trigger);
    // Gives the button its first caption. The call is repeated on size changes, on project loads
    // and, once the clock runs, on changes of the refresh rate.
    initOutputInfo();
    connect(m_project, &Project::targetSizeChanged, this, &MainWindow::initOutputInfo);
    connect(m_project, &Project::newProjectLoaded, this, &MainWindow::initOutputInfo);

    auto *controlButton = statusButton(QStringLiteral("Control"), m_statusStrip, 100,
                                       QStringLiteral("The system of KOVRA 2 control using a keyboard, OSC or MIDI. "
                                                      "Shortcut F10."));
    connect(controlButton, &ButtonWidget::clicked, context, &WorkContext::showOSCHelpDump);
    context->setControlWindowMaker([](WorkContext *c) -> QWidget * { return new OperateSystemForm(c); });
    // buildStatusAndTopBars made this button and left it out of the layout, so that it can be
    // placed here after the other two. The cast relies on that method having stored a
    // ButtonWidget.
    auto *frameRateButton = static_cast<ButtonWidget *>(context->frameRateButton());
    m_statusStrip->layout()->addWidget(controlButton);
    m_statusStrip->layout()->addWidget(m_outputSettingsButton);
    m_statusStrip->layout()->addWidget(frameRateButton);
    m_ui->statusBar->addPermanentWidget(m_statusStrip, 0);

    bool valid = false;
    // Text that isn't a number clears valid. The range check stops a large number from wrapping in
    // the quint16 cast: 70000 would otherwise become port 4464. In both cases the default port is
    // used.
    const uint port = SettingsStore::instance()->value(QString::fromLatin1(kOscInputPortKey), kDefaultOscInputPort)
                          .toUInt(&valid);
    if (!valid || port > 0xFFFF)
        kWarn() << "OSC input port setting is not a port number, using" << kDefaultOscInputPort;
    // The port object is only created and published here; initComplete calls startOnce() on it
    // after the project has been loaded.
    m_oscPort = createOscInputPort(valid && port <= 0xFFFF ? quint16(port) : kDefaultOscInputPort);
    context->setOscInputPort(m_oscPort);
    // Reads m_oscPort at the time of the call, and reports 0 while there is no port.
    m_project->setOscPortQuery([this] { return m_oscPort ? m_oscPort->port() : quint16(0); });

    // The kinds are registered before the factory is made and well before initComplete loads a
    // project whose sources may belong to them.
    MixerSource::registerKinds();
    installMovieParameterEditor();
    MovieSourceWMF::registerKind();
    QMLEditorSource2::registerKind();
    QMLEditorSource2::setDialogParent(this);
    SpoutSource::registerKind();
    NDISource::registerKind();
    m_sourcesFactory = new SourcesFactory(context, this);
    context->setSourcesFactory(m_sourcesFactory);
    // One per process; the stored control maps hand it "MIDISETS".
    OperateSystemController::instance()->setMidiSettingsKeeper(MidiController::instance());
    // Needs m_project and m_context, which the hooks capture.
    installSourceHooks();

    // A starting page only; projectLoadingComplete later clicks the page button that suits the
    // project.
    m_ui->stackedWidget->setCurrentIndex(1);
    if (!isAgentMode()) {
        // Agent mode has no console. Other methods therefore test m_console before using it, and
        // its absence also disables the media commands and leaves out the Attach menu.
        m_console = new MediaManagerForm(context, m_ui->page_console);
        // This hook is static and can outlive the console, so it holds a QPointer, which turns
        // null when the console is deleted. The destructor removes the hook as well.
        NDISource::setPreviewUpdate([console = QPointer<MediaManagerForm>(m_console)](AreaSource *s) {
            if (console)
                console->sourcePreviewReady(s);
        });
        auto *consoleBox = new QVBoxLayout(m_ui->page_console);
        consoleBox->setContentsMargins(0, 0, 0, 0);
        consoleBox->addWidget(m_console);
        context->setSyncController(SyncController::instance());
        // The scheduler's rules act on the console's decks; its "System"
        // actions close this window.
        m_schedulers = new ConsoleSchedulers(m_console, [this] { close(); });
    }

    // Sharing one exclusive group makes the two buttons act as a switch between the pages.
    const int pageGroup = ButtonWidget::newExclusiveGroup();
    m_consoleButton = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/decks.png"), 1));
    m_canvasButton = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/canvas.png"), 1));
    for (ButtonWidget *b : {m_consoleButton, m_canvasButton}) {
        b->setExclusiveGroup(pageGroup);
        b->ignoreKeys = true;
        b->setFixedHeight(46);
        m_topBar->layout()->addWidget(b);
    }
    m_consoleButton->setStatusTip(QStringLiteral("Show the console, the media management. shortcut F8."));
    m_canvasButton->setStatusTip(QStringLiteral("Show the canvas, the mapping editor. shortcut F4."));
    // Naming QWidget explicitly calls the base version directly, so ButtonWidget has no part in
    // the change even if it declares its own setVisible.
    m_consoleButton->QWidget::setVisible(!isAgentMode());
    m_consoleButton->setEnabled(m_context->mediaConsole() != nullptr);
    connect(m_consoleButton, &ButtonWidget::clicked, this, &MainWindow::showConsolePage);
    connect(m_canvasButton, &ButtonWidget::clicked, this, &MainWindow::showCanvasPage);
    setMenuWidget(m_topBar);

    // Slots run in the order they were connected, so on newProjectLoaded initOutputInfo, connected
    // above, runs before projectLoadingComplete.
    connect(m_project, &Project::currentPrimitiveChanged, this, &MainWindow::currentAreaChangeApply);
    connect(m_project, &Project::newProjectLoaded, this, &MainWindow::projectLoadingComplete);
    connect(m_project, &Project::startedLoadingNewProject, this, &MainWindow::startedLoadingNewProject);
    connect(m_project, &Project::projectChanged, this, &MainWindow::fetchProjectStates);
    connect(m_project, &Project::liveModeChanged, this, &MainWindow::fetchProjectStates);
    // The project's caption is its file's base name; the title shows where
    // the file is.
    const auto title = [this] {
        setTitleFromPath(m_project->isUntitled() ? m_project->caption() : m_project->loadedFileName());
    };
    // Caption and file name are separate signals, and the title can depend on either, so both
    // refresh it.
    connect(m_project, &Project::captionChanged, this, title);
    connect(m_project, &Project::loadedFileNameChanged, this, title);

    connect(m_oscPort, &OSCPort::portChanged, this, &MainWindow::oscPortChanged);
    // Queued, so networkStateChanged runs from the window's event loop and not inside the
    // controller's emit.
    if (!isAgentMode())
        connect(KovraNetworkController::instance(), &KovraNetworkController::networkChanged, this,
                &MainWindow::networkStateChanged, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MainWindow::focusWindowChanged);

    // Must follow the creation of m_console, since buildLeftPanel decides by that pointer which
    // media entries are available.
    buildLeftPanel();
    connectDiagnostics();

    context->doResumeGUI();

    // The status block gets its name with the first project.
    m_observer = new ObserverLink(context, this);
    m_observer->setNetworkSlave(kovra::networkMode && !kovra::networkMaster);
}

// Makes the containers that the constructor fills up later: the strip ends up in the status bar
// and m_topBar replaces the window's usual menu bar through setMenuWidget.
void MainWindow::buildStatusAndTopBars()
{
    m_statusStrip = new QWidget(m_ui->statusBar);
    auto *strip = new QHBoxLayout(m_statusStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(8);

    m_topBar = new QWidget(this);
    auto *top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    // The menu bar is moved into m_topBar's layout, so menus, tips and the page buttons share one
    // row of height 46.
    m_ui->menuBar->setFixedHeight(46);
    m_ui->menuBar->setContentsMargins(8, 0, 8, 0);
    top->addWidget(m_ui->menuBar, 0);
    m_quickTipLabel = new QLabel(m_topBar);
    QFont tipFont = theme::SmallFont;
    // pixelSize() is -1 for a font sized in points. Such a font counts as 1 and ends up at 3
    // pixels; one of 11 pixels becomes 13.
    tipFont.setPixelSize(std::max(1, tipFont.pixelSize()) + 2);
    m_quickTipLabel->setFont(tipFont);
    m_quickTipLabel->setWordWrap(true);
    m_quickTipLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_quickTipLabel->setAutoFillBackground(true);
    m_quickTipLabel->setBackgroundRole(QPalette::Base);
    m_quickTipLabel->setForegroundRole(QPalette::WindowText);
    m_quickTipLabel->setFixedHeight(46);
    m_quickTipLabel->setContentsMargins(8, 2, 8, 0);
    m_quickTipLabel->setText(QStringLiteral("The quick tip"));
    // With stretch 100 against 0 for the menu bar, the tip label takes the width the other items
    // leave over.
    top->addWidget(m_quickTipLabel, 100);

    auto *version = new QLabel(versionText(), m_statusStrip);
    version->setObjectName(QStringLiteral("versionLabel"));
    startUpdateCheck(version);
    strip->addWidget(version);

    auto *frameRate = statusButton(QStringLiteral("FPS: ---"), m_statusStrip, 100,
                                   QStringLiteral("Click to open the window containing the performance statistics"));
    m_context->setFrameRateButton(frameRate);
    connect(frameRate, &ButtonWidget::clicked, m_context, &WorkContext::showTechInfo);
}

// The third part is empty, so the result is "v.2.3.1.2849 " with its trailing space.
// startUpdateCheck appends the update link to this same text.
QString MainWindow::versionText()
{
    return QStringLiteral("v.%1.%2 %3").arg(QStringLiteral("2.3.1"), QStringLiteral("2849"), QString());
}

// Runs the check in a worker thread with its own event loop. The checker reports by one of three
// signals, and each handler finishes with endUpdateCheck, which releases both objects.
void MainWindow::startUpdateCheck(QLabel *versionLabel)
{
    using kovra::UpdaterSupport;
    auto *thread = new QThread;
    auto *checker = new UpdaterSupport(kovra::updateInfoAddress(), kovra::editorUpdateQuery(),
                                       QLatin1String(kovra::kEditorVersion));
    // Qt refuses to move an object that has a parent, which is why the checker is created without
    // one and has to be released by hand.
    checker->moveToThread(thread);
    // Both pointers are stored before the thread starts, so that endUpdateCheck finds them when a
    // result arrives.
    m_updateThread = thread;
    m_updateChecker = checker;
    connect(thread, &QThread::started, checker, &UpdaterSupport::check);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The handlers run on the main thread (the thread object's); the window
    // outlives them, as its destructor ends a check still running.
    connect(checker, &UpdaterSupport::existUpdate, thread, [this, versionLabel] {
        versionLabel->setTextFormat(Qt::RichText);
        versionLabel->setText(versionText()
                              + QStringLiteral(" <a href=\"#\" style=\"color:#FF8888\">UPDATE AVAILABLE</a>"));
        // A QLabel doesn't open links itself unless told to, so the "#" link just emits
        // linkActivated, and that starts the installation through the observer.
        connect(versionLabel, &QLabel::linkActivated, this, [this] { launchObserver(QStringLiteral("installupdate")); });
        endUpdateCheck();
    });
    connect(checker, &UpdaterSupport::networkError, thread, [this](const QString &message) {
        kWarn().noquote() << "Updater network error:" << message;
        endUpdateCheck();
    });
    connect(checker, &UpdaterSupport::noUpdate, thread, [this] { endUpdateCheck(); });
    thread->start(QThread::LowestPriority);
}

// The pointers double as the "check is running" mark. They are cleared here, so a second result or
// a later call returns at once.
void MainWindow::endUpdateCheck()
{
    if (!m_updateThread)
        return;
    // The deletion is posted to the worker thread, where the checker lives. Qt still carries out
    // such pending deletions when the thread finishes, so calling quit() directly afterwards loses
    // nothing.
    m_updateChecker->deleteLater();
    m_updateThread->quit();
    m_updateChecker = nullptr;
    m_updateThread = nullptr;
}

// Gives the sources their view of the project and renderer as a set of callbacks. The lambdas
// capture plain pointers to the project and context, so the destructor must replace the whole set
// once the project is gone. Values are looked up at each call, not fixed here.
void MainWindow::installSourceHooks()
{
    Project *project = m_project;
    WorkContext *context = m_context;
    SourcesHost host;
    host.projectProperty = [project](const QString &key) {
        return project->properties().current()->values.value(key);
    };
    host.machineProperty = [project](const QUuid &owner, const QString &key) {
        return project->properties().valueOf(owner, key);
    };
    host.targetMachineId = [project] { return project->saveForMachine(); };
    // A project without a history reports position 0.
    host.historyPosition = [project] { return project->history() ? project->history()->currentIndex() : 0; };
    host.agentKey = [project] { return project->agentKey(); };
    host.busy = [project] { return project->isLoading(); };
    host.testPatternMode = [project] { return project->adjustPattern() != 0; };
    host.outputSize = [project] { return project->targetSize(); };
    // The renderer is looked up at each call because it is made later, in initializeGLContext, and
    // removed early in the destructor. Without one the answer is 0, which OpenGL treats as no
    // texture.
    host.testPatternTexture = [context](const QSize &size) -> uint {
        MasterRender *render = context->masterRender();
        return render ? render->testPatternTexture(size) : 0u;
    };
    host.drawTexture = [context](const QRectF &rect, uint texture) {
        if (KovraOpenGLFunctions *f = context->glFunctions())
            kovra::drawTexture(f, rect, texture);
    };
    // The request is dropped when there is no clock, as is the case before initializeGLContext has
    // made it.
    host.requestFrame = [] {
        if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
            clock->requestFrame();
    };
    host.demandUndoState = [] { HistoryStack::demandState(); };
    host.assignToSelectedAreas = [context](AreaSource *source) { context->assignSourceToSelectedAreas(source); };
    host.resolveMissingMedia = [project](QString &path, AreaSource *source) {
        return project->resolveMissingMedia(path, source);
    };
    project->setMediaPrompt(lostMediaPrompt());
    setSourcesHost(host);

    // Muting is expressed as volume 0.0, and unmuting brings back the project's own global volume,
    // since that value isn't touched.
    MovieSourceFFmpeg::setProjectAudio(
        [project] { return project->audioMute() ? 0.0 : double(project->globalVolume()); }, project);
    SplineEdgeFx::setInputEditingQuery([project] { return project->inputMode(); });
}

// Builds far more than the left panel: the canvas, the destinations, the element tabs with their
// tools, the page layout and the menu wiring. Widgets are created first and arranged afterwards,
// and the menu part comes last because its slots act on the canvas, the console and the control
// panel.
void MainWindow::buildLeftPanel()
{
    setFont(QApplication::font());

    m_canvas = new Canvas(m_context, this);
    // Queued, so the renderer is set up from the event loop after the canvas has finished its own
    // initialisation. By then its context may no longer be current, so initializeGLContext calls
    // toCanvasGLContext first.
    connect(m_canvas, &Canvas::initializeOpenGLContext, this, &MainWindow::initializeGLContext,
            Qt::QueuedConnection);
    // One history point per finished canvas edit; a double click makes a slice current.
    connect(m_context, &WorkContext::elementsChanged, this, &MainWindow::areaChangedByCanvas);
    connect(m_canvas, &Canvas::areaSelect, this, &MainWindow::areaSelectByCanvas);

    // Destinations: one of each kind; none is current until a project says.
    m_context->setCurrentDestination(nullptr);
    if (!isAgentMode()) {
        m_display = new DisplayDestination(m_context);
        // A display that stops without the menu's help is dropped as the current destination,
        // which also stores 0 under CURDST.
        connect(m_display, &AreaDestination::deactivated, this, [this] { setCurrentDestination(nullptr, true); });
        m_ndi = new NDIDestination(m_context);
        m_multiDisplay = new MultiDisplayDestination(m_context);
        m_pixel = new PixelDestination(m_context, nullptr, [](WorkContext *c) { return new PixelMappingForm(c); });
        installPixelMapping(true);
        connect(m_multiDisplay, &MultiDisplayDestination::configurationChanged, this,
                &MainWindow::initOutputQuickPositioning);
        // The wall is no further destination, so the canvas cannot find it
        // itself; its screen buttons follow the wall's layout.
        connect(m_multiDisplay, &MultiDisplayDestination::configurationChanged, m_canvas, &Canvas::rebuildZoomBar);
        m_spout = new SpoutDestination(m_context);
    } else {
        // The plug-in's instances are the only output; the canvas drives it.
        m_agent = new AgentDestination(m_context);
        m_agent->setCanvasView([this] { return agentCanvasView(); });
        m_context->setCurrentDestination(m_agent);
        // Left without a host: saved and ended, as a close by the host would.
        connect(m_agent->controller(), &AgentsController::hostGone, this, [] {
            if (kovraApp)
                kovraApp->quitWithoutConfirm();
        });
    }

    // The pointer isn't kept here; initializeGLContext gets the engine back from the context.
    new AreaIconEngine(m_context, this);

    QFont statusFont = QApplication::font();
    statusFont.setPixelSize(12);
    m_ui->statusBar->setFont(statusFont);

    m_elementTabs = new QTabWidget(this);
    m_elementTabs->setContentsMargins(0, 0, 0, 0);
    QScrollArea *inputArea = settingsScrollArea(m_elementTabs);
    QScrollArea *outputArea = settingsScrollArea(m_elementTabs);
    QScrollArea *otherArea = settingsScrollArea(m_elementTabs);
    m_inputParametersView = new ParametersView(inputArea);
    m_outputParametersView = new ParametersView(outputArea);
    m_toolParametersView = new ParametersView(otherArea);
    m_toolParametersView->setFixedWidth(218);
    m_elementTabs->addTab(inputArea, QString());
    m_elementTabs->addTab(outputArea, QString());
    m_elementTabs->addTab(otherArea, QString());
    m_elementTabs->setFocusPolicy(Qt::NoFocus);
    m_elementTabs->setIconSize(QSize(24, 38));
    const char *const icons[] = {":/img/input_icon.png", ":/img/output_icon.png", ":/img/effects_icon.png"};
    const char *const tips[] = {"Input settings of the current element.", "Output settings of the current element.",
                                "Other settings of the current element."};
    // Both arrays follow the order of the addTab calls: input, output, other. A new tab needs an
    // entry in each array and a higher loop limit.
    for (int i = 0; i < 3; ++i) {
        // A missing icon leaves the tab without a picture, but it still gets its tooltip.
        if (IconStylizer *icon = IconStylizer::icon(QString::fromLatin1(icons[i]), 1))
            m_elementTabs->setTabIcon(i, icon->qicon);
        m_elementTabs->setTabToolTip(i, QString::fromLatin1(tips[i]));
    }
    m_elementTabs->setCurrentIndex(2);
    m_elementTabs->setFont(theme::NormalFont);
    m_elementTabs->tabBar()->setUsesScrollButtons(false);
    m_elementTabs->tabBar()->setStatusTip(QStringLiteral("Input/Output/Other settings of the current element."));

    m_toolSettingsLayout = new QHBoxLayout;
    m_toolsPanel = new ToolsPanelWidget(this, m_project);
    m_toolsController = new ToolsController(m_context, m_toolsPanel, m_toolSettingsLayout, m_toolParametersView,
                                            m_inputParametersView, m_outputParametersView);
    // The controller is published before createTools(), so it can be found through the context
    // while the tools are being made.
    m_context->setToolsController(m_toolsController);
    m_toolsController->createTools();

    // setWidget hands each view to its scroll area, which owns it from then on.
    otherArea->setWidget(m_toolParametersView);
    createQuickSetViews();
    inputArea->setWidget(m_inputParametersView);
    outputArea->setWidget(m_outputParametersView);

    auto *controls = new QVBoxLayout(m_ui->frameControls);
    controls->setContentsMargins(0, 0, 8, 0);
    controls->setSpacing(2);
    controls->addWidget(m_toolsPanel);
    controls->addWidget(m_elementTabs);
    // The form's width, or what the tool buttons' captions need in the
    // editor's font when that is more.
    const int panelWidth = m_toolsPanel->minimumSizeHint().width() + controls->contentsMargins().right();
    // For example, a form minimum of 230 with a panel hint of 250 and the right margin of 8 gives
    // max(230, 258) = 258.
    m_ui->frameControls->setFixedWidth(std::max(m_ui->frameControls->minimumWidth(), panelWidth));
    // Kept hidden while the page is assembled; the Show Tools wiring below sets the final
    // visibility from m_controlsVisible.
    m_ui->frameControls->hide();

    // Has to run before the layout below, which places m_projectExplorer and m_snapshotSelector.
    createExplorerAndSelector();
    auto *toolbarCaption = new HelpLabel(QStringLiteral("TOOLBAR"), this);
    m_snapshotsCaption = new HelpLabel(QStringLiteral("SNAPSHOTS"), this);
    auto *canvasCaption = new HelpLabel(QStringLiteral("CANVAS"), this);
    connect(KovraNetworkController::instance(), &KovraNetworkController::networkChanged, this,
            &MainWindow::updateSideTitle, Qt::QueuedConnection);

    auto *filler = new ButtonWidget(QString(), this, QImage(), QImage(), QImage(), nullptr);
    filler->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    filler->setEnabled(false);
    filler->setMaximumWidth(65535);
    filler->captionAlignment = Qt::AlignRight | Qt::AlignVCenter;

    // The page is a row: the explorer on the left, then a column. The column's top row holds the
    // toolbar and the snapshots side by side, and the canvas lies beneath it.
    auto *canvasBox = new QHBoxLayout(m_ui->frameCanvas);
    canvasBox->setContentsMargins(0, 0, 0, 0);
    canvasBox->setSpacing(0);
    canvasBox->addWidget(m_projectExplorer);
    canvasBox->addSpacing(8);
    auto *right = new QVBoxLayout;
    right->setSpacing(2);
    canvasBox->addLayout(right);
    auto *topRow = new QHBoxLayout;
    topRow->setSpacing(8);
    auto *toolColumn = new QVBoxLayout;
    toolColumn->setSpacing(2);
    toolColumn->addWidget(toolbarCaption);
    auto *toolRow = new QHBoxLayout;
    toolRow->addLayout(m_toolSettingsLayout);
    toolRow->addWidget(filler, 20);
    toolColumn->addLayout(toolRow);
    topRow->addLayout(toolColumn);
    auto *snapshotColumn = new QVBoxLayout;
    snapshotColumn->setSpacing(2);
    snapshotColumn->addWidget(m_snapshotsCaption);
    snapshotColumn->addWidget(m_snapshotSelector);
    topRow->addLayout(snapshotColumn);
    right->addLayout(topRow);
    right->addWidget(canvasCaption);
    right->addWidget(m_canvas);

    // Menu wiring. Entries whose commands come later stay disabled.
    const auto action = [this](const char *name) { return m_ui->action(QString::fromLatin1(name)); };
    action("actionSolo_edit")->setStatusTip(tr("The current element editing only, shortcut 'CTRL+E'."));
    for (const char *guide : {"actionGuide1_2", "actionGuide1_3", "actionGuide1_4"})
        action(guide)->setStatusTip(tr("Show vertical and horizontal guide lines."));
    action("actionAllow_to_drag_outside")->setStatusTip(tr("Allow dragging the points outside of work area."));
    action("actionContrast_edge_mode")->setStatusTip(tr("Enable high contrast mode."));
    action("actionImage_background")->setStatusTip(tr("Load a image for the canvas background."));
    // toggled is also emitted when code changes the check mark, so unchecking the action from code
    // clears the image just as a click does.
    connect(action("actionImage_background"), &QAction::toggled, this, &MainWindow::backgroundImageClick);

    action("actionLock")->setStatusTip(tr("Lock/Unlock the slices, shortcut 'L'."));
    QAction *showTools = action("actionShow_Tools_panel");
    showTools->setStatusTip(tr("Hide/show the left panel of controls."));
    connect(showTools, &QAction::triggered, this, &MainWindow::hideShowControls);
    // The slot above hangs on triggered, which setChecked() doesn't emit. The panel's visibility
    // therefore has to be set separately on the next line.
    showTools->setChecked(m_controlsVisible);
    m_ui->frameControls->setVisible(m_controlsVisible);
    action("actionZoom_In")->setStatusTip(QStringLiteral("Zoom in of the workspace, shortcut '+' and mouse wheel."));
    action("actionZoomReset")->setStatusTip(QStringLiteral("Return to full view the workspace."));
    action("actionZoom_Out")->setStatusTip(QStringLiteral("Zoom out of the workspace, shortcut '-' and mouse wheel."));
    connect(action("actionZoom_In"), &QAction::triggered, this, &MainWindow::zoomIn);
    connect(action("actionZoomReset"), &QAction::triggered, this, &MainWindow::zoomNormal);
    connect(action("actionZoom_Out"), &QAction::triggered, this, &MainWindow::zoomOut);
    action("actionRotate_CC")->setStatusTip(QStringLiteral("Rotate Clockwise the video within the selected slice."));
    action("actionRotate_CCW")->setStatusTip(
        QStringLiteral("Rotate CounterClockwise the video within the selected slice."));
    action("actionMake_equal_IO")->setStatusTip(QStringLiteral("Reset the selected slice like in the opposite mode"));
    action("actionMove_up")->setStatusTip(
        QStringLiteral("Move the selected slice in front of another slice - slice number will change."));
    action("actionMove_down")->setStatusTip(
        QStringLiteral("Move the selected slice behind another slice - slice number will change."));
    action("actionLock_aspect_ration")->setStatusTip(QStringLiteral("Lock apect ratio."));
    action("action3dImport")->setStatusTip(QStringLiteral("Import 3d files. It supports only low-poly model."));
    action("actionImgExport")->setStatusTip(QStringLiteral("Export to a PNG \\ SVG file."));
    action("actionSync_IO_edit")->setStatusTip(QStringLiteral("Synchronized editing of Input and Output maps."));
    action("actionLiveMode")->setStatusTip(QStringLiteral(
        "Enable show mode of KOVRA. In the show mode, all auxiliary overlay elements will be hidden and the mapping "
        "editor will be disabled to reach better performance."));
    action("actionCopy")->setStatusTip(QStringLiteral("Copy a current slice."));
    action("actionPaste")->setStatusTip(QStringLiteral("Paste."));
    m_ui->menuRotate->menuAction()->setVisible(false);
    action("actionLoad")->setStatusTip(QStringLiteral("Load KOVRA 2 project."));
    action("actionSave")->setStatusTip(QStringLiteral("Save KOVRA 2 project."));
    action("actionSave_As")->setStatusTip(QStringLiteral("Save KOVRA 2 project under new name."));
    action("actionShowInfo")->setChecked(true);
    action("actionPattern_0")->setStatusTip(QStringLiteral("Disable a pattern"));
    for (int i = 1; i <= 4; ++i)
        m_ui->action(QStringLiteral("actionPattern_%1").arg(i))->setStatusTip(QStringLiteral("Enable pattern %1.").arg(i));
    // The part after the tab is drawn in the menu's shortcut column; the text alone binds no key.
    action("actionPause_all_media")->setText(QStringLiteral("Pause all Media\tCtrl+Enter"));
    action("actionResume_all_media")->setText(QStringLiteral("Play all Media\tAlt+Enter"));
    auto *styles = new QActionGroup(this);
    styles->setExclusive(true);
    // The index is captured by value, so each entry keeps its own number from 0 to 4. The
    // exclusive group leaves one style checked at a time.
    for (int i = 0; i <= 4; ++i) {
        QAction *style = m_ui->action(QStringLiteral("actionStyle%1").arg(i));
        styles->addAction(style);
        connect(style, &QAction::triggered, this, [this, i] { setStyle(i); });
    }
    // Passes -1, which is none of the numbers 0 to 4 that the menu entries use.
    setStyle(-1);
    connect(action("actionExit"), &QAction::triggered, this, [this] {
        activateWindow();
        close();
    });
    connect(action("actionFlip_Horizontal"), &QAction::triggered, this, &MainWindow::flipInputsHorizontal);
    connect(action("actionFlip_Vertical"), &QAction::triggered, this, &MainWindow::flipInputsVertical);
    connect(action("actionLaunchObserver"), &QAction::triggered, this, [this] { launchObserver(QStringLiteral("show")); });
    connect(action("actionSite"), &QAction::triggered, this, &MainWindow::openMakerSite);
    connect(action("actionOpenYouTube"), &QAction::triggered, this, &MainWindow::openVideoChannel);

    // Commands that other parts of the editor bring.
    static const char *const later[] = {
        "action3dImport", "actionImgExport", "actionInputFFGL", "actionInputImage",
        "actionInputMovie", "actionVideoSystem", "actionSourceColor", "actionInputKinect", "actionInputNone",
        "actionOpenQMLsketch", "actionOutputFFGL",
        "actionOutputNone", "actionOutputDisplay", "actionOutputMultiDisplay",
        "actionOutputSyphon", "actionSpoutDst", "actionDestPixelDevices"};
    // This switches the entries off without condition, so code that enables one of them has to run
    // after this loop.
    for (const char *name : later)
        action(name)->setEnabled(false);
    // The input and output entries that the Source and Destination menus build are enabled there.
    for (const char *name : {"action3dImport", "actionImgExport", "actionVideoSystem", "actionInputKinect",
                             "actionOpenQMLsketch"})
        m_unbuiltActions << action(name);
    connect(action("actionResume_all_media"), &QAction::triggered, this, &MainWindow::resumeAllMedia);
    connect(action("actionPause_all_media"), &QAction::triggered, this, &MainWindow::pauseAllMedia);
    // The two slots do nothing without a console, and the entries show that by being disabled.
    for (const char *name : {"actionResume_all_media", "actionPause_all_media"})
        action(name)->setEnabled(m_console != nullptr);
    if (m_console) {
        m_attachMenu = new QMenu(QStringLiteral("Attach..."), this);
        m_attachMenu->setObjectName(QStringLiteral("menuAttach"));
        // The menu goes in front of the first entry. If the Sources menu is empty, value(0) gives
        // null and insertMenu appends instead.
        m_ui->menuSources->insertMenu(m_ui->menuSources->actions().value(0), m_attachMenu);
        connect(m_attachMenu, &QMenu::aboutToShow, this, &MainWindow::fillAttachMenu);
    }
    connectCommands();
    connectExportImport();
    connect(action("actionOutSettings"), &QAction::triggered, this, &MainWindow::openOutputSettings);
}

void MainWindow::openOutputSettings()
{
    // The form lives on the stack and exec() blocks, so it is gone again when this method returns.
    OutputSettingsForm form(m_context, KovraNetworkController::existing(), this);
    form.exec();
}

// Takes things down by hand, users before what they use, instead of leaving it to Qt, which would
// delete child objects only after this destructor's body. Rendering stops first, then the GL
// owners, the project and the factory go, then clock, canvas and destinations. Moving a step can
// leave a callback or a context entry pointing to a deleted object.
MainWindow::~MainWindow()
{
    qDebug() << "MainWindow destructing...";
    // The decks are cleared while the project, the renderer and the sources factory still exist.
    if (m_console)
        m_console->clearConsole(true);
    KeysControlManager::instance()->setMainWindow(nullptr, {}, {});
    // The controller is a singleton, so its context is cleared only if it is still this window's.
    if (OperateSystemController::instance()->workContext() == m_context)
        OperateSystemController::instance()->setWorkContext(nullptr);
    // A check still waiting for its server ends with the window: the checker
    // goes with its thread's end, and no handler is left to reach the window.
    if (QThread *thread = m_updateThread) {
        // The local copy of the pointer is needed because endUpdateCheck sets the member to null.
        endUpdateCheck();
        // Waits up to five seconds. Deleting the thread object also drops result handlers still
        // queued for it, since it is their receiver. After a timeout it is left alone, because Qt
        // aborts the program when a running QThread is destroyed.
        if (thread->wait(5000))
            delete thread;
        else
            kWarn() << "The update check did not end with the main window";
    }
    // The watchdog sees the block go with the editor.
    delete m_observer;
    m_observer = nullptr;
    // main() quits on SIGTERM without a close event: the render loop must
    // draw nothing and be parked before the renderer and project go.
    if (!m_context->isGUISuspended())
        m_context->doSuspendGUI();
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->suspendTicks();

    // The agent and the renderer are deleted next, and OpenGL objects have to be released with the
    // context they belong to current.
    m_context->toCanvasGLContext();
    if (m_agent) {
        m_agent->stopAgentsController();
        m_context->setCurrentDestination(nullptr);
        delete m_agent;
        m_agent = nullptr;
    }
    // Here the context entry is cleared before the delete, so a callback such as
    // testPatternTexture finds null and not a renderer that is half destroyed.
    if (MasterRender *render = m_context->masterRender()) {
        m_context->setMasterRender(nullptr);
        delete render;
    }
    // Each is cleared from the context after it is gone: its members still
    // find their owner through the context while they are destroyed.
    delete m_projectSync;
    m_projectSync = nullptr;
    m_context->setProjectSync(nullptr);
    delete m_project;
    m_project = nullptr;
    m_context->setProject(nullptr);
    delete m_sourcesFactory;
    m_sourcesFactory = nullptr;
    m_context->setSourcesFactory(nullptr);
    // These hooks captured the project deleted above or the console, so they are emptied before
    // anything further is torn down.
    setSourcesHost(SourcesHost());
    NDISource::setPreviewUpdate({});
    MovieSourceFFmpeg::setProjectAudio({}, nullptr);
    SplineEdgeFx::setInputEditingQuery({});

    KovraNetworkController::stopNetworkController();
    VSyncBasedClockController::destroyInstance();
    // As a child widget the canvas would otherwise last until after this destructor's body, by
    // which time the clock, the destinations and the OSC port are gone.
    delete m_canvas;
    m_canvas = nullptr;

    delete m_ui;
    m_ui = nullptr;

    // The context's current destination and its list are emptied first, so no lookup can return
    // one of the objects deleted below.
    m_context->setCurrentDestination(nullptr);
    m_context->destinations().clear();
    installPixelMapping(false);
    // In agent mode none of these five was created, and deleting a null pointer does nothing.
    delete m_display;
    delete m_ndi;
    delete m_multiDisplay;
    delete m_pixel;
    delete m_spout;
    m_spout = nullptr;
    m_display = nullptr;
    m_ndi = nullptr;
    m_multiDisplay = nullptr;
    m_pixel = nullptr;

    // The context entry is cleared only if it still refers to this window's port.
    if (m_context->oscInputPort() == m_oscPort)
        m_context->setOscInputPort(nullptr);
    delete m_oscPort;
    m_oscPort = nullptr;
    m_context->setMainWindow(nullptr);
    m_context->setFrameRateButton(nullptr);
    m_context->setToolsController(nullptr);
    qDebug() << "Main form destroyed";
    g_mainWindow = nullptr;
}

// Quiets the editor for the length of a load: the decks are cleared, and ticks and OSC input are
// suspended. projectLoadingComplete releases the OSC port again, and autoStart resumes the ticks
// once the sources have loaded.
void MainWindow::startedLoadingNewProject()
{
    if (m_console && !isAgentMode())
        m_console->clearConsole(true);
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->suspendTicks();
    m_oscPort->setSuspended(true);
}

// Second stage of the start-up, run when the canvas has its OpenGL context. It makes the renderer,
// prepares icons and destinations, starts the clock outside agent mode, and finally opens the way
// for projects to load.
void MainWindow::initializeGLContext(QOpenGLContext *context)
{
    Q_UNUSED(context)
    m_context->toCanvasGLContext();
    // Before the render loop and the decoders start drawing.
    kovra::GLGate::enableForCurrentContext();
    // The window is passed in, yet the destructor deletes the renderer itself, because that must
    // happen with the canvas context current.
    auto *render = new MasterRender(m_project, this);
    m_context->setMasterRender(render);
    if (QOpenGLWidget *canvas = m_context->canvasGLWidget())
        render->initializeGL(MasterRenderTarget::forWidget(canvas));
    if (AreaIconEngine *icons = m_context->iconEngine())
        icons->initializeGL();
    connect(m_project, &Project::targetSizeChanged, this, &MainWindow::initOutputQuickPositioning,
            Qt::QueuedConnection);
    connect(m_project, &Project::targetSizeChanged, m_context, &WorkContext::updateCanvas, Qt::QueuedConnection);
    if (!isAgentMode()) {
        installOutputWindow();
        // Made in the editor only. In agent mode no clock is created here, which is one reason why
        // the lookups through existing() elsewhere allow for null.
        VSyncBasedClockController *clock = VSyncBasedClockController::instance(m_context);
        clock->start();
        connect(clock, &VSyncBasedClockController::outputRefreshRateChanged, this, &MainWindow::initOutputInfo);
    }
    if (QOpenGLContext *current = QOpenGLContext::currentContext())
        kMsg() << "OpenGL version: " << reinterpret_cast<const char *>(current->functions()->glGetString(GL_VERSION))
               << " profile:" << (context ? context->format().profile() : QSurfaceFormat::NoProfile);
    // The casts give the list one common element type. Depending on the mode some pointers are
    // null, the agent in the editor and the others in agent mode, and those are skipped.
    for (AreaDestination *d : {static_cast<AreaDestination *>(m_display), static_cast<AreaDestination *>(m_multiDisplay),
                               static_cast<AreaDestination *>(m_pixel), static_cast<AreaDestination *>(m_agent)})
        if (d)
            d->initGLContext(context);
    m_context->setSetupComplete(true);
    // projectLoadingComplete keeps putting itself off until this flag is set, so it comes after
    // the renderer and the destinations are ready.
    m_context->setOpenGLReady(true);
    // The project is loaded from the event loop a little later, not inside this slot, so events
    // already waiting get handled first.
    QTimer::singleShot(300, this, &MainWindow::initComplete);
    initOutputInfo();
}

// Third stage of the start-up: opens the chosen file or falls back. An agent falls back to a new
// project; the editor tries the autosaved backups and then a new project. Control input and agent
// communication start after that, when a project is in place.
void MainWindow::initComplete()
{
    m_initCompleted = true;
    bool loaded = false;
    // An empty path, a missing file and a folder all fail this test and lead to the fallback
    // below.
    if (!m_projectFileToOpen.isEmpty() && QFileInfo(m_projectFileToOpen).isFile()) {
        // A refused file goes on as a missing one, after the project's message.
        loaded = m_project->load(m_projectFileToOpen, false);
    }
    if (!loaded) {
        if (isAgentMode()) {
            // When no file exists yet, the new project is saved at once, so the agent's next start
            // finds one under its key.
            m_project->newProject();
            // A refused file stays for the user to look at until the close
            // saves over it.
            if (!QFileInfo::exists(m_projectFileToOpen))
                m_project->saveToFile(m_projectFileToOpen, false);
        } else {
            if (!m_project->restoreAutosavedBackups())
                m_project->newProject();
            // The start-up network settings are applied to a restored or new project; one loaded
            // from a file is left as it is here.
            m_project->setNetworkMaster(kovra::networkMaster);
            m_project->setNetworkEnabled(kovra::networkMode);
        }
    }
    initInputsOutputs();
    fetchProjectStates();
    m_oscPort->startOnce();
    registerControlItems();
    m_observer->startActivityTimer();
    // An agent skips the control maps and the first frame request, since it has no clock here and
    // is driven by its host.
    if (isAgentMode()) {
        m_agent->startCommunication();
        return;
    }
    // The control maps of the project, or the default ones.
    OperateSystemController::instance()->setWorkContext(m_context);
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->requestFrame();
}

// Runs after each load and brings the window in line with the project: view, current destination,
// page and slave destinations. It then releases the OSC port and schedules autoStart, which
// resumes the ticks.
void MainWindow::projectLoadingComplete()
{
    // Tries again through the event loop until initializeGLContext has set the flag. The call goes
    // by name, so the string has to change along with the method's name.
    if (!m_context->isOpenGLReady()) {
        QMetaObject::invokeMethod(this, "projectLoadingComplete", Qt::QueuedConnection);
        return;
    }
    fetchProjectStates();
    // Animation is off during the reset, so the new project appears fitted at once.
    m_canvas->setAnimationSuppressed(true);
    m_toolsController->resetToDefaultTool(true);
    m_canvas->fitAll();
    m_canvas->setAnimationSuppressed(false);

    ProjectProperties &properties = m_project->properties();
    // A stored CURDST is considered first, and the start-up options can override it. With CURDST 0
    // and m_openDisplay set, the display is chosen. With the display stored and m_openMultiDisplay
    // set, it is still the display, because that test comes first. Without the key, the options
    // alone decide.
    const bool hasCurrent = properties.current()->values.contains(QStringLiteral("CURDST"));
    if (hasCurrent) {
        const int d = properties.intValue(QStringLiteral("CURDST"), 0);
        if (d == AreaDestination::TypeDisplay || m_openDisplay)
            setCurrentDestination(m_display, true);
        else if (d == AreaDestination::TypeMultiDisplay || m_openMultiDisplay)
            setCurrentDestination(m_multiDisplay, false);
        if (AreaDestination *current = m_context->currentDestination()) {
            current->restoreFromProject();
            if (m_openDisplay || m_openMultiDisplay)
                current->openOnScreen(m_displayNumber);
        }
    } else if (m_openDisplay) {
        setCurrentDestination(m_display, true);
        if (m_display)
            m_display->openOnScreen(m_displayNumber);
    } else if (m_openMultiDisplay) {
        setCurrentDestination(m_multiDisplay, false);
    } else if (!isAgentMode()) {
        setCurrentDestination(nullptr, true);
    }

    // A network slave doesn't choose its page here. The buttons are clicked, instead of the page
    // being switched directly, so that the button state and the page change together. Modes other
    // than 0 and 1 leave the page as it is.
    if (!m_project->isNetworkEnabled() || m_project->isNetworkMaster()) {
        if (isAgentMode())
            m_canvasButton->click();
        else if (m_project->uiMode() == 0)
            m_consoleButton->click();
        else if (m_project->uiMode() == 1)
            m_canvasButton->click();
    }
    // The start-up options count for the first load only; later projects follow their own
    // settings.
    m_openDisplay = false;
    m_openMultiDisplay = false;

    if (properties.current()->datas.contains(QStringLiteral("SLAVEDST"))) {
        // The list must be read in full before the loops below, because each call of
        // setSlaveDestination rewrites SLAVEDST. With NDI and Spout stored and Pixel running, the
        // property goes from empty to NDI and then to NDI and Spout, ending as it was stored.
        QList<qint32> stored;
        QDataStream in(properties.value(QStringLiteral("SLAVEDST")));
        in >> stored;
        // A damaged entry counts as no slave destinations, so a partly read list isn't acted on.
        if (in.status() != QDataStream::Ok)
            stored.clear();
        // Iterates over a copy, because setSlaveDestination removes entries from the context's own
        // list.
        const QList<AreaDestination *> running = m_context->destinations();
        for (AreaDestination *d : running)
            setSlaveDestination(false, d, false);
        for (qint32 type : stored) {
            // Types other than these three are passed over. In agent mode the pointers are null,
            // which setSlaveDestination ignores.
            if (type == AreaDestination::TypePixel)
                setSlaveDestination(true, m_pixel, false);
            else if (type == AreaDestination::TypeNDI)
                setSlaveDestination(true, m_ndi, false);
            else if (type == AreaDestination::TypeSpout)
                setSlaveDestination(true, m_spout, false);
        }
    }
    m_oscPort->setSuspended(false);
    m_observer->createObserverIpc();
    QTimer::singleShot(500, this, &MainWindow::autoStart);
    emit m_context->refreshIcons();
}

// Last stage of a load. The ticks suspended by startedLoadingNewProject resume here whether or not
// media are to start by themselves; everything after that concerns the AUTOSTART option.
void MainWindow::autoStart()
{
    // Wait for the project's sources before the ticks run again.
    if (m_sourcesFactory->isLoading()) {
        // Comes back here when the sources have loaded. The unique connection prevents several
        // waiting calls from each adding one, and it needs a member function as its slot, since Qt
        // can't compare lambdas.
        connect(m_sourcesFactory, &SourcesFactory::loadFinished, this, &MainWindow::autoStart,
                Qt::UniqueConnection);
        return;
    }
    // Without this, every later loadFinished would run the start-up again.
    disconnect(m_sourcesFactory, &SourcesFactory::loadFinished, this, &MainWindow::autoStart);
    kMsg() << "MainWindow::autoStart()";
    if (VSyncBasedClockController *clock = VSyncBasedClockController::existing())
        clock->resumeTicks();
    // A missing option reads as empty text and so counts as off.
    if (m_context->startupOptions().value(QStringLiteral("AUTOSTART")).toString() != QLatin1String("1"))
        return;
    // A slave's media follow the master.
    const KovraNetworkController *network = KovraNetworkController::existing();
    if (!m_context->mediaConsole() || (network && network->isEnabled() && !network->isMaster()))
        return;
    m_console->startAll(false);
}

void MainWindow::resumeAllMedia()
{
    if (m_console)
        m_console->startAll(false);
}

void MainWindow::pauseAllMedia()
{
    if (m_console)
        m_console->stopAll(false);
}

// The new deck is given the areas selected at this moment, and the view then switches to page 0.
void MainWindow::addSingleDeckAndAttach()
{
    if (m_console)
        m_console->createDeck(m_project->selectedAreas());
    m_ui->stackedWidget->setCurrentIndex(0);
}

void MainWindow::addMixerAndAttach()
{
    if (m_console)
        m_console->createMixer(m_project->selectedAreas());
    m_ui->stackedWidget->setCurrentIndex(0);
}

// Rebuilt on each opening, so the list follows the sources as they are now. clear() also deletes
// the old entries, and with them their connections.
void MainWindow::fillAttachMenu()
{
    m_attachMenu->clear();
    m_attachMenu->addAction(QStringLiteral("New Deck"), this, &MainWindow::addSingleDeckAndAttach);
    m_attachMenu->addAction(QStringLiteral("New Mixer"), this, &MainWindow::addMixerAndAttach);
    m_attachMenu->addSeparator();
    int added = 0;
    // The default source is looked up once so that it can be left out of the list, as ghost
    // sources are.
    AreaSource *fallback = m_sourcesFactory->existingDefaultSource();
    for (int type : {int(AreaSource::TypeMixer), int(AreaSource::TypeDeck)}) {
        for (AreaSource *s : m_sourcesFactory->sourcesOfType(type)) {
            if (s->isGhost() || s == fallback)
                continue;
            // The source may be deleted between the opening of the menu and the click, so the
            // entry holds a QPointer and checks it then. The selection is also checked at the
            // click.
            QPointer<AreaSource> source(s);
            m_attachMenu->addAction(s->displayName(), this, [this, source] {
                if (source && m_context->hasSelectedAreas())
                    m_context->assignSourceToSelectedAreas(source);
            });
            ++added;
        }
    }
    // Counts the sources actually listed, so the placeholder appears even when sources exist but
    // were all skipped.
    if (added == 0)
        m_attachMenu->addAction(QStringLiteral("None"))->setEnabled(false);
}

// Switches the single main output; null means none. The choice is written into the project, where
// projectLoadingComplete finds it on the next load.
void MainWindow::setCurrentDestination(AreaDestination *destination, bool bringToFront)
{
    AreaDestination *previous = m_context->currentDestination();
    // Choosing the current destination again just raises it on request; it is neither restarted
    // nor stored again.
    if (destination == previous) {
        if (destination && bringToFront)
            destination->bringToFront();
        fetchProjectStates();
        return;
    }
    // The old output is stopped before the new one is recorded. If the display's deactivated
    // signal calls back into this method with null, the destination and the CURDST value it writes
    // are replaced by the lines below.
    if (previous)
        previous->deactivate();
    // Set before activate(), so the destination is already the current one while it starts.
    m_context->setCurrentDestination(destination);
    ProjectProperties &properties = m_project->properties();
    if (destination) {
        destination->activate();
        properties.current()->values.insert(QStringLiteral("CURDST"), destination->type());
        if (bringToFront)
            destination->bringToFront();
    } else {
        properties.current()->values.insert(QStringLiteral("CURDST"), 0);
    }
    fetchProjectStates();
    initOutputQuickPositioning();
    m_context->updateCanvas();
}

// Switches an output that runs beside the current one on or off. Repeating a call is harmless: a
// running destination isn't started twice, one that isn't running isn't stopped, and null is
// ignored.
void MainWindow::setSlaveDestination(bool enable, AreaDestination *destination, bool bringToFront)
{
    // A reference to the context's own list, so the changes take effect there directly.
    QList<AreaDestination *> &list = m_context->destinations();
    if (enable) {
        if (destination && !list.contains(destination)) {
            list.append(destination);
            destination->activate();
        }
        if (destination && bringToFront)
            destination->bringToFront();
    } else if (destination && list.contains(destination)) {
        // Taken off the list before it is stopped, so it no longer counts as running during
        // deactivate().
        list.removeAll(destination);
        destination->deactivate();
    }
    // The stored list is rebuilt from what is running at each call, even when nothing changed.
    // projectLoadingComplete reads these types back.
    QList<qint32> types;
    for (AreaDestination *d : qAsConst(list))
        types << d->type();
    m_project->properties().setValue(QStringLiteral("SLAVEDST"), types);
    fetchProjectStates();
    m_context->updateCanvas();
}

// Can be called early: without the button or the project it does nothing, and without a clock the
// rate reads N/A, as in "1920 x 1080 x N/A".
void MainWindow::initOutputInfo()
{
    if (!m_outputSettingsButton || !m_project)
        return;
    const QSize size = m_project->targetSize();
    const VSyncBasedClockController *clock = VSyncBasedClockController::existing();
    // The 4 is a minimum width, not a precision, so short rates are padded on the left and longer
    // ones aren't cut.
    const QString rate = clock && !isAgentMode() ? QStringLiteral("%1").arg(clock->refreshRate(), 4, 'g')
                                                 : QStringLiteral("N/A");
    m_outputSettingsButton->setText(QStringLiteral("%1 x %2 x %3").arg(size.width()).arg(size.height()).arg(rate));
}


void MainWindow::focusWindowChanged(QWindow *window)
{
    Q_UNUSED(window)
}

void MainWindow::currentAreaChangeApply()
{
    // The element panels come with the tools controller.
}

void MainWindow::launchObserver(const QString &param)
{
    m_observer->launchObserver(param);
}

void MainWindow::zoomIn()
{
    m_canvas->zoom(1);
}

void MainWindow::zoomOut()
{
    m_canvas->zoom(-1);
}

void MainWindow::zoomNormal()
{
    m_canvas->fitAll();
}

void MainWindow::hideShowControls(bool show)
{
    m_ui->frameControls->setVisible(show);
}

// Called by the agent destination whenever it wants the canvas state. It returns a fresh copy: the
// pointer position and the corners of the element being edited, taken from the input or output
// polygon according to the project's mode.
AgentCanvasView MainWindow::agentCanvasView() const
{
    AgentCanvasView view;
    // Returns the view with its default values; callers can tell by present, which is set just
    // below.
    if (!m_canvas || !m_project)
        return view;
    view.present = true;
    view.mouse = m_canvas->pointerPosition();
    // The current point's entry, else the entry of the current element.
    const EditSet &set = m_canvas->editSet();
    MapPrimitive *primitive = nullptr;
    // The index is checked against both ends because the set may have no current point or may have
    // changed.
    const int entry = set.currentPoint.entry;
    if (entry >= 0 && entry < set.entries.size())
        primitive = set.entries[entry]->primitive;
    // Also reached when the current point's entry has no primitive. The loop runs to its end, so
    // the last entry matching the current element wins. The cast makes both sides of the
    // comparison Element pointers.
    if (!primitive)
        for (const CacheItem *item : set.entries)
            if (item->primitive && static_cast<Element *>(item->primitive) == m_project->currentElement())
                primitive = item->primitive;
    if (primitive) {
        const QPolygonF polygon = m_project->inputMode() ? primitive->inputPolygon() : primitive->outputPolygon();
        // Copies the leading corner points only: with cornerCount 4, a polygon of 6 points gives
        // its first 4. The qMin keeps a polygon of 3 points from being read past its end.
        view.entryCorners = QVector<QPointF>(polygon.begin(), polygon.begin() + qMin(primitive->cornerCount(), polygon.size()));
    }
    return view;
}

void MainWindow::areaChangedByCanvas(QVector<Element *>)
{
    HistoryStack::demandState();
}

// Selecting in the canvas sets the project's current element first and then makes the explorer
// follow.
void MainWindow::areaSelectByCanvas(int areaIndex)
{
    m_project->setCurrentElementById(areaIndex);
    if (m_projectExplorer)
        m_projectExplorer->selectElement(areaIndex);
}

// An unchecked action clears the background by setting an empty path. A checked one asks for a
// file, starting in the folder of the present image, and a cancelled dialog leaves the background
// as it was.
void MainWindow::backgroundImageClick(bool checked)
{
    if (!checked) {
        m_canvas->setBackgroundImage(QString());
        return;
    }
    activateWindow();
    QFileDialog dialog(this, tr("Open image file..."), QFileInfo(m_project->backgroundImageFile()).path(),
                       tr("Images files (*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga "
                          "*.wbmp);;All files(*.*)"));
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_canvas->setBackgroundImage(dialog.selectedFiles().first());
}
