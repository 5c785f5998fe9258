/*
 * Checks the mixer source through its public interface: which of two decks is live and which is
 * next, how the crossfader exchanges them, and the automatic stop, start and crossfade built on
 * that. The fixture gives the mixer tests two decks of stills in known roles. A crossfader at 1.0
 * only queues the exchange, so tests read the roles before and after delivering posted events.
 * Animations advance by hand-made ticks of the one Animator that the tests share, so durations are
 * counted in ticks rather than measured. The last two tests drive parameter animations without a
 * mixer.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDataStream>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeLine>
#include <QUuid>
#include <cmath>

#include "core/datastream.h"
#include "core/storeblock.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/imagesource.h"
#include "sources/mixersource.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/parameteranimate.h"
#include "sources/sourcesfactory.h"
#include "decktestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

namespace {

// Two decks of stills and a mixer with the first live and the second next.
struct MixerFixture : kovra::test::GroupFixture
{
    // Every mixer test starts from a live and b next, with two stills of ten seconds in each deck.
    // The assertions at the end stop a test early when the roles did not come out that way, since
    // the later checks name a and b directly.
    void SetUp() override
    {
        GroupFixture::SetUp();
        a = makeDeck(10);
        b = makeDeck(10);
        mixer = GroupFixture::mixer();
        ASSERT_NE(mixer, nullptr);
        mixer->setSourceNext(b);
        // The live role comes with a switch: b goes live, then a is next.
        mixer->switchLR();
        // By now b has moved to the live side, so a can be named as next. The second switch then
        // exchanges the two, which leaves a live and b next.
        mixer->setSourceNext(a);
        mixer->switchLR();
        ASSERT_EQ(mixer->deckA(), a);
        ASSERT_EQ(mixer->deckB(), b);
    }
    // The order of the calls matters to the frame size test: each still made is wider than the one
    // before, so the deck made first holds the narrower pictures. Two clips per deck let a test
    // see the deck move on to index 1.
    DeckSource *makeDeck(double seconds)
    {
        DeckSource *d = deck();
        d->addSource(still(seconds));
        d->addSource(still(seconds));
        return d;
    }
    // Ticks the animator until the crossfader animation ends; the number of ticks.
    int tickToTheEnd(int limit = 2000)
    {
        // The loop ends when the animator no longer knows an animation for the crossfader. The
        // limit keeps an animation that does not finish from hanging the test; the caller's check
        // of the duration then fails instead.
        int ticks = 0;
        while (Animator::instance()->animationOf(mixer->crossfaderParameter()) && ticks < limit) {
            Animator::instance()->tick();
            ++ticks;
        }
        return ticks;
    }
    // The mixer posts its switch to the event queue when the crossfader reaches the end. No event
    // loop runs in these tests, so the roles change only when a test delivers the queue here or
    // calls the switch itself.
    static void flush() { QCoreApplication::sendPostedEvents(); }

    DeckSource *a = nullptr;
    DeckSource *b = nullptr;
    MixerSource *mixer = nullptr;
};

using MixerTest = MixerFixture;

} // namespace

// Pins the names that users and remote control depend on. The parameter list holds four entries,
// while OSC names are checked for eight parameters, so the auto options and the opacity are
// reached through their own accessors.
TEST_F(MixerTest, KindAndParameters)
{
    EXPECT_EQ(mixer->sourceType(), 14);
    EXPECT_EQ(mixer->typeName(), QStringLiteral("Video Mixer"));
    QStringList names, osc;
    for (Parameter *p : mixer->parameters())
        names << p->name();
    EXPECT_EQ(names, QStringList({"Crossfader", "Link to sound volume", "Level + Audio volume", "Crossfade time, sec"}));
    for (Parameter *p : {mixer->crossfaderParameter(), mixer->levelParameter(), mixer->opacityParameter(),
                         mixer->crossfadeTimeParameter(), mixer->autoStopParameter(), mixer->autoStartParameter(),
                         mixer->autoCrossfadeParameter(), mixer->linkParameter()})
        osc << p->oscName();
    EXPECT_EQ(osc, QStringList({"crossfader", "level", "opacity", "crossfadetime", "autostop", "autostart",
                                "autocrossfade", "linktosoundvolume"}));
    EXPECT_EQ(mixer->crossfadeTimeParameter()->maximum().toDouble(), 15.0);
    EXPECT_EQ(mixer->crossfadeTime(), 0.5);
    EXPECT_TRUE(mixer->linksSoundVolume());
}

TEST_F(MixerTest, TitlesCountOnAndAreNeverReused)
{
    auto make = [this] {
        return static_cast<MixerSource *>(
            factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString()));
    };
    // The count is shared with mixers made by earlier tests, so the number is read from the title
    // instead of assumed. The prefix "Mixer " is six characters long, which is what mid(6) skips.
    const int first = mixer->title().mid(6).toInt();
    EXPECT_TRUE(mixer->title().startsWith(QLatin1String("Mixer ")));
    MixerSource *second = make();
    EXPECT_EQ(second->title(), QStringLiteral("Mixer %1").arg(first + 1));
    EXPECT_EQ(second->displayName(), second->title());
    // Deleting the second mixer must not free its number: the next one gets first + 2, not first +
    // 1 again.
    delete second;
    EXPECT_EQ(make()->title(), QStringLiteral("Mixer %1").arg(first + 2));
}

TEST_F(MixerTest, FrameSizeOfThePair)
{
    // Stills of 8 x 4 and 16 x 4 in a; 24 x 4 and 32 x 4 in b; decks show their first.
    EXPECT_EQ(mixer->frameSize(), QSize(24, 4));
    // Emptying the live deck leaves it in its role but without a picture, so hasSourceA turns
    // false and the size still comes from b. Once b is empty too, the mixer falls back to 16 x 16.
    while (a->count() > 0)
        a->removeSource(a->sources().first());
    EXPECT_FALSE(mixer->hasSourceA());
    EXPECT_EQ(mixer->frameSize(), QSize(24, 4));
    while (b->count() > 0)
        b->removeSource(b->sources().first());
    EXPECT_EQ(mixer->frameSize(), QSize(16, 16));
}

TEST_F(MixerTest, CrossfaderAtItsEndSwapsTheDecksOnce)
{
    // Counts announcements of a changed next deck. The check asks for at least one, because the
    // exact number during a switch is not part of the rule.
    QSignalSpy next(mixer, &MixerSource::nextChanged);
    mixer->crossfaderParameter()->setValue(1.0);
    EXPECT_EQ(mixer->deckA(), a); // queued
    flush();
    EXPECT_EQ(mixer->deckA(), b);
    EXPECT_EQ(mixer->deckB(), a);
    EXPECT_EQ(mixer->crossfader(), 0.0);
    EXPECT_GE(next.count(), 1);

    // The grip's release calls the switch directly before the queued one runs.
    mixer->crossfaderParameter()->setValue(1.0);
    // The direct call exchanges the decks and puts the crossfader back to 0 while the queued
    // switch is still waiting. When that one runs it must find nothing to do; a second exchange
    // would bring b back to the live side.
    mixer->switchLR();
    EXPECT_EQ(mixer->deckA(), a);
    flush();
    EXPECT_EQ(mixer->deckA(), a);
    EXPECT_EQ(mixer->deckB(), b);
    EXPECT_EQ(mixer->crossfader(), 0.0);

    // Without a next deck a switch only returns the crossfader.
    mixer->setSourceNext(nullptr);
    mixer->crossfaderParameter()->setValue(1.0);
    flush();
    EXPECT_EQ(mixer->deckA(), a);
    EXPECT_EQ(mixer->deckB(), nullptr);
    EXPECT_EQ(mixer->crossfader(), 0.0);
}

// A deck cannot be live and next at once: naming a is ignored and b keeps the role. Null is
// accepted and clears the role, after which b can be set again.
TEST_F(MixerTest, NextDeckRefusesTheLiveDeck)
{
    mixer->setSourceNext(a);
    EXPECT_EQ(mixer->deckB(), b);
    mixer->setSourceNext(nullptr);
    EXPECT_EQ(mixer->deckB(), nullptr);
    mixer->setSourceNext(b);
    EXPECT_EQ(mixer->deckB(), b);
}

TEST_F(MixerTest, AutoCrossfadeStartsNearTheEndOfTheLiveClip)
{
    mixer->autoCrossfadeParameter()->setValue(true);
    mixer->crossfadeTimeParameter()->setValue(2.0);
    a->start(ActionReason::User);
    // The position is set on the clip's own time line, and doAnimation then makes the deck act on
    // it. This reaches the exact millisecond without waiting for real time.
    AreaSource *clip = a->currentSource();
    // 10 s clip, 2 s crossfade, 100 ms lead: 7900 ms.
    clip->timeLine()->setCurrentTime(7899);
    a->doAnimation();
    EXPECT_EQ(Animator::instance()->animationOf(mixer->crossfaderParameter()), nullptr);
    clip->timeLine()->setCurrentTime(7900);
    a->doAnimation();
    ParameterAnimate *animation = Animator::instance()->animationOf(mixer->crossfaderParameter());
    ASSERT_NE(animation, nullptr);
    // Later activity starts no second one.
    a->doAnimation();
    a->doAnimation();
    EXPECT_EQ(Animator::instance()->animationOf(mixer->crossfaderParameter()), animation);
    // The animator is shared by the whole process, so this also requires that no animation from an
    // earlier test is left running.
    EXPECT_EQ(Animator::instance()->count(), 1);

    // Ticks divided by the rate give seconds: at 60 ticks per second a crossfade of 2 s takes
    // about 120 ticks. The tolerance of 0.05 s allows three ticks.
    const int ticks = tickToTheEnd();
    const double seconds = ticks / Animator::instance()->ticksPerSecond();
    EXPECT_NEAR(seconds, 2.0, 0.05);
    EXPECT_EQ(mixer->crossfader(), 1.0);
    EXPECT_EQ(mixer->deckA(), a);
    flush();
    EXPECT_EQ(mixer->deckA(), b);
    EXPECT_EQ(mixer->crossfader(), 0.0);

    // A crossfade made halfway by hand takes the remaining share of the time.
    mixer->crossfadeTimeParameter()->setValue(4.0);
    // From 0.5 to 1.0 is half of the way, so with a crossfade time of 4 s the rest must take 0.5 *
    // 4 = 2 s.
    mixer->crossfaderParameter()->setValue(0.5);
    mixer->toNext();
    const int rest = tickToTheEnd();
    EXPECT_NEAR(rest / Animator::instance()->ticksPerSecond(), 2.0, 0.05);
    flush();
    EXPECT_EQ(mixer->deckA(), a);
    mixer->crossfaderParameter()->setValue(1.0);
    mixer->toNext(); // at the end already: nothing
    EXPECT_EQ(Animator::instance()->animationOf(mixer->crossfaderParameter()), nullptr);
    flush();
}

// When the crossfader reaches its end, the deck that goes off the air is stopped. Its clip is
// rewound only when it was close to its end: at 9800 of 10000 ms it goes to 0, at 9700 ms it keeps
// its place.
TEST_F(MixerTest, AutoStopRewindsOnlyAClipAtItsEnd)
{
    mixer->autoStopParameter()->setValue(true);
    struct Case
    {
        int position;
        bool rewound;
    };
    for (const Case c : {Case{9800, true}, Case{9700, false}}) {
        SCOPED_TRACE(c.position);
        // The live deck is read again in each pass because the first pass ends with a switch, so
        // the second case runs on the other deck.
        DeckSource *live = static_cast<DeckSource *>(mixer->deckA());
        live->selectItem(0, ActionReason::Schedule);
        AreaSource *clip = live->currentSource();
        ASSERT_TRUE(clip->isPlaying());
        clip->timeLine()->setCurrentTime(c.position);
        // Stopping and cueing happen at once, inside setValue, and are checked before the flush.
        // The exchange of the roles comes later, with the queued switch.
        mixer->crossfaderParameter()->setValue(1.0);
        EXPECT_FALSE(live->isPlaying());
        EXPECT_EQ(clip->timeLine()->currentTime() == 0, c.rewound);
        // Stopped by the mixer, the deck cues its next clip without starting it.
        EXPECT_EQ(live->currentIndex(), 1);
        EXPECT_FALSE(live->isStoppedByMixer());
        flush();
        EXPECT_EQ(mixer->deckB(), live);
    }
}

TEST_F(MixerTest, AutoStartStartsTheNextDeckOncePerCycle)
{
    mixer->autoStartParameter()->setValue(true);
    int starts = 0;
    // Counts starts of b's first clip. The state alone could not tell one start from two, since
    // the test stops the deck in between.
    QObject::connect(b->sources()[0], &AreaSource::started, [&starts] { ++starts; });
    mixer->crossfaderParameter()->setValue(0.01);
    EXPECT_TRUE(b->isPlaying());
    EXPECT_TRUE(mixer->nextStarted());
    b->stop(ActionReason::User);
    // Going back to 0 and rising again belongs to the same cycle, so the deck that the user
    // stopped stays stopped. A completed switch is what begins a new cycle.
    mixer->crossfaderParameter()->setValue(0.0);
    mixer->crossfaderParameter()->setValue(0.2);
    EXPECT_FALSE(b->isPlaying());
    EXPECT_EQ(starts, 1);
    // After a switch the new next deck starts with the next rise.
    mixer->crossfaderParameter()->setValue(1.0);
    flush();
    ASSERT_EQ(mixer->deckB(), a);
    EXPECT_FALSE(mixer->nextStarted());
    // Makes sure that a is not playing beforehand, so that isPlaying afterwards can come only from
    // the crossfader's rise to 0.05.
    a->stopAll(ActionReason::Auto);
    mixer->crossfaderParameter()->setValue(0.05);
    EXPECT_TRUE(a->isPlaying());
}

TEST_F(MixerTest, VolumeOfTheDecksClipsFollowsTheMix)
{
    // The sound rule the movie and audio clips apply, read through the factory.
    bool onAir = true;
    // The call gives its answer in two parts: the mixers that use the deck come back as a list,
    // and whether the deck can be heard goes to onAir. For a deck in no mixer the list is empty
    // and onAir is set to false.
    EXPECT_EQ(factory->groupsUsing(b, &onAir), QList<MixerSource *>({mixer}));
    EXPECT_FALSE(onAir); // next with the crossfader at 0
    mixer->crossfaderParameter()->setValue(0.3);
    factory->groupsUsing(b, &onAir);
    EXPECT_TRUE(onAir);
    factory->groupsUsing(a, &onAir);
    EXPECT_TRUE(onAir);
    DeckSource *lone = makeDeck(3);
    EXPECT_TRUE(factory->groupsUsing(lone, &onAir).isEmpty());
    EXPECT_FALSE(onAir);
    QSignalSpy volume(b, &AreaSource::volumeChanged);
    mixer->levelParameter()->setValue(0.5);
    mixer->linkParameter()->setValue(false);
    // One signal for the level and one for the link: both change what the clips must play at, so
    // the next deck has to announce both.
    EXPECT_EQ(volume.count(), 2);
}

// The player volume a movie or audio clip of a deck sets, at volume 100.
TEST_F(MixerTest, ClipVolumeTakesDeckMuteVolumeAndMix)
{
    // The expected volume is a product of deck volume, mixer level and the deck's share of the
    // crossfader. With level 0.5 and crossfader 0.25 the live clip gets 0.5 * 0.75 = 0.375 and the
    // next one 0.5 * 0.25 = 0.125. Halving the deck's volume brings the live clip to 0.1875. A
    // mute, or solo on the other deck, makes it 0.
    AreaSource *liveClip = a->sources()[0];
    AreaSource *nextClip = b->sources()[0];
    const auto volume = [](const AreaSource *clip) { return MovieSourceFFmpeg::mediaVolume(clip, 100); };
    EXPECT_DOUBLE_EQ(volume(liveClip), 1.0);
    EXPECT_DOUBLE_EQ(volume(nextClip), 0.0); // next with the crossfader at 0: off the air
    mixer->crossfaderParameter()->setValue(0.25);
    mixer->levelParameter()->setValue(0.5);
    EXPECT_DOUBLE_EQ(volume(liveClip), 0.5 * 0.75);
    EXPECT_DOUBLE_EQ(volume(nextClip), 0.5 * 0.25);
    a->setVolume(0.5);
    EXPECT_DOUBLE_EQ(volume(liveClip), 0.5 * 0.5 * 0.75);
    a->setAudioMuted(true);
    EXPECT_DOUBLE_EQ(volume(liveClip), 0.0);
    a->setAudioMuted(false);
    b->setSolo(true);
    EXPECT_DOUBLE_EQ(volume(liveClip), 0.0);
    EXPECT_DOUBLE_EQ(volume(nextClip), 0.5 * 0.25);
    b->setSolo(false);
    // Unlinked, the mix no longer scales what is on the air.
    mixer->linkParameter()->setValue(false);
    // Level and crossfader drop out, and what remains is the deck's own volume: 0.5 for a, set
    // earlier, and 1.0 for b.
    EXPECT_DOUBLE_EQ(volume(liveClip), 0.5);
    EXPECT_DOUBLE_EQ(volume(nextClip), 1.0);
}

// Each value differs from the one the mixer starts with, as far as this document's checks show
// them, so a field that is skipped or read in the wrong order would be noticed in the copy.
TEST_F(MixerTest, RecordKeepsTitlePairAndValues)
{
    mixer->setTitle(QStringLiteral("Main"));
    mixer->levelParameter()->setValue(0.75);
    mixer->crossfaderParameter()->setValue(0.25);
    mixer->crossfadeTimeParameter()->setValue(3.0);
    mixer->linkParameter()->setValue(false);
    mixer->opacityParameter()->setValue(0.5);
    mixer->autoStopParameter()->setValue(true);
    mixer->autoStartParameter()->setValue(true);
    mixer->autoCrossfadeParameter()->setValue(true);
    const QByteArray record = kovra::test::streamBytes([this](QDataStream &out) { mixer->store(out); });

    auto *copy = static_cast<MixerSource *>(
        factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString()));
    QDataStream in(record);
    kovra::pinStreamVersion(in);
    copy->restore(in, int(AreaSource::kRecordVersion));
    // Both checks are needed: Ok means that the record was long enough, and atEnd that restore
    // read all of it. A leftover would shift whatever follows the mixer in a project.
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(copy->title(), QStringLiteral("Main"));
    EXPECT_EQ(copy->deckA(), a);
    EXPECT_EQ(copy->deckB(), b);
    EXPECT_EQ(copy->level(), 0.75);
    EXPECT_EQ(copy->crossfader(), 0.25);
    EXPECT_EQ(copy->crossfadeTime(), 3.0);
    EXPECT_FALSE(copy->linksSoundVolume());
    EXPECT_EQ(copy->opacity(), 0.5);
    EXPECT_TRUE(copy->autoStopParameter()->toBool());
    EXPECT_TRUE(copy->autoStartParameter()->toBool());
    EXPECT_TRUE(copy->autoCrossfadeParameter()->toBool());
}

TEST_F(MixerTest, RecordRolesNamingNoDeckStayEmpty)
{
    // The id of a source that exists but is not a deck. Looking up an id is therefore not enough
    // for a role; the kind of the source found has to be checked as well.
    const QString still = a->sources()[0]->id();
    struct Case
    {
        const char *what;
        QString live, next;
        DeckSource *wantLive, *wantNext;
    };
    const Case cases[] = {
        {"a still as live", still, b->id(), nullptr, b},
        {"a still as next", a->id(), still, a, nullptr},
        {"the live deck again as next", a->id(), a->id(), a, nullptr},
        {"unknown ids", QStringLiteral("{nothing}"), QString(), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the record by hand, because a real mixer could not be brought to hold such roles.
        // The base part comes first, then a block with title, live id, next id and eight values.
        // Values 0, 1, 2 and 4 are reals and the other four booleans, in the order that restore
        // reads them.
        const QByteArray record = kovra::test::streamBytes([&](QDataStream &out) {
            MixerSource plain;
            plain.AreaSource::store(out);
            kovra::StoreBlock block(&out);
            block << QStringLiteral("T") << c.live << c.next;
            for (int i = 0; i < 8; ++i)
                block << QVariant(i < 3 || i == 4 ? QVariant(0.5) : QVariant(false));
        });
        auto *m = static_cast<MixerSource *>(factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"),
                                                                   QUuid::createUuid().toString()));
        QDataStream in(record);
        kovra::pinStreamVersion(in);
        m->restore(in, int(AreaSource::kRecordVersion));
        // A role that cannot be filled is no damage: the stream stays Ok and only that role
        // remains empty.
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_EQ(m->deckA(), c.wantLive);
        EXPECT_EQ(m->deckB(), c.wantNext);
    }
}

TEST_F(MixerTest, DamagedRecordFailsTheStream)
{
    QByteArray record = kovra::test::streamBytes([this](QDataStream &out) { mixer->store(out); });
    // Cutting ten bytes off the end leaves the block shorter than it claims to be. Restore must
    // pass that on through the stream's status, which is where a caller can see it.
    record.chop(10);
    auto *copy = static_cast<MixerSource *>(
        factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString()));
    QDataStream in(record);
    kovra::pinStreamVersion(in);
    copy->restore(in, int(AreaSource::kRecordVersion));
    EXPECT_NE(in.status(), QDataStream::Ok);
}

TEST_F(MixerTest, RemovedDecksLeaveTheirRoles)
{
    QSignalSpy next(mixer, &MixerSource::nextChanged);
    // A reference is taken first so that release has one to drop. When it goes, the deck is
    // deleted, and the mixer must clear its pointer at once: the checks follow without any event
    // being delivered.
    a->addReference();
    a->release(); // the last reference: the deck is deleted
    EXPECT_EQ(mixer->deckA(), nullptr);
    EXPECT_EQ(mixer->deckB(), b);
    EXPECT_GE(next.count(), 1);
    EXPECT_EQ(mixer->texture(), 0u);
    b->addReference();
    b->release();
    EXPECT_EQ(mixer->deckB(), nullptr);
    EXPECT_EQ(mixer->frameSize(), QSize(16, 16));
}

// One step per tick, sized when the animation is made.
TEST(ParameterAnimation, StepsToTheTargetAndKeepsOnePerParameter)
{
    Parameter p(QStringLiteral("Crossfader"), Parameter::TYPE_REAL, true, 0.25, {});
    int changes = 0;
    QObject::connect(&p, &Parameter::valueChange, [&changes] { ++changes; });
    Animator *animator = Animator::instance();
    ASSERT_EQ(animator->ticksPerSecond(), 60.0);
    ParameterAnimate *first = ParameterAnimate::animate(&p, 1.0, QVariant(1.0), QVariant());
    ASSERT_NE(first, nullptr);
    // One second at 60 ticks per second gives 59 steps, so the way of 0.75 from 0.25 to 1.0 is
    // divided by 59.
    EXPECT_DOUBLE_EQ(first->stepSize(), 0.75 / 59);
    // A second request for a parameter that is already being animated is turned down with null,
    // and the first animation goes on.
    EXPECT_EQ(ParameterAnimate::animate(&p, 1.0, QVariant(1.0), QVariant()), nullptr);
    int ticks = 0;
    while (animator->animationOf(&p) && ticks < 100) {
        animator->tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 59);
    EXPECT_EQ(changes, 59);
    EXPECT_EQ(p.toDouble(), 1.0);
    if (animator->hasOwnTimer()) {
        EXPECT_FALSE(animator->isTimerActive());
    }
    // Finished animations are removed through deleteLater. Without an event loop they would stay
    // until some later test, so the deferred deletions are carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    struct Case
    {
        const char *what;
        double from, seconds, target;
        QVariant start;
        double firstValue; // before any tick
        int ticks;
        double last;
    };
    // In the first case the start of -3.0 is limited to 0.0, and half a second is 30 ticks, so a
    // step is 0.5 / 29. The value ends one step past the target, after 30 steps, and tick 31 finds
    // it passed and ends the animation. A target at the limit of the range has no such overshoot,
    // because the parameter itself stops there.
    const Case cases[] = {
        // A target inside the range is passed by less than a step, then it ends.
        {"start outside the range jumps to the limit", 0.5, 0.5, 0.5, QVariant(-3.0), 0.0, 31, 0.5 + 0.5 / 29},
        {"shorter than a tick meets the maximum at once", 0.2, 0.001, 1.0, QVariant(), 0.2, 1, 1.0},
        {"downwards to the minimum", 0.9, 0.25, 0.0, QVariant(), 0.9, 15, 0.0},
        {"already there ends at once", 0.4, 1.0, 0.4, QVariant(), 0.4, 1, 0.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Parameter q(QStringLiteral("q"), Parameter::TYPE_REAL, true, c.from, {});
        ASSERT_NE(ParameterAnimate::animate(&q, c.seconds, QVariant(c.target), c.start), nullptr);
        EXPECT_DOUBLE_EQ(q.toDouble(), c.firstValue);
        int n = 0;
        while (animator->animationOf(&q) && n < 1000) {
            animator->tick();
            ++n;
        }
        EXPECT_EQ(n, c.ticks);
        EXPECT_NEAR(q.toDouble(), c.last, 1e-9);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ParameterAnimation, ParameterDestroyedMidwayEndsIt)
{
    Animator *animator = Animator::instance();
    auto *p = new Parameter(QStringLiteral("x"), Parameter::TYPE_REAL, true, 0.0, {});
    // A QPointer turns null when its object is deleted, which lets the test see that the animation
    // is really gone at the end.
    QPointer<ParameterAnimate> animation = ParameterAnimate::animate(p, 1.0, QVariant(1.0), QVariant());
    ASSERT_TRUE(animation);
    animator->tick();
    // Counted before the parameter is deleted and compared as a difference, so animations left by
    // other tests do not matter.
    const int before = animator->count();
    delete p;
    // The next tick ends it without touching the parameter.
    animator->tick();
    EXPECT_EQ(animator->count(), before - 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(animation);
    if (animator->hasOwnTimer()) {
        // The timer may run only while there is something to animate. This is checked only when
        // the animator has a timer of its own.
        EXPECT_EQ(animator->isTimerActive(), animator->count() > 0);
    }
}
