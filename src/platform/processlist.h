#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace kovra::platform {

// Whose processes a scan may take: one real user on one display. The
// display is the X display without its screen number, and the Wayland
// display; an unset one matches only processes without it.
struct ProcessOwner
{
    uint uid = 0;
    QByteArray display;
    QByteArray waylandDisplay;

    // This process's user and display.
    static ProcessOwner current();
};

// Processes found by the file name of their executable, as a process list
// by image name finds them, that belong to `owner`; zombies and this process
// are left out.
QList<qint64> processesNamed(const QString &imageName, const ProcessOwner &owner);
bool isProcessRunning(const QString &imageName, const ProcessOwner &owner);
// SIGKILL to each process of that name and owner, through a handle opened
// before the process is checked, so that an id reused meanwhile is never
// hit; the number signalled.
int killProcessesNamed(const QString &imageName, const ProcessOwner &owner);

} // namespace kovra::platform
