// A small FFGL host of our own: plain Xlib and GLX, no Qt. It loads the
// plug-in with dlopen and obeys one command a line on stdin:
//   info | params | new | del N | deinit | setbool N I V | settext N I TEXT
//   get N I | display N I | frame N [noinput] | pixel X Y | quit
//   code C V (the answer as a number) | codetext C V (the answer as text)
// Each answer is one line; "ok ..." or "error ...".
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ffgl/ffgl.h"

namespace {

// Plays an FFGL host for a driving process: main opens an off-screen GLX context, loads the
// plug-in and initialises it, then passes one input line at a time to run, which answers with one
// line. Requests reach the plug-in through call and callPointer, which wrap its single entry
// point, plugMain. State lives in the globals here: the instances that new hands out by index, and
// the host frame buffer, which frame draws into and pixel reads. The GL context stays current on
// the main thread, so the commands run there.
constexpr int kWidth = 320, kHeight = 240;       // host frame buffer and viewport
constexpr int kTexWidth = 256, kTexHeight = 128; // input picture in a larger texture
constexpr int kHwWidth = 256, kHwHeight = 256;

FFGLPlugMain plugMain = nullptr;
void *g_library = nullptr;
const char *g_libraryPath = nullptr;
// The index is the N of the commands. A deleted entry becomes null and keeps its place, so the
// other numbers stay good.
std::vector<void *> instances;
GLuint hostFbo = 0, hostTexture = 0, inputTexture = 0;

PFNGLGENFRAMEBUFFERSEXTPROC genFramebuffers;
PFNGLBINDFRAMEBUFFEREXTPROC bindFramebuffer;
PFNGLFRAMEBUFFERTEXTURE2DEXTPROC framebufferTexture;

// Clears the full pointer first, because the integer covers just part of the union where pointers
// have 64 bits; otherwise the plug-in could read stray upper bytes.
FFMixed call(FFUInt32 code, FFUInt32 value, void *instance = nullptr)
{
    FFMixed in;
    in.PointerValue = nullptr;
    in.UIntValue = value;
    return plugMain(code, in, instance);
}
FFMixed callPointer(FFUInt32 code, void *pointer, void *instance = nullptr)
{
    FFMixed in;
    in.PointerValue = pointer;
    return plugMain(code, in, instance);
}

// Draws into a pbuffer, so no window is needed, and leaves the context current on the calling
// thread. False means that a step failed, and main then ends before it loads the plug-in.
bool setUpGL()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                              GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count == 0)
        return false;
    GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    const int surface[] = {GLX_PBUFFER_WIDTH, kWidth, GLX_PBUFFER_HEIGHT, kHeight, None};
    GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], surface);
    if (!context || !glXMakeContextCurrent(display, pbuffer, pbuffer, context))
        return false;
    const auto lookup = [](const char *name) { return glXGetProcAddressARB(reinterpret_cast<const GLubyte *>(name)); };
    genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSEXTPROC>(lookup("glGenFramebuffersEXT"));
    bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFEREXTPROC>(lookup("glBindFramebufferEXT"));
    framebufferTexture = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DEXTPROC>(lookup("glFramebufferTexture2DEXT"));

    glGenTextures(1, &hostTexture);
    glBindTexture(GL_TEXTURE_2D, hostTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    genFramebuffers(1, &hostFbo);
    bindFramebuffer(GL_FRAMEBUFFER_EXT, hostFbo);
    framebufferTexture(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, hostTexture, 0);

    // The known input, a quarter each (rows bottom first, as GL keeps
    // them): top left red, top right blue, bottom left yellow, bottom right
    // cyan; the rest of the texture (outside the picture) green.
    std::vector<unsigned char> pixels(kHwWidth * kHwHeight * 4);
    for (int y = 0; y < kHwHeight; ++y)
        for (int x = 0; x < kHwWidth; ++x) {
            unsigned char *p = &pixels[(y * kHwWidth + x) * 4];
            // Row 0 is the bottom. Pixel (0, 127) is inside, left and top: 255, 0, 0, red. (0, 0)
            // gives 255, 255, 0, yellow, and (200, 0) gives 0, 255, 255, cyan. (0, 200) is above
            // the picture and green, so a plug-in that samples beyond it shows up.
            const bool inside = x < kTexWidth && y < kTexHeight;
            const bool left = x < kTexWidth / 2, top = y >= kTexHeight / 2;
            p[0] = inside && left ? 255 : 0;
            p[1] = !inside ? 255 : top ? 0 : 255;
            p[2] = !inside || left ? 0 : 255;
            p[3] = 255;
        }
    glGenTextures(1, &inputTexture);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    // The default minifying filter needs mipmaps, and without them the texture would be
    // incomplete. Nearest sampling also keeps the four colours unmixed at their borders.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kHwWidth, kHwHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // GL keeps an error until it is asked for, so this one call covers the steps above.
    return glGetError() == GL_NO_ERROR;
}

// Reads the next number as an index. One out of range or of a deleted instance gives null, which
// the callers pass on to the plug-in as it is; a missing number counts as 0.
void *instanceAt(std::istringstream &in)
{
    size_t n = 0;
    in >> n;
    return n < instances.size() ? instances[n] : nullptr;
}

std::string text(FFMixed m)
{
    if (!m.PointerValue)
        return "(null)";
    // An answer can carry the failure code in the place of the pointer; reading a string at that
    // address would crash.
    if (m.PointerValue == reinterpret_cast<void *>(std::uintptr_t(FF_FAIL)))
        return "(fail)";
    return static_cast<const char *>(m.PointerValue);
}

void run(const std::string &line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "info") {
        auto *info = static_cast<PluginInfoStruct *>(call(FF_GETINFO, 0).PointerValue);
        auto *ext = static_cast<PluginExtendedInfoStruct *>(call(FF_GETEXTENDEDINFO, 0).PointerValue);
        std::printf("ok api %u.%u id %.4s name %.16s type %u version %u.%u extsize %u desc %s\n", info->APIMajorVersion,
                    info->APIMinorVersion, info->PluginUniqueID, info->PluginName, info->PluginType,
                    ext->PluginMajorVersion, ext->PluginMinorVersion, ext->FreeFrameExtendedDataSize,
                    ext->Description);
    } else if (command == "caps") {
        unsigned cap = 0;
        in >> cap;
        std::printf("ok %u\n", call(FF_GETPLUGINCAPS, cap).UIntValue);
    } else if (command == "code") {
        unsigned code = 0, value = 0;
        in >> code >> value;
        std::printf("ok %u\n", call(code, value).UIntValue);
    } else if (command == "codetext") {
        unsigned code = 0, value = 0;
        in >> code >> value;
        std::printf("ok %s\n", text(call(code, value)).c_str());
    } else if (command == "params") {
        const unsigned n = call(FF_GETNUMPARAMETERS, 0).UIntValue;
        std::printf("ok %u", n);
        for (unsigned i = 0; i < n; ++i) {
            // FFGL names are 16 bytes and may lack a terminating zero, so the 17th byte supplies
            // it.
            char name[17] = {};
            std::memcpy(name, call(FF_GETPARAMETERNAME, i).PointerValue, 16);
            const unsigned type = call(FF_GETPARAMETERTYPE, i).UIntValue;
            const FFMixed def = call(FF_GETPARAMETERDEFAULT, i);
            if (type == FF_TYPE_TEXT) {
                std::printf("|%s;%u;%s", name, type, text(def).c_str());
            } else {
                // Numbers travel as the bits of a float in the 32-bit integer, so they are copied,
                // not converted.
                float f;
                std::memcpy(&f, &def.UIntValue, 4);
                std::printf("|%s;%u;%g", name, type, double(f));
            }
        }
        std::printf("\n");
    } else if (command == "new") {
        FFGLViewportStruct viewport{0, 0, kWidth, kHeight};
        const FFMixed r = callPointer(FF_INSTANTIATEGL, &viewport);
        if (!r.PointerValue || r.PointerValue == reinterpret_cast<void *>(std::uintptr_t(FF_FAIL))) {
            std::printf("error\n");
            return;
        }
        instances.push_back(r.PointerValue);
        std::printf("ok %zu\n", instances.size() - 1);
    } else if (command == "del") {
        size_t n = 0;
        in >> n;
        if (n >= instances.size() || !instances[n]) {
            std::printf("error\n");
            return;
        }
        const FFUInt32 r = call(FF_DEINSTANTIATEGL, 0, instances[n]).UIntValue;
        instances[n] = nullptr;
        std::printf("ok %u\n", r);
    } else if (command == "deinit") {
        std::printf("ok %u\n", call(FF_DEINITIALISE, 0).UIntValue);
    } else if (command == "setbool" || command == "settext") {
        void *instance = instanceAt(in);
        SetParameterStruct value{};
        in >> value.ParameterNumber;
        std::string rest;
        std::getline(in, rest);
        // Takes off the one blank that separates the number from the text; further blanks belong
        // to the text.
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        if (command == "setbool") {
            const float f = std::stof(rest);
            std::memcpy(&value.NewParameterValue.UIntValue, &f, 4);
        } else {
            // Points into rest, which lives until the answer has been printed.
            value.NewParameterValue.PointerValue = const_cast<char *>(rest.c_str());
        }
        std::printf("ok %u\n", callPointer(FF_SETPARAMETER, &value, instance).UIntValue);
    } else if (command == "get" || command == "display") {
        void *instance = instanceAt(in);
        unsigned i = 0;
        in >> i;
        const FFMixed r = call(command == "get" ? FF_GETPARAMETER : FF_GETPARAMETERDISPLAY, i, instance);
        // get shows a number parameter as its raw bits: a float of 1.0 comes out as 1065353216.
        if (command == "display" || call(FF_GETPARAMETERTYPE, i).UIntValue == FF_TYPE_TEXT)
            std::printf("ok %s\n", text(r).c_str());
        else
            std::printf("ok %u\n", r.UIntValue);
    } else if (command == "frame") {
        void *instance = instanceAt(in);
        std::string option;
        in >> option;
        // Bound and sized each time, since the plug-in may have left other GL state behind.
        bindFramebuffer(GL_FRAMEBUFFER_EXT, hostFbo);
        glViewport(0, 0, kWidth, kHeight);
        // A colour of the host's: what the plug-in leaves alone stays magenta.
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        FFGLTextureStruct texture{kTexWidth, kTexHeight, kHwWidth, kHwHeight, inputTexture};
        FFGLTextureStruct *textures[1] = {&texture};
        ProcessOpenGLStruct process{option == "noinput" ? 0u : 1u, textures, hostFbo};
        const FFUInt32 r = callPointer(FF_PROCESSOPENGL, &process, instance).UIntValue;
        glFinish();
        std::printf("ok %u\n", r);
    } else if (command == "pixel") {
        // y counts from the bottom row, as GL has it.
        int x = 0, y = 0;
        in >> x >> y;
        unsigned char p[4] = {};
        bindFramebuffer(GL_FRAMEBUFFER_EXT, hostFbo);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        std::printf("ok %d %d %d %d\n", p[0], p[1], p[2], p[3]);
    } else if (command == "unload") {
        // As a host that lets the library go: 1 when it stays mapped.
        const int closed = g_library ? dlclose(g_library) : -1;
        g_library = nullptr;
        // RTLD_NOLOAD gives a handle just when the library is still in memory. Such a handle
        // counts as one more reference, so it is closed again. A second unload prints -1, as
        // g_library is null by then.
        void *again = dlopen(g_libraryPath, RTLD_NOW | RTLD_NOLOAD);
        std::printf("ok %d %d\n", closed, again != nullptr);
        if (again)
            dlclose(again);
    } else if (command == "quit") {
        std::printf("ok\n");
        // _Exit runs no destructors or exit handlers and need not flush, so the answer is flushed
        // first.
        std::fflush(stdout);
        std::_Exit(0);
    } else {
        std::printf("error unknown %s\n", command.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
        return 2;
    }
    // The plug-in's core thread uses this display connection too.
    XInitThreads();
    // XInitThreads has to come before the first other Xlib call, the XOpenDisplay in setUpGL.
    if (!setUpGL()) {
        std::fprintf(stderr, "no GL\n");
        return 3;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 4;
    }
    g_library = library;
    g_libraryPath = argv[1];
    plugMain = reinterpret_cast<FFGLPlugMain>(dlsym(library, "plugMain"));
    if (!plugMain)
        return 5;
    // The GL context is already current here and no instance exists yet; "ready" tells the driver
    // that commands may follow.
    call(FF_INITIALISE, 0);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        run(line);
        // Into a pipe stdout is buffered in blocks; without the flush the driver would wait for an
        // answer that has not left.
        std::fflush(stdout);
    }
    // Like a host that ends: the plug-in's core thread goes with the process.
    std::_Exit(0);
}
