#pragma once
#include <QMainWindow>
#include <QVector>

#include "params/operatemodule.h"

class AboutWindow;
class AgentDestination;
class AreaDestination;
class AreaSource;
struct AgentCanvasView;
class ButtonWidget;
class Canvas;
class DisplayDestination;
class Element;
class MultiDisplayDestination;
class OSCPort;
class ParametersView;
class PixelDestination;
class NDIDestination;
class SpoutDestination;
class ProjectExplorer;
class RectQuickSetView;
class SnapshotSelector;
class Project;
class ProjectSync;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QOpenGLContext;
class QPushButton;
class QTabWidget;
class QThread;
class QWindow;
class QAction;
class QDataStream;
class SourcesFactory;
class MediaManagerForm;
class ConsoleSchedulers;
class QMenu;
class ToolsController;
class ToolsPanelWidget;
class WorkContext;
struct MainWindowUi;

namespace kovra {
class HelpLabel;
class ObserverLink;
class UpdaterSupport;
}

// The editor's one top-level window: it builds, connects and destroys the
// long-lived objects of a running editor, brings the editor up and carries
// the menus.
class MainWindow : public QMainWindow, public OperateModule
{
    Q_OBJECT
public:
    MainWindow(WorkContext *context, QWidget *parent, const QString &agentKey, const QString &projectFile,
               bool disableRestore, bool openDisplay, bool openMultiDisplay, int displayNumber);
    ~MainWindow() override;

    // The process's main window; null before it is built and after it is gone.
    static MainWindow *instance();

    // "KOVRA 2 Dravo (64 bits) - name [ folder ]", the home folder written
    // "~" when it is a whole leading part of the folder.
    static QString titleForPath(const QString &path, const QString &homePath);
    // What the editor opens first: the agent's own file in agent mode, else
    // the given file, else "AUTOLOAD" unless the editor is a network slave.
    static QString startupProjectFile(const QString &agentFile, const QString &argument, const QString &autoload,
                                      bool networkStart, bool networkMaster);
    // "%1/project_%2" in the application's local data folder, made when missing.
    static QString agentProjectFileName(const QString &agentKey);

    bool isAgentMode() const { return !m_agentKey.isEmpty(); }
    bool isInitCompleted() const { return m_initCompleted; }
    QString projectFileToOpen() const { return m_projectFileToOpen; }
    MainWindowUi *form() const { return m_ui; }
    QLabel *quickTipLabel() const { return m_quickTipLabel; }
    ButtonWidget *outputSettingsButton() const { return m_outputSettingsButton; }
    QWidget *statusStrip() const { return m_statusStrip; }
    Canvas *canvas() const { return m_canvas; }
    DisplayDestination *displayDestination() const { return m_display; }
    MultiDisplayDestination *multiDisplayDestination() const { return m_multiDisplay; }
    PixelDestination *pixelDestination() const { return m_pixel; }
    WorkContext *workContext() const { return m_context; }
    NDIDestination *ndiDestination() const { return m_ndi; }
    SpoutDestination *spoutDestination() const { return m_spout; }
    ToolsPanelWidget *toolsPanel() const { return m_toolsPanel; }
    ToolsController *toolsController() const { return m_toolsController; }
    kovra::ObserverLink *observerLink() const { return m_observer; }
    ProjectExplorer *projectExplorer() const { return m_projectExplorer; }
    SnapshotSelector *snapshotSelector() const { return m_snapshotSelector; }
    RectQuickSetView *inputQuickSetView() const { return m_inputQuickSetView; }
    RectQuickSetView *outputQuickSetView() const { return m_outputQuickSetView; }

    void setCurrentDestination(AreaDestination *destination, bool bringToFront);
    void setSlaveDestination(bool enable, AreaDestination *destination, bool bringToFront);

    // Whether the window may close now; asks the user when needed.
    bool confirmClose();
    // Agent mode: the project back into its agent file; false when that failed.
    bool saveAgentProject();
    // The display is gone and the process ends next: the close and tear-down
    // steps that need neither the display nor the threads drawing on it.
    void endWithoutDisplay();
    void restoreWindowSettings();
    void saveWindowSettings();
    void setTitleFromPath(const QString &path);
    void showConsolePage();
    void showCanvasPage();
    void flipInputsHorizontal();
    void flipInputsVertical();
    void openUserManual();
    // The maker's pages, at the addresses the installation's settings give.
    void openMakerSite();
    void openVideoChannel();
    // The shortcut help page in a window of its own, made once.
    void showShortcutHelp();
    void networkStateChanged();
    void updateSideTitle();
    void oscPortChanged();

    // The Source menu's binding: the source goes to every selected slice.
    void bindToSelectedSlices(AreaSource *source);
    void detachSelectedSlices();
    // The "Attach..." menu: new deck or mixer, or an existing one.
    void fillAttachMenu();
    QMenu *attachMenu() const { return m_attachMenu; }
    MediaManagerForm *mediaConsole() const { return m_console; }
    ConsoleSchedulers *schedulers() const { return m_schedulers; }

    // Key presses that no key map took, with the scope of the window that
    // has the focus (1 canvas page, 2 console page, 4 pixel mapping, 5 QML
    // editor, 1000 other); true when consumed (the event is accepted).
    bool handleKeys(QKeyEvent *event, int scope);
    // Runs the action as its menu entry would; nothing when it is disabled.
    void activateAction(const char *name);

public slots:
    void copyToClipboard();
    void pasteFromClipboard();
    void newEmpty();
    void newGrid1x2();
    void newGrid1x3();
    void newGrid2x2();
    void newCustomGrid();
    void newCustomRadGrid();
    void undoAction();
    void redoAction();
    void copyAreaTo();
    void areaMoveUp();
    void areaMoveDown();
    void rotateAreaC();
    void rotateAreaCC();
    void lockChecked(bool checked);
    void hideChecked();

    void setStyle(int style);
    void addSingleDeckAndAttach();
    void addMixerAndAttach();
    void resumeAllMedia();
    void pauseAllMedia();
    void initInputsOutputs();
    void initOutputQuickPositioning();

private slots:
    void autoStart();
    void fetchProjectStates();
    void focusWindowChanged(QWindow *window);
    void projectLoadingComplete();
    void startedLoadingNewProject();
    void currentAreaChangeApply();
    void areaChangedByCanvas(QVector<Element *> changing);
    void areaSelectByCanvas(int areaIndex);
    void backgroundImageClick(bool checked);
    void zoomOut();
    void zoomNormal();
    void zoomIn();
    void hideShowControls(bool show);
    void launchObserver(const QString &param);
    void on_actionHelp_triggered();
    void on_actionLoad_triggered();
    void on_actionSave_triggered();
    void on_actionSave_As_triggered();
    void on_actionInto_group_triggered();
    void on_actionSend_report_triggered();
    void on_actionAbout_triggered();
    void importSVGAction();
    void import3dAction();
    void initializeGLContext(QOpenGLContext *context);
    void initComplete();
    void initOutputInfo();
    void openOutputSettings();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What the agent scene takes from the canvas.
    AgentCanvasView agentCanvasView() const;
    void buildStatusAndTopBars();
    // "v.2.3.1.2849 ": the status bar's version label.
    static QString versionText();
    // One check per editor start, in a thread of its own; a newer release
    // turns the label into the link that has the watchdog install it.
    void startUpdateCheck(QLabel *versionLabel);
    void endUpdateCheck();
    void buildLeftPanel();
    // Feedback form, performance settings and charts, system report.
    void connectDiagnostics();
    void connectExportImport();
    // The sensors' "Go to Mapping" reaches the pixel destination (mainwindowpixelmap.cpp).
    void installPixelMapping(bool on);
    void installSourceHooks();
    void registerControlItems();
    void flipInputs(bool horizontal);
    // The explorer, the snapshot selector and the quick positioning panels
    // (mainwindowexplorer.cpp).
    void createQuickSetViews();
    void createExplorerAndSelector();
    void quickPositionRect(bool output, const QRectF &rect);
    void quickPositionOrientation(bool output, int corner);
    // Project, edit and view commands (mainwindowcommands.cpp), the
    // clipboard (mainwindowclipboard.cpp), control items and keys
    // (mainwindowshell.cpp, mainwindowcontrol.cpp).
    void connectCommands();
    void connectViewOptions();
    bool saveProjectTo(const QString &path);
    void applyLockState(bool locked);
    void setBuiltActionEnabled(QAction *action, bool enabled);
    Element *pasteElement(QDataStream &stream, Element *parent, int version);
    void pasteMasks(const QByteArray &payload);
    void installKeyControl();

    MainWindowUi *m_ui = nullptr;
    bool m_initCompleted = false;
    QString m_projectFileToOpen;
    QTabWidget *m_elementTabs = nullptr;
    ToolsPanelWidget *m_toolsPanel = nullptr;
    ToolsController *m_toolsController = nullptr;
    ParametersView *m_toolParametersView = nullptr;
    ParametersView *m_inputParametersView = nullptr;
    ParametersView *m_outputParametersView = nullptr;
    QHBoxLayout *m_toolSettingsLayout = nullptr;
    kovra::HelpLabel *m_snapshotsCaption = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_statusStrip = nullptr;
    QLabel *m_quickTipLabel = nullptr;
    ButtonWidget *m_consoleButton = nullptr;
    MediaManagerForm *m_console = nullptr;
    ConsoleSchedulers *m_schedulers = nullptr;
    QMenu *m_attachMenu = nullptr;
    ButtonWidget *m_canvasButton = nullptr;
    ButtonWidget *m_outputSettingsButton = nullptr;
    QPushButton *m_networkButton = nullptr;
    WorkContext *m_context = nullptr;
    QString m_agentKey;
    bool m_controlsVisible = true;
    kovra::ObserverLink *m_observer = nullptr;
    QThread *m_updateThread = nullptr;
    kovra::UpdaterSupport *m_updateChecker = nullptr;
    bool m_openDisplay = false;
    bool m_openMultiDisplay = false;
    int m_displayNumber = 0;

    Project *m_project = nullptr;
    ProjectSync *m_projectSync = nullptr;
    OSCPort *m_oscPort = nullptr;
    SourcesFactory *m_sourcesFactory = nullptr;
    Canvas *m_canvas = nullptr;
    DisplayDestination *m_display = nullptr;
    MultiDisplayDestination *m_multiDisplay = nullptr;
    PixelDestination *m_pixel = nullptr;
    NDIDestination *m_ndi = nullptr;
    SpoutDestination *m_spout = nullptr;
    AgentDestination *m_agent = nullptr;
    ProjectExplorer *m_projectExplorer = nullptr;
    SnapshotSelector *m_snapshotSelector = nullptr;
    RectQuickSetView *m_inputQuickSetView = nullptr;
    RectQuickSetView *m_outputQuickSetView = nullptr;
    AboutWindow *m_aboutWindow = nullptr;
    QWidget *m_shortcutHelp = nullptr;
    // Entries whose commands are not built: no state refresh enables them.
    QList<QAction *> m_unbuiltActions;
};
