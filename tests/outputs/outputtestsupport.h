#pragma once
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPoint>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <vector>

class Area;
class ImageSource;
class Project;
class SourcesFactory;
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
    // Reads a project file with its sources in place of the project, and
    // readies its slices and pictures for drawing; false (with the reason
    // in `loadNotices`) when the file is refused.
    bool loadProject(const QString &path);
    // Starts the controller; the window exists from then on.
    ScreenWindow2 *start();
    // Frames rendered since the start.
    int frames() const;
    // Asks for frames until `count` more were presented.
    bool renderFrames(int count, int timeoutMs = 10000);

    QVariantMap settings;
    QTemporaryDir dir;
    std::unique_ptr<WorkContext> context;
    // One canvas context for the binary: the renderer's programs are
    // process-wide and belong to the share group that made them.
    QOpenGLContext &canvas;
    QOffscreenSurface &canvasSurface;
    std::unique_ptr<Project> project;
    std::vector<std::unique_ptr<ImageSource>> sources;
    // Made by loadProject: the sources a project file brings.
    std::unique_ptr<SourcesFactory> factory;
    QStringList loadNotices;
    std::unique_ptr<VSyncBasedClockController> controller;
    ScreenWindow2 *window = nullptr;
    std::shared_ptr<std::atomic<int>> frameCount;
};

// The window's content as the X server holds it.
QImage grabWindow(ScreenWindow2 *window);

// Red and blue of the two slices of writeMaskedProject.
extern const QRgb kLeftColour;
extern const QRgb kRightColour;
// Writes a project file of 1280 x 720 with two picture slices side by side,
// red on the left and blue on the right, and a vector mask that cuts the
// middle (a quarter to three quarters of its width and height) out of the
// red one. The pictures go to `folder`. False when it could not be saved.
bool writeMaskedProject(const QString &path, const QString &folder);

// What the window is about to show, read back on the clock thread at the end
// of every frame, before the swap: a few pixels (window coordinates, y down)
// per frame, so no frame can slip by unseen.
class FrameProbe
{
public:
    // Needs the started rig.
    FrameProbe(OutputRig &rig, const QList<QPoint> &points);
    ~FrameProbe();
    // The pixels of each frame read since the start (or the last clear).
    QList<QList<QRgb>> frames() const;
    void clear();

private:
    struct State;
    // Shared with the clock thread's reader, which may outlive a disconnect.
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

} // namespace kovra::test
