#pragma once
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "support/testutil.h"

namespace kovra::test {

// A JACK server of the test's own with the dummy driver: this process and
// what it starts afterwards reach it through JACK_DEFAULT_SERVER. Where an
// ALSA sequencer is open, RtMidi and the peer take that instead.
class JackServer
{
public:
    // JACK keeps a machine-wide table of eight servers and frees the slot of
    // a server that died without leaving only when one of the same name
    // starts: names come from a small pool, so that runs reclaim the slots
    // their killed servers left. A name is ours while we hold its lock
    // (the kernel drops it when we die): two tests that only looked for a
    // running server could both start one, and the loser would go on with
    // the winner's server until the winner ends it.
    //
    // Yet one server runs at a time: JACK binds a client's notification
    // socket in /dev/shm by the client's name alone, whatever its server, so
    // tests opening clients of one name at once ("RtMidi Input Client",
    // "peer-lister") take each other's notifications and their servers
    // refuse the clients.
    bool start()
    {
        qputenv("JACK_NO_AUDIO_RESERVATION", "1");
        qputenv("JACK_NO_START_SERVER", "1");
        // Other tests may hold the turn or the names: they are waited for.
        QElapsedTimer waited;
        waited.start();
        // Within the test's own time bound, so a long wait fails with its line.
        const qint64 bound = 4 * 60 * 1000;
        m_turn = lockFile("kovra-jack-turn");
        while (m_turn < 0 && waited.elapsed() < bound) {
            QThread::msleep(200);
            m_turn = lockFile("kovra-jack-turn");
        }
        int failures = 0;
        for (int slot = 0; m_turn >= 0 && waited.elapsed() < bound; slot = (slot + 1) % 4) {
            m_name = QStringLiteral("kovra-test-%1").arg(slot);
            if (!lockName()) {
                if (slot == 3)
                    QThread::msleep(200);
                continue;
            }
            qputenv("JACK_DEFAULT_SERVER", m_name.toLatin1());
            if (isRunning()) {
                unlockName();
                if (slot == 3)
                    QThread::msleep(200);
                continue;
            }
            m_jackd.setProcessChannelMode(QProcess::MergedChannels);
            // Ends with the test even when the test is killed. Realtime where
            // the machine allows it (elsewhere JACK goes on without): a client
            // that a loaded machine holds back past a cycle loses the events
            // of that cycle, whatever it does with them.
            m_jackd.start("setpriv", {"--pdeathsig", "TERM", "jackd", "-n", m_name, "-R", "-d", "dummy", "-p", "256"});
            if (waitFor([&] { return isRunning() || m_jackd.state() == QProcess::NotRunning; }, 30000) &&
                m_jackd.state() == QProcess::Running)
                return true;
            m_log += m_jackd.readAll();
            stop();
            unlockName();
            if (++failures == 8)
                break;
        }
        qWarning("jackd did not start: %s", m_turn < 0 ? "another test kept the turn" : m_log.constData());
        return false;
    }
    ~JackServer()
    {
        stop();
        unlockName();
        if (m_turn >= 0)
            ::close(m_turn);
    }
    // jack_lsp answers once the server takes clients.
    bool isRunning() const
    {
        QProcess lsp;
        lsp.start("jack_lsp", QStringList());
        return lsp.waitForFinished(5000) && lsp.exitCode() == 0;
    }

private:
    // A server that leaves in time gives its slot back.
    void stop()
    {
        if (m_jackd.state() == QProcess::NotRunning)
            return;
        m_jackd.terminate();
        if (!m_jackd.waitForFinished(20000)) {
            m_jackd.kill();
            m_jackd.waitForFinished(2000);
        }
    }

    // The descriptor of the lock `name` that we now hold, else -1.
    static int lockFile(const QString &name)
    {
        const QByteArray path = "/tmp/" + name.toLatin1() + "-" + QByteArray::number(getuid()) + ".lock";
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    bool lockName()
    {
        m_lock = lockFile(m_name);
        return m_lock >= 0;
    }
    void unlockName()
    {
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
    }

    QString m_name;
    QProcess m_jackd;
    QByteArray m_log;
    int m_lock = -1;
    int m_turn = -1;
};

// A python3-rtmidi peer (tests/control/midi_peer.py) with virtual output
// ports on the ALSA sequencer where there is one, as the program, else on
// that server.
class MidiPeer
{
public:
    explicit MidiPeer(const QString &script) : m_script(script) {}
    bool start(const QStringList &ports, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(env);
        m_process.start("/usr/bin/python3", QStringList{m_script} + ports);
        if (!waitFor([&] { return m_output.append(m_process.readAllStandardOutput()).contains("ready\n"); }, 20000)) {
            qWarning("the MIDI peer is not ready: %s", m_process.readAllStandardError().constData());
            return false;
        }
        for (const QByteArray &line : m_output.split('\n')) {
            if (line.startsWith("api "))
                m_api = line.mid(4).toInt();
            else if (line.startsWith("port "))
                m_ports << QString::fromUtf8(line.mid(5));
        }
        return m_ports.size() == ports.size();
    }
    // The name the program lists the peer's port `index` under.
    QString portName(int index) const { return m_ports.value(index); }
    // The interface the peer took, as the program logs it.
    QString interfaceName() const
    {
        return m_api == 2 ? QStringLiteral("Linux ALSA") : m_api == 3 ? QStringLiteral("Jack Client") : QString();
    }
    bool send(int port, const char *hex)
    {
        m_output.clear();
        m_process.write(QByteArray::number(port) + ' ' + hex + '\n');
        return waitFor([&] { return m_output.append(m_process.readAllStandardOutput()).contains("sent"); });
    }
    // JACK drops the events of a cycle a client misses on a loaded machine:
    // sends again until `done`, for messages whose repeat changes nothing.
    bool sendUntil(int port, const char *hex, const std::function<bool()> &done)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
            if (send(port, hex) && waitFor(done, 10000))
                return true;
        return false;
    }
    bool burst(int port, int count, const char *hex)
    {
        m_output.clear();
        m_process.write("burst " + QByteArray::number(port) + ' ' + QByteArray::number(count) + ' ' + hex + '\n');
        return waitFor([&] { return m_output.append(m_process.readAllStandardOutput()).contains("sent"); });
    }
    // Sends `count` copies `gapUs` apart; `sent` gets the peer's monotonic
    // send times in ns.
    bool timedSend(int port, int count, int gapUs, const char *hex, std::vector<qint64> *sent)
    {
        m_output.clear();
        m_process.write("timed " + QByteArray::number(port) + ' ' + QByteArray::number(count) + ' ' +
                        QByteArray::number(gapUs) + ' ' + hex + '\n');
        if (!waitFor([&] { return m_output.append(m_process.readAllStandardOutput()).endsWith('\n'); },
                     count * gapUs / 1000 + 30000))
            return false;
        const QList<QByteArray> words = m_output.trimmed().split(' ');
        for (int i = 1; i < words.size(); ++i)
            sent->push_back(words[i].toLongLong());
        return true;
    }
    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    ~MidiPeer() { quit(); }

private:
    QString m_script;
    QProcess m_process;
    QByteArray m_output;
    QStringList m_ports;
    int m_api = 0;
};

} // namespace kovra::test
