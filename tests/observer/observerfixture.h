#pragma once
// The real watchdog as a child process: a home and temporary folder of its
// own (settings, log, guard memory, command socket, status block), a network
// namespace the test makes (so its announces and the editor's OSC port stay
// there) and a PID namespace of its own (so its process scan and kills see
// only the editors it started).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace kovra::test {

bool runCommand(const QString &program, const QStringList &args, QString *error = nullptr, int timeoutMs = 20000);

// A network namespace with its loopback up; removed on destruction.
class NetNamespace
{
public:
    explicit NetNamespace(const QString &tag);
    ~NetNamespace();
    bool ok() const { return m_made; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    // `program args` run inside the namespace.
    QStringList wrap(const QString &program, const QStringList &args) const;

private:
    QString m_name;
    QString m_error;
    bool m_made = false;
};

class ObserverHome
{
public:
    ObserverHome();
    ~ObserverHome();

    QString path(const QString &relative = QString()) const { return m_dir.filePath(relative); }
    QString tmp() const { return path(QStringLiteral("tmp")); }
    // The watchdog's word socket, in the session's runtime folder.
    QString ipcSocket() const { return path(QStringLiteral("run/KovraObserverIPC")); }
    QString log() const;
    bool waitForLog(const QString &text, int count = 1, int timeoutMs = 60000) const;
    QString editorLog() const;

    // The watchdog's and the editor's stores.
    QString observerSettingsFile() const { return path(QStringLiteral("config/TALVENIR/KovraObserver.conf")); }
    QString editorSettingsFile() const { return path(QStringLiteral("config/TALVENIR/Kovra2Dravo.conf")); }
    void setObserver(const QString &key, const QVariant &value) const;
    void setEditor(const QString &key, const QVariant &value) const;
    QVariant observerValue(const QString &key) const;
    // The watched editor: a project of this home, a short period, a short
    // quiet time and the editor's OSC port.
    void configureEditor(const QString &project, int periodSeconds, int startupDelayMs);

    QProcessEnvironment environment() const;
    // A folder first on PATH.
    QString stubFolder() const { return path(QStringLiteral("stubs")); }
    // A program in the stub folder that appends its arguments, one line per
    // call, to `record`.
    bool writeStub(const QString &name, const QString &record, const QString &extra = QString()) const;
    QStringList readLines(const QString &file) const;

    // Starts KovraObserver with `args` in `ns` (the machine's namespace when
    // null) under a PID namespace of its own.
    QProcess *start(const QStringList &args, const NetNamespace *ns);
    // Runs one and waits for its exit code (-1: it did not end).
    int run(const QStringList &args, const NetNamespace *ns, int timeoutMs = 30000);
    // Live editors started with this home, by process id.
    QList<qint64> editorPids() const;
    // The watchdogs running with this home; one killed through its wrapper
    // dies a moment after the wrapper.
    QList<qint64> observerPids() const;
    // Whether a process still holds shared memory in the home's IPC
    // namespace. A killed process can end before its memory is torn down
    // while another reads its /proc entries; its attachments go only then.
    bool sharedMemoryAttached() const;
    // The status block's counter as another reader sees it; -1 when unreadable.
    qint64 blockCounter(const QString &key) const;
    // Sends raw bytes to the running watchdog's command socket.
    bool sendRaw(const QByteArray &bytes) const;

    QString editorProgram() const;
    QString observerProgram() const;
    // The system bus the watchdog asks for the console session; by default
    // one that does not exist, never the machine's.
    void setSystemBus(const QString &address) { m_systemBus = address; }

    // `program args` inside the home's own IPC namespace: System V keys come
    // from ftok() over inode numbers, and homes of tests running side by side
    // could otherwise meet on one key.
    void startInIpc(QProcess &process, const QString &program, const QStringList &args) const;

private:
    QList<qint64> pidsOf(const QString &program) const;

    QTemporaryDir m_dir;
    QString m_systemBus;
    QString m_ipcNamespace;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The real editor as another user (nobody unless told), with a home of its
// own, inside the PID and network namespaces of a running watchdog and on
// the test's display: a stranger's editor that watchdog must leave alone.
class ForeignEditor
{
public:
    explicit ForeignEditor(uint uid = 65534, uint gid = 65534);
    ~ForeignEditor();
    bool start(qint64 observerPid, QString *error);
    // Its process id as this process sees it; 0 while none runs.
    qint64 pid() const;
    QString log() const;
    QString home() const { return m_dir.path(); }

private:
    uint m_uid;
    uint m_gid;
    QTemporaryDir m_dir{QStringLiteral("/tmp/kvforeign-XXXXXX")};
    QProcess m_process;
};

// Live processes of that executable file name whose HOME is `home`.
QList<qint64> processesWithHome(const QString &program, const QString &home);
// The real user of a process; -1 when it cannot be read.
qint64 processUid(qint64 pid);

// A stand-in for the login manager (python-dbusmock's logind template) on a
// bus of the test's own that every user may reach, with seat "seat0".
class LoginManagerBus
{
public:
    ~LoginManagerBus();
    bool start(QString *error);
    QString address() const { return m_address; }
    // An active session on "seat0", which becomes the seat's active one.
    bool addSession(const QString &id, uint uid, const QString &name, const QString &sessionClass, QString *error);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
    QString m_address;
};

// A system tray host on the test's display.
class TrayHost
{
public:
    bool start();
    ~TrayHost();

private:
    QProcess m_process;
};

// An OpenPGP key of the test's own in a temporary GNUPGHOME.
class SigningKey
{
public:
    explicit SigningKey(const QString &folder);
    ~SigningKey();
    bool make();
    QString keyring() const { return m_folder + QStringLiteral("/keyring.gpg"); }
    // `out`: `in` signed (binary, inline).
    bool sign(const QString &in, const QString &out);

private:
    bool gpg(const QStringList &args);
    QString m_folder;
};

// Copies `in` to `out` with one byte in the middle changed.
bool writeTampered(const QString &in, const QString &out);

// Writes an empty project file; false when it could not.
bool writeEmptyProject(const QString &path);
bool processGone(qint64 pid);
bool stopProcess(qint64 pid);

} // namespace kovra::test
