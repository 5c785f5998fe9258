#pragma once
// The warnings written while an instance lives, from any thread; they still
// go on to the handler that was installed before.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace kovra::test {

class WarningLog
{
public:
    WarningLog()
    {
        QMutexLocker lock(&s_lock);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() { qInstallMessageHandler(s_previous); }
    WarningLog(const WarningLog &) = delete;
    WarningLog &operator=(const WarningLog &) = delete;

    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&s_lock);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        if (type == QtWarningMsg) {
            QMutexLocker lock(&s_lock);
            s_lines << msg;
        }
        if (s_previous)
            s_previous(type, context, msg);
    }
    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace kovra::test
