#include "platform/firewallrules.h"
#include "core/msglog.h"
#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace kovra::platform {

namespace {
QMutex g_rulesLock;
}

FirewallRules &FirewallRules::instance()
{
    static FirewallRules rules;
    return rules;
}

void FirewallRules::add(const FirewallRule &rule)
{
    QMutexLocker lock(&g_rulesLock);
    m_rules << rule;
    if (!m_told) {
        m_told = true;
        kInfo() << "No firewall is managed on this system; firewall rules are only recorded.";
    }
    kMsg() << "Firewall rule recorded:" << rule.name << (rule.inbound ? "inbound" : "outbound") << rule.program;
}

QList<FirewallRule> FirewallRules::rules() const
{
    QMutexLocker lock(&g_rulesLock);
    return m_rules;
}

void addFirewallRules(const QString &ruleName)
{
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    FirewallRules::instance().add({ruleName, program, true});
    FirewallRules::instance().add({ruleName, program, false});
}

} // namespace kovra::platform
