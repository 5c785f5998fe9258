#pragma once
#include <QString>

#include "app/sysinformation.h"

// Services the editor's start-up calls that other subsystems build. Each has
// its real name and is called where the start-up calls it; the subsystem that
// owns it fills it in.

namespace kovra {

// FFGL host registration: sets applicationDirectory and ffglFolder; the hosts'
// program paths are written by the host registration itself.
void registerFfglHostPaths();
// Registers `folder` in the installed FFGL hosts' configuration files.
void installFfglPluginPath(const QString &folder);

// Agent set-up for the FFGL plug-in (`agent-load`), then the process exits.
void agentSilentLoad(const QString &agentKey);

// Web engine start (shared OpenGL contexts are already asked for).
void initWebEngine();

// Kinect runtimes; true when a runtime of either sensor generation was found.
bool loadKinectRuntimes();

} // namespace kovra
