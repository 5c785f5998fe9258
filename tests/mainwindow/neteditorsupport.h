#pragma once
// The real editor in a network namespace of the test's own, with a known
// network identity.
#include "mainwindowtestsupport.h"
#include "core/datastream.h"
#include "netsync/projectsync.h"
#include "project/project.h"

#include <QDataStream>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSize>
#include <QUuid>
#include <gtest/gtest.h>

namespace kovra::test {

struct NetEditor : EditorProcess
{
    QString id = QUuid::createUuid().toString();

    explicit NetEditor(const QString &ns, const QString &identity = QString())
    {
        netns = ns;
        if (!identity.isEmpty())
            id = identity;
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        settings.setValue("KovraNetworkEntityUuid", id);
    }

    // Started as a network slave with its output window on the display. It
    // draws nothing there until its master's first project arrives.
    ::testing::AssertionResult startShownSlave()
    {
        start({"--debug", "--network", "slave", "--opendisplay", "--displaynumber", "1", "--disablerestore"});
        if (!waitForLog("ProjectSync::networkChanged: is Slave", 60000)
            || !waitForLog("Output screen initializeGL", 30000))
            return ::testing::AssertionFailure() << log().toStdString();
        return ::testing::AssertionSuccess();
    }
};

// Network settings of a master project that drives `slaves` (named "slave",
// "slave2", ...) on their display outputs at 800 x 600, each with its own
// snapshot of the current layout.
inline void makeMasterOf(Project *p, const QList<QUuid> &slaves)
{
    ProjectProperties &props = p->properties();
    props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
    props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
    QList<kovra::NetworkSlaveInfo> list;
    for (int i = 0; i < slaves.size(); ++i) {
        kovra::NetworkSlaveInfo info;
        info.name = i == 0 ? QStringLiteral("slave") : QStringLiteral("slave%1").arg(i + 1);
        info.uuid = slaves[i];
        list << info;
    }
    props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList(list));
    for (const kovra::NetworkSlaveInfo &info : list) {
        props.setValue(info.uuid, QStringLiteral("RESSLV"), QSize(800, 600));
        props.group(info.uuid).values.insert(QStringLiteral("CURDST"), 3); // the display output
        p->createSnapshot(info.name, info.uuid, info.uuid);
    }
}

// The project a master sends `slave` when it attaches it, as the body of
// its command: one black slice over the whole output, which is the slave's
// own layout at 800 x 600. False when it could not be written.
inline bool writeProjectForSlave(const QString &path, const QString &slave)
{
    QByteArray body;
    const QString picture = path + QStringLiteral(".kva");
    const bool made =
        writeImageProject(picture, QFileInfo(path).absolutePath(), {{QRectF(0, 0, 1, 1), Qt::black}}, [&](Project *p) {
            makeMasterOf(p, {QUuid::fromString(slave)});
            p->selectSnapshot(QUuid());
            p->setSaveForMachine(QUuid::fromString(slave));
            QDataStream out(&body, QIODevice::WriteOnly);
            kovra::pinStreamVersion(out);
            p->save(out, false);
            p->setSaveForMachine(QUuid());
        });
    QSaveFile file(path);
    return made && file.open(QIODevice::WriteOnly) && file.write(body) == body.size() && file.commit();
}

} // namespace kovra::test
