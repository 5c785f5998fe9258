#include "core/networkcommand.h"

#include <QCoreApplication>

namespace kovra {

NetworkCommand *NetworkCommand::command(quint16 code)
{
    return NetworkCommandRegistry::processWide().command(code);
}

NetworkCommandRegistry::~NetworkCommandRegistry()
{
    qDeleteAll(m_commands);
}

NetworkCommand *NetworkCommandRegistry::command(quint16 code)
{
    {
        QReadLocker read(&m_lock);
        if (NetworkCommand *c = m_commands.value(code))
            return c;
    }
    QWriteLocker write(&m_lock);
    NetworkCommand *&slot = m_commands[code];
    if (!slot) {
        slot = new NetworkCommand(code);
        // Made on whichever thread asked first; it belongs with the program's
        // long-lived objects, not with a thread that may end.
        if (QCoreApplication *app = QCoreApplication::instance())
            slot->moveToThread(app->thread());
    }
    return slot;
}

int NetworkCommandRegistry::size() const
{
    QReadLocker read(&m_lock);
    return m_commands.size();
}

NetworkCommandRegistry &NetworkCommandRegistry::processWide()
{
    // Objects live until the process ends; never destroyed, so that late
    // receivers and the controller thread never see a dangling object.
    static auto *registry = new NetworkCommandRegistry;
    return *registry;
}

} // namespace kovra
