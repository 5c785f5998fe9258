#pragma once
#include <QString>

#include "app/sysinformation.h"

// Services the editor's start-up calls that other subsystems build. Each has
// its real name and is called where the start-up calls it; the subsystem that
// owns it fills it in.

namespace kovra {

// Sets applicationDirectory and ffglFolder, the plug-in's folders beside the
// program; with `writeHostPaths` (post-install initialisation only) also the
// hosts' program paths in the machine scope.
void registerFfglHostPaths(bool writeHostPaths);
// Registers `folder` in the installed FFGL hosts' configuration files.
void installFfglPluginPath(const QString &folder);

// Agent set-up for the FFGL plug-in (`agent-load`), then the process exits.
void agentSilentLoad(const QString &agentKey);

// Web engine start (shared OpenGL contexts are already asked for).
void initWebEngine();

// Kinect runtimes; true when a runtime of either sensor generation was found.
bool loadKinectRuntimes();

} // namespace kovra
