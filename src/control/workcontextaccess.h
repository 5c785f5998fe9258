#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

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
    // The project (for its load and save signals) and the byte-array and
    // value tables of its current property group.
    QObject *(*project)(WorkContext *) = nullptr;
    QHash<QString, QByteArray> *(*projectDatas)(WorkContext *) = nullptr;
    QHash<QString, QVariant> *(*projectValues)(WorkContext *) = nullptr;
    int (*projectVersion)(WorkContext *) = nullptr;
};

void setWorkContextAccess(const WorkContextAccess &access);

QObject *workContextObject(WorkContext *context);
OSCPort *workContextOscInputPort(WorkContext *context);
bool workContextProjectLoading(WorkContext *context);
QObject *workContextProject(WorkContext *context);
QHash<QString, QByteArray> *workContextProjectDatas(WorkContext *context);
QHash<QString, QVariant> *workContextProjectValues(WorkContext *context);
int workContextProjectVersion(WorkContext *context);

} // namespace kovra
