#pragma once
#include <QUuid>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QVariantMap>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class PerformanceVisualizerForm;
class QMutex;
class QOpenGLContext;
class QOpenGLWidget;
class QTimer;
class QWidget;

class AreaDestination;
class Area;
class AreaSource;
class AreaIconEngine;
class Element;
class KovraOpenGLFunctions;
class MapPrimitive;
class MasterRender;
class MediaManagerForm;
class OSCPort;
class Project;
class ProjectSync;
class SourcesFactory;
class SyncController;

namespace kovra {
class PerformanceTimer;
}

// Where elements are found by id and new ids come from: the project.
class ElementDirectory
{
public:
    virtual ~ElementDirectory() = default;
    // The element counter, post-incremented.
    virtual int takeElementId() = 0;
    // Keeps the counter above an id that an element adopted from a file.
    virtual void raiseElementCounter(int adoptedId) = 0;
    virtual Element *element(int id) const = 0;
    // Input and output corners of a shape move together.
    virtual bool synchronizedEditing() const { return false; }
    virtual bool hasSelectedSlices() const { return false; }
    // What a Kinect group asks of its project: to take the slices it made,
    // whether a load is running, and a history point.
    virtual void adoptPrimitives(const QList<MapPrimitive *> &) {}
    virtual bool isRestoringElements() const { return false; }
    virtual void requestHistoryPoint() {}
};

#include "core/callinmainfunc.h"

// One graphics adapter as the technical information window shows it.
struct TechInfoGpu
{
    QString name;
    double temperature = 0;
    bool fullFigures = false; // the vendor reports memory use and all loads
    double memoryUsagePercent = 0;
    qint64 memoryTotalKb = 0;
    double coreLoad = 0;
    double fbLoad = 0;
    double videoLoad = 0;
    double busLoad = 0;
};

// The editor's central context: pointers to the long-lived objects, the
// render mutex that serialises scene and GL changes against the render loop,
// the stage timers, editor-wide settings and the element change notices.
class WorkContext : public QObject
{
    Q_OBJECT
public:
    enum TimerIndex {
        CanvasRender,
        ScreenWaitVSync,
        ProjectRender,
        QmlRender,
        QmlPrepare,
        Deck1Decode,
        Deck2Decode,
        Deck1Present,
        Deck2Present,
        FinishRender,
        BaseClock,
        ScreenRender,
        TimerCount
    };

    using SettingsReader = std::function<QVariant(const QString &key, const QVariant &fallback)>;
    using GpuInfoSource = std::function<QList<TechInfoGpu>()>;
    // Free texture memory in kilobytes from the GL query, <= 0 when unknown.
    using FreeTextureMemorySource = std::function<qint64()>;

    // Reads its settings from the default settings store unless a reader is
    // given (tests).
    explicit WorkContext(SettingsReader settings = {});
    ~WorkContext() override;

    kovra::PerformanceTimer *timer(TimerIndex index) const;
    kovra::PerformanceTimer *timer(const QString &name) const;

    QMutex *renderMutex() const { return m_renderMutex; }

    bool isOpenGLReady() const { return m_openGLReady; }
    void setOpenGLReady(bool ready) { m_openGLReady = ready; }
    bool isGUISuspended() const { return m_guiSuspended; }
    bool isMaskCachingOff() const { return m_maskCachingOff; }
    int bezierQuality() const { return m_bezierQuality; }
    bool gpuAcceleration() const { return m_gpuAcceleration; }
    int frameClockType() const { return m_frameClockType; }
    bool isMainWindowClosing() const { return m_mainWindowClosing; }
    void setMainWindowClosing(bool closing) { m_mainWindowClosing = closing; }
    bool isOrderChanged() const { return m_orderChanged; }
    void setOrderChanged(bool changed) { m_orderChanged = changed; }
    // Set by the blend tool; the agent link sends and clears it with the scene.
    bool isBlendChanged() const { return m_blendChanged; }
    void setBlendChanged(bool changed) { m_blendChanged = changed; }

    // Agent mode: the plug-in's key, empty otherwise.
    QString agentKey() const { return m_agentKey; }
    void setAgentKey(const QString &key) { m_agentKey = key; }
    // The silent agent load: the agents controller stops after its first finding.
    bool isOneShotAgent() const { return m_oneShotAgent; }
    void setOneShotAgent(bool on) { m_oneShotAgent = on; }
    // Every destination has its GL context; read by the agents controller's thread.
    bool isSetupComplete() const { return m_setupComplete; }
    void setSetupComplete(bool on) { m_setupComplete = on; }
    // Starting, loading, closing or tearing down: sources build no control items.
    bool isBusy() const { return m_busy; }
    void setBusy(bool on) { m_busy = on; }

    QWidget *mainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget *w) { m_mainWindow = w; }
    // The canvas receives queued "update" calls; held as a plain QObject so
    // the context does not depend on the canvas class.
    QObject *canvas() const { return m_canvas; }
    void setCanvas(QObject *canvas) { m_canvas = canvas; }
    KovraOpenGLFunctions *glFunctions() const { return m_glFunctions; }
    void setGLFunctions(KovraOpenGLFunctions *f) { m_glFunctions = f; }
    QOpenGLContext *sharedContext() const { return m_sharedContext; }
    void setSharedContext(QOpenGLContext *c) { m_sharedContext = c; }
    QOpenGLWidget *canvasGLWidget() const { return m_canvasGLWidget; }
    void setCanvasGLWidget(QOpenGLWidget *w) { m_canvasGLWidget = w; }
    MasterRender *masterRender() const { return m_masterRender; }
    void setMasterRender(MasterRender *r) { m_masterRender = r; }
    Project *project() const { return m_project; }
    void setProject(Project *p) { m_project = p; }
    // The project registers itself here when it is created.
    ElementDirectory *elementDirectory() const { return m_directory; }
    void setElementDirectory(ElementDirectory *directory) { m_directory = directory; }
    ProjectSync *projectSync() const { return m_projectSync; }
    void setProjectSync(ProjectSync *s) { m_projectSync = s; }
    // The tools controller; held as a plain QObject, reached by name.
    QObject *toolsController() const { return m_toolsController; }
    void setToolsController(QObject *controller) { m_toolsController = controller; }
    AreaDestination *currentDestination() const { return m_currentDestination; }
    void setCurrentDestination(AreaDestination *d) { m_currentDestination = d; }
    QList<AreaDestination *> &destinations() { return m_destinations; }
    SourcesFactory *sourcesFactory() const { return m_sourcesFactory; }
    void setSourcesFactory(SourcesFactory *f) { m_sourcesFactory = f; }
    AreaIconEngine *iconEngine() const { return m_iconEngine; }
    void setIconEngine(AreaIconEngine *e) { m_iconEngine = e; }
    MediaManagerForm *mediaConsole() const { return m_mediaConsole; }
    // The console makes the decks that sources are bound through.
    using DeckMaker = std::function<AreaSource *(const QList<Area *> &slices)>;
    void setMediaConsole(MediaManagerForm *m, DeckMaker makeDeck = {})
    {
        m_mediaConsole = m;
        m_makeDeck = std::move(makeDeck);
    }
    SyncController *syncController() const { return m_syncController; }
    void setSyncController(SyncController *s) { m_syncController = s; }
    OSCPort *oscInputPort() const { return m_oscInputPort; }
    void setOscInputPort(OSCPort *p) { m_oscInputPort = p; }
    QWidget *frameRateButton() const { return m_frameRateButton; }
    void setFrameRateButton(QWidget *b) { m_frameRateButton = b; }
    QVariantMap &startupOptions() { return m_startupOptions; }

    void setGpuInfoSource(GpuInfoSource source) { m_gpuInfo = std::move(source); }
    void setFreeTextureMemorySource(FreeTextureMemorySource source) { m_freeTextureMemory = std::move(source); }

    // The project's element counter, post-incremented. Before a project
    // exists the context counts on its own so that ids stay unique.
    int nextElementId();
    // Keeps the counter above an id adopted from a file, so a new element
    // never takes an id that is already in use.
    void raiseElementCounter(int adoptedId);
    // Resolves an id through the project's element table; null when absent.
    Element *elementById(int id) const;

    bool hasSelectedAreas() const { return m_directory && m_directory->hasSelectedSlices(); }
    // Binds the source to every selected slice (through the slice's deck
    // once a media console exists).
    void assignSourceToSelectedAreas(AreaSource *source);
    // One slice: a mixer directly, anything else through `deck` (found or
    // made on the way, and kept for the next slice).
    void assignSourceToArea(Area *slice, AreaSource *source, AreaSource *&deck);
    bool isSynchronizedEditing() const { return m_directory && m_directory->synchronizedEditing(); }

    QList<int> pendingChangedIds() const { return m_pendingIds; }

    // Rebuilds the technical information text; nothing until the window
    // exists.
    void updateTechInfo();
    QLabel *techInfoWindow() const { return m_techInfo; }
    PerformanceVisualizerForm *perfChartsWindow() const { return m_perfCharts; }
    // The render library's charts window; defined there, so not a slot.
    void showPerfCharts();
    // The control mapping dialog lives in a library above this one; its
    // owner hands in how to make it.
    using WindowMaker = std::function<QWidget *(WorkContext *)>;
    void setControlWindowMaker(const WindowMaker &maker) { m_controlWindowMaker = maker; }
    QWidget *controlWindow() const { return m_controlWindow; }
    void setNetworkSettingsMaker(const WindowMaker &maker) { m_networkSettingsMaker = maker; }
    QWidget *networkSettingsWindow() const { return m_networkSettings; }
    static QString timerInfoHtml(const WorkContext &context);
    static QString gpuInfoHtml(const QList<TechInfoGpu> &gpus, qint64 freeTextureKb);

    // Queued to the main thread from any thread.
    void callInMainThread(CallInMainFunc func);

    // What the network replication does for the calls below; set by the
    // replication object, empty without one. The replication decides whether
    // this machine is the master that sends.
    struct NetworkSyncHooks
    {
        std::function<void()> sendProject;
        std::function<void(const QUuid &client)> sendProjectData;
        std::function<void()> sendCursor;
        std::function<void(const QString &source)> selectNetworkBind;
    };
    void setNetworkSyncHooks(NetworkSyncHooks hooks) { m_networkSyncHooks = std::move(hooks); }
    // Each acts only on an enabled network master (the hooks check).
    void updateProjectInNetwork();
    void updateProjectForClient(const QUuid &client);
    // Asks which slaves receive the source ("Bind in network...").
    void selectNetworkBindForSource(const QString &source);

signals:
    // First thing in the destructor, while the mutex and timers still exist.
    void destroying();
    void elementsChanged(QVector<Element *> elms);
    void elementsChanging(QVector<Element *> elms);
    void suspendGUI();
    void resumeGUI();
    void lnvSingnal();
    void sDM();
    void sED();
    void refreshIcons();
    // The canvas's pointer, in unit coordinates of the edited map: the
    // editor's own output draws it in its editing overlay.
    void canvasCursorMoved(QPointF unit);
    // The canvas's first ten picked points as (element id, point index):
    // the editing overlay highlights those corners' markers.
    void canvasHighlightsChanged(QVector<QPair<int, int>> points);

public slots:
    void updateCanvas();
    void toolsFocusChanged();
    void updatePreview();
    void toCanvasGLContext();
    void callInMainThreadSlot(CallInMainFunc func);
    void doSuspendGUI();
    void doResumeGUI();
    void showTechInfo();
    void showOSCHelpDump();
    void showNetworkSettings();
    void doElementChanging(Element *area);
    void doElementChanged(Element *area);
    void doDeferredChanged(int id);
    void doTimerElementChanged();
    // Hands the canvas's cursor to the slaves being edited.
    void updateCursorInNetwork();

private:
    void onTechInfoLink(const QString &link);

    std::vector<std::unique_ptr<kovra::PerformanceTimer>> m_timers;
    std::atomic<bool> m_openGLReady{false}; // read by the clock thread
    // Set on the main thread, read by the clock thread every frame.
    std::atomic<bool> m_guiSuspended{true};
    bool m_maskCachingOff = true;
    int m_bezierQuality = 32;
    bool m_gpuAcceleration = true;
    QWidget *m_mainWindow = nullptr;
    QObject *m_canvas = nullptr;
    KovraOpenGLFunctions *m_glFunctions = nullptr;
    QOpenGLContext *m_sharedContext = nullptr;
    QOpenGLWidget *m_canvasGLWidget = nullptr;
    QMutex *m_renderMutex = nullptr;
    MasterRender *m_masterRender = nullptr;
    Project *m_project = nullptr;
    ElementDirectory *m_directory = nullptr;
    ProjectSync *m_projectSync = nullptr;
    NetworkSyncHooks m_networkSyncHooks;
    QObject *m_toolsController = nullptr;
    AreaDestination *m_currentDestination = nullptr;
    QList<AreaDestination *> m_destinations;
    SourcesFactory *m_sourcesFactory = nullptr;
    AreaIconEngine *m_iconEngine = nullptr;
    MediaManagerForm *m_mediaConsole = nullptr;
    DeckMaker m_makeDeck;
    SyncController *m_syncController = nullptr;
    QLabel *m_techInfo = nullptr;
    PerformanceVisualizerForm *m_perfCharts = nullptr;
    QWidget *m_perfChartsWidget = nullptr; // the same window, for deleting it here
    WindowMaker m_controlWindowMaker;
    QWidget *m_controlWindow = nullptr;
    WindowMaker m_networkSettingsMaker;
    QWidget *m_networkSettings = nullptr;
    QVariantMap m_startupOptions;
    QWidget *m_frameRateButton = nullptr;
    bool m_mainWindowClosing = false;
    OSCPort *m_oscInputPort = nullptr;
    bool m_orderChanged = false;
    bool m_blendChanged = false;
    QString m_agentKey;
    bool m_oneShotAgent = false;
    std::atomic_bool m_setupComplete{false};
    std::atomic_bool m_busy{false};
    QList<int> m_pendingIds;
    QTimer *m_deferredTimer = nullptr;
    int m_frameClockType = 1;
    int m_ownElementCounter = 0;
    GpuInfoSource m_gpuInfo;
    FreeTextureMemorySource m_freeTextureMemory;
};
