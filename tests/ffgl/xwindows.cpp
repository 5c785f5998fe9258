/*
 * Finds, creates and destroys top-level X windows for tests over one shared display connection,
 * reading the stacking order afresh for each lookup.
 */
#include "xwindows.h"
#include "ffgl/windowraise.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <vector>

namespace xwindows {

namespace {

Display *display()
{
    // Opened on first use; if that fails, later calls get null too.
    static Display *d = XOpenDisplay(nullptr);
    return d;
}

std::vector<Window> stack()
{
    std::vector<Window> out;
    Display *d = display();
    if (!d)
        return out;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // The server lists children from bottom to top, which gives stackPosition its numbering.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children)
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

} // namespace

WindowId viewableWindowOf(qint64 pid)
{
    const std::vector<Window> windows = stack();
    // Walked from the end, so the topmost match is found first.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        XWindowAttributes attributes{};
        if (windowProcessId(display(), *it) == pid && XGetWindowAttributes(display(), *it, &attributes) &&
            attributes.map_state == IsViewable)
            return *it;
    }
    return 0;
}

int stackPosition(WindowId window)
{
    const std::vector<Window> windows = stack();
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i] == window)
            return int(i);
    return -1;
}

WindowId createTopWindow()
{
    Display *d = display();
    if (!d)
        return 0;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    XMapRaised(d, w);
    // Waits until the server has handled the requests, so the window is in the stack when the
    // caller looks.
    XSync(d, False);
    return w;
}

void destroyWindow(WindowId window)
{
    if (Display *d = display()) {
        XDestroyWindow(d, window);
        XSync(d, False);
    }
}

} // namespace xwindows
