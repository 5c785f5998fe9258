#pragma once
#include <QtGlobal>

class OSCPort;

namespace kovra {

// The editor's OSC input: its settings key and default UDP port.
constexpr const char *kOscInputPortKey = "OSCINPUTPORT";
constexpr quint16 kDefaultOscInputPort = 7555;

// A new, unstarted and suspended input port on all interfaces: show
// controllers sit on the show network. OSC carries no authentication, so
// the port belongs on a trusted network.
OSCPort *createOscInputPort(quint16 port = kDefaultOscInputPort);

} // namespace kovra
