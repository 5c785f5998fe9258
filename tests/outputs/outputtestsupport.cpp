#include "outputtestsupport.h"

#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "platform/vblankwait.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "render/workcontext.h"
#include "sources/imagesource.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <atomic>

namespace kovra::test {

OutputRig::OutputRig() : frameCount(std::make_shared<std::atomic<int>>(0))
{
    static bool once = [] {
        registerProcessorPrototype(new PerspectiveCorrector);
        return true;
    }();
    Q_UNUSED(once)
    auto reader = [this](const QString &key, const QVariant &fallback) { return settings.value(key, fallback); };
    context = std::make_unique<WorkContext>(reader);
    canvasSurface.setFormat(QSurfaceFormat::defaultFormat());
    canvasSurface.create();
    canvas.create();
    canvas.makeCurrent(&canvasSurface);
    MapPrimitive::initMeshTables(canvas.functions());
    context->setSharedContext(&canvas);
    Project::setSliceSupport({[](WorkContext *c, int corners) -> MapPrimitive * { return new Area(c, corners); },
                              [](Element *e, int number, QSize target) {
                                  if (auto *a = dynamic_cast<Area *>(e))
                                      a->setNumber(number, target);
                              },
                              [](int next) { Area::setNameCounter(next); }});
    project = std::make_unique<Project>(context.get(), QString());
    context->setProject(project.get());
    project->setTargetSize(QSize(1280, 720));
    project->setShowInfo(false);
}

OutputRig::~OutputRig()
{
    controller.reset();
    canvas.makeCurrent(&canvasSurface);
    project.reset();
    sources.clear();
    Project::setSliceSupport({});
    VSyncBasedClockController::setOutputWindowFactory({});
    canvas.doneCurrent();
}

Area *OutputRig::addImageSlice(const QRectF &output, const QColor &colour)
{
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(colour);
    const QString file = dir.filePath(QStringLiteral("slice%1.png").arg(sources.size()));
    picture.save(file);
    canvas.makeCurrent(&canvasSurface);
    auto source = std::make_unique<ImageSource>(context.get(), file, QString());
    source->load();
    source->setupGL(&canvas);
    auto *slice = static_cast<Area *>(project->createArea());
    slice->setOutputCorners(output.bottomLeft(), output.bottomRight(), output.topRight(), output.topLeft());
    slice->setSource(source.get());
    project->addPrimitive(slice);
    slice->updateGeometry();
    slice->updateMesh();
    sources.push_back(std::move(source));
    return slice;
}

ScreenWindow2 *OutputRig::start()
{
    installOutputWindow([this](const QString &key, const QVariant &fallback) { return settings.value(key, fallback); });
    controller = std::make_unique<VSyncBasedClockController>(
        context.get(), [](const QString &, const QVariant &fallback) { return fallback; },
        std::make_unique<TimerVBlankWait>(60.0));
    auto count = frameCount;
    QObject::connect(controller.get(), &VSyncBasedClockController::updatedAndWaitTick, controller.get(),
                     [count] { ++*count; }, Qt::DirectConnection);
    context->setOpenGLReady(true);
    context->doResumeGUI();
    canvas.doneCurrent();
    controller->start();
    window = outputWindow(controller.get());
    // The loop recreates the native window once as it starts; placing the
    // window before that would be undone.
    renderFrames(1);
    QCoreApplication::processEvents();
    return window;
}

int OutputRig::frames() const { return *frameCount; }

bool OutputRig::renderFrames(int count, int timeoutMs)
{
    const int target = frames() + count;
    return waitFor([&] {
        controller->requestFrame();
        return frames() >= target;
    }, timeoutMs);
}

QImage grabWindow(ScreenWindow2 *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace kovra::test
