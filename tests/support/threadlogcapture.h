/*
 * Swaps in a Qt message handler that stores messages from every thread in one static list, emptied
 * by each new capture. Nothing is passed on to the previous handler, which the destructor puts
 * back.
 */
#pragma once
#include <QMutex>
#include <QString>
#include <QStringList>

namespace kovra::test {

// Log lines of every thread, kept under a lock.
struct ThreadLogCapture
{
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&mutex());
        lines() << text;
    }
    ThreadLogCapture()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        previous = qInstallMessageHandler(handler);
    }
    ~ThreadLogCapture() { qInstallMessageHandler(previous); }
    int count(const QString &text) const
    {
        // Counts lines containing the text, case-sensitively; a line counts once however often it
        // matches.
        QMutexLocker lock(&mutex());
        return lines().filter(text).size();
    }
    QString all() const
    {
        QMutexLocker lock(&mutex());
        return lines().join(QLatin1Char('\n'));
    }
    QtMessageHandler previous;
};

} // namespace kovra::test
