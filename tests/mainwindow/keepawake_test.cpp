/*
 * Runs a keep-awake probe as a child process and judges it by exit code, standard output and
 * standard error. One test starts it through a Python script inside a private D-Bus session and
 * compares the printed transcript; the other feeds it commands directly, once on a bus of its own
 * and once with no bus to find. Both go through the same helper, which turns a child that fails to
 * run into an exit code of -1.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString kProbe = QStringLiteral(KOVRA_BIN_DIR "/keepawake_probe");
const QString kDataDir = QStringLiteral(KOVRA_TEST_DATA_DIR);
const QString kUnavailable = QStringLiteral("Cannot keep the display awake");

struct ChildRun
{
    // Stays -1 when the child does not start, times out or crashes, so a check for 0 catches these
    // too.
    int exitCode = -1;
    QString out;
    QString err;
};

ChildRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ChildRun r;
    if (!p.waitForStarted(30000))
        return r;
    p.write(input);
    // The child sees end of input once the written bytes are read, so a loop reading stdin ends
    // even without "quit".
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed child to go before p is destroyed; out and err stay empty on this
        // path.
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString sessionRunner()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
}

} // namespace

// One inhibit is taken however often the editor asks, taken anew after the
// screen saver restarts, and given back when the editor ends.
TEST(KeepAwakeBus, HoldsOneInhibitUntilExit)
{
    ASSERT_FALSE(sessionRunner().isEmpty()) << "dbus-run-session is missing (package dbus)";
    const ChildRun r = run(sessionRunner(),
                      {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), kDataDir + "/keepawake_bus.py", kProbe,
                       kDataDir + "/freedesktop_screensaver.py"},
                      QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.out) << qPrintable(r.err);
    EXPECT_EQ(r.out.toStdString(),
              QStringLiteral("held: 1\n"
                             "inhibit calls: 1\n"
                             "held after restart: 1\n"
                             "inhibit calls after restart: 1\n"
                             "probe exit: 0\n"
                             "held after exit: 0\n"
                             "uninhibit cookies: [7]\n").toStdString())
        << qPrintable(r.err);
    EXPECT_FALSE(r.err.contains(kUnavailable)) << qPrintable(r.err);
}

// Without the service (or without any session bus) the editor says so once
// and carries on.
TEST(KeepAwakeBus, NoServiceLogsOnce)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
    // D-Bus clients can also find a bus through the X display or a socket in the runtime
    // directory, so all three routes are closed, the last by an empty folder.
    noBus.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    noBus.remove(QStringLiteral("DISPLAY"));
    noBus.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    struct Case
    {
        const char *name;
        QString program;
        QStringList args;
        QProcessEnvironment env;
    };
    ASSERT_FALSE(sessionRunner().isEmpty()) << "dbus-run-session is missing (package dbus)";
    const Case cases[] = {
        {"bus without screen saver", sessionRunner(), {QStringLiteral("--"), kProbe},
         QProcessEnvironment::systemEnvironment()},
        {"no session bus", kProbe, {}, noBus},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = run(c.program, c.args, c.env, "request\nrequest\nrequest\nquit\n");
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
        // Three requests give three answers, as "quit" ends the loop unanswered, yet the message
        // below comes once, not three times.
        EXPECT_EQ(r.out.toStdString(), "ok\nok\nok\n");
        EXPECT_EQ(r.err.count(kUnavailable), 1) << qPrintable(r.err);
    }
}
