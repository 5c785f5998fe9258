/*
 * Finds who is logged on at seat0 by asking systemd-logind over D-Bus, and switches the calling
 * thread's file-system identity to a given user. consoleUser reads the seat's active session, then
 * that session's properties, then looks its uid up in the user database; each step needs the path
 * or uid from the one before. Failed calls are logged, while a seat without an active user session
 * gives none silently.
 */
#include "platform/consolesession.h"

#include "core/msglog.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

namespace kovra::platform {

namespace {

// This bounds one call; consoleUser makes up to two in a row, so it can block its thread for about
// ten seconds.
constexpr int kCallTimeoutMs = 5000;
const char kService[] = "org.freedesktop.login1";
const char kSeatPath[] = "/org/freedesktop/login1/seat/seat0";

// All properties of one interface of a login1 object; empty with `*error`
// set when the call fails.
QVariantMap properties(const QDBusConnection &bus, const QString &path, const QString &interface, QString *error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), path,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("GetAll"));
    call << interface;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // consoleUser detects failure by a non-empty error, so an error reply without text is given
    // one here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
        return {};
    }
    QVariantMap map;
    reply.arguments().constFirst().value<QDBusArgument>() >> map;
    return map;
}

// A "(so)" or "(uo)" value: its first member as text, its path.
template <class First>
bool readPair(const QVariant &value, First *first, QString *path)
{
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return false;
    QDBusObjectPath object;
    // The members must be read in the order of the signature: the id or uid first, then the path.
    arg.beginStructure();
    arg >> *first >> object;
    arg.endStructure();
    *path = object.path();
    return true;
}

class LogindSessions : public ConsoleSessions
{
public:
    std::optional<ConsoleUser> consoleUser() override
    {
        const QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            kWarn().noquote() << "The console session is unknown: no system bus:" << bus.lastError().message();
            return std::nullopt;
        }
        QString error;
        const QVariantMap seat = properties(bus, QLatin1String(kSeatPath), QStringLiteral("org.freedesktop.login1.Seat"), &error);
        QString sessionId;
        QString sessionPath;
        if (!error.isEmpty() || !readPair(seat.value(QStringLiteral("ActiveSession")), &sessionId, &sessionPath)) {
            kWarn().noquote() << "The console session is unknown:" << (error.isEmpty() ? QStringLiteral("no active session field") : error);
            return std::nullopt;
        }
        // logind reports an empty id and the path "/" when the seat has no active session, which
        // is a normal state and so not logged.
        if (sessionId.isEmpty() || sessionPath == QLatin1String("/"))
            return std::nullopt;
        const QVariantMap session =
            properties(bus, sessionPath, QStringLiteral("org.freedesktop.login1.Session"), &error);
        if (!error.isEmpty()) {
            kWarn().noquote() << "The console session is unknown:" << error;
            return std::nullopt;
        }
        // The login screen is a session of its own class, of nobody.
        if (session.value(QStringLiteral("Class")).toString() != QLatin1String("user")
            || !session.value(QStringLiteral("Active")).toBool())
            return std::nullopt;
        uint uid = 0;
        QString userPath;
        if (!readPair(session.value(QStringLiteral("User")), &uid, &userPath)) {
            kWarn() << "The console session names no user";
            return std::nullopt;
        }
        std::optional<ConsoleUser> user = userOf(uid);
        if (!user) {
            // Without a database entry the uid is still reported; the gid takes the same number,
            // so uid 1000 gives gid 1000, and home stays empty.
            user = ConsoleUser{};
            user->uid = uid;
            user->gid = uid;
        }
        user->name = session.value(QStringLiteral("Name")).toString();
        return user;
    }
};

} // namespace

std::unique_ptr<ConsoleSessions> createLogindSessions()
{
    return std::make_unique<LogindSessions>();
}

std::optional<ConsoleUser> userOf(uint uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    // An unknown uid returns 0 with found null, so both are tested. The strings of entry lie in
    // buffer and are copied into QStrings before it goes.
    if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    ConsoleUser user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = QString::fromLocal8Bit(found->pw_name);
    user.home = QString::fromLocal8Bit(found->pw_dir);
    return user;
}

// setfsuid and setfsgid report no errors, so a second identical call reads back what took effect.
// For a caller with uid 0 asking for 1000, the first returns 0, kept for the destructor, and the
// second 1000; after a refused change it returns 0 again and ok() is false. The identity belongs
// to the thread, so the object must be destroyed on the thread that made it.
FileAccessAs::FileAccessAs(uint uid, uint gid) : m_uid(uint(::getuid())), m_gid(uint(::getgid()))
{
    // Each call answers the identity before it; asked again, the one now.
    m_gid = uint(::setfsgid(gid_t(gid)));
    const bool gidSet = uint(::setfsgid(gid_t(gid))) == gid;
    m_uid = uint(::setfsuid(uid_t(uid)));
    const bool uidSet = uint(::setfsuid(uid_t(uid))) == uid;
    m_ok = gidSet && uidSet;
}

// Restores both ids whatever ok() says, since one of the two changes may have taken effect alone.
FileAccessAs::~FileAccessAs()
{
    ::setfsuid(uid_t(m_uid));
    ::setfsgid(gid_t(m_gid));
}

} // namespace kovra::platform
