#include "app/startupservices.h"
#include "app/startupvalues.h"
#include <QCoreApplication>
#include <QDir>

namespace kovra {

void registerFfglHostPaths()
{
    applicationDirectory = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    ffglFolder = applicationDirectory + QDir::separator() + QStringLiteral("ffgl");
}

void installFfglPluginPath(const QString &)
{
}

void agentSilentLoad(const QString &)
{
}

void initWebEngine()
{
}

bool loadKinectRuntimes()
{
    return false;
}

SysInformation *SysInformation::instance()
{
    static SysInformation info;
    return &info;
}

bool SysInformation::setupNvidiaProfile(bool)
{
    return false;
}

} // namespace kovra
