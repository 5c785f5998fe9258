#pragma once
#include "outputs/agentscene.h"
#include "render/areadestination.h"

#include <functional>
#include <memory>

class AgentDescriptionClient;
class AgentsController;
class DataStreamSupport;
class MasterRender;

// The agent-mode destination: streams the scene to the FFGL plug-in's
// instances of the work context's agent key, one message per canvas frame.
class AgentDestination : public AreaDestination
{
    Q_OBJECT
public:
    explicit AgentDestination(WorkContext *context);
    ~AgentDestination() override;

    void initGLContext(QOpenGLContext *context) override;
    QSize outputSize() const override;
    // Main thread, canvas GL context current.
    void sendFrame() override;

    void startCommunication();
    bool stopAgentsController();
    // One scene for the silent load: true once the plug-in has taken it.
    bool sendScene();
    void serializeScene(QByteArray &out);
    // The canvas's view for the scene header; none without a canvas.
    void setCanvasView(std::function<AgentCanvasView()> view) { m_canvasView = std::move(view); }

    bool isCommunicating() const { return m_active; }
    DataStreamSupport *channel() const { return m_channel; }
    AgentsController *controller() const { return m_controller; }
    MasterRender *masterRender() const { return m_masterRender; }

public slots:
    void updateMasterSize();

private:
    void clearSceneFlags();

    DataStreamSupport *m_channel = nullptr;
    AgentsController *m_controller = nullptr;
    MasterRender *m_masterRender = nullptr;
    // The main thread's own reader, for the per-frame "anyone there?".
    std::unique_ptr<AgentDescriptionClient> m_presence;
    std::function<AgentCanvasView()> m_canvasView;
    bool m_active = false;
};
