#pragma once

namespace kovra {
namespace platform { class PowerCommand; }

// After the event loop: restart (which wins) or shut down the machine when
// asked; true when a command was run.
bool runPowerRequest(platform::PowerCommand &power, bool restart, bool shutdown);

} // namespace kovra
