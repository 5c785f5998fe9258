#pragma once

namespace kovra {

// Lets the project create, number and name real slices, and lets slices read
// the project's fader, agent mode and current element. Installed once at
// start-up, before the first project exists.
void installProjectSliceHooks();

} // namespace kovra
