/*
 * Connects one plug-in instance of the host to the core through m_link, which carries the
 * renderer, the label and the switches. The constructor registers under a fresh UUID, and a new
 * project name swaps the link for another, so m_link must not be kept across that call. Each frame
 * either prepares the GL side or, once glReady is set, hands over sizes and viewport and then
 * draws. While m_loadPending is set, the editor's load request waits for a frame.
 */
#include "ffgl/ffglkovra.h"

#include "ffgl/ffglrender.h"
#include "ffgl/kovracore.h"

#include <GL/gl.h>
#include <QDebug>
#include <QUuid>
#include <cstring>

FFGLKovra::FFGLKovra()
{
    SetMinInputs(1);
    SetMaxInputs(1);
    m_projectName = QUuid::createUuid().toString(QUuid::WithoutBraces);
    qDebug().noquote() << "Kovra constructor for " + m_projectName;
    KovraCore::startCoreThread();
    m_link = KovraCore::instance()->addInstance(m_projectName, this);
    // The label exists only once the link does, and the Position name default below is read from
    // the description filled here.
    setPositionName(m_link->label.toLocal8Bit());
    refreshProjectText();
    SetParamInfo(OpenEditor, "Open editor", FF_TYPE_EVENT, 0.0f);
    SetParamInfo(ProjectName, "Project name", FF_TYPE_TEXT, m_projectName.toLatin1());
    SetParamInfo(PositionName, "Position name", FF_TYPE_TEXT, QByteArray(m_description.positionName));
    SetParamInfo(ShowInput, "Show input", FF_TYPE_BOOLEAN, 0.0f);
    SetParamInfo(BlackBackground, "Black BG", FF_TYPE_BOOLEAN, 0.0f);
}

FFGLKovra::~FFGLKovra()
{
    qDebug().noquote() << "Kovra destructor for " + m_projectName;
    // GL objects go first, because the renderer is reached through the link that removeInstance
    // takes back.
    KovraCore::startCoreThread();
    if (m_link->glReady)
        m_link->renderer->releaseGL();
    KovraCore::instance()->removeInstance(m_link);
}

void FFGLKovra::setPositionName(const QByteArray &name)
{
    // Clearing first removes the tail of a longer old name and supplies the terminator, since at
    // most 127 bytes are copied without one.
    std::memset(m_description.positionName, 0, sizeof m_description.positionName);
    std::memcpy(m_description.positionName, name.constData(), size_t(qMin(name.size(), 127)));
}

void FFGLKovra::refreshProjectText()
{
    const QByteArray text = m_projectName.toLatin1().left(199);
    std::memset(m_projectText, 0, sizeof m_projectText);
    std::memcpy(m_projectText, text.constData(), size_t(text.size()));
}

FFUInt32 FFGLKovra::InitGL(const FFGLViewportStruct *)
{
    // A placeholder until the first frame reports the real viewport.
    m_description.x1 = 0;
    m_description.y1 = 0;
    // Corners are inclusive: 640 by 480 from the origin ends at 639 and 479.
    m_description.x2 = 639;
    m_description.y2 = 479;
    return FF_SUCCESS;
}

FFUInt32 FFGLKovra::SetBoolParameter(unsigned index, bool value)
{
    switch (index) {
    case OpenEditor:
        // Only the press counts; the event's return to false must not request the editor again.
        if (value) {
            qDebug() << "Edit mode toggle";
            KovraCore::instance()->requestEditor(m_link, EditorMode::Open);
        }
        break;
    case ShowInput:
        m_link->showInput = value;
        break;
    case BlackBackground:
        m_link->blackBackground = value;
        break;
    default:
        break;
    }
    return FF_SUCCESS;
}

bool FFGLKovra::GetBoolParameter(unsigned index)
{
    if (index == ShowInput)
        return m_link->showInput;
    if (index == BlackBackground)
        return m_link->blackBackground;
    return false;
}

FFUInt32 FFGLKovra::SetTextParameter(unsigned index, const char *text)
{
    if (index == PositionName) {
        // Cut before comparing, so a 200-byte name sent twice matches its stored 127 bytes the
        // second time. Null counts as empty.
        const QByteArray name = QByteArray(text ? text : "").left(127);
        if (name != QByteArray(m_description.positionName))
            setPositionName(name);
        return FF_SUCCESS;
    }
    if (index != ProjectName)
        return FF_SUCCESS;
    const QString name = text ? QString::fromLatin1(text) : QString();
    // A host may resend the same value; without this return each repeat would tear down the
    // renderer and register again.
    if (name == m_projectName)
        return FF_SUCCESS;
    const QString old = m_projectName;
    KovraCore *core = KovraCore::instance();
    if (m_link->glReady)
        m_link->renderer->releaseGL();
    core->removeInstance(m_link);
    m_projectName = name;
    m_link = core->addInstance(m_projectName, this);
    // A null link means the new name was not accepted, so the instance goes back to its old one.
    if (!m_link) {
        m_projectName = old;
        m_link = core->addInstance(m_projectName, this);
    }
    m_link->editorStartAllowed = true;
    // With a load still pending, ProcessOpenGL makes this request after initGLContext; asking here
    // too would request it twice.
    if (!m_loadPending)
        core->requestEditor(m_link, EditorMode::Load);
    refreshProjectText();
    qDebug().noquote() << "Change instance id " + old + " to " + m_projectName;
    return FF_SUCCESS;
}

// The returned pointers lead into this object, so they last no longer than the instance and their
// text changes with the next update.
char *FFGLKovra::GetTextParameter(unsigned index)
{
    if (index == ProjectName) {
        refreshProjectText();
        return m_projectText;
    }
    if (index == PositionName)
        return m_description.positionName;
    return nullptr;
}

FFUInt32 FFGLKovra::ProcessOpenGL(ProcessOpenGLStruct *process)
{
    if (!process || process->numInputTextures == 0 || !process->inputTextures || !process->inputTextures[0])
        return FF_FAIL;
    const FFGLTextureStruct &input = *process->inputTextures[0];
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    m_description.x1 = viewport[0];
    m_description.y1 = viewport[1];
    m_description.x2 = viewport[0] + viewport[2] - 1;
    m_description.y2 = viewport[1] + viewport[3] - 1;
    KovraCore::startCoreThread();
    KovraCore *core = KovraCore::instance();
    const QRect rect(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (m_link->glReady) {
        m_description.hardwareWidth = std::int32_t(input.HardwareWidth);
        m_description.hardwareHeight = std::int32_t(input.HardwareHeight);
        m_description.inputWidth = std::int32_t(input.Width);
        m_description.inputHeight = std::int32_t(input.Height);
        // Publishes on every tenth drawn frame: the counter climbs from 0 to 10, and 10 wraps to 0
        // here.
        m_frames %= 10;
        if (m_frames == 0)
            core->publishDescription(m_link, m_description);
        ++m_frames;
        // The share of the texture the picture fills, 0.9375 for 1920 in 2048; a zero hardware
        // size gives 1.0 instead of a division by zero.
        const double sx = input.HardwareWidth ? double(float(input.Width) / float(input.HardwareWidth)) : 1.0;
        const double sy = input.HardwareHeight ? double(float(input.Height) / float(input.HardwareHeight)) : 1.0;
        core->setInputSize(m_link, QSize(int(input.HardwareWidth), int(input.HardwareHeight)));
        core->setViewport(m_link, rect);
        core->renderInstance(m_link, input.Handle, process->HostFBO, sx, sy);
    } else {
        // This frame only prepares GL and still reports success; drawing starts with a later frame
        // that finds glReady set.
        core->initGLContext(m_link, rect);
        m_link->editorStartAllowed = true;
        if (m_loadPending) {
            core->requestEditor(m_link, EditorMode::Load);
            m_loadPending = false;
        }
    }
    return FF_SUCCESS;
}
