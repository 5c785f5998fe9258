#include "platform/displayloss.h"
#include <QGuiApplication>
#include <QX11Info>
#include <X11/Xlib.h>

namespace kovra::platform {

namespace {

std::function<void()> g_lost;

int onIoError(Display *)
{
    if (g_lost)
        g_lost();
    return 0;
}

// Returning marks the display dead; Xlib then leaves it alone.
void onIoErrorExit(Display *, void *)
{
}

} // namespace

void surviveDisplayLoss(std::function<void()> lost)
{
    if (!QX11Info::isPlatformX11())
        return;
    Display *display = QX11Info::display();
    if (!display)
        return;
    g_lost = std::move(lost);
    XSetIOErrorHandler(onIoError);
    XSetIOErrorExitHandler(display, onIoErrorExit, nullptr);
}

} // namespace kovra::platform
