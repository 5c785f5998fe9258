#pragma once
#include <functional>

class QObject;

namespace kovra {

// The editor's output clock as the masks that take a frame per refresh see
// it. The clock lives in the render library, which installs the connector
// when it makes the editor's clock.
using OutputTickConnector = std::function<bool(QObject *receiver, std::function<void()> onTick)>;
void setOutputTickConnector(OutputTickConnector connector);

// Calls onTick on every tick, in receiver's thread while receiver lives;
// false while there is no clock.
bool connectOutputTick(QObject *receiver, std::function<void()> onTick);

} // namespace kovra
