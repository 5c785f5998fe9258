/*
 * Drives a real output window for tests and reads back what it draws. The rig builds a context,
 * canvas and project on the calling thread, and slices come in either one by one or from a project
 * file. Starting the controller then moves rendering to its own thread, whose end-of-frame signal
 * feeds both the frame counter and the pixel probe. Because those slots run on that thread, they
 * share only an atomic and a mutex-guarded list with the test. Writing the masked project needs no
 * rig, since it sets up and tears down a context of its own.
 */
#include "outputtestsupport.h"

#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "outputs/outputwindowhookup.h"
#include "outputs/screenwindow2.h"
#include "platform/vblankwait.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QScreen>
#include <atomic>

namespace kovra::test {

namespace {
struct Canvas
{
    QOpenGLContext context;
    QOffscreenSurface surface;
};

// Made once and never destroyed: it must outlive every test's renderer.
Canvas &sharedCanvas()
{
    static Canvas *canvas = [] {
        auto *c = new Canvas;
        // Takes the default format, which a new QOpenGLContext also starts from, so the two match
        // when made current.
        c->surface.setFormat(QSurfaceFormat::defaultFormat());
        c->surface.create();
        c->context.create();
        return c;
    }();
    return *canvas;
}
} // namespace

OutputRig::OutputRig()
    : canvas(sharedCanvas().context)
    , canvasSurface(sharedCanvas().surface)
    , frameCount(std::make_shared<std::atomic<int>>(0))
{
    static bool once = [] {
        registerProcessorPrototype(new PerspectiveCorrector);
        return true;
    }();
    Q_UNUSED(once)
    auto reader = [this](const QString &key, const QVariant &fallback) { return settings.value(key, fallback); };
    // The reader looks into the live settings map on each call, so a value set after construction
    // is still found.
    context = std::make_unique<WorkContext>(reader);
    canvas.makeCurrent(&canvasSurface);
    MapPrimitive::initMeshTables(canvas.functions());
    context->setSharedContext(&canvas);
    // These hooks are static, so they serve the whole process: each rig installs them and its
    // destructor empties them again.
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

// The order matters. The controller goes first because its thread works with the context and
// project, then the canvas is made current for freeing GL objects. The project goes before the
// sources because its slices hold plain pointers to them.
OutputRig::~OutputRig()
{
    controller.reset();
    canvas.makeCurrent(&canvasSurface);
    project.reset();
    context->setProject(nullptr);
    sources.clear();
    // Its sources free their pictures in the canvas context.
    factory.reset();
    context->setSourcesFactory(nullptr);
    Project::setSliceSupport({});
    VSyncBasedClockController::setOutputWindowFactory({});
    canvas.doneCurrent();
}

Area *OutputRig::addImageSlice(const QRectF &output, const QColor &colour)
{
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(colour);
    // Numbered by the sources held so far (slice0.png, slice1.png), so no picture overwrites an
    // earlier one.
    const QString file = dir.filePath(QStringLiteral("slice%1.png").arg(sources.size()));
    picture.save(file);
    canvas.makeCurrent(&canvasSurface);
    auto source = std::make_unique<ImageSource>(context.get(), file, QString());
    source->load();
    source->setupGL(&canvas);
    auto *slice = static_cast<Area *>(project->createArea());
    // QRectF's bottom is its larger y, which is the upper edge here as y points up. For (0, 0,
    // 0.5, 1) the corners go in as (0,1), (0.5,1), (0.5,0), (0,0).
    slice->setOutputCorners(output.bottomLeft(), output.bottomRight(), output.topRight(), output.topLeft());
    slice->setSource(source.get());
    project->addPrimitive(slice);
    slice->updateGeometry();
    slice->updateMesh();
    // Moving the unique_ptr leaves the object where it is, so the pointer given to the slice stays
    // good.
    sources.push_back(std::move(source));
    return slice;
}

bool OutputRig::loadProject(const QString &path)
{
    // Done on the first load only; connecting again on a later one would record each notice twice.
    if (!factory) {
        factory = std::make_unique<SourcesFactory>(context.get());
        context->setSourcesFactory(factory.get());
        QObject::connect(project.get(), &Project::userNotice,
                         [this](int, const QString &title, const QString &text) { loadNotices << title + ": " + text; });
    }
    canvas.makeCurrent(&canvasSurface);
    if (!project->load(path, false))
        return false;
    // Pictures that failed to load are passed over, and those already set up are not set up twice.
    for (AreaSource *source : factory->sources())
        if (source->isLoaded() && !source->isGLReady())
            source->setupGL(&canvas);
    project->updatePrimitivesGeometry();
    return true;
}

ScreenWindow2 *OutputRig::start()
{
    installOutputWindow([this](const QString &key, const QVariant &fallback) { return settings.value(key, fallback); });
    controller = std::make_unique<VSyncBasedClockController>(
        context.get(), [](const QString &, const QVariant &fallback) { return fallback; },
        std::make_unique<TimerVBlankWait>(60.0));
    // The slot holds its own share of the counter, so it never reaches through the rig.
    auto count = frameCount;
    QObject::connect(controller.get(), &VSyncBasedClockController::updatedAndWaitTick, controller.get(),
                     [count] { ++*count; }, Qt::DirectConnection);
    context->setOpenGLReady(true);
    context->doResumeGUI();
    // Released before the other thread starts, as some platforms refuse to share with a context
    // that is current elsewhere.
    canvas.doneCurrent();
    controller->start();
    window = outputWindow(controller.get());
    // The loop recreates the native window once as it starts; placing the
    // window before that would be undone. The hidden window has no native
    // one from then until it is shown, so no frame can be waited for.
    waitFor([this] { return window && !window->handle(); }, 5000);
    QCoreApplication::processEvents();
    return window;
}

int OutputRig::frames() const { return *frameCount; }

// With 12 frames done and a count of 2 it waits for 14, asking again at each poll. A frame already
// under way counts too. False means the time ran out.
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

// The header's extern declaration gives these external linkage; a const at namespace scope is
// otherwise local to its file.
const QRgb kLeftColour = qRgb(220, 30, 40);
const QRgb kRightColour = qRgb(20, 60, 230);

bool writeMaskedProject(const QString &path, const QString &folder)
{
    const struct
    {
        const char *file;
        QRgb colour;
        QRectF output;
    } pictures[] = {{"left.png", kLeftColour, QRectF(0, 0, 0.5, 1)},
                    {"right.png", kRightColour, QRectF(0.5, 0, 0.5, 1)}};
    for (const auto &picture : pictures) {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(picture.colour);
        if (!image.save(QDir(folder).filePath(QString::fromLatin1(picture.file))))
            return false;
    }

    // Every setting reads as its fallback, so the file does not depend on a rig's settings.
    WorkContext wc([](const QString &, const QVariant &fallback) { return fallback; });
    auto factory = std::make_unique<SourcesFactory>(&wc);
    wc.setSourcesFactory(factory.get());
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());
    project->setTargetSize(QSize(1280, 720));
    project->setShowInfo(false);
    QList<MapPrimitive *> slices;
    for (const auto &picture : pictures) {
        auto *slice = new Area(&wc, 4);
        const QRectF &r = picture.output;
        slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
        slice->setSource(factory->createAndLoad(AreaSource::TypeImage,
                                                QDir(folder).filePath(QString::fromLatin1(picture.file)), QString()));
        slices << slice;
    }
    auto *left = static_cast<Area *>(slices.first());
    // The points are fractions of the slice, not of the whole output: on the 640 x 720 left half,
    // 0.25 to 0.75 covers x 160 to 480 and y 180 to 540.
    auto *mask = new VectorMask(left, VectorMask::OutputMap);
    for (QPointF p : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.75, 0.75), QPointF(0.25, 0.75)})
        mask->appendPoint(FigurePoint(p));
    left->outputVectorMasks() << mask;
    project->addPrimitives(slices);
    const bool saved = project->saveToFile(path, false);
    // The project goes before the factory whose sources its slices use.
    project.reset();
    wc.setProject(nullptr);
    factory.reset();
    wc.setSourcesFactory(nullptr);
    return saved;
}

struct FrameProbe::State
{
    QMutex mutex;
    QList<QList<QRgb>> frames;
};

FrameProbe::FrameProbe(OutputRig &rig, const QList<QPoint> &points)
{
    auto state = std::make_shared<State>();
    m_state = state;
    ScreenWindow2 *window = rig.window;
    WorkContext *context = rig.context.get();
    m_connection = QObject::connect(
        rig.controller.get(), &VSyncBasedClockController::updatedAndWaitTick, rig.controller.get(),
        [state, window, context, points] {
            // The native window is destroyed only under the render mutex.
            QMutexLocker render(context->renderMutex());
            // Ticks without the window's own context or a native window add no entry, so the list
            // can be shorter than the frame count.
            QOpenGLContext *gl = QOpenGLContext::currentContext();
            if (!gl || gl != window->outputContext() || !window->handle() || !window->isGLInitialized())
                return;
            QOpenGLFunctions *f = gl->functions();
            f->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
            // The last draw was the window's: its viewport is the window.
            GLint viewport[4] = {0, 0, 0, 0};
            f->glGetIntegerv(GL_VIEWPORT, viewport);
            QList<QRgb> pixels;
            for (const QPoint &p : points) {
                GLubyte rgba[4] = {0, 0, 0, 0};
                // GL counts rows from the bottom: in a 720-pixel-high viewport, y 10 is read from
                // row 709.
                f->glReadPixels(p.x(), viewport[3] - 1 - p.y(), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
                pixels << qRgb(rgba[0], rgba[1], rgba[2]);
            }
            // Locked only for the append, so readers never wait for the pixel transfer.
            QMutexLocker lock(&state->mutex);
            state->frames << pixels;
        },
        Qt::DirectConnection);
}

FrameProbe::~FrameProbe() { QObject::disconnect(m_connection); }

// Returns a copy, which the caller can walk while the clock thread goes on appending.
QList<QList<QRgb>> FrameProbe::frames() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->frames;
}

// A frame being read at this moment is appended afterwards, so the first entry may predate the
// call.
void FrameProbe::clear()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->frames.clear();
}

} // namespace kovra::test
