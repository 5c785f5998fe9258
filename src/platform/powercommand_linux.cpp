#include "platform/powercommand.h"
#include "core/msglog.h"
#include <QProcess>

namespace kovra::platform {

QStringList SystemctlPowerCommand::commandLine(bool restart)
{
    return {QStringLiteral("systemctl"), restart ? QStringLiteral("reboot") : QStringLiteral("poweroff")};
}

namespace {

bool run(const QStringList &command)
{
    // Never through a shell: the program and its one argument are fixed.
    if (QProcess::startDetached(command.first(), command.mid(1)))
        return true;
    kWarn() << "Cannot run" << command.join(QLatin1Char(' '));
    return false;
}

} // namespace

bool SystemctlPowerCommand::restart()
{
    return run(commandLine(true));
}

bool SystemctlPowerCommand::shutdown()
{
    return run(commandLine(false));
}

} // namespace kovra::platform
