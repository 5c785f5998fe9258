/*
 * Feeds agents with the scene, one message per passing call. startCommunication() starts the
 * controller thread and the channel's sender and sets m_active, without which sendFrame() and
 * sendScene() do nothing. Both then build the message from the project, the work context and the
 * renderer and hand it to the channel. The message holds slice pictures only once initGLContext()
 * has initialized the renderer, whose size follows the project's target size.
 */
#include "outputs/agentdestination.h"

#include "core/msglog.h"
#include "outputs/agentscontroller.h"
#include "outputs/channel/datastreamsupport.h"
#include "project/project.h"
#include "render/masterrender.h"
#include "core/workcontext.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>

AgentDestination::AgentDestination(WorkContext *context) : AreaDestination(context, TypeAgent)
{
    m_masterRender = new MasterRender(context->project(), this);
    m_controller = new AgentsController(context, context->isOneShotAgent());
    m_channel = new DataStreamSupport(context->agentKey(), this);
    m_presence = std::make_unique<AgentDescriptionClient>(context->agentKey());
}

AgentDestination::~AgentDestination()
{
    if (m_controller) {
        m_controller->stop();
        DataStreamSupport::finishThread(m_controller);
    }
    delete m_channel;
    delete m_masterRender;
    kMsg() << "AgentDestination is destroyed";
}

void AgentDestination::initGLContext(QOpenGLContext *context)
{
    // The unique connection lets this method run again for a new context without
    // updateMasterSize() being called twice per change.
    if (Project *project = m_workContext->project())
        connect(project, &Project::targetSizeChanged, this, &AgentDestination::updateMasterSize,
                Qt::UniqueConnection);
    if (context) {
        m_workContext->toCanvasGLContext();
        if (QOpenGLWidget *canvas = m_workContext->canvasGLWidget())
            m_masterRender->initializeGL(MasterRenderTarget::forWidget(canvas));
        else
            m_masterRender->initializeGL(MasterRenderTarget::forSurface(context, context->surface()));
    }
    if (Project *project = m_workContext->project())
        m_masterRender->setTargetSize(project->targetSize());
}

QSize AgentDestination::outputSize() const
{
    Project *project = m_workContext->project();
    return project ? project->targetSize() : QSize();
}

void AgentDestination::updateMasterSize()
{
    Project *project = m_workContext->project();
    if (!project)
        return;
    // The slot can be reached by a signal while another context, or none, is current, so the
    // canvas context is made current before an initialized renderer is resized.
    if (m_masterRender->isInitializedGL())
        m_workContext->toCanvasGLContext();
    m_masterRender->setTargetSize(project->targetSize());
}

void AgentDestination::startCommunication()
{
    kMsg() << "Communication with agents is starting...";
    m_controller->start(QThread::NormalPriority);
    m_channel->startSender();
    m_active = true;
}

// The wait is bounded: false means the thread was still running after kWaitMs.
bool AgentDestination::stopAgentsController()
{
    m_controller->stop();
    return m_controller->wait(DataStreamSupport::kWaitMs);
}

void AgentDestination::serializeScene(QByteArray &out)
{
    // Must outlive the call below, as input.reference points into it; without a reference agent
    // nothing is appended to `out`.
    const std::optional<AgentDescription> reference =
        AgentsController::referenceAgent(m_workContext->project(), m_workContext->sourcesFactory());
    AgentSceneInput input;
    input.project = m_workContext->project();
    input.context = m_workContext;
    input.render = m_masterRender;
    input.reference = reference ? &*reference : nullptr;
    if (m_canvasView)
        input.view = m_canvasView();
    ::serializeScene(input, out);
}

void AgentDestination::clearSceneFlags()
{
    m_workContext->setOrderChanged(false);
    m_workContext->setBlendChanged(false);
}

void AgentDestination::sendFrame()
{
    if (!m_active || !m_controller->hasClient() || !m_presence->agentsPresent())
        return;
    QByteArray scene;
    serializeScene(scene);
    // Empty: no agent-bound source has its agent yet.
    if (!scene.isEmpty())
        m_channel->handOver(scene);
    // Cleared only after serializing, because the header takes both flags from the work context;
    // clearing them earlier would report no change.
    clearSceneFlags();
}

// Unlike sendFrame(), reports the outcome: false when the gate is closed, the scene is empty or
// the channel refuses it, otherwise the result of waiting for the channel.
bool AgentDestination::sendScene()
{
    if (!m_active || !m_controller->hasClient() || !m_presence->agentsPresent())
        return false;
    QByteArray scene;
    serializeScene(scene);
    clearSceneFlags();
    if (scene.isEmpty() || !m_channel->handOver(scene))
        return false;
    return m_channel->waitUntilIdle();
}
