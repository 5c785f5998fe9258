#pragma once
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QUuid>

namespace kovra {

enum NetworkCommandCode : quint16 {
    CmdAttachSlave = 2,
    CmdDetachSlave = 3,
    CmdGoingOffline = 4,
    CmdSyncPacket = 16,
    CmdCursor = 32,
    CmdOverlayGraphics = 33,
    CmdOscData = 64,
    CmdProject = 257,
    CmdElements = 258,
    CmdSources = 259,
    CmdDisplaysData = 261,
    CmdRequestProjectData = 263,
    CmdRequestMediaReplace = 265,
    CmdRequestDisplaysData = 273,
    CmdFlashOutput = 289,
    CmdStartEditor = 4096,
    CmdRestartEditor = 4098,
    CmdFinishEditor = 4100,
    CmdRebootSystem = 4102,
    CmdInstallUpdate = 4104,
    CmdShutdownSystem = 8191,
};

// The handler object of one command code: receivers connect to `doit`.
class NetworkCommand : public QObject {
    Q_OBJECT
public:
    explicit NetworkCommand(quint16 code) : m_code(code) {}
    quint16 code() const { return m_code; }

    // The process-wide object of a code, made on first use.
    static NetworkCommand *command(quint16 code);

signals:
    void doit(QUuid senderId, QByteArray data);

private:
    quint16 m_code;
};

// Code to command object. Lookups may come from any thread while another
// thread adds a code, so the table is read and extended under its own lock.
class NetworkCommandRegistry {
public:
    NetworkCommandRegistry() = default;
    NetworkCommandRegistry(const NetworkCommandRegistry &) = delete;
    NetworkCommandRegistry &operator=(const NetworkCommandRegistry &) = delete;
    ~NetworkCommandRegistry();

    NetworkCommand *command(quint16 code);
    int size() const;

    static NetworkCommandRegistry &processWide();

private:
    mutable QReadWriteLock m_lock;
    QHash<quint16, NetworkCommand *> m_commands;
};

} // namespace kovra
