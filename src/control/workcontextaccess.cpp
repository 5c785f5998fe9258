/*
 * Passes questions about a WorkContext on to functions that its owner installs, so this library
 * needs no link to the one that defines it. Every accessor checks the context and its own function
 * pointer first, and answers null, false or 0 when either is missing.
 */
#include "control/workcontextaccess.h"

namespace kovra {
namespace {
WorkContextAccess g_access;
}

void setWorkContextAccess(const WorkContextAccess &access)
{
    // Replaces the whole table without a lock: a field left null also removes the accessor
    // installed before.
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

QObject *workContextProject(WorkContext *context)
{
    return context && g_access.project ? g_access.project(context) : nullptr;
}

QHash<QString, QByteArray> *workContextProjectDatas(WorkContext *context)
{
    return context && g_access.projectDatas ? g_access.projectDatas(context) : nullptr;
}

QHash<QString, QVariant> *workContextProjectValues(WorkContext *context)
{
    return context && g_access.projectValues ? g_access.projectValues(context) : nullptr;
}

int workContextProjectVersion(WorkContext *context)
{
    return context && g_access.projectVersion ? g_access.projectVersion(context) : 0;
}

} // namespace kovra
