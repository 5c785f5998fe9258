#pragma once
#include <QString>

class QElapsedTimer;

namespace kovra::observer {

class ProcessActivity;

// Whether the editor runs: a process of its file name exists and its status
// block can be attached and holds data. Processes count only when they run
// as this user on this display; `killEditor` kills only those.
bool checkProcess(ProcessActivity &activity);
bool isProcessRunning(const QString &imageName);
void killEditor(const QString &imageName);

enum class StartResult { Started, TooSoon, NoProject, Failed };
// Starts the editor detached, at most once in 10 s (`lastStartClock`).
StartResult startEditor(ProcessActivity &activity, QElapsedTimer &lastStartClock);
// Asks the editor to exit over OSC; kills it when it still runs after 21
// tests 100 ms apart.
void stopEditor(ProcessActivity &activity);

// The UDP port of the editor's OSC input: its "OSCINPUTPORT" setting.
quint16 editorOscPort();

} // namespace kovra::observer
