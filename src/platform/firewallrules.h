#pragma once
#include <QList>
#include <QString>

namespace kovra::platform {

struct FirewallRule
{
    QString name;
    QString program;
    bool inbound = true;
};

// No firewall is managed on this system: rules are recorded (so callers and
// tests can see what would be opened) and the fact is logged once.
class FirewallRules
{
public:
    static FirewallRules &instance();
    void add(const FirewallRule &rule);
    QList<FirewallRule> rules() const;

private:
    QList<FirewallRule> m_rules;
    bool m_told = false;
};

// The program's inbound and outbound rules under `ruleName`.
void addFirewallRules(const QString &ruleName);

} // namespace kovra::platform
