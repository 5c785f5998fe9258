#pragma once
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QFile;

namespace kovra {

// The process's one log: messages are formatted on the emitting thread and
// queued; the main thread appends the queue to the file every 50 ms. The crash
// and hang paths flush at once through logImmediate().
class Logging : public QObject
{
    Q_OBJECT
public:
    Logging();
    ~Logging() override;

    // The process-wide instance; null before static initialisation made it and
    // after it was destroyed.
    static Logging *instance();

    void setFilePath(const QString &path);
    QString filePath() const { return m_filePath; }
    void openLogFile();
    void closeLogFile();
    bool isOpen() const { return m_logFile != nullptr; }
    // The open file's descriptor (-1 when none), for the crash path's raw writes.
    int fileDescriptor() const;

    void setDebugMode(bool on) { m_debugMode = on; }
    bool debugMode() const { return m_debugMode; }

    void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
    // Queues `text` as it stands (no time, no head, no line feed added).
    void queueRaw(const QString &text);
    // Writes the queue from the calling thread; gives up on waiting for another
    // writer after `waitMs` and then writes past it (crash and hang paths).
    void flushFromAnyThread(int waitMs);

    void startFlushTimer();
    void stopFlushTimer();

public slots:
    void flushLogs();

private:
    void appendEntry(const QStringList &lines);
    void writeQueue(bool haveWriteLock);

    QString m_filePath;
    QFile *m_logFile = nullptr;
    bool m_debugMode = false;
    QMutex m_queueLock;
    QList<QStringList> m_queue;
    QMutex m_writeLock;
    QTimer m_flushTimer;
};

// Level text of a message type (8 characters), for the "MSG" category or any other.
QString logLevelText(QtMsgType type, bool msgCategory);
// "0x%08X" of the id, or the short name and the id's last 3 hex digits.
QString logThreadTag(quint64 threadId, const QString &threadName);
// The id the log prints for the calling thread (the kernel's thread id).
quint64 currentLogThreadId();

// `dataFilePath(name)`: the user's data folder (created when missing) + "/" + name.
QString dataFilePath(const QString &name);
void startLogging(const QString &fileName);
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
void logImmediate(const char *text);
void setLoggingDebugMode();
void flushLogs();

} // namespace kovra
