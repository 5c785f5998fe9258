#pragma once
#include <QString>

namespace kovra::observer {

constexpr const char *kStoreName = "KovraObserver";
constexpr const char *kVersion = "2.3.1.2849";
constexpr const char *kIpcName = "KovraObserverIPC";

// One watchdog per user: the guard's name carries the user, and the word
// socket lives in the user's runtime folder where the session has one.
QString instanceGuardName();
QString ipcServerName();

// Fixed at start-up.
extern QString editorExecutable; // native path
extern bool quimbEdition;
// The word given to the first instance; the tray window reads it once.
extern QString pendingCommand;

// What one command line asks for: `kept` is the word kept by a first
// instance and sent by a later one (empty: none).
struct CommandWord
{
    QString argument; // the first argument, lower case
    QString kept;
};
CommandWord commandWordFrom(const QStringList &arguments);

// The editor beside the watchdog: "Kovra2Dravo", else "Kovra2Quimb" (which
// sets `quimb`), else the first path with a warning.
QString findEditor(const QString &applicationFolder, bool *quimb);

} // namespace kovra::observer
