#include <gtest/gtest.h>
#include <QDir>
#include <QWidget>
#include <QTemporaryDir>

#include "mainwindow/editorhooks.h"
#include "app/kovraapplication.h"
#include "app/settingsstore.h"
#include "app/startupenvironment.h"
#include "app/style/appstyle.h"
#include "childprocess.h"
#include "support/mediaregistry.h"
#include "support/ownxserver.h"

// The editor's application object over a home of the binary's own: the main
// window reads its flags and the default settings store.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    kovra::test::shareMediaPluginRegistry();
    QTemporaryDir home;
    for (const char *sub : {"config", "data", "run"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.filePath("run").toLocal8Bit());

    // GL set up as the editor sets it: every window of the binary shares the
    // renderer's process-wide programs and buffers through one share group.
    kovra::prepareProcessEnvironment();
    kovra::test::OwnXServer server;
    if (!server.ok())
        return 2;
    kovra::KovraApplication app(argc, argv);
    kovra::kovraApp = &app;
    QCoreApplication::setOrganizationName(QString::fromLatin1(kovra::kOrganisationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kovra::kEditorStoreName));
    // Every window checks for updates: only at a closed port of this machine.
    kovra::SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), kLoopbackUpdateHost);
    kovra::setupApplicationStyle(0, true);
    kovra::installEditorProcessHooks();
    const int result = RUN_ALL_TESTS();
    kovra::kovraApp = nullptr;
    return result;
}
