#pragma once
#include <functional>

namespace kovra::platform {

// When the X connection breaks, Xlib ends the process with exit() from
// whichever thread noticed, while the others still run. After this call
// `lost` is called instead, on that thread, with no Xlib lock held; it may
// end the process itself and need not return (when it does, Xlib calls on
// the broken display return). Call once the application's display
// connection is open.
void surviveDisplayLoss(std::function<void()> lost);

} // namespace kovra::platform
