#pragma once
#include <QtGlobal>

// Brings the topmost top-level window whose _NET_WM_PID is `pid` to the
// front; false when the display cannot be opened or no window belongs to it.
bool raiseWindowOfProcess(qint64 pid);

// The _NET_WM_PID of an X window on `display` (a Display*); -1 when it has none.
long windowProcessId(void *display, unsigned long window);
