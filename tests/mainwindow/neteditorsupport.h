#pragma once
// The real editor in a network namespace of the test's own, with a known
// network identity.
#include "mainwindowtestsupport.h"

#include <QSettings>
#include <QUuid>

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
};

} // namespace kovra::test
