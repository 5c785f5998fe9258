/*
 * Declares the object behind one host instance, which the entry layer drives through the
 * CFreeFrameGLPlugin overrides: parameters arrive by index, and frames are requested through
 * ProcessOpenGL.
 */
#pragma once
#include <QString>

#include "ffgl/agentdescriptionserver.h"
#include "ffgl/ffglplugin.h"

struct InstanceLink;

// One host instance: an agent of the editor drawing the editor's mapping of
// the host's picture.
class FFGLKovra : public CFreeFrameGLPlugin
{
public:
    // The host addresses parameters by these numbers, so they must match the positions in the
    // parameter table.
    enum Param { OpenEditor = 0, ProjectName = 1, PositionName = 2, ShowInput = 3, BlackBackground = 4 };

    FFGLKovra();
    ~FFGLKovra() override;

    FFUInt32 InitGL(const FFGLViewportStruct *viewport) override;
    FFUInt32 SetBoolParameter(unsigned index, bool value) override;
    bool GetBoolParameter(unsigned index) override;
    FFUInt32 SetTextParameter(unsigned index, const char *text) override;
    char *GetTextParameter(unsigned index) override;
    FFUInt32 ProcessOpenGL(ProcessOpenGLStruct *process) override;

    QString projectName() const { return m_projectName; }
    InstanceLink *link() const { return m_link; }
    const AgentDescriptionRecord &description() const { return m_description; }
    int frameCounter() const { return m_frames; }

private:
    void refreshProjectText();
    void setPositionName(const QByteArray &name);

    int m_frames = 0;
    AgentDescriptionRecord m_description;
    bool m_loadPending = true;
    // Null from construction, so a caller of link() must allow for null.
    InstanceLink *m_link = nullptr;
    QString m_projectName;
    // Room for 199 bytes and the terminator; zeroed, so it starts as an empty string.
    char m_projectText[200] = {};
};
