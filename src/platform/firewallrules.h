#pragma once
#include <QList>
#include <QString>

namespace kovra::platform {

// One allow-all rule for a program, with the fields a system firewall keeps.
struct FirewallRule
{
    QString name;
    QString description;
    QString applicationName;
    int protocol = 256;  // any
    int direction = 1;   // 1 in, 2 out
    QString grouping;
    qint64 profiles = 0x7FFFFFFF; // all
    int action = 1;      // allow
    bool enabled = true;
    bool operator==(const FirewallRule &o) const;
};

// No firewall is managed on this system: the rules are kept in a record in
// the user's config folder, so a later run finds them by name, and the fact
// is logged once per process.
QString firewallRecordPath();
// The recorded rules in order; `damaged` tells a record that had to be dropped.
QList<FirewallRule> readFirewallRecord(bool *damaged = nullptr);

// Adds or rewrites, by name, the rule `name` + "-out" or `name` + "-in" for
// the running executable.
void addFirewallRule(bool outbound, const QString &name);
// The outbound rule, then the inbound one.
void addFirewallRules(const QString &name);

} // namespace kovra::platform
