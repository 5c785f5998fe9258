#pragma once
#include <functional>

namespace kovra::platform {

// When the X connection breaks, Xlib ends the process with exit() from
// whichever thread noticed, while the others still run. After this call a
// broken connection makes Xlib calls return instead, and `lost` is called
// (from any thread, possibly more than once) so the program can end itself
// in order. Call once the application's display connection is open.
void surviveDisplayLoss(std::function<void()> lost);

} // namespace kovra::platform
