#pragma once
#include <QtGlobal>

// Top-level windows of the test's X display, seen as a window manager
// would: by the process that owns them and their place in the stack.
namespace xwindows {

using WindowId = unsigned long;

// The topmost viewable top-level window whose _NET_WM_PID is `pid`; 0 for none.
WindowId viewableWindowOf(qint64 pid);
// Position among the root's children, bottom 0; -1 when not there.
int stackPosition(WindowId window);
// A plain window mapped on top of every other one; 0 on failure.
WindowId createTopWindow();
void destroyWindow(WindowId window);

} // namespace xwindows
