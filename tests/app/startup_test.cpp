#include <gtest/gtest.h>
#include <QCommandLineParser>
#include <QSettings>
#include <QTemporaryDir>
#include "app/hangwatch.h"
#include "app/powerrequest.h"
#include "app/settingsstore.h"
#include "app/startupoptions.h"
#include "app/startupvalues.h"
#include "platform/instanceguard.h"
#include "platform/powercommand.h"
#include "support/testutil.h"

using namespace kovra;

namespace {

void resetStartupValues()
{
    initMode = agentLoadMode = networkMode = networkMaster = false;
    decoderThreadCount = -1;
    interPacketGapMultiplier = 1.0f;
}

StartupOptions parse(const QStringList &args)
{
    resetStartupValues();
    QCommandLineParser parser;
    addCommandLineOptionsOnly(parser);
    EXPECT_TRUE(parser.parse(QStringList{QStringLiteral("Kovra2Dravo")} + args)) << parser.errorText().toStdString();
    return readStartupOptions(parser);
}

} // namespace

// What each option decides, beyond the exit codes the editor tests check.
TEST(StartupOptions, OptionValuesTable)
{
    struct Case {
        QStringList args;
        QString agentKey;
        int displayIndex;
        bool networkMode;
        bool networkMaster;
        qint32 decoderThreads;
        float ipGap;
        bool agentLoad;
    };
    const Case cases[] = {
        {{}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--agent-load", "K", "--agent", "J"}, "K", 0, false, false, -1, 1.0f, true},
        {{"--agent", "J", "--agent-load", "K"}, "K", 0, false, false, -1, 1.0f, true},
        {{"--displaynumber", "3"}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--opendisplay", "--displaynumber", "2"}, QString(), 1, false, false, -1, 1.0f, false},
        {{"--opendisplay", "--displaynumber", "0"}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--opendisplay", "--displaynumber", "-2"}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--opendisplay"}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--network", "Master"}, QString(), 0, false, false, -1, 1.0f, false},
        {{"--network", "master"}, QString(), 0, true, true, -1, 1.0f, false},
        {{"--network", "slave"}, QString(), 0, true, false, -1, 1.0f, false},
        {{"--network="}, QString(), 0, true, false, -1, 1.0f, false},
        {{"--vcodecThreads", "4"}, QString(), 0, false, false, 4, 1.0f, false},
        {{"--vcodecThreads", "many"}, QString(), 0, false, false, 0, 1.0f, false},
        {{"--ipgap-mult", "2.5"}, QString(), 0, false, false, -1, 2.5f, false},
        {{"--ipgap-mult", "fast"}, QString(), 0, false, false, -1, 1.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const StartupOptions o = parse(c.args);
        EXPECT_EQ(o.agentKey, c.agentKey);
        EXPECT_EQ(o.displayIndex, c.displayIndex);
        EXPECT_EQ(networkMode, c.networkMode);
        EXPECT_EQ(networkMaster, c.networkMaster);
        EXPECT_EQ(decoderThreadCount, c.decoderThreads);
        EXPECT_FLOAT_EQ(interPacketGapMultiplier, c.ipGap);
        EXPECT_EQ(agentLoadMode, c.agentLoad);
    }
    const StartupOptions file = parse({"--disablerestore", "--openmdisplay", "--minimized", "show.kva", "other.kva"});
    EXPECT_EQ(file.projectFile, QStringLiteral("show.kva"));
    EXPECT_TRUE(file.disableRestore && file.openMultiDisplay && file.minimized);
    EXPECT_TRUE(parse({"--init"}).agentKey.isEmpty() && initMode);
}

TEST(StartupOptions, StoredDecoderThreadsOnlyWithoutTheOption)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    SettingsStore *store = SettingsStore::instance(QStringLiteral("Kovra2Dravo"));
    store->remove(QStringLiteral("VTHREADS"));
    parse({});
    applyStoredDecoderThreads();
    EXPECT_EQ(decoderThreadCount, -1);
    store->setValue(QStringLiteral("VTHREADS"), 2);
    parse({"--vcodecThreads", "4"});
    applyStoredDecoderThreads();
    EXPECT_EQ(decoderThreadCount, 4);
    parse({});
    applyStoredDecoderThreads();
    EXPECT_EQ(decoderThreadCount, 2);
    store->remove(QStringLiteral("VTHREADS"));
}

// The media timeouts come from the store; what is not a number keeps the
// default, and no value makes a link wait more than a day.
TEST(StartupOptions, StoredMediaTimeouts)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    SettingsStore *store = SettingsStore::instance(QStringLiteral("Kovra2Dravo"));
    const qint32 openDefault = mediaOpenTimeoutMs;
    const qint32 readDefault = mediaReadTimeoutMs;
    const struct { QVariant open, read; qint32 wantOpen, wantRead; } cases[] = {
        {QVariant(), QVariant(), openDefault, readDefault},
        {3000, 1500, 3000, 1500},
        {QStringLiteral("soon"), -5, openDefault, 0},
        {QStringLiteral("99999999999"), 2000000000, 86400000, 86400000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.open.toString().toStdString());
        mediaOpenTimeoutMs = openDefault;
        mediaReadTimeoutMs = readDefault;
        store->remove(QStringLiteral("MEDIA_OPEN_TIMEOUT"));
        store->remove(QStringLiteral("MEDIA_READ_TIMEOUT"));
        if (c.open.isValid())
            store->setValue(QStringLiteral("MEDIA_OPEN_TIMEOUT"), c.open);
        if (c.read.isValid())
            store->setValue(QStringLiteral("MEDIA_READ_TIMEOUT"), c.read);
        applyStoredMediaTimeouts();
        EXPECT_EQ(mediaOpenTimeoutMs, c.wantOpen);
        EXPECT_EQ(mediaReadTimeoutMs, c.wantRead);
    }
    mediaOpenTimeoutMs = openDefault;
    mediaReadTimeoutMs = readDefault;
    store->remove(QStringLiteral("MEDIA_OPEN_TIMEOUT"));
    store->remove(QStringLiteral("MEDIA_READ_TIMEOUT"));
}

TEST(StartupOptions, AgentKeysThatNameFiles)
{
    const struct { QString key; bool ok; } cases[] = {
        {"K", true}, {"agent_01-b", true}, {QString(64, 'a'), true}, {QString(65, 'a'), false},
        {"", false}, {"../etc", false}, {"a b", false}, {"k\xc3\xa9y", false}, {"x;rm", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QString error;
        EXPECT_EQ(checkAgentKey(c.key, &error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
}

TEST(HangWatch, ReportsOnTheThirteenthStillObservation)
{
    // Heartbeat sequences and the observation numbers (1-based) that report a hang.
    const struct { std::vector<std::uint64_t> beats; std::vector<int> reports; } cases[] = {
        {std::vector<std::uint64_t>(40, 0), {}},
        {[] { std::vector<std::uint64_t> v(13, 5); v.push_back(6); return v; }(), {}},
        {std::vector<std::uint64_t>(14, 5), {14}},
        {std::vector<std::uint64_t>(28, 5), {14, 27}},
    };
    for (const auto &c : cases) {
        HeartbeatObserver observer;
        std::vector<int> reports;
        for (size_t i = 0; i < c.beats.size(); ++i) {
            if (observer.observe(c.beats[i]))
                reports.push_back(int(i) + 1);
        }
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(PowerRequest, RestartWinsAndNothingRunsUnasked)
{
    const struct { bool restart, shutdown; QStringList calls; } cases[] = {
        {false, false, {}}, {true, false, {"restart"}}, {false, true, {"shutdown"}}, {true, true, {"restart"}},
    };
    for (const auto &c : cases) {
        platform::FakePowerCommand fake;
        EXPECT_EQ(runPowerRequest(fake, c.restart, c.shutdown), !c.calls.isEmpty());
        EXPECT_EQ(fake.calls, c.calls);
    }
    EXPECT_EQ(platform::SystemctlPowerCommand::commandLine(true), (QStringList{"systemctl", "reboot"}));
    EXPECT_EQ(platform::SystemctlPowerCommand::commandLine(false), (QStringList{"systemctl", "poweroff"}));
}

TEST(InstanceGuard, OneHolderPerNameAndRaiseRequestsReachIt)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::InstanceGuard first(QStringLiteral("KV2_T1"));
    platform::InstanceGuard second(QStringLiteral("KV2_T1"));
    platform::InstanceGuard other(QStringLiteral("KV2_T2"));
    EXPECT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_TRUE(other.tryAcquire());
    EXPECT_TRUE(first.lockFilePath().startsWith(runtime.path()));

    EXPECT_FALSE(platform::requestWindowRaise(QStringLiteral("KV2_T1"), 7, 200)); // nobody listens yet
    quint64 raised = 0;
    platform::WindowRaiseListener listener(QStringLiteral("KV2_T1"), [&](quint64 id) { raised = id; });
    ASSERT_TRUE(listener.listen());
    bool answered = false;
    std::unique_ptr<QThread> asker(QThread::create([&] {
        answered = platform::requestWindowRaise(QStringLiteral("KV2_T1"), 0x1234567890ull, 3000);
    }));
    asker->start();
    EXPECT_TRUE(kovra::test::waitFor([&] { return asker->isFinished(); }, 5000));
    EXPECT_TRUE(answered);
    EXPECT_EQ(raised, 0x1234567890ull);

    first.release();
    EXPECT_TRUE(second.tryAcquire());
    qunsetenv("XDG_RUNTIME_DIR");
}
