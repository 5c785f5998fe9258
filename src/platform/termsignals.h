#pragma once
#include <functional>

class QCoreApplication;

namespace kovra::platform {

// SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C, a closed terminal) call
// `request` with the signal number on the thread of `app`'s event loop, the
// first one only, to start the program's normal close. From that first
// signal on the process ends within `boundSeconds`, whatever its tear-down
// does: when the bound passes, a line goes to the log descriptor and the
// process ends at once with `forcedExitCode`.
void onTerminationSignals(QCoreApplication *app, std::function<void(int)> request, unsigned boundSeconds,
                          int forcedExitCode);
// Starts the same bound for an end that no signal asked for (a lost display).
void startTerminationBound();
// The log file for that line (-1: none).
void setTerminationLogDescriptor(int fd);
// "SIGTERM", "SIGINT", "SIGHUP" or "signal".
const char *terminationSignalName(int signal);

} // namespace kovra::platform
