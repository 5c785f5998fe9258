/*
 * Checks how a deck orders, switches, mixes and synchronises its clips. A fixture builds a deck
 * out of generated still pictures, and a test then moves a clip's time line by hand. Reaching the
 * end of a clip makes the deck switch by itself, while a crossfade advances when doAnimation() is
 * called after the time was moved. The results are read from the deck's current index, the clips'
 * play states and levels, a log of start and stop signals, and the packets a second device hears.
 * Decks made by the fixture share one work context, so numbering, solo and sync channels act
 * across the decks of a test.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeLine>
#include <memory>

#include "media/synccontroller.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/imagesource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "decktestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::test::HostScope;
using kovra::test::SpyItem;

namespace {

// What the clips of a deck did, in order: "s1:U" is clip 1 started by the
// user, "x0:A" clip 0 stopped by playback.
struct ClipLog
{
    QStringList events;
    // The clips outlive the log (the fixture stops them at tear-down): the
    // connections end with it.
    QObject scope;
    // Connected before the deck connects, so the log keeps the true order.
    void watch(AreaSource *clip, int i)
    {
        // The lambdas capture this, so they must not run once the log is gone. scope is declared
        // after events and is therefore destroyed first, which cuts the connections while the list
        // still exists.
        QObject::connect(clip, &AreaSource::started, &scope, [this, i](ActionReason::Type r) {
            events << QStringLiteral("s%1:%2").arg(i).arg(reasonLetter(r));
        });
        QObject::connect(clip, &AreaSource::stopped, &scope, [this, i](ActionReason::Type r) {
            events << QStringLiteral("x%1:%2").arg(i).arg(reasonLetter(r));
        });
    }
    // The enum value is the index into the string, so the letters must stay in the enum's order. A
    // new reason needs a letter at its own position, or the lookup runs past the end.
    static QChar reasonLetter(ActionReason::Type r) { return QStringLiteral("AUMSC").at(int(r)); }
};

// Adds to the group fixture a way to fill a deck in one call and to move a clip's time without
// waiting.
struct DeckFixture : kovra::test::GroupFixture
{
    // Makes one still for each behaviour, in order, all with the same duration and crossfade in
    // seconds. {ToNext, Skip} gives clip 0 that goes on to the next and clip 1 that is passed
    // over.
    DeckSource *deckOf(const QList<int> &behaviours, double seconds = 4, double crossfade = 0,
                       ClipLog *log = nullptr)
    {
        DeckSource *d = deck();
        for (int b : behaviours) {
            AreaSource *clip = still(seconds, b, crossfade);
            // count() before the clip is added is the index the clip is about to get, so the log's
            // numbers match the playlist.
            if (log)
                log->watch(clip, d->count());
            d->addSource(clip);
        }
        return d;
    }
    // The clip's play time moved by hand (its time line only runs with the
    // event loop, which these tests do not spin).
    static void playTo(AreaSource *clip, int ms) { clip->timeLine()->setCurrentTime(ms); }
};

using DeckTest = DeckFixture;

} // namespace

TEST_F(DeckTest, EmptyDeck)
{
    DeckSource *d = deck();
    EXPECT_EQ(d->sourceType(), 9);
    EXPECT_EQ(d->typeName(), QStringLiteral("Group of media (Deck)"));
    EXPECT_EQ(d->displayName(), QStringLiteral("Deck 1"));
    EXPECT_EQ(d->texture(), 0u);
    EXPECT_TRUE(d->isGLReady());
    EXPECT_EQ(d->playDuration(), 0);
    EXPECT_EQ(d->currentIndex(), -1);
    // With no clips the answer is 0 for every index tried, not -1, so a caller cannot take the
    // result as proof that a clip exists.
    for (int i : {-1, 0, 5})
        EXPECT_EQ(d->nextIndex(i), 0);
    EXPECT_EQ(d->selectItem(0, ActionReason::User), nullptr);
    EXPECT_EQ(d->currentSourceType(), 0);
    EXPECT_FALSE(d->frameSize().isValid());
}

TEST_F(DeckTest, NamesCountOnFromTheHighestDeckNumber)
{
    DeckSource *a = deck();
    DeckSource *b = deck();
    EXPECT_EQ(a->displayName(), QStringLiteral("Deck 1"));
    EXPECT_EQ(b->displayName(), QStringLiteral("Deck 2"));
    // The extra blanks do not hide the number 7 from the count, though the sync device keeps the
    // name exactly as given. "Stage" has no number, so the next deck is 7 + 1 = 8, even though
    // only two decks exist.
    a->setName(QStringLiteral("Deck  7 "));
    b->setName(QStringLiteral("Stage"));
    EXPECT_EQ(a->syncDevice()->name(), QStringLiteral("Deck[Deck  7 ]"));
    EXPECT_EQ(deck()->displayName(), QStringLiteral("Deck 8"));
}

TEST_F(DeckTest, NextIndexFollowsEndBehaviourAndSkips)
{
    using S = AreaSource;
    // from is the index asked about and next the expected answer. In "skip wraps over the end" the
    // search from 1 passes clip 2, which is Skip, and wraps to 0.
    struct Case
    {
        const char *what;
        QList<int> behaviours;
        int from;
        int next;
    };
    const Case cases[] = {
        {"to the next", {S::ToNext, S::ToNext, S::ToNext}, 0, 1},
        {"to the next wraps", {S::ToNext, S::ToNext, S::ToNext}, 2, 0},
        {"skip over one", {S::ToNext, S::Skip, S::ToNext}, 0, 2},
        {"skip wraps over the end", {S::ToNext, S::ToNext, S::Skip}, 1, 0},
        {"all skip stays", {S::Skip, S::Skip, S::Skip}, 1, 1},
        {"once stays", {S::OnceStop, S::ToNext}, 0, 0},
        {"repeat stays", {S::Repeat, S::ToNext}, 0, 0},
        {"previous wraps", {S::ToPrevious, S::ToNext, S::ToNext}, 0, 2},
        {"to the first", {S::ToNext, S::ToNext, S::ToFirst}, 2, 0},
        {"one clip", {S::ToNext}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeckSource *d = deckOf(c.behaviours);
        EXPECT_EQ(d->nextIndex(c.from), c.next);
        // An index just past the last clip answers 0, whatever the behaviours are.
        EXPECT_EQ(d->nextIndex(c.behaviours.size()), 0);
    }
}

TEST_F(DeckTest, EndOfAClipPlaysTheSequenceItsBehaviourAsks)
{
    using S = AreaSource;
    // events holds the whole log, so an extra stop or start fails the case as surely as a missing
    // one. Where the deck stays on a clip that plays on, neither a stop nor a second start may
    // appear.
    struct Case
    {
        const char *what;
        QList<int> behaviours;
        QStringList events; // after the user's start of clip 0 and its end
        int current;
        bool playing;
    };
    const Case cases[] = {
        {"to the next", {S::ToNext, S::ToNext, S::ToNext}, {"s0:U", "x0:A", "s1:A"}, 1, true},
        {"skip", {S::ToNext, S::Skip, S::ToNext}, {"s0:U", "x0:A", "s2:A"}, 2, true},
        {"all skip: no switch", {S::Skip, S::Skip, S::Skip}, {"s0:U"}, 0, true},
        {"once: stops and stays", {S::OnceStop, S::ToNext}, {"s0:U", "x0:A"}, 0, false},
        {"repeat: plays on", {S::Repeat, S::ToNext}, {"s0:U"}, 0, true},
        {"one clip: plays on", {S::ToNext}, {"s0:U"}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClipLog log;
        DeckSource *d = deckOf(c.behaviours, 4, 0, &log);
        QSignalSpy changes(d, &DeckSource::currentIndexChanged);
        d->start(ActionReason::User);
        // Kept before the time moves, because the end of the clip may make another one current.
        AreaSource *first = d->currentSource();
        // One millisecond past the 4000 ms of the still, enough to end it.
        playTo(first, 4001);
        EXPECT_EQ(log.events, c.events);
        EXPECT_EQ(d->currentIndex(), c.current);
        EXPECT_EQ(d->isPlaying(), c.playing);
        EXPECT_FALSE(d->crossfadeProgress() > 0);
        // The deck lives on until tear-down, so its clips are stopped before the next case builds
        // another deck.
        d->stopAll(ActionReason::User);
    }
}

TEST_F(DeckTest, CrossfadeMixesBothClipsAndSwitchesOnce)
{
    // 4 s stills with a 1 s crossfade: it begins at 3000 ms.
    ClipLog log;
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext}, 4, 1.0, &log);
    AreaSource *a = d->sources()[0];
    AreaSource *b = d->sources()[1];
    EXPECT_EQ(d->entries()[0].crossfadeStart, 3000);
    // The overlap is not counted: each of the two clips adds 4000 - 1000 = 3000 ms.
    EXPECT_EQ(d->playDuration(), 6000);
    QSignalSpy changes(d, &DeckSource::currentIndexChanged);
    d->start(ActionReason::User);
    // Only switches after the start are to be counted, so whatever the start itself signalled is
    // dropped.
    changes.clear();

    // 10 ms before the crossfade begins: the second clip must not have been started yet.
    playTo(a, 2990);
    d->doAnimation();
    EXPECT_FALSE(b->isPlaying());
    EXPECT_EQ(d->crossfadeProgress(), 0.0f);

    struct Step
    {
        int ms;
        double x;
    };
    // Progress is (ms - 3000) / 1000. At 3250 ms it is 0.25, so the outgoing clip plays at 0.75
    // and the incoming one at 0.25.
    for (const Step s : {Step{3250, 0.25}, Step{3500, 0.5}, Step{3900, 0.9}}) {
        SCOPED_TRACE(s.ms);
        playTo(a, s.ms);
        d->doAnimation();
        EXPECT_TRUE(b->isPlaying());
        EXPECT_NEAR(d->crossfadeProgress(), s.x, 1e-4);
        EXPECT_NEAR(a->volumeLevel(), 1 - s.x, 1e-4);
        EXPECT_NEAR(b->volumeLevel(), s.x, 1e-4);
        // Both clips play, but the outgoing one stays current until the crossfade is complete.
        EXPECT_EQ(d->currentIndex(), 0);
    }
    playTo(a, 4000);
    d->doAnimation();
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(d->crossfadeProgress(), 0.0f);
    EXPECT_EQ(b->volumeLevel(), 1.0f);
    EXPECT_FALSE(a->isPlaying());
    EXPECT_TRUE(b->isPlaying());
    // The incoming clip starts before the outgoing one stops, the reverse of the order without a
    // crossfade. It also has a single start: the switch at the end does not start it again.
    EXPECT_EQ(log.events, QStringList({"s0:U", "s1:A", "x0:A"}));
    // Another animation step after the switch must not switch a second time.
    d->doAnimation();
    EXPECT_EQ(changes.count(), 1);
}

// The outgoing clip may end before its crossfade reaches 1 (a movie's last
// frame, a timer): the clip that came in then plays on at its full level.
TEST_F(DeckTest, ClipEndingInItsCrossfadeHandsOverAtFullLevel)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::OnceStop}, 4, 1.0);
    AreaSource *a = d->sources()[0];
    AreaSource *b = d->sources()[1];
    d->start(ActionReason::User);
    playTo(a, 3900);
    d->doAnimation();
    ASSERT_NEAR(b->volumeLevel(), 0.9, 1e-4);
    // Ends the clip as playback would, 100 ms early and with the crossfade at 0.9, so the deck has
    // to finish the switch from the stop alone.
    a->stop(ActionReason::Auto);
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_EQ(d->crossfadeProgress(), 0.0f);
    EXPECT_TRUE(b->isPlaying());
    EXPECT_EQ(b->volumeLevel(), 1.0f);
    // A later step must not bring back the 0.9 left from the crossfade that was cut short.
    d->doAnimation();
    EXPECT_EQ(b->volumeLevel(), 1.0f);
}

TEST_F(DeckTest, CueingByReason)
{
    // A user's cue keeps the play state: the new clip starts only if the old one was playing. A
    // schedule starts it even on a stopped deck. A cue from sync leaves it stopped and is not sent
    // on, as an echo would travel back to the channel.
    struct Case
    {
        const char *what;
        bool playing;
        ActionReason::Type reason;
        bool newStarts;
        bool sendsSelect;
    };
    const Case cases[] = {
        {"user, old playing", true, ActionReason::User, true, true},
        {"user, old stopped", false, ActionReason::User, false, true},
        {"schedule starts", false, ActionReason::Schedule, true, true},
        {"sync never sends", true, ActionReason::Sync, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext, AreaSource::ToNext});
        d->setSyncChannel(2);
        // The deck has to be master of its channel before the cue for its selection to reach the
        // listener.
        ASSERT_TRUE(SyncController::instance()->claimMaster(d->syncDevice()));
        kovra::test::TestSyncDevice listener(2, true, false);
        SpyItem heard(&listener, -1);
        // This start happens while the listener is already there, yet the expected list has no
        // entry for it: only the cue may be heard.
        if (c.playing)
            d->start(ActionReason::Mixer);
        d->cueSource(d->sources()[2], c.reason);
        EXPECT_EQ(d->currentIndex(), 2);
        EXPECT_EQ(d->sources()[2]->isPlaying(), c.newStarts);
        EXPECT_FALSE(d->sources()[0]->isPlaying());
        const std::vector<int> selects = c.sendsSelect ? std::vector<int>{SyncPacket::SELECTITEM} : std::vector<int>{};
        EXPECT_EQ(heard.commands(), selects);
        // back() needs at least one packet, so the argument, the index of the cued clip, is read
        // only where one was expected.
        if (c.sendsSelect) {
            EXPECT_EQ(heard.packets.back().argument, 2);
        }
        d->stopAll(ActionReason::Auto);
        // The next case puts a new deck on channel 2 and claims it, so this deck leaves first.
        d->setSyncChannel(0);
    }
}

TEST_F(DeckTest, OutOfRangeSelectionStopsAllAndAnswersNull)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext});
    d->start(ActionReason::User);
    // 2 is the first index past a playlist of two. The failed selection stops playback but leaves
    // the current index at 0.
    for (int i : {-1, 2, 1000}) {
        SCOPED_TRACE(i);
        // The previous round stopped the deck, so it is started again to make the stop visible.
        d->start(ActionReason::User);
        EXPECT_EQ(d->selectItem(i, ActionReason::User), nullptr);
        EXPECT_FALSE(d->isPlaying());
        EXPECT_EQ(d->currentIndex(), 0);
    }
    EXPECT_EQ(d->selectItem(1, ActionReason::Schedule), d->sources()[1]);
    EXPECT_TRUE(d->isPlaying());
}

TEST_F(DeckTest, RemovingClipsKeepsTheRightOneCurrent)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext, AreaSource::ToNext});
    QList<AreaSource *> clips = d->sources();
    // The Schedule reason starts the selected clip even though the deck is stopped.
    d->selectItem(2, ActionReason::Schedule);
    // A clip before the current one: the same clip stays current.
    d->removeSource(clips[0]);
    EXPECT_EQ(d->currentSource(), clips[2]);
    // The index drops from 2 to 1 because the clip before it left, while the clip itself is
    // unchanged.
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_EQ(clips[0]->ownerGroup(), nullptr);
    // The current clip while it plays: the clip switched to stays current and plays.
    d->addSource(still(4));
    // The list was copied before the changes. It is read again, so clips[1] is now the former clip
    // 2 and clips[2] the still just added.
    clips = d->sources();
    ASSERT_EQ(clips.size(), 3);
    d->selectItem(1, ActionReason::Schedule);
    ASSERT_TRUE(clips[1]->isPlaying());
    d->removeSource(clips[1]);
    EXPECT_EQ(d->currentSource(), clips[2]);
    EXPECT_TRUE(clips[2]->isPlaying());
    EXPECT_FALSE(clips[1]->isPlaying());
    EXPECT_EQ(d->count(), 2);
    // Not in the playlist: nothing.
    d->removeSource(clips[1]);
    EXPECT_EQ(d->count(), 2);
    EXPECT_EQ(d->currentSource(), clips[2]);
}

TEST_F(DeckTest, InsertingAndMovingKeepTheCurrentClip)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext, AreaSource::ToNext});
    const QList<AreaSource *> c = d->sources();
    d->selectItem(1, ActionReason::Schedule);
    AreaSource *fresh = still(4);
    // The last argument chooses the side of the anchor: false puts the clip before it, true after
    // it.
    d->insertSource(fresh, c[0], false); // before the first
    EXPECT_EQ(d->sources(), QList<AreaSource *>({fresh, c[0], c[1], c[2]}));
    EXPECT_EQ(d->currentSource(), c[1]);
    AreaSource *other = still(4);
    // With an unknown anchor the side no longer matters: the clip goes first even though true asks
    // for after.
    d->insertSource(other, still(4), true); // an anchor not in the playlist: first
    EXPECT_EQ(d->sources().first(), other);
    EXPECT_EQ(d->currentSource(), c[1]);
    // The current clip moves to the end and the index follows it to 4, since the deck keeps the
    // clip current and not the position.
    d->moveSource(c[1], c[2], true);
    EXPECT_EQ(d->sources(), QList<AreaSource *>({other, fresh, c[0], c[2], c[1]}));
    EXPECT_EQ(d->currentSource(), c[1]);
    EXPECT_EQ(d->currentIndex(), 4);
    // The items follow the order.
    for (int i = 0; i < d->count(); ++i)
        EXPECT_EQ(d->sources()[i]->syncSubItem(), i);
    // One entry in the playlist holds one reference, and a move neither adds nor drops one.
    EXPECT_EQ(c[1]->referenceCount(), 1);
    EXPECT_EQ(c[1]->ownerGroup(), d);

    // Detached while current (for another deck): the deck moves on to the next clip.
    d->detachSource(c[1]);
    EXPECT_EQ(d->count(), 4);
    EXPECT_EQ(c[1]->ownerGroup(), nullptr);
    EXPECT_EQ(c[1]->referenceCount(), 0);
    // The detached clip stood last, at index 4, so the next one is found by wrapping to index 0.
    // It starts because the clip that left was playing.
    EXPECT_EQ(d->currentSource(), other);
    EXPECT_TRUE(other->isPlaying());
}

TEST_F(DeckTest, EntriesOfOneSourceAreRemovedTogether)
{
    DeckSource *d = deck();
    AreaSource *s = still(4);
    AreaSource *other = still(4);
    d->addSource(s);
    d->addSource(other);
    // The same source may stand in the playlist more than once, and each entry takes its own
    // reference.
    d->addSource(s);
    EXPECT_EQ(d->count(), 3);
    EXPECT_EQ(s->referenceCount(), 2);
    d->removeSource(s);
    EXPECT_EQ(d->sources(), QList<AreaSource *>({other}));
    EXPECT_EQ(d->currentSource(), other);
    // Each entry held a reference: both are given back.
    EXPECT_EQ(s->referenceCount(), 0);
    EXPECT_TRUE(s->isGhost());
}

TEST_F(DeckTest, ClipDestroyedInThePlaylistLeavesIt)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext});
    QPointer<AreaSource> first = d->sources()[0];
    AreaSource *second = d->sources()[1];
    d->start(ActionReason::User);
    // Deleted directly while it is current, without removeSource(): the deck has to notice by
    // itself and drop its pointer.
    delete first.data();
    EXPECT_EQ(d->sources(), QList<AreaSource *>({second}));
    EXPECT_EQ(d->currentSource(), second);
    // An animation step would touch the deleted clip if the deck still held it anywhere.
    d->doAnimation();
}

TEST_F(DeckTest, TimeLineAndClipAtTime)
{
    DeckSource *d = deck();
    d->addSource(still(4, AreaSource::ToNext, 1.0));
    d->addSource(still(0)); // no Duration: no place on the time line
    d->addSource(still(2));
    // The first clip counts 4000 - 1000 = 3000 ms because its crossfade overlaps what follows, and
    // the clip without a duration counts nothing.
    EXPECT_EQ(d->playDuration(), 3000 + 0 + 2000);
    qint64 start = -1;
    EXPECT_EQ(d->clipAtTime(0, &start), 0);
    EXPECT_EQ(start, 0);
    // Each clip owns its start but not its end: clip 0 covers 0 to 2999 and clip 2 covers 3000 to
    // 4999. Clip 1 has no width, so 3000 goes to clip 2. Times outside the total answer -1.
    EXPECT_EQ(d->clipAtTime(2999, &start), 0);
    EXPECT_EQ(d->clipAtTime(3000, &start), 2);
    EXPECT_EQ(start, 3000);
    EXPECT_EQ(d->clipAtTime(5000, &start), -1);
    EXPECT_EQ(d->clipAtTime(-1, &start), -1);
}

TEST_F(DeckTest, SoloAndMute)
{
    DeckSource *a = deck();
    DeckSource *b = deck();
    EXPECT_FALSE(a->isMuted());
    EXPECT_EQ(a->fadeLevel(), 1.0f);
    {
        // A solo deck of another context, as a load's check reads one from
        // the file, silences none of these.
        WorkContext away([](const QString &, const QVariant &fallback) { return fallback; });
        // Lives on the stack with a context of its own, and is destroyed before that context at
        // the end of the block.
        DeckSource checked(&away, QStringLiteral("Deck 1"), QString());
        checked.setSolo(true);
        EXPECT_TRUE(DeckSource::someDeckSolo(&away));
        EXPECT_FALSE(DeckSource::someDeckSolo(context));
        EXPECT_FALSE(a->isMuted());
        EXPECT_EQ(a->fadeLevel(), 1.0f);
    }
    QSignalSpy volume(a, &AreaSource::volumeChanged);
    b->setSolo(true);
    EXPECT_TRUE(DeckSource::someDeckSolo(context));
    // Deck a was never muted itself: another deck's solo in the same context is enough to silence
    // it and take its fade level to 0.
    EXPECT_TRUE(a->isMuted());
    EXPECT_EQ(a->fadeLevel(), 0.0f);
    EXPECT_FALSE(b->isMuted());
    EXPECT_EQ(b->fadeLevel(), 1.0f);
    // A deck's own mute wins over its solo.
    b->setAudioMuted(true);
    EXPECT_TRUE(b->isMuted());
    b->setVideoMuted(true);
    EXPECT_EQ(b->fadeLevel(), 0.0f);
    delete b;
    // The solo deck went: the others sound again.
    EXPECT_FALSE(DeckSource::someDeckSolo(context));
    EXPECT_FALSE(a->isMuted());
}

TEST_F(DeckTest, NextAndPreviousWrap)
{
    DeckSource *d = deckOf({AreaSource::OnceStop, AreaSource::ToNext, AreaSource::ToNext});
    d->playNext(); // "Once" points at itself: the following clip
    EXPECT_EQ(d->currentIndex(), 1);
    // From index 1 the first step back reaches 0 and the second wraps to 2.
    d->playPrevious();
    d->playPrevious();
    EXPECT_EQ(d->currentIndex(), 2);
    EXPECT_EQ(d->currentSourceType(), AreaSource::TypeImage);
    d->setSelectedSources({d->sources()[2]});
    EXPECT_EQ(d->selectedSources(), QList<AreaSource *>({d->sources()[2]}));
}

// Two decks on channel 1 follow whichever the user acts on.
TEST_F(DeckTest, DecksOnOneChannelFollowTheirMaster)
{
    DeckSource *a = deckOf({AreaSource::ToNext, AreaSource::ToNext, AreaSource::ToNext});
    DeckSource *b = deckOf({AreaSource::ToNext, AreaSource::ToNext, AreaSource::ToNext});
    a->setSyncChannel(1);
    b->setSyncChannel(1);
    ASSERT_TRUE(a->syncDevice()->isEnabled());

    // A user's start makes the deck master of its channel, and the other deck on it becomes a
    // follower.
    a->start(ActionReason::User);
    EXPECT_TRUE(a->syncDevice()->isMaster());
    EXPECT_FALSE(b->syncDevice()->isMaster());
    EXPECT_TRUE(b->sources()[0]->isPlaying()); // the clip's START reached B's clip
    a->stop(ActionReason::User);
    EXPECT_FALSE(b->isPlaying());

    a->selectItem(1, ActionReason::User); // A stopped: its new clip stays unstarted
    EXPECT_EQ(b->currentIndex(), 1);
    EXPECT_FALSE(b->isPlaying());

    // Acting on the follower turns the roles round: b takes the channel over from a without any
    // explicit release.
    b->start(ActionReason::User);
    EXPECT_TRUE(b->syncDevice()->isMaster());
    EXPECT_FALSE(a->syncDevice()->isMaster());
    EXPECT_TRUE(a->sources()[1]->isPlaying());
    // b is playing this time, so the newly selected clip starts on both decks, unlike the
    // selection made while stopped.
    b->selectItem(2, ActionReason::User);
    EXPECT_EQ(a->currentIndex(), 2);
    EXPECT_TRUE(a->sources()[2]->isPlaying());
    EXPECT_FALSE(a->sources()[1]->isPlaying());

    // SELECTITEM beyond the playlist selects nothing and stops the clips.
    b->syncItem()->sendCommand(SyncPacket::SELECTITEM, 1000, -1);
    EXPECT_EQ(a->currentIndex(), 2);
    EXPECT_FALSE(a->isPlaying());
    // Negative, past the int range, or naming the current clip: nothing.
    QSignalSpy changes(a, &DeckSource::currentIndexChanged);
    // 1 << 40 has only zeros in its low 32 bits, so cutting it to an int would select clip 0. The
    // range has to be checked before the value is narrowed. 2 is the current clip, and naming it
    // must not restart it.
    for (qint64 index : {qint64(-1), qint64(1) << 40, qint64(2)}) {
        SCOPED_TRACE(index);
        b->syncItem()->sendCommand(SyncPacket::SELECTITEM, index, -1);
        EXPECT_EQ(a->currentIndex(), 2);
        EXPECT_FALSE(a->isPlaying());
    }
    EXPECT_EQ(changes.count(), 0);
    // A START naming a clip beyond the playlist leaves it stopped; one with
    // a negative clip selects the first.
    b->syncItem()->sendCommand(SyncPacket::START, 1000, -1);
    EXPECT_EQ(a->currentIndex(), 2);
    EXPECT_FALSE(a->isPlaying());
    // -1 means something different here than in SELECTITEM, where it is ignored: a START falls
    // back to clip 0 and plays it.
    b->syncItem()->sendCommand(SyncPacket::START, -1, -1);
    EXPECT_EQ(a->currentIndex(), 0);
    EXPECT_TRUE(a->isPlaying());

    // Channel 0 without a network: a disabled device that claims nothing.
    a->setSyncChannel(0);
    EXPECT_FALSE(a->syncDevice()->isEnabled());
    a->start(ActionReason::User);
    EXPECT_FALSE(a->syncDevice()->isMaster());
    // b still sends on channel 1, but a has left it and keeps its index.
    b->selectItem(1, ActionReason::User);
    EXPECT_EQ(a->currentIndex(), 0);
}

TEST_F(DeckTest, DeckItemOutlivingItsDeckDoesNothing)
{
    DeckSource *d = deckOf({AreaSource::ToNext, AreaSource::ToNext});
    kovra::test::TestSyncDevice device(3, true, false);
    // Made by hand on a separate device, so the item is not tied to the deck's own device and
    // still exists after the deck is deleted.
    auto *item = static_cast<DeckSyncItem *>(d->createSyncItem(&device));
    // -1 marks the item of the deck as a whole, while clip items carry their playlist index from 0
    // up.
    EXPECT_EQ(item->subItem(), -1);
    // Two stills of 4 s without a crossfade: 2 x 4000 ms.
    EXPECT_EQ(item->sourceDuration(), 8000);
    delete d;
    EXPECT_EQ(item->deck(), nullptr);
    SyncPacket p;
    p.command = SyncPacket::START;
    // The item must look for its deck before acting on a packet. With the deck gone the START is
    // dropped, and the duration reads 0 instead of the former 8000.
    item->processPacket(p);
    EXPECT_EQ(item->sourceDuration(), 0);
}
