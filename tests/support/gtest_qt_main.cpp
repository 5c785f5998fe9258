#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "media/synccontroller.h"
#include "support/mediaregistry.h"
#include "support/ownxserver.h"


namespace {

// Points HOME and the XDG base folders into `folder`, for this process and
// every process it starts; false when the folders cannot be made.
bool useHome(const QString &folder)
{
    const QDir home(folder);
    const struct {
        const char *variable;
        const char *path;
    } dirs[] = {{"XDG_CONFIG_HOME", ".config"},
                {"XDG_DATA_HOME", ".local/share"},
                {"XDG_CACHE_HOME", ".cache"},
                {"XDG_STATE_HOME", ".local/state"}};
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const auto &d : dirs) {
        if (!home.mkpath(QLatin1String(d.path)))
            return false;
        qputenv(d.variable, QFile::encodeName(home.filePath(QLatin1String(d.path))));
    }
    // Machine-scope settings too: the programs started read XDG_CONFIG_DIRS.
    const QString system = home.filePath(QStringLiteral("etc-xdg"));
    if (!home.mkpath(system))
        return false;
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system);
    // The editor and the watchdog started from here check for updates: only
    // at a closed port of this machine.
    QSettings editor(home.filePath(QStringLiteral(".config/TALVENIR/Kovra2Dravo.conf")), QSettings::IniFormat);
    editor.setValue(QStringLiteral("UPDATE_HOST"), QStringLiteral("127.0.0.1:1"));
    editor.sync();
    return editor.status() == QSettings::NoError;
}

} // namespace

// One QApplication for the whole binary: widget and GL tests need it, and
// queued calls need its event loop. GL tests run on the X display they were
// given or on one of their own; the others on the offscreen platform (set by
// CTest).
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Settings, autosaves, caches: never in the user's home, neither from the
    // tests nor from the programs they start, which inherit it.
    QTemporaryDir home;
    if (!home.isValid() || !useHome(home.path()))
        return 2;
    kovra::test::shareMediaPluginRegistry();
    // llvmpipe's render threads can deadlock while the X connection closes
    // at exit (seen under load); rendering on the calling thread avoids it.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    kovra::test::OwnXServer server;
    if (!server.ok())
        return 2;
    QApplication app(argc, argv);
    // The sync bus installed as the main window installs it in the editor.
    SyncController::instance();
    return RUN_ALL_TESTS();
}
