#pragma once
// Network namespaces joined by a veth pair that a test makes and removes
// itself, and helper processes run inside them.
#include "support/testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kovra::test {

inline bool runIp(const QStringList &args, QString *error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return false;
    }
    return true;
}

// One helper process in a namespace, with the lines it printed.
struct NodeProcess {
    QProcess process;
    QStringList lines;
    QString partial;

    void start(const QString &ns, const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns,
                                                         QStringLiteral(KOVRA_BIN_DIR "/kovra_net_node")} + args);
    }
    void pump()
    {
        partial += QString::fromLocal8Bit(process.readAllStandardOutput());
        const int end = partial.lastIndexOf('\n');
        if (end < 0)
            return;
        lines += partial.left(end).split('\n');
        partial = partial.mid(end + 1);
    }
    // A line on the program's standard input: its --send-on-line goes on.
    bool tell(const QString &line = QStringLiteral("send"))
    {
        process.write((line + QLatin1Char('\n')).toLocal8Bit());
        return process.waitForBytesWritten(5000);
    }
    int count(const QString &line)
    {
        pump();
        return lines.count(line);
    }
    bool saw(const QString &line)
    {
        pump();
        return lines.contains(line);
    }
    QString lastStartingWith(const QString &prefix)
    {
        pump();
        for (int i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].startsWith(prefix))
                return lines[i];
        }
        return {};
    }
    ~NodeProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// This thread (the main thread, and the threads it starts from now on) in
// another network namespace; back where it was when destroyed.
class InNamespace {
public:
    bool enter(const QString &ns)
    {
        m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = open(QByteArray("/run/netns/" + ns.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
        const bool ok = m_home >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    ~InNamespace()
    {
        if (m_home >= 0) {
            setns(m_home, CLONE_NEWNET);
            close(m_home);
        }
    }

private:
    int m_home = -1;
};

// The main thread's worst lateness against a 50 ms timer, and the peak
// resident memory, while it runs.
struct MainThreadWatch {
    QElapsedTimer sinceTick;
    QTimer tick;
    qint64 worstLateMs = 0, peakKb = 0;
    MainThreadWatch()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            worstLateMs = std::max(worstLateMs, sinceTick.restart() - 50);
            peakKb = std::max(peakKb, residentKb());
        });
        sinceTick.start();
        tick.start();
    }
};

class NetNamespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString tag = QString::number(getpid());
        m_a = "kvnetA" + tag;
        m_b = "kvnetB" + tag;
        m_va = "kva" + tag;
        m_vb = "kvb" + tag;
        const QString &va = m_va, &vb = m_vb;
        QString error;
        if (!runIp({"netns", "add", m_a}, &error))
            GTEST_SKIP() << "network namespaces are not available here: " << error.toStdString();
        m_madeA = true;
        ASSERT_TRUE(runIp({"netns", "add", m_b}, &error)) << error.toStdString();
        m_madeB = true;
        const QList<QStringList> steps{
            {"-n", m_a, "link", "add", va, "type", "veth", "peer", "name", vb, "netns", m_b},
            {"-n", m_a, "addr", "add", "10.203.0.1/24", "dev", va},
            {"-n", m_b, "addr", "add", "10.203.0.2/24", "dev", vb},
            {"-n", m_a, "link", "set", va, "up"},
            {"-n", m_b, "link", "set", vb, "up"},
            {"-n", m_a, "link", "set", "lo", "up"},
            {"-n", m_b, "link", "set", "lo", "up"},
        };
        for (const QStringList &step : steps)
            ASSERT_TRUE(runIp(step, &error)) << step.join(' ').toStdString() << ": " << error.toStdString();
    }
    void TearDown() override
    {
        // Deleting a namespace removes its end of the pair, and so the pair.
        if (m_madeA)
            runIp({"netns", "del", m_a});
        if (m_madeB)
            runIp({"netns", "del", m_b});
    }

    QString m_a, m_b;
    QString m_va, m_vb; // the pair's ends in A and in B
    bool m_madeA = false, m_madeB = false;
};

} // namespace kovra::test
