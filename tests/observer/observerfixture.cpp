#include "observerfixture.h"

#include "support/testutil.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLocalSocket>
#include <QUdpSocket>
#include <signal.h>
#include <unistd.h>

namespace kovra::test {

namespace {
// Numbers the namespaces of this process, so that two with the same tag still get different names.
int g_namespaces = 0;

// Port 0 lets the system pick an unused UDP port. The socket closes on return, which leaves the
// number for the program under test to bind.
quint16 freePort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}
} // namespace

// True only for a normal end with exit code 0 within the time limit; a program that can not be
// started counts as a failure too. `error` may be null and is written on failure only.
bool runCommand(const QString &program, const QStringList &args, QString *error, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        // Still running here means the time ran out. The second wait lets the killed process end
        // before the QProcess goes out of scope.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(3000);
        }
        return false;
    }
    return true;
}

// The pid keeps test processes that run side by side apart: tag "w", pid 1234 and the first
// namespace give "kvobsw12341".
NetNamespace::NetNamespace(const QString &tag)
    : m_name(QStringLiteral("kvobs%1%2%3").arg(tag).arg(getpid()).arg(++g_namespaces))
{
    if (!runCommand(QStringLiteral("ip"), {"netns", "add", m_name}, &m_error))
        return;
    m_made = true;
    if (!runCommand(QStringLiteral("ip"), {"-n", m_name, "link", "set", "lo", "up"}, &m_error))
        m_made = false;
}

NetNamespace::~NetNamespace()
{
    // Deleted whatever m_made says, because the namespace may exist although its loopback failed.
    // Deleting one that was not made just fails, and the result is ignored.
    runCommand(QStringLiteral("ip"), {"netns", "del", m_name});
}

// The arguments for "ip", not a whole command: the caller starts "ip" with this list, as
// Node::start() and ObserverHome::start() do.
QStringList NetNamespace::wrap(const QString &program, const QStringList &args) const
{
    return QStringList{"netns", "exec", m_name, program} + args;
}

ObserverHome::ObserverHome()
{
    for (const char *sub : {"config", "data", "run", "tmp", "stubs", "cache"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    // A runtime directory has to belong to its user alone, mode 0700; Qt checks this for
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEditor(QStringLiteral("OSCINPUTPORT"), freePort());
    // No update host outside the machine.
    setEditor(QStringLiteral("UPDATE_HOST"), QStringLiteral("127.0.0.1:1"));
    // unshare binds the new namespace onto an existing file, so the file is made first. The mount
    // keeps the namespace alive after "true" has ended, and later processes can join it one by
    // one. If this fails m_ipcNamespace stays empty, which startInIpc() and sharedMemoryAttached()
    // check.
    const QString ipc = path("ipc-namespace");
    QFile(ipc).open(QIODevice::WriteOnly);
    if (runCommand(QStringLiteral("unshare"), {"--ipc=" + ipc, "true"}))
        m_ipcNamespace = ipc;
    else
        qWarning() << "No IPC namespace of its own: the test shares the machine's System V keys";
}

// Whatever has to share memory with the watchdog must go through here. With a network namespace
// the chain reads: nsenter --ipc=FILE ip netns exec NAME unshare ... KovraObserver. Each link runs
// the rest as its command, so the order of the parts matters.
void ObserverHome::startInIpc(QProcess &process, const QString &program, const QStringList &args) const
{
    if (m_ipcNamespace.isEmpty())
        process.start(program, args);
    else
        process.start(QStringLiteral("nsenter"), QStringList{"--ipc=" + m_ipcNamespace, program} + args);
}

ObserverHome::~ObserverHome()
{
    // Processes go first, then the mount: the temporary folder is removed after this body, and a
    // file that is still a mount point can not be deleted.
    for (auto &p : m_processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
    if (!m_ipcNamespace.isEmpty())
        runCommand(QStringLiteral("umount"), {m_ipcNamespace});
}

// A log that does not exist yet reads as empty, so callers can poll from the moment the watchdog
// starts.
QString ObserverHome::log() const
{
    QFile f(path("data/TALVENIR/KovraObserver/observer_log.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString ObserverHome::editorLog() const
{
    QFile f(path("data/TALVENIR/Kovra2Dravo/kovra2_log.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Counts over the whole log since the home was made, not from the time of the call. To wait for
// the next of several equal lines, pass the running total, as the update test does with
// ++failures.
bool ObserverHome::waitForLog(const QString &text, int count, int timeoutMs) const
{
    return waitFor([&] { return log().count(text) >= count; }, timeoutMs);
}

void ObserverHome::setObserver(const QString &key, const QVariant &value) const
{
    // The file is written when `s` is destroyed, so the value is on disk once this returns and a
    // process started afterwards reads it.
    QSettings s(observerSettingsFile(), QSettings::IniFormat);
    s.setValue(key, value);
}

void ObserverHome::setEditor(const QString &key, const QVariant &value) const
{
    QSettings s(editorSettingsFile(), QSettings::IniFormat);
    s.setValue(key, value);
}

QVariant ObserverHome::observerValue(const QString &key) const
{
    // Opened anew for each call, to pick up what the watchdog has saved meanwhile. An INI file
    // keeps text, so compare a flag through toString(), as "true".
    QSettings s(observerSettingsFile(), QSettings::IniFormat);
    return s.value(key);
}

// The two times differ in unit: 1 and 15000 mean a period of one second and a delay of fifteen.
// networkSlave is reset here, so a test that wants it sets it after this call.
void ObserverHome::configureEditor(const QString &project, int periodSeconds, int startupDelayMs)
{
    setObserver("Activity1/project", project);
    setObserver("Activity1/parameters", "--disablerestore");
    setObserver("Activity1/checkPeriod", periodSeconds);
    setObserver("Activity1/checkProcess", true);
    setObserver("Activity1/checkLowFps", false);
    setObserver("Activity1/checkOnHang", true);
    setObserver("Activity1/lowFPSThreshold", 10.0);
    setObserver("Activity1/startupDelay", startupDelayMs);
    setObserver("Activity1/networkSlave", false);
}

QProcessEnvironment ObserverHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME is also the mark by which processesWithHome() tells this home's processes from others
    // on the machine.
    env.insert("HOME", path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_CACHE_HOME", path("cache"));
    env.insert("XDG_RUNTIME_DIR", path("run"));
    env.insert("XDG_CONFIG_DIRS", path("etc-xdg"));
    env.insert("TMPDIR", tmp());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("PULSE_SERVER", "unix:" + path("no-sound-server"));
    // The stub folder comes first, so a stub named "systemctl" is found before the system's own
    // and the machine is not really rebooted.
    env.insert("PATH", stubFolder() + ":" + env.value("PATH"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // Without a bus from setSystemBus() the address names a socket nobody made. Connecting fails
    // then, instead of reaching the machine's real login manager.
    env.insert("DBUS_SYSTEM_BUS_ADDRESS",
               m_systemBus.isEmpty() ? "unix:path=" + path("no-system-bus") : m_systemBus);
    return env;
}

bool ObserverHome::writeStub(const QString &name, const QString &record, const QString &extra) const
{
    const QString file = QDir(stubFolder()).filePath(name);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Each call of the stub appends its arguments as one line, so "reboot" and then "poweroff"
    // give two lines in order. `extra` is shell code that runs afterwards with the same "$1",
    // "$2". The record path stands in single quotes and must not contain one.
    f.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\n%2\n").arg(record, extra).toUtf8());
    // Closed before it can be run: the script has to be complete on disk, and Linux refuses to
    // execute a file that is open for writing.
    f.close();
    return QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A missing file and an empty one both give an empty list, and blank lines are dropped, so the
// size is the number of lines with content.
QStringList ObserverHome::readLines(const QString &file) const
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString ObserverHome::editorProgram() const
{
    return QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo");
}

QString ObserverHome::observerProgram() const
{
    return QStringLiteral(KOVRA_BIN_DIR "/KovraObserver");
}

// The home keeps ownership: the pointer stays good until the home is destroyed, also when more
// processes are added, since the list holds pointers. A failed start is not reported here but
// shows as the state NotRunning. The process is the outermost wrapper, so its pid is not the
// watchdog's; observerPids() finds that one.
QProcess *ObserverHome::start(const QStringList &args, const NetNamespace *ns)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setWorkingDirectory(path());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The whole PID namespace dies with the watchdog's wrapper.
    const QStringList inPid =
        QStringList{"--pid", "--fork", "--mount-proc", "--kill-child", observerProgram()} + args;
    if (ns)
        startInIpc(*process, QStringLiteral("ip"), ns->wrap(QStringLiteral("unshare"), inPid));
    else
        startInIpc(*process, QStringLiteral("unshare"), inPid);
    process->waitForStarted(10000);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

// Gives the exit code, -1 when the time ran out or -2 after a crash. After -1 the process still
// runs, until the home's destructor kills it.
int ObserverHome::run(const QStringList &args, const NetNamespace *ns, int timeoutMs)
{
    QProcess *p = start(args, ns);
    if (!waitFor([p] { return p->state() == QProcess::NotRunning; }, timeoutMs))
        return -1;
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
}

QList<qint64> ObserverHome::editorPids() const { return pidsOf(QStringLiteral("Kovra2Dravo")); }

QList<qint64> ObserverHome::observerPids() const { return pidsOf(QStringLiteral("KovraObserver")); }

bool ObserverHome::sharedMemoryAttached() const
{
    if (m_ipcNamespace.isEmpty())
        return false; // the machine's segments are not this home's to judge
    QProcess ipcs;
    startInIpc(ipcs, QStringLiteral("ipcs"), {"-m"});
    // When the list can not be read the answer is "attached", so that a failed look does not pass
    // for released memory.
    if (!ipcs.waitForFinished(10000) || ipcs.exitCode() != 0)
        return true;
    // key shmid owner perms bytes nattch status
    for (const QByteArray &line : ipcs.readAllStandardOutput().split('\n')) {
        // The status column is often empty, hence at least six fields: "0x0000162e 5 root 600 4096
        // 2" has six, and the 2 at index 5 means two attachments. Titles and the header do not
        // start with "0x" and are passed over.
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool number = false;
        const int attached = fields.size() >= 6 && fields.at(0).startsWith("0x") ? fields.at(5).toInt(&number) : 0;
        if (number && attached > 0)
            return true;
    }
    return false;
}

QList<qint64> ObserverHome::pidsOf(const QString &program) const
{
    return processesWithHome(program, path());
}

// Pids are as the test's own /proc shows them, not as the watchdog sees them inside its PID
// namespace. Processes that have ended but are not yet reaped are left out.
QList<qint64> processesWithHome(const QString &program, const QString &home)
{
    QList<qint64> pids;
    // Compared with whole entries, so a home /tmp/a does not match HOME=/tmp/ab. The process must
    // have been given the path in its clean form.
    const QByteArray variable = "HOME=" + QFile::encodeName(QDir::cleanPath(home));
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || processGone(pid))
            continue;
        // The wrappers, such as unshare, carry the same HOME; the name of the executable tells
        // them from the program itself.
        if (QFileInfo(QFile::symLinkTarget("/proc/" + entry + "/exe")).fileName() != program)
            continue;
        QFile environ("/proc/" + entry + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(variable))
            pids << pid;
    }
    return pids;
}

// The real user id, the first of four on the line: "Uid: 1000 1000 1000 1000" gives 1000. -1 when
// the process is not there.
qint64 processUid(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

ForeignEditor::ForeignEditor(uint uid, uint gid) : m_uid(uid), m_gid(gid) {}

ForeignEditor::~ForeignEditor()
{
    // Found by its home, because m_process is nsenter: it forks to enter a PID namespace, and
    // killing it alone would leave the editor running.
    for (qint64 p : processesWithHome(QStringLiteral("Kovra2Dravo"), home()))
        ::kill(pid_t(p), SIGKILL);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    // Its files are the other user's; root removes them with the folder.
}

// `error` must not be null here. The steps depend on their order: all files are written first,
// then handed to the other user, then the editor starts.
bool ForeignEditor::start(qint64 observerPid, QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir dir(m_dir.path());
    for (const char *sub : {"config/TALVENIR", "data", "run", "tmp", "cache", "etc-xdg"})
        dir.mkpath(QString::fromLatin1(sub));
    {
        // The block ends before the chown below, so that the settings file is already written and
        // changes owner with the rest.
        QSettings settings(dir.filePath("config/TALVENIR/Kovra2Dravo.conf"), QSettings::IniFormat);
        settings.setValue("OSCINPUTPORT", freePort());
        settings.setValue("UPDATE_HOST", "127.0.0.1:1");
    }
    const QString project = dir.filePath("stranger.kva");
    if (!writeEmptyProject(project)) {
        *error = QStringLiteral("no project");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test's X display, with a copy of its cookie the other user can read.
    const QString cookie = env.value("XAUTHORITY");
    if (!cookie.isEmpty()) {
        QFile::copy(cookie, dir.filePath("Xauthority"));
        env.insert("XAUTHORITY", dir.filePath("Xauthority"));
    }
    const QString owner = QStringLiteral("%1:%2").arg(m_uid).arg(m_gid);
    if (!runCommand(QStringLiteral("chown"), {"-R", owner, dir.path()}, error))
        return false;
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("XDG_CONFIG_DIRS", dir.filePath("etc-xdg"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(dir.path());
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // observerPid is the pid seen by the test. Sharing its PID namespace puts the editor into the
    // watchdog's process list. Entering needs root's rights, so setpriv changes the user only
    // after nsenter has done its part.
    m_process.start(QStringLiteral("nsenter"),
                    {"--target", QString::number(observerPid), "--pid", "--net", "--", "setpriv",
                     "--reuid=" + QString::number(m_uid), "--regid=" + QString::number(m_gid), "--clear-groups",
                     "--", QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"), "--disablerestore", project});
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    return true;
}

// 0 while no editor with this home runs.
qint64 ForeignEditor::pid() const
{
    return processesWithHome(QStringLiteral("Kovra2Dravo"), home()).value(0);
}

QString ForeignEditor::log() const
{
    QFile f(m_dir.filePath("data/TALVENIR/Kovra2Dravo/kovra2_log.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

namespace {
const char kLogin1[] = "org.freedesktop.login1";

// connectToBus() returns the connection already open under this name and ignores the address then.
// The calls therefore share the one start() made, and two LoginManagerBus objects can not be used
// at the same time.
QDBusMessage callMock(const QString &address, QDBusMessage call, QString *error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("kovra-test-login-manager"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage && error)
        *error = reply.errorMessage();
    return reply;
}
} // namespace

LoginManagerBus::~LoginManagerBus()
{
    // Frees the connection's name; otherwise the next test would be handed this one, which leads
    // to a bus that is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("kovra-test-login-manager"));
    for (QProcess *p : {&m_mock, &m_daemon}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
}

bool LoginManagerBus::start(QString *error)
{
    // Users other than the test's reach the socket through the folder.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                            | QFile::ExeOther);
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        *error = config.errorString();
        return false;
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                     .arg(socket)
                     .toUtf8());
    config.close();
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
    // The daemon prints its address once it listens. The wait also ends when it exits early, so
    // the line is checked again afterwards.
    if (!waitFor([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }, 20000)
        || !m_daemon.canReadLine()) {
        *error = QStringLiteral("the bus did not start");
        return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    // Read and write for everybody: in Qt's permission bits 4 is read and 2 is write, with one hex
    // digit each for owner, user, group and others. Connecting to a socket needs the write right.
    QFile::setPermissions(socket, QFileDevice::Permissions(0x6666));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    m_mock.setProcessEnvironment(env);
    m_mock.setProcessChannelMode(QProcess::SeparateChannels);
    m_mock.setStandardOutputFile(QProcess::nullDevice());
    // The system's python, where its D-Bus modules are.
    m_mock.start(QStringLiteral("/usr/bin/python3"), {"-m", "dbusmock", "--template", "logind"});
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("kovra-test-login-manager"));
    if (!waitFor([&] {
            return m_mock.state() == QProcess::NotRunning
                   || bus.interface()->isServiceRegistered(QLatin1String(kLogin1)).value();
        }, 30000)
        || m_mock.state() == QProcess::NotRunning) {
        *error = QStringLiteral("the login manager stand-in did not start: ") + m_mock.readAllStandardError();
        return false;
    }
    QDBusMessage seat = QDBusMessage::createMethodCall(QLatin1String(kLogin1), "/org/freedesktop/login1",
                                                       "org.freedesktop.DBus.Mock", "AddSeat");
    // addSession() places its sessions on this seat.
    seat << QStringLiteral("seat0");
    return callMock(m_address, seat, error).type() == QDBusMessage::ReplyMessage;
}

bool LoginManagerBus::addSession(const QString &id, uint uid, const QString &name, const QString &sessionClass,
                                 QString *error)
{
    QDBusMessage add = QDBusMessage::createMethodCall(QLatin1String(kLogin1), "/org/freedesktop/login1",
                                                      "org.freedesktop.DBus.Mock", "AddSession");
    // The last argument marks the session as active. `uid` has to stay unsigned, since its C++
    // type decides the D-Bus type that is sent.
    add << id << QStringLiteral("seat0") << uid << name << true;
    if (callMock(m_address, add, error).type() != QDBusMessage::ReplyMessage)
        return false;
    // AddSession takes no class, so it is set as a property afterwards. The id becomes part of the
    // object path ("c1" gives .../session/c1) and may hold only letters, digits and underscores.
    QDBusMessage set = QDBusMessage::createMethodCall(QLatin1String(kLogin1), "/org/freedesktop/login1/session/" + id,
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Class")
        << QVariant::fromValue(QDBusVariant(sessionClass));
    return callMock(m_address, set, error).type() == QDBusMessage::ReplyMessage;
}

// A helper program reads the block, because the test itself is outside the home's IPC namespace
// and could not attach to it. A line "activity=12" gives 12; -1 means the helper failed or printed
// no such line.
qint64 ObserverHome::blockCounter(const QString &key) const
{
    QProcess reader;
    reader.setProcessEnvironment(environment());
    startInIpc(reader, QStringLiteral(KOVRA_BIN_DIR "/observerblock_reader"), {key});
    if (!reader.waitForFinished(20000) || reader.exitCode() != 0)
        return -1;
    for (const QString &line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("activity="))
            return line.mid(9).toLongLong();
    }
    return -1;
}

// True says that the connection was made, not that the watchdog read or accepted the bytes.
bool ObserverHome::sendRaw(const QByteArray &bytes) const
{
    QLocalSocket socket;
    socket.connectToServer(ipcSocket(), QIODevice::WriteOnly);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(bytes);
    socket.flush();
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    return true;
}

bool TrayHost::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("trayer"), QStringList());
    if (!m_process.waitForStarted(10000))
        return false;
    // The tray selection is owned once trayer has made its window.
    return waitFor([] { return runCommand("xdotool", {"search", "--class", "trayer"}); }, 20000);
}

TrayHost::~TrayHost()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

SigningKey::SigningKey(const QString &folder) : m_folder(folder + QStringLiteral("/gnupg"))
{
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// gpg leaves an agent running for this folder. It has to end before the folder is deleted, so a
// key must be destroyed before the home it lives in.
SigningKey::~SigningKey()
{
    QProcess::execute(QStringLiteral("gpgconf"), {"--homedir", m_folder, "--kill", "gpg-agent"});
}

bool SigningKey::gpg(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the test's keys apart from those of the user who runs it.
    env.insert("GNUPGHOME", m_folder);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start("gpg", QStringList{"--batch", "--yes", "--pinentry-mode", "loopback", "--passphrase", ""} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool SigningKey::make()
{
    return gpg({"--quick-gen-key", "Kovra Update Test <update@example.invalid>", "ed25519", "sign", "never"})
           && gpg({"--output", keyring(), "--export"});
}

bool SigningKey::sign(const QString &in, const QString &out)
{
    // The signature is not detached: the output holds the package itself, so one file is enough to
    // send.
    return gpg({"--output", out, "--sign", in});
}

bool writeTampered(const QString &in, const QString &out)
{
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = source.readAll();
    if (bytes.isEmpty())
        return false;
    // The exclusive or with a nonzero value is sure to change the byte, while the length stays the
    // same: 0x41 becomes 0x1b.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    QFile target(out);
    return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size();
}

bool writeEmptyProject(const QString &path)
{
    return runCommand(QStringLiteral(KOVRA_BIN_DIR "/observer_project_writer"), {path});
}

bool processGone(qint64 pid)
{
    // A process whose main thread has ended is a zombie while any other of
    // its threads still runs, and keeps its memory (with its attachments to
    // shared memory) until the last one ends: it is gone when every thread is.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return true;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        // The name in parentheses may itself hold spaces or ")", so the state is looked for after
        // the last one: in "57 (Kovra2Dravo) Z 1" that is index 15, and the state Z is at 17.
        const int close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X')
            return false;
    }
    return true;
}

// Freezes the process without ending it: its state becomes T, so processGone() still says false
// and its shared memory stays attached.
bool stopProcess(qint64 pid)
{
    return ::kill(pid_t(pid), SIGSTOP) == 0;
}

} // namespace kovra::test
