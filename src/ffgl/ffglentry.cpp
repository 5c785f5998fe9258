// The library's entry: plugMain and the pinning of the library in the host.
#include "ffgl/ffglkovra.h"
#include "ffgl/kovracore.h"

#include <QString>
#include <dlfcn.h>

namespace {

CFreeFrameGLPlugin *makeInstance() { return new FFGLKovra; }

FFGLEntry &entry()
{
    static FFGLEntry e({"KVR2", "Talvenir KOVRA2", "Talvenir KOVRA DRAVO/TOBRE 2.3.1",
                        "Maps the host picture through the KOVRA editor"},
                       makeInstance);
    return e;
}

// The core thread runs inside the library until the host ends: the library
// records its path and holds one more reference to itself.
__attribute__((constructor)) void pinLibrary()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&pinLibrary), &info) || !info.dli_fname)
        return;
    KovraCore::setLibraryPath(QString::fromLocal8Bit(info.dli_fname));
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

} // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                                                   FFInstanceID instanceID)
{
    return entry().dispatch(functionCode, inputValue, instanceID);
}
