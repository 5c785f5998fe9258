#pragma once
// A PulseAudio server of the test's own with a null sink "ltc": what plays
// to it comes back on the input "ltc.monitor". Its socket is in a folder of
// the test's; PULSE_SERVER points this process and its children there.
#include <QProcess>
#include <QTemporaryDir>

#include "support/testutil.h"

namespace kovra::test {

class PulseServer
{
public:
    ~PulseServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("pulseaudio"),
                        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                         "--log-target=stderr", "-L",
                         QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                         "-L", "module-null-sink sink_name=ltc rate=48000 channels=1"});
        if (!m_process.waitForStarted(10000))
            return false;
        qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(m_socket).toLocal8Bit());
        return waitFor([&] {
            return QProcess::execute(QStringLiteral("pactl"), {"info"}) == 0;
        }, 20000);
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }
    // Plays a WAV file to the null sink; the player is left running.
    bool play(QProcess &player, const QString &wav)
    {
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=ltc"), wav});
        return player.waitForStarted(10000);
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_process;
};

} // namespace kovra::test
