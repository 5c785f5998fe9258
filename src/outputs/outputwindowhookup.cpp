#include "outputs/outputwindowhookup.h"

#include "core/msglog.h"
#include "geometry/area.h"
#include "core/networknode.h"
#include "render/areadestination.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "render/masterrender.h"
#include "core/workcontext.h"

#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>

namespace kovra {

namespace {

using SettingsReader = std::function<QVariant(const QString &, const QVariant &)>;

// The project's current snapshot as the clock thread reads it: copied here on
// the main thread whenever the project says it may have changed.
struct ShownSnapshot
{
    QMutex lock;
    QUuid id;
};

// Which layout this node's output shows on the network: a master only its
// own (the base snapshot), never a slave's it is editing; a slave only its
// own snapshot, which every project from its master makes current: until
// the first one arrives its output is not repainted.
void installNetworkGate(ScreenWindow2 *window, Project *project)
{
    NetworkNode *network = NetworkNode::instance();
    window->setNetworkStateSource([network] {
        OutputNetworkState state;
        if (!network)
            return state;
        state.enabled = network->isEnabled();
        state.master = network->isMaster();
        state.slave = network->isSlave();
        state.entityId = network->entityId();
        return state;
    });
    if (!project)
        return;
    auto shown = std::make_shared<ShownSnapshot>();
    const auto copy = [shown, project] {
        QMutexLocker lock(&shown->lock);
        shown->id = project->currentSnapshot();
    };
    for (auto signal : {&Project::snapshotChanged, &Project::projectChanged, &Project::newProjectLoaded})
        QObject::connect(project, signal, window, copy);
    // A load can settle its snapshot without a signal after the last one:
    // the copy is also refreshed a few times a second.
    auto *refresh = new QTimer(window);
    QObject::connect(refresh, &QTimer::timeout, window, copy);
    refresh->start(200);
    copy();
    window->setSnapshotSource([shown] {
        QMutexLocker lock(&shown->lock);
        return shown->id;
    });
}

QWindow *makeOutputWindow(VSyncBasedClockController *controller, VSyncBasedClockController::OutputHooks &hooks,
                          const SettingsReader &settings)
{
    WorkContext *context = controller->workContext();
    QScreen *screen = nullptr;
    if (QOpenGLWidget *canvas = context->canvasGLWidget(); canvas && canvas->window()->windowHandle())
        screen = canvas->window()->windowHandle()->screen();
    auto *window = new ScreenWindow2(context, screen, context->sharedContext(), true, controller);
    if (settings)
        window->setSettingsReader(settings);
    installNetworkGate(window, context->project());
    window->create();
    // Tool handles of this editor, or those its master sends, over the output.
    if (Project *project = context->project()) {
        const auto feed = [window, project] { window->setOverlayGraphics(overlayGraphicsOf(project->overlayGraphics())); };
        QObject::connect(project, &Project::overlayGfxChanged, window, feed);
        feed();
    }
    // This editor's own canvas pointer, drawn while "Show mouse" is on.
    QObject::connect(context, &WorkContext::canvasCursorMoved, window, &ScreenWindow2::setCursorPosition);
    QObject::connect(context, &WorkContext::canvasHighlightsChanged, window, &ScreenWindow2::setHighlightedPoints);

    hooks.recreateWindow = [window] { QMetaObject::invokeMethod(window, "recreateWindow", Qt::QueuedConnection); };
    hooks.makeCurrent = [window] { return window->makeCurrentOnWindow(); };
    hooks.projectLoading = [context] { return context->project() && context->project()->isLoading(); };
    hooks.updateSourceInputs = [context] {
        if (Project *project = context->project())
            for (MapPrimitive *slice : project->areas(false))
                if (auto *area = qobject_cast<Area *>(slice))
                    area->updateSourceInputs();
    };
    hooks.renderFrame = [window] {
        // Again under the render mutex: the native window cannot change now.
        if (window->makeCurrentOnWindow())
            window->renderFrame();
    };
    hooks.sendFrame = [window, context] {
        if (!window->destinationsReceiveFrames())
            return;
        const QList<AreaDestination *> destinations = context->destinations();
        for (AreaDestination *d : destinations)
            d->sendFrame();
    };
    hooks.present = [window] { return window->present(); };
    hooks.releaseGL = [window] {
        window->makeCurrentOnWindow();
        window->deinitializeGL();
        if (window->outputContext())
            window->outputContext()->doneCurrent();
    };
    hooks.screenRefreshRate = [window] {
        QScreen *s = window->screen();
        if (!s)
            return 0.0;
        kMsg() << "ClockController::screenChanged:" << s->geometry();
        return s->refreshRate();
    };
    return window;
}

} // namespace

void installOutputWindow(SettingsReader settings)
{
    VSyncBasedClockController::setOutputWindowFactory(
        [settings](VSyncBasedClockController *controller, VSyncBasedClockController::OutputHooks &hooks) {
            return makeOutputWindow(controller, hooks, settings);
        });
}

ScreenWindow2 *outputWindow(const VSyncBasedClockController *controller)
{
    return controller ? qobject_cast<ScreenWindow2 *>(controller->screenWindow()) : nullptr;
}

ScreenWindow2 *outputWindow() { return outputWindow(VSyncBasedClockController::existing()); }

} // namespace kovra
