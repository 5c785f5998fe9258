#pragma once
#include <QByteArray>
#include <QMetaObject>
#include <QSize>
#include <atomic>
#include <functional>
#include <vector>

#include "render/areadestination.h"
#include "platform/ndiruntime.h"

class QOpenGLFramebufferObject;
class ScreenWindow2;

// Publishes the output window's picture as the NDI sender "KOVRA 2 OUTPUT".
// Two pixel-pack buffers alternate: each frame is read into one while the
// previous one is sent, so the output runs one frame behind.
class NDIDestination : public AreaDestination
{
    Q_OBJECT
public:
    // Without a window the clock controller's is used.
    explicit NDIDestination(WorkContext *context, ScreenWindow2 *window = nullptr);
    // Reads whatever buffer `displayed` gives (an off-screen picture).
    NDIDestination(WorkContext *context, std::function<QOpenGLFramebufferObject *()> displayed);
    ~NDIDestination() override;

    bool isActive() const override { return m_active; }
    void activate() override;
    void deactivate() override;
    void sendFrame() override;

    QSize frameSize() const { return m_size; }
    // Rows of `height` lines of `rowBytes` each, last row first.
    static void copyRowsFlipped(const uchar *source, uchar *target, int rowBytes, int height);

public slots:
    void initResources();
    void reinit();

private:
    void freeResources();

    ScreenWindow2 *m_window;
    std::function<QOpenGLFramebufferObject *()> m_displayed;
    std::atomic<bool> m_active{false};
    QSize m_size;
    kovra::platform::NdiVideoFrame m_frames[2];
    std::vector<uchar> m_pixels[2];
    kovra::platform::NdiHandle m_sender = nullptr;
    unsigned m_readBuffers[2] = {0, 0};
    // Buffers freed off the GL thread, deleted at its next frame.
    std::vector<unsigned> m_staleBuffers;
    int m_current = 0;
    QByteArray m_metadata;
    QMetaObject::Connection m_sizeConnection;
};
