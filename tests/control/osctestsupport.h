#pragma once
#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>
#include <functional>

namespace osctest {

struct Received
{
    QString address;
    QVariantList args;
    QDateTime time;
    QString threadName;
};

// Records what it is offered; answers `takes`.
class RecordingListener : public OSCMessageListener
{
public:
    explicit RecordingListener(bool takes = true) : takes(takes) {}
    bool processMessage(const QDateTime &time, const OSCMessage &message) override
    {
        QMutexLocker lock(&mutex);
        got.append({message.address(), message.arguments(), time,
                    QThread::currentThread()->property("log_thread_name").toString()});
        return takes;
    }
    QVector<Received> received()
    {
        QMutexLocker lock(&mutex);
        return got;
    }
    int count()
    {
        QMutexLocker lock(&mutex);
        return got.size();
    }
    bool takes;
    QMutex mutex;
    QVector<Received> got;
};

// Collects log lines of every category while it exists.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines();
    int count(const QString &fragment);
};

// A free UDP port on the loopback interface (bound once and released).
quint16 freeUdpPort();

// Runs a program to completion; its exit code, or -1 when it did not start.
int runProgram(const QString &program, const QStringList &args, int timeoutMs = 10000);

bool haveProgram(const QString &program);

} // namespace osctest
