/*
 * Finds a window of a given process through the properties that X window managers and toolkits
 * set, and asks for it to be activated. raiseWindowOfProcess() opens its own display connection,
 * collects the windows from bottom to top, walks them from the top and stops at the first whose
 * windowProcessId() matches.
 */
#include "ffgl/windowraise.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <vector>

namespace {

std::vector<Window> windowProperty(Display *display, Window root, Atom property)
{
    std::vector<Window> out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is in 32-bit units, so at most 65536 ids are read. A missing property still
    // returns Success, but with format 0, and so gives an empty list.
    if (XGetWindowProperty(display, root, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib returns format 32 data as an array of C longs, eight bytes each on 64-bit Linux, so
        // the ids must not be read as 32-bit integers.
        const auto *ids = reinterpret_cast<const unsigned long *>(data);
        out.assign(ids, ids + count);
    }
    if (data)
        XFree(data);
    return out;
}

} // namespace

long windowProcessId(void *display, unsigned long window)
{
    auto *d = static_cast<Display *>(display);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = long(*reinterpret_cast<const unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

bool raiseWindowOfProcess(qint64 pid)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    // Bottom to top: the window manager's stacking list, else the root's children.
    std::vector<Window> stack = windowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False));
    if (stack.empty()) {
        Window rootReturn, parent;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children)
            stack.assign(children, children + count);
        if (children)
            XFree(children);
    }
    bool raised = false;
    for (auto it = stack.rbegin(); it != stack.rend() && !raised; ++it) {
        if (windowProcessId(display, *it) != pid)
            continue;
        // Activation is a request to the window manager: it goes to the root window with the
        // substructure masks, which is where a window manager listens for it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *it;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: honoured without a timestamp
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XRaiseWindow(display, *it);
        raised = true;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return raised;
}
