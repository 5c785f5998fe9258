// Run by hand under X (or xvfb-run): prints the mean time from a scene
// source's polish to its published frame for a 1920 x 1080 scene, the mean
// time of a bare QQuickRenderControl render of the same scene into one
// framebuffer, and their ratio.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <cstdio>

#include "params/parameter.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "qml/qmlrenderthread.h"
#include "core/workcontext.h"

namespace {

// Renders one generated QML scene in two ways, first through a QMLEditorSource2 and then through
// bareRender(), and prints both mean times in microseconds. The source reports each frame by a
// signal whose handler stores a time and raises a counter, while the main thread runs its event
// loop in waitUntil() until the counter moves. Frames go strictly one at a time: request, wait,
// add up, take. A missing frame ends the run with exit code 1.
constexpr int kFrames = 200;
const QByteArray kScene = "import QtQuick 2.9\n"
                          "Rectangle { width: 1920; height: 1080; color: \"navy\"\n"
                          "  Repeater { model: 40; Rectangle { x: index * 45; y: index * 25; width: 300; height: 200;\n"
                          "    color: Qt.rgba(index / 40, 0.5, 1 - index / 40, 0.6); rotation: index * 9 } }\n"
                          "  Text { id: t; text: \"frame\"; font.pixelSize: 120; color: \"white\"; x: 600; y: 400 }\n"
                          "}\n";

// Tests the condition before the deadline, so one that already holds returns true without handling
// events. Events are processed between tests, so work queued to this thread goes on during the
// wait.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Returns the mean microseconds per frame, or -1 if the scene's root is not a QQuickItem. Only the
// surface format is taken from share; the rendering uses a context of its own.
double bareRender(const QString &file, QOpenGLContext *share)
{
    QOffscreenSurface surface;
    surface.setFormat(share->format());
    surface.create();
    QOpenGLContext context;
    context.setFormat(share->format());
    context.create();
    context.makeCurrent(&surface);
    // Declared after the context and before the window, so that on return the window goes first,
    // then the control, then the context.
    QQuickRenderControl control;
    QQuickWindow window(&control);
    window.setGeometry(0, 0, 1920, 1080);
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(file));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        return -1;
    // Without a visual parent in the window the root would not be part of the rendered scene.
    root->setParentItem(window.contentItem());
    control.initialize(&context);
    QOpenGLFramebufferObject fbo(QSize(1920, 1080), QOpenGLFramebufferObject::CombinedDepthStencil);
    window.setRenderTarget(&fbo);
    auto *text = root->findChild<QQuickItem *>();
    QElapsedTimer timer;
    qint64 total = 0;
    for (int i = 0; i < kFrames; ++i) {
        if (text)
            text->setX(600 + i % 50);
        // The property change stays outside the timed span, as it does in main()'s loop.
        timer.start();
        control.polishItems();
        control.sync();
        control.render();
        context.functions()->glFlush();
        total += timer.nsecsElapsed();
    }
    // setParentItem() passes no ownership, so the root is deleted here, while its engine and
    // window still exist. The control then drops its scene graph resources with the context still
    // current.
    delete root;
    control.invalidate();
    return total / 1000.0 / kFrames;
}

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
    // Must be set before the application object is made, as must the default format, because the
    // global share context is created with it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.qml"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(kScene);
    f.close();

    QOffscreenSurface editorSurface;
    editorSurface.create();
    QOpenGLContext editorContext;
    editorContext.create();
    // Each setting reads as its fallback, so stored preferences cannot change the result.
    WorkContext context([](const QString &, const QVariant &fallback) { return fallback; });
    QWidget mainWindow;
    context.setMainWindow(&mainWindow);
    context.setSharedContext(&editorContext);
    context.doResumeGUI();

    auto *source = new QMLEditorSource2(&context, file, QString());
    source->load();
    source->setupGL(&editorContext);
    source->resolutionParameter()->setValue(16);
    // Long enough that the play time never ends the run.
    source->durationParameter()->setValue(36000.0);
    source->start(ActionReason::User);
    // Atomic because a direct connection runs the handler in whichever thread emits the signal,
    // while the main thread reads both values.
    std::atomic<qint64> published{0};
    std::atomic<int> frames{0};
    QElapsedTimer clock;
    clock.start();
    // Not on the source: it drops its own links after the first frames.
    QObject probe;
    QObject::connect(source, &QMLEditorSource2::frameUpdated, &probe, [&] {
        // The time is stored before the counter rises, so a reader that sees the new count also
        // sees a time at least that recent.
        published = clock.nsecsElapsed();
        ++frames;
    }, Qt::DirectConnection);
    // A first frame of another size does not end the wait; timing starts only once the source
    // reports 1920 x 1080.
    if (!waitUntil([&] { return frames >= 1 && source->frameSize() == QSize(1920, 1080); }, 30000)) {
        std::fprintf(stderr, "the scene did not render: %d frames, %dx%d\n", int(frames), source->frameSize().width(), source->frameSize().height());
        return 1;
    }
    QQuickItem *text = source->instance()->rootItem()->findChild<QQuickItem *>();
    qint64 total = 0;
    for (int i = 0; i < kFrames; ++i) {
        // Read before the update is requested, so a frame published at once still counts as new.
        const int before = frames;
        if (text)
            text->setX(600 + i % 50);
        const qint64 start = clock.nsecsElapsed();
        source->updateQml();
        // Taking each frame as the master renderer would, so that the next
        // publish never waits on a pending one.
        if (!waitUntil([&] { return frames > before; }, 5000)) {
            std::fprintf(stderr, "frame %d did not come (suspended %d, playing %d)\n", i,
                         int(source->instance()->isSuspended()), int(source->isPlaying()));
            return 1;
        }
        // The span ends at the time the handler stored, so the polling delay of waitUntil() is not
        // counted.
        total += published - start;
        source->takeNewFrame();
    }
    // Nanoseconds to a mean in microseconds: a total of 400000000 over 200 frames gives 2000.
    const double scene = total / 1000.0 / kFrames;
    const double bare = bareRender(file, &editorContext);
    std::printf("1920x1080 scene, %d frames\npolish to publishFrame: %.1f us\nbare render control: %.1f us\n"
                "ratio: %.2f\n",
                kFrames, scene, bare, bare > 0 ? scene / bare : 0.0);
    std::fflush(stdout);
    // Ends the process without running destructors or exit handlers, and need not write out
    // buffered output, hence the flush before it.
    std::_Exit(0);
}
