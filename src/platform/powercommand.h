#pragma once
#include <QStringList>

namespace kovra::platform {

// Restart or shut down the machine. Tests use FakePowerCommand: no test may
// restart or shut down the machine it runs on.
class PowerCommand
{
public:
    virtual ~PowerCommand() = default;
    virtual bool restart() = 0;
    virtual bool shutdown() = 0;
};

// `systemctl reboot` / `systemctl poweroff`, run as a fixed argument list.
class SystemctlPowerCommand : public PowerCommand
{
public:
    bool restart() override;
    bool shutdown() override;
    // The program and arguments that restart() or shutdown() runs.
    static QStringList commandLine(bool restart);
};

class FakePowerCommand : public PowerCommand
{
public:
    bool restart() override { calls << QStringLiteral("restart"); return true; }
    bool shutdown() override { calls << QStringLiteral("shutdown"); return true; }
    QStringList calls;
};

} // namespace kovra::platform
