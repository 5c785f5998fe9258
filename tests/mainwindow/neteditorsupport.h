#pragma once
// The real editor in a network namespace of the test's own, with a known
// network identity.
#include "mainwindowtestsupport.h"

#include <QSettings>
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

    // Started as a network slave with its output window on the display.
    ::testing::AssertionResult startShownSlave()
    {
        start({"--debug", "--network", "slave", "--opendisplay", "--displaynumber", "1", "--disablerestore"});
        if (!waitForLog("ProjectSync::networkChanged: is Slave", 60000) || !waitForLog("Create screen buffer:", 30000))
            return ::testing::AssertionFailure() << log().toStdString();
        return ::testing::AssertionSuccess();
    }
};

} // namespace kovra::test
