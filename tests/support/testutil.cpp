#include "support/testutil.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kovra::test {

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray fromHex(const char *text)
{
    QByteArray t(text);
    t.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(t);
}

} // namespace kovra::test
