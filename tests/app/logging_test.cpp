/*
 * Feeds messages to Logging objects and compares the text that reaches their log files. The helper
 * logOnce handles one message on a named worker thread, flushes, and returns the whole file, so a
 * test can match everything written. Each Logging is local to its test and gets a path in a
 * temporary directory, set and opened before the first message.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include "app/logging.h"


using kovra::Logging;

namespace {

// Opens the file separately from the Logging that writes it, so queued text has to be flushed or
// the log closed before calling this.
QString readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Sends one message through a Logging of its own, from a thread with the given name.
QString logOnce(Logging &log, QtMsgType type, const char *category, const QString &text,
                const QString &threadName, const QString &prefix = QString())
{
    // The lambda captures by reference, which is sound because wait() below returns only after it
    // has run.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QMessageLogContext context("file.cpp", 42, "void f()", category);
        log.handleMessage(type, context, text);
    }));
    // The properties are set before start(), so they are in place when the message is handled on
    // the worker.
    worker->setProperty("log_thread_name", threadName);
    worker->setProperty("log_prefix", prefix);
    worker->start();
    worker->wait();
    // Called after wait(), when the message has certainly been handed over.
    log.flushLogs();
    return readAll(log.filePath());
}

} // namespace

TEST(Logging, LineFormatByTypeCategoryModeAndThread)
{
    struct Case {
        QtMsgType type;
        const char *category;
        bool debugMode;
        const char *threadName;
        const char *text;
        // The time of the first line is left out and added by the loop; %T marks it on further
        // lines.
        const char *expected; // regex of the whole file content
    };
    const QString time = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    // Warnings in category MSG read ERROR, those of other categories SYS-WRN. Debug messages
    // outside MSG are dropped unless debug mode is on. Text is split at line breaks, so
    // "two\nlines\n" gives three stamped lines, the last one empty.
    const Case cases[] = {
        {QtDebugMsg, "MSG", false, "Main", "Creating context...", "  Main-[0-9A-F]{3}         : Creating context...\n"},
        {QtInfoMsg, "MSG", false, "Main", "info", "  Main-[0-9A-F]{3}         : info\n"},
        {QtWarningMsg, "MSG", false, "Main", "bad", "  Main-[0-9A-F]{3}    ERROR: bad\n"},
        {QtWarningMsg, "default", false, "", "qt says", "0x[0-9A-F]{8}  SYS-WRN: qt says\n"},
        {QtWarningMsg, "qt.other", false, "ClockController1", "w", "ClockC-[0-9A-F]{3}  SYS-WRN: w\n"},
        {QtDebugMsg, "default", false, "Main", "dropped", ""},
        {QtDebugMsg, "qt.other", false, "Main", "dropped", ""},
        {QtDebugMsg, "default", true, "Main", "kept", "  Main-[0-9A-F]{3}        D: kept\n"},
        {QtInfoMsg, "qt.other", false, "", "any info", "0x[0-9A-F]{8}         : any info\n"},
        {QtCriticalMsg, "MSG", false, "Main", "boom",
         "  Main-[0-9A-F]{3} CRITICAL: boom\n%T  Main-[0-9A-F]{3} CRITICAL: in \\(file.cpp:42 void f\\(\\)\\)\n"},
        {QtDebugMsg, "MSG", false, "Main", "two\nlines\n",
         "  Main-[0-9A-F]{3}         : two\n%T  Main-[0-9A-F]{3}         : lines\n%T  Main-[0-9A-F]{3}         : \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 '%4'").arg(int(c.type)).arg(c.category).arg(c.debugMode).arg(c.threadName).toStdString());
        QTemporaryDir dir;
        Logging log;
        log.setFilePath(dir.filePath("log.txt"));
        log.openLogFile();
        log.setDebugMode(c.debugMode);
        const QString content = logOnce(log, c.type, c.category, QString::fromUtf8(c.text), QString::fromUtf8(c.threadName));
        QString pattern = QString::fromUtf8(c.expected);
        // A dropped message must leave the file empty. Its pattern stays "^$", since adding the
        // time would demand a line.
        if (!pattern.isEmpty())
            pattern = time + pattern.replace(QStringLiteral("%T"), time);
        const QRegularExpression re(QLatin1Char('^') + pattern + QLatin1Char('$'));
        EXPECT_TRUE(re.match(content).hasMatch()) << content.toStdString();
    }
}

TEST(Logging, ThreadTagTakesNameHeadAndIdTail)
{
    // The name is padded or cut to six characters and followed by the last three hex digits of the
    // id: 0x1234ABC gives "ABC". Without a name, the id fills the same ten columns.
    EXPECT_EQ(kovra::logThreadTag(0xA2C, QStringLiteral("Main")), QStringLiteral("  Main-A2C"));
    EXPECT_EQ(kovra::logThreadTag(0x1234ABC, QStringLiteral("ClockController1")), QStringLiteral("ClockC-ABC"));
    EXPECT_EQ(kovra::logThreadTag(0xbeef, QString()), QStringLiteral("0x0000BEEF"));
}

TEST(Logging, PrefixRawTextAndAppendAcrossReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        // The scope destroys the first Logging before the second one opens the same path.
        Logging log;
        log.setFilePath(path);
        log.openLogFile();
        logOnce(log, QtInfoMsg, "MSG", QStringLiteral("hello"), QStringLiteral("Pfx"), QStringLiteral("[deck] "));
        log.queueRaw(QStringLiteral("raw text"));
        log.flushFromAnyThread(100);
    }
    Logging again;
    again.setFilePath(path);
    again.openLogFile();
    // Raw text gets no time, tag or line break, so it lands directly behind "raw text". No flush
    // follows; closeLogFile() has to write it.
    again.queueRaw(QStringLiteral("|second run"));
    again.closeLogFile();
    const QString content = readAll(path);
    EXPECT_TRUE(content.contains(QStringLiteral("   Pfx-"))) << content.toStdString();
    EXPECT_TRUE(content.endsWith(QStringLiteral(": [deck] hello\nraw text|second run"))) << content.toStdString();
}

// A line logged from another thread carries the local wall-clock time.
TEST(Logging, LinesFromOtherThreadsCarryTheLocalTime)
{
    QTemporaryDir dir;
    Logging log;
    log.setFilePath(dir.filePath("log.txt"));
    log.openLogFile();
    const QTime before = QTime::currentTime();
    const QString text = logOnce(log, QtWarningMsg, "default", "x", "Worker");
    const QTime after = QTime::currentTime();
    const QRegularExpressionMatch m = QRegularExpression("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) ").match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const QTime stamped = QTime::fromString(m.captured(1), "hh:mm:ss.zzz");
    ASSERT_TRUE(stamped.isValid());
    // Around midnight the stamp may wrap: compare on the circle of a day.
    const int day = 24 * 3600 * 1000;
    // From 23:59:59.900 to 00:00:00.050 msecsTo gives -86399850; adding a day and taking the
    // remainder yields 150. A stamp 5 ms too early becomes 86399995 and fails the check below.
    const int sinceBefore = (before.msecsTo(stamped) + day) % day;
    const int span = (before.msecsTo(after) + day) % day;
    EXPECT_LE(sinceBefore, span + 1) << m.captured(1).toStdString();
}
