#pragma once
#include <QString>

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

// Description of the machine the editor runs on.
class SysInformation
{
public:
    static SysInformation *instance();
    QString reportText() const { return m_report; }
    // GPU driver application profile; true when it was written.
    static bool setupNvidiaProfile(bool forceMaxPower);

private:
    SysInformation() = default;
    QString m_report;
};

} // namespace kovra
