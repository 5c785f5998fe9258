#pragma once
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <functional>

// The test peer program (agent_peer_main.cpp) with its stdout as lines.
class AgentPeer
{
public:
    // A peer that ends on its own detaches its blocks; a killed one leaves them behind.
    ~AgentPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000))
                kill();
        }
    }

    bool start(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KOVRA_BIN_DIR "/kovra_agent_peer"), args);
        return m_process.waitForStarted(10000) && waitLine([](const QString &l) { return l == "ready"; });
    }
    void send(const QString &command) { m_process.write((command + "\n").toUtf8()); }
    bool command(const QString &command)
    {
        send(command);
        return waitLine([](const QString &l) { return l == "ok" || l == "error"; }) && m_lines.last() == "ok";
    }
    // Waits until a line (new or already read) satisfies `match`; lines before
    // it stay readable through lines().
    bool waitLine(const std::function<bool(const QString &)> &match, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_checked < m_lines.size())
                if (match(m_lines[m_checked++]))
                    return true;
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(50);
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        }
    }
    QStringList lines() const { return m_lines; }
    QStringList linesStarting(const QString &prefix) const { return m_lines.filter(QRegExp("^" + prefix)); }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool waitExit(int timeoutMs = 20000) { return m_process.waitForFinished(timeoutMs); }
    QProcess &process() { return m_process; }

    static QString md5(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }
    static QString msgLine(const QByteArray &bytes) { return QStringLiteral("msg %1 %2").arg(bytes.size()).arg(md5(bytes)); }

private:
    QProcess m_process;
    QStringList m_lines;
    int m_checked = 0;
};

// A key no other test uses at the same time.
inline QString uniqueAgentKey(const char *what)
{
    static int counter = 0;
    return QStringLiteral("t%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(QLatin1String(what)).arg(++counter);
}
