/*
 * Exercises the agent channel: chunk validation on its own, then shared memory blocks and whole
 * messages passed between this process and peer processes that can be killed in mid-message. A
 * test takes its own key, opens a channel or block on it, and starts peers that play the other
 * side. Message bodies come from a seeded pattern, so both processes can build the same bytes and
 * compare them, directly or through the size and MD5 line a reading peer prints. Sender state, the
 * data window and the presence words are polled, because delivery runs on other threads and in
 * other processes.
 */
#include "agentpeer.h"
#include "agentpeerpattern.h"
#include "outputs/channel/chunkheader.h"
#include "outputs/channel/datastreamsupport.h"
#include "platform/sharedblock.h"
#include "support/testutil.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QSystemSemaphore>
#include <QSignalSpy>
#include <gtest/gtest.h>

using kovra::platform::SharedBlock;
using kovra::test::waitFor;

namespace {

// Header of the chunk in the data window, read the way the reader does.
ChunkHeader windowHeader(const QString &key)
{
    SharedBlock window(key + "_DATA");
    // A window that cannot be attached or locked gives -1 in all four fields, so a caller polling
    // for a size or an index simply tries again.
    if (!window.attach(SharedBlock::ReadOnly) || !window.lock())
        return ChunkHeader{-1, -1, -1, -1};
    const ChunkHeader h = ChunkHeader::read(window.constData());
    window.unlock();
    return h;
}

} // namespace

// Feeds headers to a fresh assembly as the reader would, with no shared memory involved. The
// fields are total size, tag, chunk index and chunk length.
TEST(ChunkAssembly, BadChunksAreRejectedGoodOnesAccepted)
{
    struct Step
    {
        ChunkHeader header;
        ChunkAssembly::Verdict verdict;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        // Whether the message is whole after the last step; a rejected chunk must leave it
        // incomplete.
        bool complete;
    };
    // Sizes are built from the payload limit so the cases sit right on the boundaries. For a total
    // of max + 1, chunk 0 carries max bytes and chunk 1 the last one; for max + 10, a second chunk
    // of 11 bytes overruns by one and is rejected.
    const qint32 max = ChunkHeader::kMaxPayload;
    const std::vector<Case> cases = {
        {"one full chunk", {{{max, 0, 0, max}, ChunkAssembly::Accept}}, true},
        {"two chunks", {{{max + 1, 0, 0, max}, ChunkAssembly::Accept}, {{max + 1, 0, 1, 1}, ChunkAssembly::Accept}}, true},
        {"index skipped", {{{3 * max, 0, 0, max}, ChunkAssembly::Accept}, {{3 * max, 0, 2, max}, ChunkAssembly::Reject}}, false},
        {"foreign tag", {{{2 * max, 0, 0, max}, ChunkAssembly::Accept}, {{2 * max, 7, 1, max}, ChunkAssembly::Reject}}, false},
        {"chunk past the message", {{{max + 10, 0, 0, max}, ChunkAssembly::Accept}, {{max + 10, 0, 1, 11}, ChunkAssembly::Reject}}, false},
        {"total changes mid-message", {{{max + 10, 0, 0, max}, ChunkAssembly::Accept}, {{2 * max, 0, 1, 10}, ChunkAssembly::Reject}}, false},
        {"oversized chunk", {{{2 * max, 0, 0, max + 1}, ChunkAssembly::Reject}}, false},
        {"negative length", {{{10, 0, 0, -1}, ChunkAssembly::Reject}}, false},
        {"chunk 0 longer than its message", {{{10, 0, 0, 11}, ChunkAssembly::Reject}}, false},
        {"continuation without a start", {{{10, 0, 1, 10}, ChunkAssembly::Reject}}, false},
        {"empty total", {{{0, 0, 0, 0}, ChunkAssembly::Reject}}, false},
        {"new chunk 0 restarts", {{{3 * max, 0, 0, max}, ChunkAssembly::Accept}, {{5, 0, 0, 5}, ChunkAssembly::Accept}}, true},
    };
    for (const Case &c : cases) {
        ChunkAssembly a;
        for (const Step &s : c.steps) {
            ASSERT_EQ(a.check(s.header), s.verdict) << c.name;
            // Checking and advancing are separate calls: position and expected index move on after
            // an accepted chunk, and a rejected header is not applied.
            if (s.verdict == ChunkAssembly::Accept)
                a.advance(s.header);
        }
        EXPECT_EQ(a.complete(), c.complete) << c.name;
    }
}

TEST(SharedBlock, BlockOfADeadProcessIsDroppedAtAttach)
{
    const QString key = uniqueAgentKey("stale");
    {
        AgentPeer writer;
        ASSERT_TRUE(writer.start({"write", key}));
        SharedBlock window(key + "_DATA");
        ASSERT_TRUE(window.attach());
        // This process and the peer. The count proves the peer really holds the segment before it
        // is killed.
        EXPECT_EQ(window.attachedProcesses(), 2);
        // Detach first, so that the dead peer is the one process left holding the segment; an
        // attachment of this test would keep it in live use.
        window.detach();
        writer.kill(); // SIGKILL: Qt never detaches, the segment stays behind
    }
    SharedBlock window(key + "_DATA");
    EXPECT_FALSE(window.attach());
    // Attaching drops the turn record and switch the dead writer left, too.
    for (const QString &name : QStringList{"STATE_" + key + "_SYNC", "SWITCH_" + key + "_SYNC"})
        EXPECT_FALSE(SharedBlock(name).attach()) << name.toStdString();
    // Creating under the same key works only if the stale segment is really gone. The new block
    // must count one process and start zeroed, with nothing of the old contents.
    ASSERT_TRUE(window.create(64));
    EXPECT_EQ(window.attachedProcesses(), 1);
    const auto *bytes = static_cast<const char *>(window.constData());
    EXPECT_EQ(std::count(bytes, bytes + 64, 0), 64);
    // The locks the dead writer made outlive it; taking them over removes them with this test.
    for (const QString &name : QStringList{key + "_DATA", "STATE_" + key + "_SYNC", "SWITCH_" + key + "_SYNC"})
        QSystemSemaphore(name, 1, QSystemSemaphore::Create);
}

TEST(AgentChannel, MessagesArriveByteForByteInAnotherProcess)
{
    const QString key = uniqueAgentKey("table");
    DataStreamSupport channel(key);
    ASSERT_TRUE(channel.isUsable());
    channel.startSender();
    AgentPeer reader;
    ASSERT_TRUE(reader.start({"read", key}));

    // An empty message is not written at all: the next one is the first to arrive.
    ASSERT_TRUE(channel.handOver(QByteArray()));
    // The empty message must leave the sender idle, otherwise the first real message would be
    // refused as busy.
    ASSERT_TRUE(channel.waitUntilIdle());
    // One byte, exactly one full chunk, one byte over (two chunks), a long run of chunks, then a
    // tiny message that would show leftovers of the long one.
    const int sizes[] = {1, ChunkHeader::kMaxPayload, ChunkHeader::kMaxPayload + 1, 5 * 1024 * 1024, 3};
    for (int size : sizes) {
        const QByteArray message = agentPeerPattern(size, size);
        // Handing over is retried because the sender refuses a message while the previous one is
        // in flight, and the peer can print its line before the sender here is idle again.
        ASSERT_TRUE(waitFor([&] { return channel.handOver(message); }, 5000)) << size;
        const QString expected = AgentPeer::msgLine(message);
        // Waiting for "failed" as well makes a dropped message show up at once as a mismatch below
        // instead of as a timeout.
        ASSERT_TRUE(reader.waitLine([&](const QString &l) { return l.startsWith("msg") || l == "failed"; })) << size;
        EXPECT_EQ(reader.lines().last(), expected) << size;
    }
    EXPECT_TRUE(reader.linesStarting("failed").isEmpty());
}

TEST(AgentChannel, WriterStartedFirstDeliversOnceAReaderStarts)
{
    const QString key = uniqueAgentKey("early");
    DataStreamSupport channel(key);
    channel.startSender();
    const QByteArray message = agentPeerPattern(3 * ChunkHeader::kMaxPayload, 11);
    ASSERT_TRUE(channel.handOver(message));
    // Chunk 0 is in the window and stays there while nobody reads.
    ASSERT_TRUE(waitFor([&] { return windowHeader(key).total == message.size(); }));
    qint32 state[3];
    ASSERT_TRUE(channel.sync()->readState(state));
    EXPECT_EQ(state[SyncSupport::WriterPresent], 1);
    EXPECT_EQ(state[SyncSupport::ReaderPresent], 0);
    // Written while busy: refused, and it does not disturb the message in flight.
    EXPECT_FALSE(channel.handOver(agentPeerPattern(10, 1)));
    EXPECT_FALSE(channel.sender()->isIdle());

    AgentPeer reader;
    ASSERT_TRUE(reader.start({"read", key}));
    ASSERT_TRUE(reader.waitLine([](const QString &l) { return l.startsWith("msg"); }));
    EXPECT_EQ(reader.lines().last(), AgentPeer::msgLine(message));
    EXPECT_TRUE(channel.waitUntilIdle());
}

TEST(AgentChannel, WriterKilledMidMessageThenANewWriterDeliversWhole)
{
    const QString key = uniqueAgentKey("killed");
    DataStreamSupport channel(key);
    QList<QByteArray> received;
    QObject::connect(&channel, &DataStreamSupport::recievedData, [&](const QByteArray &d) { received << d; });
    channel.startReceiver();

    AgentPeer first;
    const int size = 5 * 1024 * 1024;
    // The peer hands over chunks 0 and 1, then kills itself with chunk 2 in the window and the
    // turn not passed on. The receiver is left with two payloads of a message that will never be
    // finished.
    ASSERT_TRUE(first.start({"write", key, QString::number(size), "--die-at-chunk", "2"}));
    ASSERT_TRUE(first.waitExit());
    // A crash exit tells the intended SIGKILL from the peer's ordinary exit with code 2, which it
    // uses when it cannot open the window or refuses the chunk number.
    EXPECT_EQ(first.process().exitStatus(), QProcess::CrashExit);

    AgentPeer second;
    // Size and seed differ from the first message, so bytes left over from the dead writer would
    // break the comparison. The new writer's chunk 0 has to restart the assembly.
    const int secondSize = 3000000;
    ASSERT_TRUE(second.start({"write", key, QString::number(secondSize)}));
    ASSERT_TRUE(waitFor([&] { return !received.isEmpty(); }, 20000));
    // Gives a further delivery that is already queued the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), agentPeerPattern(secondSize, secondSize));
}

TEST(AgentChannel, DestroyedWriterEndsInTimeAndLeavesWriterAbsent)
{
    const QString key = uniqueAgentKey("destroy");
    SyncSupport observer(key + "_SYNC"); // keeps the turn record alive after the writer
    auto channel = std::make_unique<DataStreamSupport>(key);
    channel->startSender();
    ASSERT_TRUE(channel->handOver(agentPeerPattern(2 * ChunkHeader::kMaxPayload, 3)));
    // The index alone is not enough: a zeroed window also reads as index 0, so the total must be
    // above 0 too. From here the sender is stuck on chunk 0 of two, as no reader takes it.
    ASSERT_TRUE(waitFor([&] { return windowHeader(key).index == 0 && windowHeader(key).total > 0; }));
    QElapsedTimer timer;
    timer.start();
    // Taken before the channel goes; a QPointer turns null when its object is deleted, which shows
    // that the thread object was destroyed and not just abandoned.
    QPointer<SenderThread> sender = channel->sender();
    channel.reset();
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(sender.isNull());
    qint32 state[3];
    ASSERT_TRUE(observer.readState(state));
    EXPECT_EQ(state[SyncSupport::WriterPresent], 0);
}

TEST(AgentChannel, BothSidesKilledAndRestartedStartClean)
{
    const QString key = uniqueAgentKey("restart");
    {
        AgentPeer reader;
        ASSERT_TRUE(reader.start({"read", key}));
        AgentPeer writer;
        ASSERT_TRUE(writer.start({"write", key, QString::number(5 * 1024 * 1024), "--die-at-chunk", "2"}));
        ASSERT_TRUE(writer.waitExit());
        reader.kill();
    }
    // Both presence words were left at 1; a restarted pair must not trust them.
    DataStreamSupport channel(key);
    // Read before the sender starts, because a started sender sets the writer's presence word to 1
    // itself.
    qint32 state[3];
    ASSERT_TRUE(channel.sync()->readState(state));
    EXPECT_EQ(state[SyncSupport::WriterPresent], 0);
    EXPECT_EQ(state[SyncSupport::ReaderPresent], 0);
    channel.startSender();
    // Two chunks, the second of 5 bytes, so the turn has to pass correctly more than once after
    // the restart.
    const QByteArray message = agentPeerPattern(ChunkHeader::kMaxPayload + 5, 9);
    ASSERT_TRUE(channel.handOver(message));
    AgentPeer reader;
    ASSERT_TRUE(reader.start({"read", key}));
    ASSERT_TRUE(reader.waitLine([](const QString &l) { return l.startsWith("msg") || l == "failed"; }));
    EXPECT_EQ(reader.lines().last(), AgentPeer::msgLine(message));
}

TEST(AgentChannel, WriterLeavingAfterAMessageDoesNotDeliverItAgain)
{
    const QString key = uniqueAgentKey("leave");
    DataStreamSupport channel(key);
    QList<QByteArray> received;
    QObject::connect(&channel, &DataStreamSupport::recievedData, [&](const QByteArray &d) { received << d; });
    channel.startReceiver();
    for (int size : {1000, 2000}) {
        AgentPeer writer;
        ASSERT_TRUE(writer.start({"write", key, QString::number(size)}));
        // The peer must report "sent" before its input is closed: end of input makes it quit, and
        // its feeding thread then gives up on a message still under way.
        ASSERT_TRUE(writer.waitLine([](const QString &l) { return l.startsWith("sent"); }));
        writer.process().closeWriteChannel(); // the peer quits and its writer leaves
        ASSERT_TRUE(writer.waitExit());
    }
    // Waits for at least two, so a repeated delivery does not stall here but fails the exact count
    // below.
    ASSERT_TRUE(waitFor([&] { return received.size() >= 2; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0], agentPeerPattern(1000, 1000));
    EXPECT_EQ(received[1], agentPeerPattern(2000, 2000));
}

// A worker that cannot end in time is let go, and deleted once it ends
// (deleting a running QThread aborts the program).
TEST(AgentChannel, ThreadStillRunningAfterItsWaitIsDeletedOnceFinished)
{
    // The thread runs no event loop, so asking it to quit has no effect; it ends only when the
    // semaphore is released.
    struct Blocked : QThread
    {
        QSemaphore release;
        void run() override { release.acquire(); }
    };
    auto *thread = new Blocked;
    QPointer<QThread> watch(thread);
    thread->start();
    QElapsedTimer timer;
    timer.start();
    // The 200 ms wait must run out in full, after which the call returns with the thread alive and
    // still running.
    DataStreamSupport::finishThread(thread, 200);
    EXPECT_GE(timer.elapsed(), 200);
    ASSERT_FALSE(watch.isNull());
    EXPECT_TRUE(watch->isRunning());
    // The raw pointer is still valid here, as the checks above have just shown. Once run()
    // returns, the deletion follows on its own, so it is polled for.
    thread->release.release();
    EXPECT_TRUE(waitFor([&] { return watch.isNull(); }, 5000));
}
