/*
 * Holds the configuration of the supervised editor, kept as settings under a numbered group, and
 * derives the name of its shared status block from it. The constructor loads the settings before
 * it creates the block handle, because the key depends on `networkSlave` and `project`. After a
 * change to either, attachSharedMemory must run again, or the handle keeps the old key.
 */
#include "observer/processactivity.h"

#include "app/settingsstore.h"
#include "core/msglog.h"
#include "observer/observervalues.h"
#include "observer/statusblock.h"
#include "platform/sharedblock.h"

#include <QFileInfo>

namespace kovra::observer {

namespace {
SettingsStore *store()
{
    return SettingsStore::instance(QLatin1String(kStoreName));
}
} // namespace

ProcessActivity::ProcessActivity(int groupNumber, QObject *parent) : QObject(parent), number(groupNumber)
{
    executablePath = editorExecutable;
    load();
    attachSharedMemory();
    attachFailures = 0;
    lastActivityCounter = -1;
}

// Defined here because the header only declares SharedBlock, and the unique_ptr needs the complete
// type to delete it.
ProcessActivity::~ProcessActivity() = default;

QString ProcessActivity::groupName() const
{
    return QStringLiteral("Activity%1").arg(number);
}

void ProcessActivity::load()
{
    const QString g = groupName() + QLatin1Char('/');
    SettingsStore *s = store();
    // Without a stored project the defaults of the members stay in force, such as a check period
    // of 5 and a start-up delay of 20000.
    if (!s->contains(g + QStringLiteral("project")))
        return;
    // A group with `project` but without another key gives 0, false or "".
    project = s->value(g + QStringLiteral("project")).toString();
    parameters = s->value(g + QStringLiteral("parameters")).toString();
    checkPeriod = s->value(g + QStringLiteral("checkPeriod")).toInt();
    checkProcess = s->value(g + QStringLiteral("checkProcess")).toBool();
    checkLowFps = s->value(g + QStringLiteral("checkLowFps")).toBool();
    checkOnHang = s->value(g + QStringLiteral("checkOnHang")).toBool();
    lowFPSThreshold = float(s->value(g + QStringLiteral("lowFPSThreshold")).toDouble());
    startupDelay = s->value(g + QStringLiteral("startupDelay")).toInt();
    networkSlave = s->value(g + QStringLiteral("networkSlave")).toBool();
}

void ProcessActivity::save() const
{
    // Writes the same nine keys that load reads, so a saved group never falls back to 0, false or
    // "".
    const QString g = groupName() + QLatin1Char('/');
    SettingsStore *s = store();
    s->setValue(g + QStringLiteral("project"), project);
    s->setValue(g + QStringLiteral("checkPeriod"), checkPeriod);
    s->setValue(g + QStringLiteral("checkProcess"), checkProcess);
    s->setValue(g + QStringLiteral("checkLowFps"), checkLowFps);
    s->setValue(g + QStringLiteral("checkOnHang"), checkOnHang);
    s->setValue(g + QStringLiteral("lowFPSThreshold"), double(lowFPSThreshold));
    s->setValue(g + QStringLiteral("startupDelay"), startupDelay);
    s->setValue(g + QStringLiteral("parameters"), parameters);
    s->setValue(g + QStringLiteral("networkSlave"), networkSlave);
}

// The project name is cut at its first dot: "/shows/main.v2.kov" gives "KOVRA_OBSERVER_main". A
// slave ignores its project.
QString ProcessActivity::blockKey() const
{
    // The editor names its block the same way.
    const QString suffix = networkSlave ? QStringLiteral("slave") : QFileInfo(project).baseName();
    return QLatin1String(statusblock::kKeyPrefix) + suffix;
}

void ProcessActivity::attachSharedMemory()
{
    const QString key = blockKey();
    kMsg().noquote() << "Create IPC for KOVRA: " + key.mid(int(qstrlen(statusblock::kKeyPrefix)));
    // The assignment also destroys the former handle.
    statusMemory = std::make_unique<platform::SharedBlock>(key);
}

} // namespace kovra::observer
