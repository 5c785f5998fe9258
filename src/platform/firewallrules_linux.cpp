/*
 * Keeps allow rules for the running executable in a JSON file instead of handing them to a
 * firewall. An add is a read-modify-write cycle under a lock file: the whole record is loaded, the
 * rule is merged in by name, and the full list is saved again. Loading checks each entry strictly
 * and gives up the whole record at the first bad one. Failures end in a log warning and an early
 * return, so callers get no result to test.
 */
#include "platform/firewallrules.h"
#include "core/msglog.h"
#include "core/savefile.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <atomic>

namespace kovra::platform {

namespace {

const char *const kGroup = "KOVRAs rules group";
std::atomic<bool> g_told{false};

QJsonObject toJson(const FirewallRule &r)
{
    // A field added to the rule must also go into fromJson and operator==. JSON numbers are
    // doubles, so profiles stays exact up to 2^53; the default 0x7FFFFFFF fits easily.
    return QJsonObject{{"name", r.name},
                       {"description", r.description},
                       {"applicationName", r.applicationName},
                       {"protocol", r.protocol},
                       {"direction", r.direction},
                       {"grouping", r.grouping},
                       {"profiles", double(r.profiles)},
                       {"action", r.action},
                       {"enabled", r.enabled}};
}

// False for an entry that is not a whole rule.
bool fromJson(const QJsonValue &value, FirewallRule *r)
{
    // A value that is not an object becomes an empty object here, so the first key check rejects
    // it.
    const QJsonObject o = value.toObject();
    const char *const strings[] = {"name", "description", "applicationName", "grouping"};
    const char *const numbers[] = {"protocol", "direction", "profiles", "action"};
    for (const char *key : strings)
        if (!o.value(QLatin1String(key)).isString())
            return false;
    for (const char *key : numbers)
        if (!o.value(QLatin1String(key)).isDouble())
            return false;
    // An empty name is refused because rules are matched by name. All checks come before the first
    // assignment, so *r is untouched when the result is false.
    if (!o.value(QLatin1String("enabled")).isBool() || o.value(QLatin1String("name")).toString().isEmpty())
        return false;
    r->name = o.value(QLatin1String("name")).toString();
    r->description = o.value(QLatin1String("description")).toString();
    r->applicationName = o.value(QLatin1String("applicationName")).toString();
    r->protocol = o.value(QLatin1String("protocol")).toInt();
    r->direction = o.value(QLatin1String("direction")).toInt();
    r->grouping = o.value(QLatin1String("grouping")).toString();
    r->profiles = qint64(o.value(QLatin1String("profiles")).toDouble());
    r->action = o.value(QLatin1String("action")).toInt();
    r->enabled = o.value(QLatin1String("enabled")).toBool();
    return true;
}

QString recordFolder()
{
    // The generic location adds no application name, so programs with different names share one
    // record.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/TALVENIR");
}

} // namespace

bool FirewallRule::operator==(const FirewallRule &o) const
{
    return name == o.name && description == o.description && applicationName == o.applicationName
        && protocol == o.protocol && direction == o.direction && grouping == o.grouping
        && profiles == o.profiles && action == o.action && enabled == o.enabled;
}

QString firewallRecordPath()
{
    return recordFolder() + QStringLiteral("/firewall-rules.json");
}

// Takes no lock itself; addFirewallRule calls it while holding the lock file.
QList<FirewallRule> readFirewallRecord(bool *damaged)
{
    if (damaged)
        *damaged = false;
    QFile file(firewallRecordPath());
    // No file yet is a normal first run: an empty list, not damage.
    if (!file.exists())
        return {};
    QList<FirewallRule> rules;
    // A file that exists but cannot be opened counts as damaged too.
    bool ok = file.open(QIODevice::ReadOnly);
    const QJsonDocument doc = ok ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
    ok = ok && doc.isObject() && doc.object().value(QLatin1String("rules")).isArray();
    for (const QJsonValue &v : doc.object().value(QLatin1String("rules")).toArray()) {
        FirewallRule r;
        if (!ok || !fromJson(v, &r)) {
            ok = false;
            break;
        }
        rules << r;
    }
    if (!ok) {
        if (damaged)
            *damaged = true;
        // Entries read before the bad one are dropped as well, so a caller never sees part of a
        // record.
        return {};
    }
    return rules;
}

void addFirewallRule(bool outbound, const QString &name)
{
    FirewallRule rule;
    // The suffix keeps the two directions apart: "X" gives "X-out" and "X-in", which never replace
    // each other.
    rule.name = name + (outbound ? QStringLiteral("-out") : QStringLiteral("-in"));
    rule.description = outbound ? QStringLiteral("Allow outbound network traffic from KOVRA")
                                : QStringLiteral("Allow incomming network traffic for KOVRA");
    rule.applicationName = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    rule.direction = outbound ? 2 : 1;
    rule.grouping = QString::fromLatin1(kGroup);

    // exchange returns the old value, so just one caller sees false, even with several threads.
    if (!g_told.exchange(true))
        kInfo() << "No firewall is managed on this system; firewall rules are only recorded.";
    // The folder must exist before the lock, since the lock file is created in it.
    if (!QDir().mkpath(recordFolder())) {
        kWarn() << "Firewall rule record: cannot make the folder" << recordFolder();
        return;
    }
    // The editor and the watchdog may set up at the same time.
    QLockFile lock(firewallRecordPath() + QStringLiteral(".lock"));
    // Waits up to 10 seconds. The lock is held until the function returns, covering both read and
    // save, so no other writer's rule is lost in between.
    if (!lock.tryLock(10000)) {
        kWarn() << "Firewall rule record is locked:" << firewallRecordPath();
        return;
    }
    bool damaged = false;
    QList<FirewallRule> rules = readFirewallRecord(&damaged);
    if (damaged)
        kWarn() << "Firewall rule record is damaged and is rewritten:" << firewallRecordPath();
    // One rule per name: the first is rewritten in place, copies go.
    bool found = false;
    // With a-out, b-in, a-out and a new a-out, the first is overwritten, b-in stays and the last
    // is erased. erase returns the next position, so that branch must not advance.
    for (auto it = rules.begin(); it != rules.end();) {
        if (it->name != rule.name) {
            ++it;
        } else if (found) {
            it = rules.erase(it);
        } else {
            *it++ = rule;
            found = true;
        }
    }
    if (!found)
        rules << rule;
    QJsonArray array;
    for (const FirewallRule &r : rules)
        array << toJson(r);
    QString error;
    if (!saveWhole(firewallRecordPath(), QJsonDocument(QJsonObject{{"rules", array}}).toJson(), &error)) {
        kWarn() << "Firewall Rule Add failed:" << error;
        return;
    }
    kMsg() << "Firewall rule recorded:" << rule.name << (outbound ? "outbound" : "inbound") << rule.applicationName;
}

void addFirewallRules(const QString &name)
{
    // Each call locks and saves on its own, so the inbound rule is still tried when the outbound
    // one fails.
    addFirewallRule(true, name);
    addFirewallRule(false, name);
}

} // namespace kovra::platform
