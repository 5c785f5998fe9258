#include "schedulertestsupport.h"

#include "scheduler/tasktrigger.h"

namespace kovra::test {

namespace {
QMutex g_lock;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_lock);
        g_lines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LogLines::LogLines()
{
    clear();
    m_previous = qInstallMessageHandler(keep);
    g_previous = m_previous;
}

LogLines::~LogLines()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogLines::lines() const
{
    QMutexLocker lock(&g_lock);
    return g_lines;
}

int LogLines::count(const QString &text) const
{
    int n = 0;
    for (const QString &l : lines())
        n += l.contains(text) ? 1 : 0;
    return n;
}

void LogLines::clear()
{
    QMutexLocker lock(&g_lock);
    g_lines.clear();
}

FakeClock::FakeClock(const QDateTime &start) : m_now(start)
{
    TimeSchedule::setClock([this] { return m_now; });
}

FakeClock::~FakeClock()
{
    TimeSchedule::setClock({});
}

} // namespace kovra::test
