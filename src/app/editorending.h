#pragma once
#include <functional>

class WorkContext;

namespace kovra {

class KovraApplication;

// From a termination signal or a lost display on, the editor ends within
// this bound: the main window's own waits (agents 2 s, network 1 s, hang
// watch 3 s) fit in it with room for the sources' threads.
constexpr unsigned kTearDownBoundSeconds = 10;
// Exit code when the tear-down overran the bound and the process was ended.
constexpr int kForcedEndExitCode = 3;
// Exit code after a lost display (the run did not end by request).
constexpr int kDisplayLostExitCode = 1;

// SIGTERM, SIGINT and SIGHUP close the editor as "/kovra/system/exit" does,
// once a project load and any modal box are out of the way. Right after the
// application object is made.
void endOnTerminationSignals(KovraApplication *app);
// The context whose project load a close waits for (null: none).
void setEndingContext(WorkContext *context);
// A lost X connection is logged once and ends the editor: `finish` runs the
// tear-down that needs no display, then the process ends with
// kDisplayLostExitCode. Once the log and the display are open.
void endOnDisplayLoss(std::function<void()> finish);

// An exit() from anywhere but main's return, while the editor's threads
// still run, would destroy what they use: it ends the process at once.
void guardAgainstStrayExit();
void mainIsReturning();

// Test-only switch: with KOVRA_TEST_FAULT_AT_EXIT=1 in the environment an
// exit handler faults, for the crash-during-exit tests.
void installExitFaultForTests();

} // namespace kovra
