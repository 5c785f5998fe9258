/*
 * Exercises AreaSource through TestSource: fade levels, start and stop signals, keys and ids,
 * operation items, project defaults, the stored record and the static helpers. Sources are mostly
 * built without a work context; a test sets parameters or feeds bytes and reads the results back.
 * The record tests share two hex strings, and restore learns the version from its argument, not
 * from the bytes. Streams are pinned with pinStreamVersion before use, since Qt's encoding of
 * variants depends on the stream version. Tests that need other project answers put a SourcesHost
 * in a HostScope, which must outlive the calls it should affect.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimeLine>
#include <QUrl>
#include <QUuid>

#include "core/datastream.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::test::HostScope;
using kovra::test::TestSource;
using kovra::test::fromHex;
using kovra::test::hex;

namespace {

// Answers a lookup with the caller's own fallback, so no stored setting can sway a test. The
// caller deletes the context.
WorkContext *newContext()
{
    return new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
}

QByteArray recordOf(const AreaSource &s)
{
    return kovra::test::streamBytes([&](QDataStream &out) { s.store(out); });
}

} // namespace

TEST(AreaSourceFades, LevelsFollowDurationAndFades)
{
    // Duration and fades are in seconds, the position in milliseconds. With duration 10 and
    // fade-out 3 the fade begins at 7000 ms, so at 8500 ms the level is (10000 - 8500) / 3000 =
    // 0.5.
    struct Case {
        double duration, fadeIn, fadeOut;
        bool seekable;
        qint64 position;
        float level;
    } cases[] = {
        // No duration: only the fade-in counts.
        {0, 2, 0, false, 0, 0.0f},
        {0, 2, 0, false, 1000, 0.5f},
        {0, 2, 0, false, 2000, 1.0f},
        {0, 2, 0, false, 60000, 1.0f},
        {0, 0, 3, false, 500, 1.0f},
        // With a duration: fade-out before the end, nothing past it.
        {10, 0, 3, false, 8500, 0.5f},
        {10, 0, 3, false, 5000, 1.0f},
        {10, 0, 3, false, 10000, 0.0f},
        {10, 0, 3, false, 10001, 0.0f},
        {10, 0, 3, false, -1, 0.0f},
        {10, 2, 3, false, 1000, 0.5f},
        {10, 4, 8, false, 3000, 0.75f * 7.0f / 8.0f},
        // Seekable media without a set duration play for 0 ms here.
        {0, 2, 0, true, 1000, 0.0f},
        {0, 2, 0, true, 0, 0.0f},
    };
    // One source serves all rows, so each pass must set all four inputs or a value from the row
    // before would leak in.
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << " in " << c.fadeIn << " out "
                                        << c.fadeOut << " seekable " << c.seekable << " at " << c.position);
        s.durationParameter()->setValue(c.duration);
        s.fadeInParameter()->setValue(c.fadeIn);
        s.fadeOutParameter()->setValue(c.fadeOut);
        s.setSeekable(c.seekable);
        // Overlapping fades multiply: with 10 s, fade-in 4 and fade-out 8, position 3000 gives 3/4
        // for the way in and 7/8 for the way out, together 0.65625.
        EXPECT_FLOAT_EQ(s.fadeLevelAt(c.position), c.level);
    }
}

TEST(AreaSourceFades, RunningFadeInRaisesTheLevelAndAnnouncesIt)
{
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    s.fadeInParameter()->setValue(2.0);
    // The spies are connected before start, as signals sent during the call would otherwise be
    // missed.
    QSignalSpy volume(&s, &AreaSource::volumeChanged);
    QSignalSpy started(&s, &AreaSource::started);
    s.start(ActionReason::User);
    ASSERT_EQ(started.count(), 1);
    // A linear fade of 2 s passes 0.05 after about 100 ms, which leaves almost 1.9 s for the check
    // below that the level is still under 1.
    EXPECT_TRUE(kovra::test::waitFor([&] { return s.fadeLevel() > 0.05f; }, 3000));
    EXPECT_LT(s.fadeLevel(), 1.0f);
    EXPECT_GT(volume.count(), 0);
    // A second start restarts the time line without announcing a start.
    s.start(ActionReason::Auto);
    EXPECT_EQ(started.count(), 1);
    // The reason of the first start stays; the Auto restart does not replace it.
    EXPECT_EQ(s.startReason(), ActionReason::User);
    QSignalSpy stopped(&s, &AreaSource::stopped);
    s.stop(ActionReason::Mixer);
    // Stopping a source that is already stopped must not send a second signal.
    s.stop(ActionReason::Mixer);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(s.isPlaying());
}

TEST(AreaSourceIdentity, KeysIdsAndOperationIds)
{
    // An empty id makes the source create one, in braces, and the key joins name and id with a #.
    TestSource fresh(nullptr, QStringLiteral("pic.png"), QString());
    EXPECT_FALSE(QUuid(fresh.id()).isNull());
    EXPECT_TRUE(fresh.id().startsWith(QLatin1Char('{')));
    EXPECT_EQ(fresh.key(), QStringLiteral("pic.png#") + fresh.id());

    // The name holds a # of its own. Cutting at the first one would give "/media/a", so the split
    // has to fall at the later one.
    const QString key = QStringLiteral("/media/a#b.png#{6f1a0000-0000-0000-0000-00000000e5f6}");
    EXPECT_EQ(AreaSource::sourceNameFromKey(key), QStringLiteral("/media/a#b.png"));
    EXPECT_EQ(AreaSource::sourceIdFromKey(key), QStringLiteral("{6f1a0000-0000-0000-0000-00000000e5f6}"));
    EXPECT_EQ(AreaSource::sourceIdFromKey(QStringLiteral("plain")), QString());
    EXPECT_EQ(AreaSource::sourceNameFromKey(QStringLiteral("plain")), QStringLiteral("plain"));

    // When name and id are equal, the key is that text once, without a #.
    TestSource same(nullptr, QStringLiteral("NDI"), QStringLiteral("NDI"));
    EXPECT_EQ(same.key(), QStringLiteral("NDI"));

    // The operation id is the first four and the last four hex digits of the id in lower case:
    // 6F1A and E5F6 give 6f1ae5f6.
    TestSource op(nullptr, QStringLiteral("x"), QStringLiteral("{6F1A1234-AAAA-BBBB-CCCC-DDDDDDDDE5F6}"));
    EXPECT_EQ(op.operationId(), QStringLiteral("6f1ae5f6"));
}

TEST(AreaSourceControl, PlaybackParametersAnswerUnderTheOperationId)
{
    WorkContext *context = newContext();
    {
        // The inner block destroys the source before the context it points to is deleted.
        TestSource s(context, QStringLiteral("clip"), QStringLiteral("{6F1A1234-AAAA-BBBB-CCCC-DDDDDDDDE5F6}"));
        s.buildOperationItems();
        for (const char *word : {"behaviorattheend", "duration", "crossfadetonext", "fadein", "fadeout"})
            EXPECT_NE(s.operatedItem(QStringLiteral("/kovra/sources/6f1ae5f6/") + QLatin1String(word)), nullptr)
                << word;

        // No items while the editor is busy or runs as an agent.
        for (int variant = 0; variant < 2; ++variant) {
            // A fresh host for each pass keeps the two conditions apart, so each one alone has to
            // suppress the items.
            kovra::SourcesHost host;
            if (variant == 0)
                host.busy = [] { return true; };
            else
                host.agentKey = [] { return QStringLiteral("KEY"); };
            HostScope scope(host);
            // Removes what the earlier build left; otherwise the list could not be empty, whatever
            // the next build does.
            s.removeAllOperatedItems();
            s.buildOperationItems();
            EXPECT_TRUE(s.operatedItems().isEmpty()) << variant;
        }
    }
    delete context;
}

TEST(AreaSourceDefaults, PlaybackDefaultsComeFromTheProjectProperties)
{
    kovra::SourcesHost host;
    // Covers a number, a number as text and text that is no number, which ends as 0. Other keys
    // get an invalid variant, so the maxima checked below are the ones used without a project
    // value.
    host.projectProperty = [](const QString &key) -> QVariant {
        if (key == QLatin1String("PBDEF_NEXT"))
            return 3;
        if (key == QLatin1String("PBDEF_DURATION"))
            return QStringLiteral("12.5");
        if (key == QLatin1String("PBDEF_FADEIN"))
            return QStringLiteral("not a number");
        return QVariant();
    };
    // Must precede the source, whose defaults are checked without any further call.
    HostScope scope(host);
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    EXPECT_EQ(s.behaviorAtEnd(), 3);
    EXPECT_DOUBLE_EQ(s.duration(), 12.5);
    EXPECT_DOUBLE_EQ(s.fadeInParameter()->toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(s.crossfadeParameter()->maximum().toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(s.durationParameter()->maximum().toDouble(), 300.0);
}

// Duration 12.5, fade in 1.5, fade out 2, behaviour 3, crossfade 0.5, caption "Hi".
static const char kRecord20301[] =
    "bdeaffff00000049"
    "00000006004029000000000000"
    "0000000600" "3ff8000000000000"
    "0000000600" "4000000000000000"
    "000000020000000003"
    "0000000600" "3fe0000000000000"
    "00000000"
    "0000000400480069";

// Version 0x20100 wrote duration, fade in and fade out bare.
static const char kRecord20100[] =
    "00000006004029000000000000"
    "0000000600" "3ff8000000000000"
    "0000000600" "4000000000000000";

TEST(AreaSourceRecord, WritesTheGoldenRecordAndReadsItBack)
{
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    s.durationParameter()->setValue(12.5);
    s.fadeInParameter()->setValue(1.5);
    s.fadeOutParameter()->setValue(2.0);
    s.setBehaviorAtEnd(3);
    s.crossfadeParameter()->setValue(0.5);
    s.setCaption(QStringLiteral("Hi"));
    // Compares the whole record byte by byte, so a changed field order, type or width shows up
    // here before it makes stored records unreadable.
    EXPECT_EQ(hex(recordOf(s)), QString::fromLatin1(kRecord20301));

    // A second source starts from defaults, so the values below can only come from the bytes.
    TestSource back(nullptr, QStringLiteral("clip"), QString());
    QByteArray bytes = fromHex(kRecord20301);
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    back.restore(in, 0x20301);
    EXPECT_TRUE(in.atEnd());
    EXPECT_DOUBLE_EQ(back.duration(), 12.5);
    EXPECT_DOUBLE_EQ(back.fadeInParameter()->toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(back.fadeOutParameter()->toDouble(), 2.0);
    EXPECT_EQ(back.behaviorAtEnd(), 3);
    EXPECT_DOUBLE_EQ(back.crossfadeDuration(), 0.5);
    EXPECT_EQ(back.caption(), QStringLiteral("Hi"));
}

TEST(AreaSourceRecord, OlderRecordsRestoreWhatTheyHold)
{
    // The last column is the number of bytes restore may read. A streamed double variant takes 4 +
    // 1 + 8 = 13 bytes, so three make 39; for version 0x20003 the same bytes must stay untouched.
    struct Case {
        int version;
        const char *bytes;
        double duration, fadeIn, fadeOut;
        int consumed;
    } cases[] = {
        {0x20100, kRecord20100, 12.5, 1.5, 2.0, 39},
        {0x20003, kRecord20100, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        TestSource s(nullptr, QStringLiteral("clip"), QString());
        // Neither version restores a behaviour, so this value has to survive.
        s.setBehaviorAtEnd(4);
        QByteArray bytes = fromHex(c.bytes);
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        s.restore(in, c.version);
        EXPECT_EQ(in.device()->pos(), c.consumed);
        EXPECT_DOUBLE_EQ(s.duration(), c.duration);
        EXPECT_DOUBLE_EQ(s.fadeInParameter()->toDouble(), c.fadeIn);
        EXPECT_DOUBLE_EQ(s.fadeOutParameter()->toDouble(), c.fadeOut);
        EXPECT_EQ(s.behaviorAtEnd(), 4);
    }
}

// A record may carry any finite number: the source still plays a sane span.
TEST(AreaSourceRecord, HugeStoredTimesStayInsideTheTimeLine)
{
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        // Same order as the bare record: duration, fade in, fade out.
        out << QVariant(1e227) << QVariant(1e27) << QVariant(1e27);
    }
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    s.restore(in, 0x20100);
    // Restoring keeps the stored number even though it is far above the parameter's usual maximum
    // of 300.
    ASSERT_DOUBLE_EQ(s.duration(), 1e227);
    // 1e227 s in milliseconds does not fit a qint64, so the span has to be limited near the top of
    // the range instead of overflowing.
    EXPECT_GT(s.playDuration(), qint64(1) << 62);
    const float level = s.fadeLevelAt(1000);
    // Written as two comparisons that must both hold, so a NaN from the huge values fails too.
    EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << level;
}

TEST(AreaSourceRecord, NewerTrailingFieldsAreSkipped)
{
    // A newer writer's block with one more field, then the next record.
    QByteArray bytes = fromHex(kRecord20301);
    // Byte 7 is the low byte of the block length: 0x49 = 73 bytes of known fields, plus 4 for the
    // extra one, makes 77.
    bytes[7] = char(0x49 + 4);
    bytes += fromHex("deadbeef" "12345678");
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    s.restore(in, 0x20301);
    quint32 next = 0;
    in >> next;
    // Stopping after the last known field would give 0xdeadbeef here.
    EXPECT_EQ(next, 0x12345678u);
    EXPECT_EQ(s.caption(), QStringLiteral("Hi"));
}

TEST(AreaSourceHelpers, TimeTextDropsAndRandomPositions)
{
    EXPECT_EQ(AreaSource::msecToTimeText(0), QStringLiteral("00:00:00"));
    // 3723000 ms is 3600 + 120 + 3 seconds. Hours are not wrapped into days, as the next line
    // shows with 100 of them.
    EXPECT_EQ(AreaSource::msecToTimeText(3723000), QStringLiteral("01:02:03"));
    EXPECT_EQ(AreaSource::msecToTimeText(100 * 3600000LL), QStringLiteral("100:00:00"));

    // Only local files count, and the suffix is compared without regard to case.
    struct Drop {
        const char *url;
        bool accepted;
    } drops[] = {{"file:///m/a.PNG", true}, {"file:///m/a.mkv", true}, {"file:///m/a.txt", false},
                 {"http://host/a.png", false}};
    for (const Drop &d : drops) {
        QMimeData data;
        data.setUrls({QUrl(QString::fromLatin1(d.url))});
        EXPECT_EQ(AreaSource::isMediaDrop(&data), d.accepted) << d.url;
    }
    QMimeData text;
    text.setText(QStringLiteral("a.png"));
    EXPECT_FALSE(AreaSource::isMediaDrop(&text));

    // An empty or reversed range gives its start.
    EXPECT_EQ(AreaSource::randomPosition(500, 500), 500);
    EXPECT_EQ(AreaSource::randomPosition(500, 100), 500);
    // The upper end is excluded: only 10, 11 and 12 may come up.
    for (int i = 0; i < 200; ++i) {
        const qint64 p = AreaSource::randomPosition(10, 13);
        ASSERT_GE(p, 10);
        ASSERT_LT(p, 13);
    }
    // The span is 86,400,000,000 ms, more than 32 bits can hold.
    const qint64 far = AreaSource::randomPosition(0, 10LL * 24 * 3600 * 1000 * 100);
    EXPECT_GE(far, 0);
}

TEST(AreaSourceInfo, NoDurationAndDurationTexts)
{
    TestSource s(nullptr, QStringLiteral("clip"), QString());
    EXPECT_EQ(s.playDuration(), 0);
    EXPECT_EQ(s.infoText(), QStringLiteral("No duration"));
    s.durationParameter()->setValue(61.5);
    EXPECT_EQ(s.playDuration(), 61500);
    // The text drops the half second instead of rounding up to 00:01:02.
    EXPECT_EQ(s.infoText(), QStringLiteral("00:01:01"));
}
