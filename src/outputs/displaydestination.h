#pragma once
#include <QRect>

#include "render/areadestination.h"

class ScreenWindow2;

// Drives the one output window: opens and places it, and keeps its
// placement while inactive and in the project ("DISP").
class DisplayDestination : public AreaDestination
{
    Q_OBJECT
public:
    // Without a window the clock controller's is used.
    explicit DisplayDestination(WorkContext *context, ScreenWindow2 *window = nullptr);
    ~DisplayDestination() override;

    bool isActive() const override { return m_active; }
    void bringToFront() override;
    void openOnScreen(int screen) override;
    void activate() override;
    void deactivate() override;
    void initGLContext(QOpenGLContext *context) override;
    QSize outputSize() const override;
    void storeToProject() override;
    void restoreFromProject() override;
    void sendFrame() override {}
    QOpenGLFramebufferObject *frameBuffer() const override;

    bool savedFullScreen() const { return m_savedFullScreen; }
    QRect savedGeometry() const { return m_savedGeometry; }

public slots:
    void screenClosed();

private:
    ScreenWindow2 *window() const;

    ScreenWindow2 *m_window;
    bool m_active = false;
    bool m_savedFullScreen = false;
    QRect m_savedGeometry;
};
