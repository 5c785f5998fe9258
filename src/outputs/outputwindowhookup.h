#pragma once

#include <QVariant>
#include <functional>

class ScreenWindow2;
class VSyncBasedClockController;

namespace kovra {

// Lets the clock controller make the one output window when it starts and
// render, send and present through it every frame. Installed once at
// start-up, before the controller starts.
// The window reads "MSAA" through `settings` (the default store without one).
void installOutputWindow(std::function<QVariant(const QString &, const QVariant &)> settings = {});

// The controller's output window; null before it started.
ScreenWindow2 *outputWindow(const VSyncBasedClockController *controller);
// The running controller's output window, or null.
ScreenWindow2 *outputWindow();

} // namespace kovra
