/*
 * Keeps one process-wide connector, which a later set replaces; connecting passes receiver and
 * callback to it, or returns false while it is empty.
 */
#include "geometry/outputtick.h"

namespace kovra {

namespace {
OutputTickConnector &connector()
{
    static OutputTickConnector c;
    return c;
}
} // namespace

void setOutputTickConnector(OutputTickConnector c) { connector() = std::move(c); }

bool connectOutputTick(QObject *receiver, std::function<void()> onTick)
{
    const OutputTickConnector &c = connector();
    return c && c(receiver, std::move(onTick));
}

} // namespace kovra
