/*
 * Collects Qt's log messages for a test, whichever thread they come from. The handler is a static
 * function, so the list and the previous handler sit in one shared state, with a mutex around the
 * list. Creating an object empties the list and installs the handler; destroying it puts the
 * previous one back.
 */
#pragma once
// The messages a test caused, kept for it to count.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace kovra::test {

// Keeps every message while it lives; the previous handler still gets them.
class LogLines
{
public:
    LogLines()
    {
        clear();
        m_previous = qInstallMessageHandler(keep);
        state().previous = m_previous;
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    // Returns a copy, so callers such as count() walk it without holding the lock.
    QStringList lines() const
    {
        QMutexLocker lock(&state().lock);
        return state().lines;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker lock(&state().lock);
        state().lines.clear();
    }

private:
    struct State
    {
        QMutex lock;
        QStringList lines;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            // The lock covers just the append and is released before the previous handler runs, so
            // slow output there does not hold up other threads that log or read.
            QMutexLocker lock(&state().lock);
            state().lines << message;
        }
        if (state().previous)
            state().previous(type, context, message);
    }
    QtMessageHandler m_previous;
};

} // namespace kovra::test
