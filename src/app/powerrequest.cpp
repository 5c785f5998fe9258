/*
 * Maps two flags to at most one power command; with neither set it logs nothing and returns false.
 */
#include "app/powerrequest.h"
#include "core/msglog.h"
#include "platform/powercommand.h"

namespace kovra {

bool runPowerRequest(platform::PowerCommand &power, bool restart, bool shutdown)
{
    if (!restart && !shutdown)
        return false;
    kMsg() << "Restarting the operations system...";
    return restart ? power.restart() : power.shutdown();
}

} // namespace kovra
