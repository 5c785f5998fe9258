#include "control/workcontextaccess.h"

namespace kovra {
namespace {
WorkContextAccess g_access;
}

void setWorkContextAccess(const WorkContextAccess &access)
{
    g_access = access;
}

QObject *workContextObject(WorkContext *context)
{
    return context && g_access.object ? g_access.object(context) : nullptr;
}

OSCPort *workContextOscInputPort(WorkContext *context)
{
    return context && g_access.oscInputPort ? g_access.oscInputPort(context) : nullptr;
}

bool workContextProjectLoading(WorkContext *context)
{
    return context && g_access.projectLoading && g_access.projectLoading(context);
}

} // namespace kovra
