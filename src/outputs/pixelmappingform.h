#pragma once
#include <QWidget>
#include <atomic>

class QOpenGLFramebufferObject;
class WorkContext;

// The window of the pixel-mapping subsystem as the pixel destination uses
// it. This build has the window without sensors: it counts the frames it
// is handed and shows nothing else.
class PixelMappingForm : public QWidget
{
    Q_OBJECT
public:
    explicit PixelMappingForm(WorkContext *context, QWidget *parent = nullptr);

    // On the clock thread, with the frame just rendered.
    virtual void processFrame(QOpenGLFramebufferObject *frame);
    virtual void ensureViewVisible(int elementId);
    int processedFrames() const { return m_frames; }

public slots:
    void mhide() { hide(); }

protected:
    WorkContext *m_workContext;

private:
    std::atomic<int> m_frames{0};
};
