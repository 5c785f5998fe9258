#pragma once
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <vector>

class Area;
class ImageSource;
class Project;
class VSyncBasedClockController;
class WorkContext;
class ScreenWindow2;

namespace kovra::test {

// The editor's pieces the output window needs: a work context with a canvas
// context to share, a project of real slices, and the clock controller
// (paced by its timer wait) that makes and renders the output window.
struct OutputRig
{
    OutputRig();
    ~OutputRig();

    // A slice over the output rectangle (unit coordinates, y up) showing a
    // picture file of one colour.
    Area *addImageSlice(const QRectF &output, const QColor &colour);
    // Starts the controller; the window exists from then on.
    ScreenWindow2 *start();
    // Frames rendered since the start.
    int frames() const;
    // Asks for frames until `count` more were presented.
    bool renderFrames(int count, int timeoutMs = 10000);

    QVariantMap settings;
    QTemporaryDir dir;
    std::unique_ptr<WorkContext> context;
    QOpenGLContext canvas;
    QOffscreenSurface canvasSurface;
    std::unique_ptr<Project> project;
    std::vector<std::unique_ptr<ImageSource>> sources;
    std::unique_ptr<VSyncBasedClockController> controller;
    ScreenWindow2 *window = nullptr;
    std::shared_ptr<std::atomic<int>> frameCount;
};

// The window's content as the X server holds it.
QImage grabWindow(ScreenWindow2 *window);

} // namespace kovra::test
