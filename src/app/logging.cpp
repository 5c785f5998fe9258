/*
 * Turns Qt messages into timed, tagged lines and carries them through a queue into one append-only
 * file. messageHandler() passes each message to the static instance, which formats it and appends
 * its lines as one entry; writeQueue() later drains the entries, joins them and writes them in one
 * go. Two locks split the work: m_queueLock is held only while the list is touched, m_writeLock
 * for a whole write, so a slow disk does not hold up the threads that log. startLogging() needs
 * the application's names to be set first, because the log's folder is built from them.
 */
#include "app/logging.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTime>
#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace kovra {

namespace {

// Set while the static instance lives, so late messages during static
// destruction find no dangling object.
Logging *g_logging = nullptr;

// The local time's offset from UTC, taken on the main thread only: the
// threads that log never read the C library's time-zone state.
std::atomic<int> g_utcOffsetSeconds{0};
qint64 g_offsetTakenMs = 0; // main thread
constexpr qint64 kOffsetRefreshMs = 60 * 1000;

void takeUtcOffset()
{
    g_utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
    g_offsetTakenMs = QDateTime::currentMSecsSinceEpoch();
}

// "hh:mm:ss.zzz" of the local time now.
QString clockText()
{
    const qint64 day = 24 * 3600 * 1000;
    // Adding a day before the second remainder keeps the result between 0 and 86399999 even for a
    // clock set before 1970: a sum of -1000 gives 86399000, which is 23:59:59.
    const qint64 ms = ((QDateTime::currentMSecsSinceEpoch() + g_utcOffsetSeconds * 1000LL) % day + day) % day;
    return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("hh:mm:ss.zzz"));
}

// Created at static initialisation, destroyed after main() returned.
Logging g_loggingInstance;

} // namespace

Logging::Logging()
{
    // The first instance made becomes the process-wide one; the destructor clears the pointer only
    // for that one.
    if (!g_logging)
        g_logging = this;
    takeUtcOffset();
    m_flushTimer.setInterval(50);
    m_flushTimer.setSingleShot(false);
    connect(&m_flushTimer, &QTimer::timeout, this, &Logging::flushLogs);
}

Logging::~Logging()
{
    // Closing flushes the queue, so it comes first, while the handler and the pointer are still in
    // place.
    closeLogFile();
    if (g_logging == this) {
        qInstallMessageHandler(nullptr);
        g_logging = nullptr;
    }
}

Logging *Logging::instance()
{
    return g_logging;
}

void Logging::setFilePath(const QString &path)
{
    m_filePath = path;
}

void Logging::openLogFile()
{
    // Opening again first writes out the queue to the old file and closes it.
    if (m_logFile)
        closeLogFile();
    auto *file = new QFile(m_filePath);
    // Unbuffered: every flush reaches the descriptor, which the crash path also writes.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        // m_logFile stays null after a failed open; later flushes then empty the queue and drop
        // its lines.
        delete file;
        return;
    }
    m_logFile = file;
}

void Logging::closeLogFile()
{
    if (!m_logFile)
        return;
    // Must run before the lock below is taken: flushLogs() locks m_writeLock itself, and the mutex
    // is not recursive.
    flushLogs();
    QMutexLocker writer(&m_writeLock);
    m_logFile->close();
    delete m_logFile;
    m_logFile = nullptr;
}

int Logging::fileDescriptor() const
{
    return m_logFile ? m_logFile->handle() : -1;
}

QString logLevelText(QtMsgType type, bool msgCategory)
{
    switch (type) {
    case QtDebugMsg:
        return msgCategory ? QStringLiteral("        ") : QStringLiteral("       D");
    case QtInfoMsg:
        return QStringLiteral("        ");
    case QtWarningMsg:
        return msgCategory ? QStringLiteral("   ERROR") : QStringLiteral(" SYS-WRN");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL");
    case QtFatalMsg:
        return QStringLiteral("   FATAL");
    }
    // Reached only for a value outside the five enumerators.
    return QStringLiteral("        ");
}

QString logThreadTag(quint64 threadId, const QString &threadName)
{
    const QString id = QString::asprintf("0x%08llX", static_cast<unsigned long long>(threadId));
    if (threadName.isEmpty())
        return id;
    // The name is cut or left-padded to six characters, so this form is as wide as an eight-digit
    // id: "Decoder" on thread 0x0001E2A4 gives "Decode-2A4", "Main" gives "  Main-2A4".
    return QStringLiteral("%1-%2").arg(threadName.left(6), 6).arg(id.right(3));
}

quint64 currentLogThreadId()
{
    // Cached per thread, so the system call is made once for each thread and not for each message.
    static thread_local const quint64 tid = static_cast<quint64>(::syscall(SYS_gettid));
    return tid;
}

void Logging::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const bool msgCategory = context.category && qstrcmp(context.category, "MSG") == 0;
    if (type == QtDebugMsg && !msgCategory && !m_debugMode)
        return;

    QString threadName;
    QString prefix;
    if (QThread *thread = QThread::currentThread()) {
        // A thread names itself through these dynamic properties; one that is not set reads as an
        // empty string, and the tag falls back to the full id.
        threadName = thread->property("log_thread_name").toString();
        prefix = thread->property("log_prefix").toString();
    }
    const QString head = logThreadTag(currentLogThreadId(), threadName) + QLatin1Char(' ')
                         + logLevelText(type, msgCategory);
    QString message = text;
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        message += QStringLiteral("\nin (%1:%2 %3)")
                       .arg(QString::fromUtf8(context.file))
                       .arg(context.line)
                       .arg(QString::fromUtf8(context.function));
    }
    // Taken once, so the lines of one message share the same time.
    const QString time = clockText();
    QStringList lines;
    // Each line of a multi-line message gets the full head. The four-string arg() fills its places
    // in one pass, so a "%1" inside the message text stays as it is.
    for (const QString &part : message.split(QLatin1Char('\n')))
        lines << QStringLiteral("%1 %2: %3%4\n").arg(time, head, prefix, part);
    appendEntry(lines);

    // Qt aborts right after a fatal message: its lines must be on disk first.
    if (type == QtFatalMsg)
        flushFromAnyThread(1000);
}

void Logging::appendEntry(const QStringList &lines)
{
    QMutexLocker lock(&m_queueLock);
    // One list per message keeps its lines together when several threads log at once.
    m_queue.append(lines);
}

void Logging::queueRaw(const QString &text)
{
    appendEntry(QStringList{text});
}

void Logging::writeQueue(bool haveWriteLock)
{
    QByteArray bytes;
    // Entries are taken one by one, with the conversion to UTF-8 outside the lock, so other
    // threads can queue meanwhile; what they add before the queue runs empty goes out in this same
    // write.
    for (;;) {
        QStringList entry;
        {
            QMutexLocker lock(&m_queueLock);
            if (m_queue.isEmpty())
                break;
            entry = m_queue.takeFirst();
        }
        for (const QString &line : entry)
            bytes += line.toUtf8();
    }
    if (bytes.isEmpty() || !m_logFile)
        return;
    if (haveWriteLock) {
        m_logFile->write(bytes);
        return;
    }
    // The writer that holds the lock is stuck (hung or crashed thread): write
    // straight to the descriptor; appends are atomic per call.
    const int fd = m_logFile->handle();
    if (fd >= 0) {
        const char *p = bytes.constData();
        qint64 left = bytes.size();
        // write() may take only part of the bytes, so the loop goes on from where it stopped; an
        // error ends it and the rest is lost.
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
    }
}

void Logging::flushLogs()
{
    // A change of the clock or of daylight saving shows within a minute.
    const QCoreApplication *app = QCoreApplication::instance();
    // The thread test comes before the read of g_offsetTakenMs, which only the main thread may
    // touch. The application is null when the static instance flushes for the last time.
    if (app && QThread::currentThread() == app->thread()
        && QDateTime::currentMSecsSinceEpoch() - g_offsetTakenMs > kOffsetRefreshMs)
        takeUtcOffset();
    QMutexLocker writer(&m_writeLock);
    writeQueue(true);
}

void Logging::flushFromAnyThread(int waitMs)
{
    if (m_writeLock.tryLock(waitMs)) {
        writeQueue(true);
        m_writeLock.unlock();
    } else {
        writeQueue(false);
    }
}

void Logging::startFlushTimer()
{
    m_flushTimer.start();
}

void Logging::stopFlushTimer()
{
    m_flushTimer.stop();
}

QString dataFilePath(const QString &name)
{
    // The first location is the user's own writable one. Its path contains the organisation and
    // application names.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DataLocation);
    const QString folder = locations.isEmpty() ? QDir::homePath() : locations.first();
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (Logging *log = Logging::instance())
        log->handleMessage(type, context, text);
}

void startLogging(const QString &fileName)
{
    Logging *log = Logging::instance();
    if (!log)
        return;
    log->setFilePath(dataFilePath(fileName));
    // Installed before the file is opened, so messages sent in between wait in the queue for the
    // first flush.
    qInstallMessageHandler(messageHandler);
    log->openLogFile();
    log->startFlushTimer();
}

void logImmediate(const char *text)
{
    Logging *log = Logging::instance();
    if (!log)
        return;
    log->queueRaw(QString::fromLatin1(text));
    log->flushFromAnyThread(1000);
}

void setLoggingDebugMode()
{
    if (Logging *log = Logging::instance())
        log->setDebugMode(true);
}

void flushLogs()
{
    if (Logging *log = Logging::instance())
        log->flushLogs();
}

} // namespace kovra
