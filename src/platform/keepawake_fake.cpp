/*
 * Counts requests in place of asking a desktop service.
 */
#include "platform/keepawake.h"

namespace kovra::platform {

void FakeKeepAwake::requestKeepAwake()
{
    ++requests;
}

} // namespace kovra::platform
