#pragma once
#include <QByteArray>
#include <QVector>

#include "ffgl/ffgl.h"

// Our own small FFGL plug-in kit: the parameter table and the instance
// interface the entry layer dispatches to.
class CFFGLPluginManager
{
public:
    struct ParamInfo
    {
        QByteArray name; // at most 16 bytes are handed out
        FFUInt32 type = FF_TYPE_BOOLEAN;
        float defaultValue = 0.0f;
        QByteArray defaultText;
        FFUInt32 usage = FF_USAGE_STANDARD;
        FFUInt32 elements = 1; // a plain value: one element
    };

    virtual ~CFFGLPluginManager() = default;

    int GetNumParams() const { return m_params.size(); }
    const ParamInfo *param(int index) const;
    FFUInt32 GetParamType(int index) const;
    // FF_FAIL for an index outside the table.
    FFUInt32 GetParamUsage(int index) const;
    FFUInt32 GetNumParamElements(int index) const;
    int GetMinInputs() const { return m_minInputs; }
    int GetMaxInputs() const { return m_maxInputs; }

protected:
    void SetMinInputs(int n) { m_minInputs = n; }
    void SetMaxInputs(int n) { m_maxInputs = n; }
    void SetParamInfo(int index, const char *name, FFUInt32 type, float defaultValue);
    void SetParamInfo(int index, const char *name, FFUInt32 type, const QByteArray &defaultText);

private:
    QVector<ParamInfo> m_params;
    int m_minInputs = 0;
    int m_maxInputs = 0;
};

class CFreeFrameGLPlugin : public CFFGLPluginManager
{
public:
    ~CFreeFrameGLPlugin() override = default;
    virtual FFUInt32 InitGL(const FFGLViewportStruct *viewport) { return FF_SUCCESS; }
    virtual FFUInt32 DeInitGL() { return FF_SUCCESS; }
    virtual FFUInt32 SetFloatParameter(unsigned index, float value) { return FF_FAIL; }
    virtual float GetFloatParameter(unsigned index) { return 0.0f; }
    virtual FFUInt32 SetTime(double time) { return FF_FAIL; }
    virtual FFUInt32 SetBoolParameter(unsigned index, bool value) { return FF_FAIL; }
    virtual bool GetBoolParameter(unsigned index) { return false; }
    virtual FFUInt32 SetTextParameter(unsigned index, const char *text) { return FF_FAIL; }
    virtual char *GetTextParameter(unsigned index) { return nullptr; }
    virtual FFUInt32 ProcessOpenGL(ProcessOpenGLStruct *process) { return FF_FAIL; }
    virtual FFUInt32 Connect() { return FF_SUCCESS; }
    virtual FFUInt32 Disconnect() { return FF_SUCCESS; }
    virtual FFUInt32 Resize(const FFGLViewportStruct *viewport) { return FF_SUCCESS; }
    // None unless a plug-in gives one.
    virtual const char *GetShortName() { return nullptr; }
};

// The entry layer: answers the host's function codes for one plug-in class.
// `factory` makes an instance; the first made is kept as the reference
// instance for the queries that name no instance.
class FFGLEntry
{
public:
    struct Info
    {
        const char *uniqueId; // 4 bytes
        const char *name;     // at most 16 bytes
        const char *description;
        const char *about;
    };
    using Factory = CFreeFrameGLPlugin *(*)();

    FFGLEntry(Info info, Factory factory);
    FFMixed dispatch(FFUInt32 code, FFMixed input, FFInstanceID instance);
    // The reference instance, made on first need.
    CFreeFrameGLPlugin *reference();
    bool hasReference() const { return m_reference != nullptr; }

private:
    FFMixed instantiate(const FFGLViewportStruct *viewport);
    FFMixed getParameterDefault(unsigned index);
    FFMixed getParameterDisplay(CFreeFrameGLPlugin *plugin, unsigned index);
    FFMixed setParameter(CFreeFrameGLPlugin *plugin, const SetParameterStruct *value);
    FFMixed getParameter(CFreeFrameGLPlugin *plugin, unsigned index);

    Info m_info;
    Factory m_factory;
    CFreeFrameGLPlugin *m_reference = nullptr;
    PluginInfoStruct m_pluginInfo{};
    PluginExtendedInfoStruct m_extendedInfo{};
    char m_nameBuffer[17] = {};
    char m_displayBuffer[32] = {};
};
