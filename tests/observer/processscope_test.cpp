// Which processes of a name the watchdog counts as its own: those of its own
// user on its own display, nothing else, and only those are killed.
#include "observerfixture.h"
#include "platform/processlist.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kovra;
using namespace kovra::test;

namespace {

// One process to start and whether the scan must count it. A row is a single case, so a new scope
// rule can be tested by adding a line to the table.
struct Row
{
    const char *what;
    uint uid;          // 0: this test's own user
    const char *display; // nullptr: unset
    bool own;
};

} // namespace

// Starts one process per row, sorts the pids into own and other, then holds the scan, the running
// check and the kill against those two lists.
TEST(ProcessScope, OnlyTheOwnUsersProcessesOnTheOwnDisplayAreFoundAndKilled)
{
    // A program of a name no other process has: a copy of sleep.
    QTemporaryDir dir(QStringLiteral("/tmp/kvscope-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir makes its folder for the owner alone; user 65534 must be able to enter it to
    // execute the copy.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // The pid in the name keeps test runs side by side from finding each other's processes.
    const QString name = QStringLiteral("kvscope%1").arg(::getpid());
    const QString program = dir.filePath(name);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                                                   | QFile::ReadGroup | QFile::ExeGroup));

    platform::ProcessOwner self;
    self.uid = ::getuid();
    self.display = ":41";
    // Only root can switch to another user through setpriv. Without it that row is skipped and the
    // other four still run.
    const bool root = ::geteuid() == 0;
    const Row rows[] = {
        {"own user, own display", 0, ":41", true},
        {"own user, another screen of the own display", 0, ":41.1", true},
        {"own user, another display", 0, ":42", false},
        {"own user, no display", 0, nullptr, false},
        {"another user, own display", 65534, ":41", false},
    };
    std::vector<std::unique_ptr<QProcess>> processes;
    QList<qint64> own, other;
    for (const Row &row : rows) {
        if (row.uid != 0 && !root)
            continue;
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The inherited values go first, so that the row with a null display really has none and
        // the test's own session cannot leak in.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (row.display)
            env.insert("DISPLAY", QString::fromLatin1(row.display));
        p->setProcessEnvironment(env);
        if (row.uid == 0)
            p->start(program, {"600"});
        else
            p->start("setpriv", {"--reuid=" + QString::number(row.uid), "--regid=" + QString::number(row.uid),
                                 "--clear-groups", "--", program, "600"});
        ASSERT_TRUE(p->waitForStarted(10000)) << row.what;
        const qint64 pid = p->processId();
        // setpriv becomes the program: wait for the exec.
        ASSERT_TRUE(waitFor([&] { return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName() == name; }, 10000))
            << row.what;
        (row.own ? own : other) << pid;
        processes.push_back(std::move(p));
    }
    // The scan's order is not part of what is tested, so both lists are sorted before they are
    // compared. Here own holds two pids, for :41 and :41.1.
    QList<qint64> found = platform::processesNamed(name, self);
    std::sort(found.begin(), found.end());
    std::sort(own.begin(), own.end());
    EXPECT_EQ(found, own);
    EXPECT_TRUE(platform::isProcessRunning(name, self));

    EXPECT_EQ(platform::killProcessesNamed(name, self), own.size());
    for (qint64 pid : own)
        EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 10000)) << pid;
    // The others still run under the same name, so false here, and 0 from the second kill below,
    // come from the scope and not from an absence of processes.
    EXPECT_FALSE(platform::isProcessRunning(name, self));
    for (qint64 pid : other)
        EXPECT_FALSE(processGone(pid)) << pid;
    EXPECT_EQ(platform::killProcessesNamed(name, self), 0);
    // The others would sleep on for 600 seconds; kill and reap them before the folder goes.
    for (auto &p : processes) {
        p->kill();
        p->waitForFinished(10000);
    }
}
