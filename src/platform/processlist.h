#pragma once
#include <QList>
#include <QString>

namespace kovra::platform {

// Processes found by the file name of their executable, as a process list
// by image name finds them; zombies and this process are left out.
QList<qint64> processesNamed(const QString &imageName);
bool isProcessRunning(const QString &imageName);
// SIGKILL to every process of that name; the number signalled.
int killProcessesNamed(const QString &imageName);

} // namespace kovra::platform
