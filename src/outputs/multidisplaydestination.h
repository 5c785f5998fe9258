#pragma once
#include <QMap>
#include <QRectF>
#include <functional>

#include "render/areadestination.h"
#include "render/canvas/screenwall.h"

class MultiDisplaySettings;
class ScreenWindow2;
class QWidget;

namespace kovra {
class NetworkNode;
}

// Drives the multi-display settings dialog, which stretches the output
// window over a wall of screens and keeps the wall as "MDISP".
class MultiDisplayDestination : public AreaDestination, public ScreenWall
{
    Q_OBJECT
public:
    using NetworkSource = std::function<kovra::NetworkNode *()>;

    // Without a window the clock controller's is used; without a network
    // source the process's network controller.
    explicit MultiDisplayDestination(WorkContext *context, ScreenWindow2 *window = nullptr,
                                     NetworkSource network = {});
    ~MultiDisplayDestination() override;

    bool isActive() const override { return m_active; }
    void bringToFront() override;
    void activate() override;
    void deactivate() override;
    void initGLContext(QOpenGLContext *context) override;
    QSize outputSize() const override;
    void storeToProject() override;
    void restoreFromProject() override;
    void sendFrame() override {}
    QOpenGLFramebufferObject *frameBuffer() const override;

    QMap<QString, QRectF> screenLayout() const override;
    void watchLayout(QObject *receiver, std::function<void()> changed) override;
    MultiDisplaySettings *settings() const { return m_settings; }

signals:
    void configurationChanged();

private:
    ScreenWindow2 *m_window;
    NetworkSource m_network;
    MultiDisplaySettings *m_settings = nullptr;
    bool m_active = false;
};
