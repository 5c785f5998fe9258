#pragma once

class OSCPort;
class QObject;
class WorkContext;

namespace kovra {

// Control modules are handed the editor's WorkContext, which lives in a
// library above this one. Its owner installs these three accessors once, at
// start-up before any module exists; unset, a module sees no input port, no
// loading project, and queues its main-thread work to the application.
struct WorkContextAccess
{
    QObject *(*object)(WorkContext *) = nullptr; // has callInMainThreadSlot
    OSCPort *(*oscInputPort)(WorkContext *) = nullptr;
    bool (*projectLoading)(WorkContext *) = nullptr;
};

void setWorkContextAccess(const WorkContextAccess &access);

QObject *workContextObject(WorkContext *context);
OSCPort *workContextOscInputPort(WorkContext *context);
bool workContextProjectLoading(WorkContext *context);

} // namespace kovra
