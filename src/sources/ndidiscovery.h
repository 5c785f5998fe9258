#pragma once
#include <QStringList>

// Starting the NDI runtime and finding senders, shared by the NDI output,
// the NDI source and the input menus.
namespace kovra::ndi {

// The output's start: tried once per process, the result kept.
bool startRuntimeOnce();
// Discovery's start: retried after a failure.
bool startRuntimeForDiscovery();
// The process-wide finder, made on first use (null when the runtime has
// none); `created` tells whether this call made it.
void *finder(bool *created = nullptr);
// The names of the senders on the network, in the runtime's order.
QStringList findSources();

} // namespace kovra::ndi
