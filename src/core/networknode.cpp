#include "core/networknode.h"

namespace kovra {

namespace {
// Set while static objects are made, before any thread asks.
NetworkNode::ProcessAccess g_access;
} // namespace

NetworkNode *NetworkNode::instance()
{
    return g_access.instance ? g_access.instance() : nullptr;
}

NetworkNode *NetworkNode::existing()
{
    return g_access.existing ? g_access.existing() : nullptr;
}

void NetworkNode::setProcessAccess(const ProcessAccess &access)
{
    g_access = access;
}

} // namespace kovra
