/*
 * Turns the host's numeric function codes into calls on plug-in objects, and keeps the parameter
 * table those objects describe themselves with. Queries about the plug-in as a whole go to a
 * reference instance made on demand, while calls on a running effect go to the object whose handle
 * the host passes back. A new instance is given the reference's default values before its InitGL
 * runs. Text answers are pointers into storage owned by the entry or a plug-in, and the shared
 * buffers are overwritten by the next query of the same kind.
 */
#include "ffgl/ffglplugin.h"

#include <QDebug>
#include <cstdio>
#include <cstring>

namespace {

// FFMixed is a union whose pointer member is wider than 32 bits on 64-bit systems. Clearing the
// pointer first keeps the upper half from holding leftover bytes.
FFMixed fromUInt(FFUInt32 v)
{
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

FFMixed fromPointer(const void *p)
{
    FFMixed m;
    m.PointerValue = const_cast<void *>(p);
    return m;
}

// Copies the bit pattern without converting the number: 1.0f becomes 0x3F800000, not 1.
FFUInt32 floatBits(float f)
{
    FFUInt32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

const FFMixed kFail = fromUInt(FF_FAIL);

} // namespace

// The pointer leads into the table's own storage, so a later SetParamInfo that grows the table
// makes it invalid.
const CFFGLPluginManager::ParamInfo *CFFGLPluginManager::param(int index) const
{
    return index >= 0 && index < m_params.size() ? &m_params[index] : nullptr;
}

FFUInt32 CFFGLPluginManager::GetParamType(int index) const
{
    const ParamInfo *p = param(index);
    return p ? p->type : FF_FAIL;
}

FFUInt32 CFFGLPluginManager::GetParamUsage(int index) const
{
    const ParamInfo *p = param(index);
    return p ? p->usage : FF_FAIL;
}

FFUInt32 CFFGLPluginManager::GetNumParamElements(int index) const
{
    const ParamInfo *p = param(index);
    return p ? p->elements : FF_FAIL;
}

// Grows the table up to the index, so gaps hold default entries: setting index 4 in an empty table
// makes five entries, with 0 to 3 nameless booleans. A negative index is ignored.
void CFFGLPluginManager::SetParamInfo(int index, const char *name, FFUInt32 type, float defaultValue)
{
    if (index < 0)
        return;
    if (m_params.size() <= index)
        m_params.resize(index + 1);
    m_params[index].name = QByteArray(name).left(16);
    m_params[index].type = type;
    m_params[index].defaultValue = defaultValue;
}

void CFFGLPluginManager::SetParamInfo(int index, const char *name, FFUInt32 type, const QByteArray &defaultText)
{
    SetParamInfo(index, name, type, 0.0f);
    // The overload called above returns silently for a negative index, so the test is needed again
    // before indexing.
    if (index >= 0)
        m_params[index].defaultText = defaultText;
}

// uniqueId must have four readable bytes. The name is cut to the field's size and padded by the
// zeroed struct; a name filling the field has no terminator. Description and about are kept as
// pointers, so their text must outlive the entry.
FFGLEntry::FFGLEntry(Info info, Factory factory) : m_info(info), m_factory(factory)
{
    m_pluginInfo.APIMajorVersion = 1;
    m_pluginInfo.APIMinorVersion = 0;
    std::memcpy(m_pluginInfo.PluginUniqueID, info.uniqueId, 4);
    std::memcpy(m_pluginInfo.PluginName, info.name, qMin(std::strlen(info.name), sizeof m_pluginInfo.PluginName));
    m_pluginInfo.PluginType = FF_EFFECT;
    m_extendedInfo.PluginMajorVersion = 1;
    m_extendedInfo.PluginMinorVersion = 0;
    m_extendedInfo.Description = info.description;
    m_extendedInfo.About = info.about;
}

CFreeFrameGLPlugin *FFGLEntry::reference()
{
    if (!m_reference)
        m_reference = m_factory();
    return m_reference;
}

// The handle is the CFreeFrameGLPlugin pointer that instantiate() returned, so the cast back must
// name that same type.
FFMixed FFGLEntry::dispatch(FFUInt32 code, FFMixed input, FFInstanceID instance)
{
    auto *plugin = static_cast<CFreeFrameGLPlugin *>(instance);
    switch (code) {
    case FF_GETINFO:
        return fromPointer(&m_pluginInfo);
    case FF_INITIALISE:
        return fromUInt(FF_SUCCESS);
    case FF_DEINITIALISE:
        // Default texts handed out earlier point into the reference's table and end with it. A
        // later query makes a new reference.
        delete m_reference;
        m_reference = nullptr;
        qDebug() << "FFGL::deInitialise\n";
        return fromUInt(FF_SUCCESS);
    case FF_GETNUMPARAMETERS:
        return fromUInt(FFUInt32(reference()->GetNumParams()));
    case FF_GETPARAMETERNAME: {
        const CFFGLPluginManager::ParamInfo *p = reference()->param(int(input.UIntValue));
        if (!p)
            return kFail;
        // The buffer is 17 bytes and cleared in full, so even a 16-byte name ends in a zero.
        std::memset(m_nameBuffer, 0, sizeof m_nameBuffer);
        std::memcpy(m_nameBuffer, p->name.constData(), size_t(qMin(p->name.size(), 16)));
        return fromPointer(m_nameBuffer);
    }
    case FF_GETPARAMETERDEFAULT:
        return getParameterDefault(input.UIntValue);
    case FF_GETPARAMETERDISPLAY:
        return plugin ? getParameterDisplay(plugin, input.UIntValue) : kFail;
    case FF_SETPARAMETER:
        return plugin ? setParameter(plugin, static_cast<const SetParameterStruct *>(input.PointerValue)) : kFail;
    case FF_GETPARAMETER:
        return plugin ? getParameter(plugin, input.UIntValue) : kFail;
    case FF_GETPLUGINCAPS:
        reference();
        switch (input.UIntValue) {
        case FF_CAP_PROCESSOPENGL:
            return fromUInt(1);
        case FF_CAP_MINIMUMINPUTFRAMES:
            return fromUInt(FFUInt32(reference()->GetMinInputs()));
        case FF_CAP_MAXIMUMINPUTFRAMES:
            return fromUInt(FFUInt32(reference()->GetMaxInputs()));
        default:
            return fromUInt(0);
        }
    case FF_GETEXTENDEDINFO:
        return fromPointer(&m_extendedInfo);
    case FF_GETPARAMETERTYPE: {
        const FFUInt32 type = reference()->GetParamType(int(input.UIntValue));
        return fromUInt(type);
    }
    case FF_GETINPUTSTATUS:
        return input.UIntValue == 0 ? fromUInt(FF_INPUT_INUSE) : kFail;
    case FF_PROCESSOPENGL:
        if (!plugin || !input.PointerValue)
            return kFail;
        return fromUInt(plugin->ProcessOpenGL(static_cast<ProcessOpenGLStruct *>(input.PointerValue)));
    case FF_INSTANTIATEGL:
        return instantiate(static_cast<const FFGLViewportStruct *>(input.PointerValue));
    case FF_DEINSTANTIATEGL:
        // The reference belongs to the entry; deleting it here would leave m_reference dangling.
        if (!plugin || plugin == m_reference)
            return kFail;
        plugin->DeInitGL();
        delete plugin;
        return fromUInt(FF_SUCCESS);
    // Acknowledged here without calling the plug-in's Connect, Disconnect or Resize.
    case FF_CONNECT:
    case FF_DISCONNECT:
    case FF_RESIZE:
        return fromUInt(FF_SUCCESS);
    case FF_GET_NUM_PARAMETER_ELEMENTS:
        return fromUInt(reference()->GetNumParamElements(int(input.UIntValue)));
    case FF_GET_PARAMETER_USAGE:
        return fromUInt(reference()->GetParamUsage(int(input.UIntValue)));
    case FF_GET_PLUGIN_SHORT_NAME:
        return fromPointer(reference()->GetShortName());
    default:
        return kFail;
    }
}

// Defaults come from the reference's table and are set before InitGL, so InitGL can already rely
// on them. If a setter or InitGL reports FF_FAIL, the half-made object is deleted and the host
// gets no handle.
FFMixed FFGLEntry::instantiate(const FFGLViewportStruct *viewport)
{
    CFreeFrameGLPlugin *ref = reference();
    CFreeFrameGLPlugin *plugin = m_factory();
    if (!plugin)
        return kFail;
    for (int i = 0; i < ref->GetNumParams(); ++i) {
        const CFFGLPluginManager::ParamInfo *p = ref->param(i);
        // Stays FF_FAIL for types other than text, boolean and event, so a table holding another
        // type cannot be instantiated.
        FFUInt32 result = FF_FAIL;
        if (p->type == FF_TYPE_TEXT)
            result = plugin->SetTextParameter(unsigned(i), p->defaultText.constData());
        else if (p->type == FF_TYPE_BOOLEAN || p->type == FF_TYPE_EVENT)
            result = plugin->SetBoolParameter(unsigned(i), p->defaultValue != 0.0f);
        if (result == FF_FAIL) {
            delete plugin;
            return kFail;
        }
    }
    // Stands in for a null viewport, so InitGL gets a valid pointer either way.
    const FFGLViewportStruct none{0, 0, 0, 0};
    if (plugin->InitGL(viewport ? viewport : &none) == FF_FAIL) {
        delete plugin;
        return kFail;
    }
    return fromPointer(plugin);
}

FFMixed FFGLEntry::getParameterDefault(unsigned index)
{
    const CFFGLPluginManager::ParamInfo *p = reference()->param(int(index));
    if (!p)
        return kFail;
    if (p->type == FF_TYPE_TEXT)
        return fromPointer(p->defaultText.constData());
    // Numbers travel as float bits inside the integer member, so a boolean default of 1.0f reads
    // as 0x3F800000.
    return fromUInt(floatBits(p->defaultValue));
}

FFMixed FFGLEntry::getParameterDisplay(CFreeFrameGLPlugin *plugin, unsigned index)
{
    const FFUInt32 type = plugin->GetParamType(int(index));
    if (type == FF_FAIL)
        return kFail;
    if (type == FF_TYPE_TEXT)
        return fromPointer(plugin->GetTextParameter(index));
    // Six decimals: a plug-in that keeps the base GetFloatParameter shows "0.000000".
    std::snprintf(m_displayBuffer, sizeof m_displayBuffer, "%f", double(plugin->GetFloatParameter(index)));
    return fromPointer(m_displayBuffer);
}

// The reference's table decides how the union is read: as a pointer for text, as an integer
// otherwise.
FFMixed FFGLEntry::setParameter(CFreeFrameGLPlugin *plugin, const SetParameterStruct *value)
{
    if (!value)
        return kFail;
    const FFUInt32 type = reference()->GetParamType(int(value->ParameterNumber));
    if (type == FF_TYPE_TEXT)
        return fromUInt(plugin->SetTextParameter(value->ParameterNumber,
                                                 static_cast<const char *>(value->NewParameterValue.PointerValue)));
    // Any nonzero bits count as true, so integer 1 and the bits of 1.0f both switch the parameter
    // on.
    if (type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT)
        return fromUInt(plugin->SetBoolParameter(value->ParameterNumber, value->NewParameterValue.UIntValue != 0));
    return kFail;
}

FFMixed FFGLEntry::getParameter(CFreeFrameGLPlugin *plugin, unsigned index)
{
    const FFUInt32 type = reference()->GetParamType(int(index));
    if (type == FF_TYPE_TEXT)
        return fromPointer(plugin->GetTextParameter(index));
    if (type == FF_TYPE_BOOLEAN)
        return fromUInt(plugin->GetBoolParameter(index) ? 1 : 0);
    // An event has no lasting state, so it reads back as 0 without asking the plug-in.
    if (type == FF_TYPE_EVENT)
        return fromUInt(0);
    return kFail;
}
