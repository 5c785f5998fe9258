#pragma once
#include <QMainWindow>
#include <QVector>

#include "control/operatemodule.h"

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
class Project;
class QHBoxLayout;
class QLabel;
class QOpenGLContext;
class QPushButton;
class QTabWidget;
class QWindow;
class SourcesFactory;
class ToolsPanelWidget;
class WorkContext;
struct MainWindowUi;

namespace kovra {
class HelpLabel;
class ObserverLink;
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
    ToolsPanelWidget *toolsPanel() const { return m_toolsPanel; }
    kovra::ObserverLink *observerLink() const { return m_observer; }

    void setCurrentDestination(AreaDestination *destination, bool bringToFront);
    void setSlaveDestination(bool enable, AreaDestination *destination, bool bringToFront);

    // Whether the window may close now; asks the user when needed.
    bool confirmClose();
    void restoreWindowSettings();
    void saveWindowSettings();
    void setTitleFromPath(const QString &path);
    void showConsolePage();
    void showCanvasPage();
    void flipInputsHorizontal();
    void flipInputsVertical();
    void openUserManual();
    void networkStateChanged();
    void updateSideTitle();
    void oscPortChanged();

    // The Source menu's binding: the source goes to every selected slice.
    void bindToSelectedSlices(AreaSource *source);
    void detachSelectedSlices();

public slots:
    void setStyle(int style);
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
    void initializeGLContext(QOpenGLContext *context);
    void initComplete();
    void initOutputInfo();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What the agent scene takes from the canvas.
    AgentCanvasView agentCanvasView() const;
    void buildStatusAndTopBars();
    void buildLeftPanel();
    void installSourceHooks();
    void registerControlItems();
    void flipInputs(bool horizontal);

    MainWindowUi *m_ui = nullptr;
    bool m_initCompleted = false;
    QString m_projectFileToOpen;
    QTabWidget *m_elementTabs = nullptr;
    ToolsPanelWidget *m_toolsPanel = nullptr;
    ParametersView *m_toolParametersView = nullptr;
    ParametersView *m_inputParametersView = nullptr;
    ParametersView *m_outputParametersView = nullptr;
    QHBoxLayout *m_toolSettingsLayout = nullptr;
    kovra::HelpLabel *m_snapshotsCaption = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_statusStrip = nullptr;
    QLabel *m_quickTipLabel = nullptr;
    ButtonWidget *m_consoleButton = nullptr;
    ButtonWidget *m_canvasButton = nullptr;
    ButtonWidget *m_outputSettingsButton = nullptr;
    QPushButton *m_networkButton = nullptr;
    WorkContext *m_context = nullptr;
    QString m_agentKey;
    bool m_controlsVisible = true;
    kovra::ObserverLink *m_observer = nullptr;
    bool m_openDisplay = false;
    bool m_openMultiDisplay = false;
    int m_displayNumber = 0;

    Project *m_project = nullptr;
    OSCPort *m_oscPort = nullptr;
    SourcesFactory *m_sourcesFactory = nullptr;
    Canvas *m_canvas = nullptr;
    DisplayDestination *m_display = nullptr;
    MultiDisplayDestination *m_multiDisplay = nullptr;
    PixelDestination *m_pixel = nullptr;
    AgentDestination *m_agent = nullptr;
};
