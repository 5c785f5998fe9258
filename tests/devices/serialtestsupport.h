#pragma once
// A pseudo-terminal pair made by socat: the program writes to end A, which
// the port list offers as a port; the test reads end B.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "devices/serial/serialports.h"
#include "support/testutil.h"

namespace kovra::test {

struct PtyPair
{
    QTemporaryDir dir;
    QString a = dir.filePath(QStringLiteral("A"));
    QString b = dir.filePath(QStringLiteral("B"));
    QProcess socat;
    int far = -1;

    PtyPair() = default;
    // Links at paths of the caller's choice (a port named before it exists).
    PtyPair(const QString &pathA, const QString &pathB) : a(pathA), b(pathB) {}
    ~PtyPair() { stop(); }

    bool start(bool offer = true)
    {
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // socat ends with the test process, even a crashed one.
        socat.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), QStringLiteral("socat"),
                     QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
        if (!socat.waitForStarted(5000))
            return false;
        if (!waitFor([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }, 10000))
            return false;
        far = ::open(QFile::encodeName(b).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (far < 0)
            return false;
        if (offer)
            SerialPortList::addLink(a);
        return true;
    }
    void stop()
    {
        SerialPortList::removeLink(a);
        if (far >= 0)
            ::close(far);
        far = -1;
        if (socat.state() != QProcess::NotRunning) {
            socat.terminate();
            if (!socat.waitForFinished(5000))
                socat.kill();
            socat.waitForFinished(2000);
        }
    }
    // Everything that arrived within the wait, reading until `done` holds.
    // Runs no events: for writes the test makes itself.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done, int timeoutMs = 5000)
    {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (!done(got) && t.elapsed() < timeoutMs) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(far, chunk, sizeof chunk);
                if (n > 0)
                    got.append(chunk, int(n));
            }
        }
        return got;
    }
    QByteArray readEndingWith(const QByteArray &frame, int timeoutMs = 5000)
    {
        return readUntil([&](const QByteArray &got) { return got.endsWith(frame); }, timeoutMs);
    }
    // Whatever is waiting now. A sender that never pauses for 100 ms would
    // keep this reading for ever, so it returns after half a second at most.
    QByteArray drain()
    {
        QByteArray got;
        char chunk[4096];
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 500) {
            pollfd p{far, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                return got;
            const ssize_t n = ::read(far, chunk, sizeof chunk);
            if (n <= 0)
                return got;
            got.append(chunk, int(n));
        }
        return got;
    }
};

inline SerialPortEntry linkEntry(const QString &path)
{
    SerialPortEntry e;
    e.name = path;
    e.systemLocation = path;
    return e;
}

} // namespace kovra::test
