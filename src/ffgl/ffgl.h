/*
 * Defines the binary contract between a host and the plug-in. The host calls one function of type
 * FFGLPlugMain with a function code, and that code decides which FFMixed member, or which struct
 * behind its pointer, carries the argument. The answer comes back in the same union. Field order,
 * widths and numbers are shared with separately built hosts, so changing one breaks the exchange
 * without a compile error.
 */
#pragma once
#include <cstdint>

// The host-facing structures and codes of the FFGL standard (64-bit entry),
// written from the standard's published values: the 1.x set and the three
// later queries a 1.x plug-in answers from its parameter table.

using FFUInt32 = std::uint32_t;
using FFInstanceID = void *;

union FFMixed
{
    FFUInt32 UIntValue;
    void *PointerValue;
};

constexpr FFUInt32 FF_SUCCESS = 0;
constexpr FFUInt32 FF_FAIL = 0xFFFFFFFFu;

enum : FFUInt32 {
    FF_GETINFO = 0,
    FF_INITIALISE = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESSFRAME = 3,
    FF_GETNUMPARAMETERS = 4,
    FF_GETPARAMETERNAME = 5,
    FF_GETPARAMETERDEFAULT = 6,
    FF_GETPARAMETERDISPLAY = 7,
    FF_SETPARAMETER = 8,
    FF_GETPARAMETER = 9,
    FF_GETPLUGINCAPS = 10,
    FF_INSTANTIATE = 11,
    FF_DEINSTANTIATE = 12,
    FF_GETEXTENDEDINFO = 13,
    FF_PROCESSFRAMECOPY = 14,
    FF_GETPARAMETERTYPE = 15,
    FF_GETINPUTSTATUS = 16,
    FF_PROCESSOPENGL = 17,
    FF_INSTANTIATEGL = 18,
    FF_DEINSTANTIATEGL = 19,
    FF_SETTIME = 20,
    FF_CONNECT = 21,
    FF_DISCONNECT = 22,
    FF_RESIZE = 23,
    // The explicit value keeps the gap after 23; counted on from FF_RESIZE this would become 24, a
    // different request.
    FF_GET_NUM_PARAMETER_ELEMENTS = 31,
    FF_GET_PARAMETER_USAGE = 32,
    FF_GET_PLUGIN_SHORT_NAME = 33,
};

enum : FFUInt32 {
    FF_CAP_PROCESSOPENGL = 4,
    FF_CAP_SETTIME = 5,
    FF_CAP_MINIMUMINPUTFRAMES = 10,
    FF_CAP_MAXIMUMINPUTFRAMES = 11,
};

enum : FFUInt32 {
    FF_TYPE_BOOLEAN = 0,
    FF_TYPE_EVENT = 1,
    FF_TYPE_STANDARD = 10,
    FF_TYPE_TEXT = 100,
};

constexpr FFUInt32 FF_USAGE_STANDARD = 0;

constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_INPUT_INUSE = 1;

struct PluginInfoStruct
{
    FFUInt32 APIMajorVersion;
    FFUInt32 APIMinorVersion;
    // Four characters leave no room for a terminator after an id such as KVR2, so it is read by
    // length.
    char PluginUniqueID[4];
    char PluginName[16];
    FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct
{
    FFUInt32 PluginMajorVersion;
    FFUInt32 PluginMinorVersion;
    const char *Description;
    const char *About;
    FFUInt32 FreeFrameExtendedDataSize;
    void *FreeFrameExtendedDataBlock;
};

struct FFGLViewportStruct
{
    FFUInt32 x, y, width, height;
};

struct FFGLTextureStruct
{
    // Width and Height cover the picture, the Hardware pair the whole allocated texture: 1920 in
    // 2048 uses 0.9375 of it.
    FFUInt32 Width, Height;
    FFUInt32 HardwareWidth, HardwareHeight;
    FFUInt32 Handle;
};

struct ProcessOpenGLStruct
{
    FFUInt32 numInputTextures;
    FFGLTextureStruct **inputTextures;
    FFUInt32 HostFBO;
};

struct SetParameterStruct
{
    FFUInt32 ParameterNumber;
    FFMixed NewParameterValue;
};

using FFGLPlugMain = FFMixed (*)(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
