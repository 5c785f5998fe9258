// The decks console of the real main window: the attach menu, creating,
// deleting, moving and storing decks, adopting loose sources, clearing,
// the console's control items and its preferences.
#include "consolewindowfixture.h"

#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QStackedWidget>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QRadioButton>
#include <QTest>
#include <QUuid>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <cmath>

#include "../platform/avplayer/media_fixture.h"
#include "console/consolepanels.h"
#include "console/mediainfo.h"
#include "support/openrecorder.h"
#include "console/mediamanagerform.h"
#include "console/movieparameterwidget.h"
#include "sources/moviesourcebase.h"
#include "control/osc/oscport.h"
#include "geometry/area.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/doublevslider.h"
#include "params/widgets/vslider.h"
#include "project/project.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Flattens a menu into one list, so a single comparison checks the order, the separators and the
// enabled state. A disabled entry gets " (off)" after its text, so a greyed "None" reads "None
// (off)".
QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

} // namespace

// Drives the menu by triggering its actions directly and never opens it. That is why
// fillAttachMenu is called by hand before each reading of the entries.
TEST_F(ConsoleWindowTest, AttachMenuMakesDecksForTheSelectedSlicesUpToEight)
{
    project()->generateGrid(2, 1, 1);
    QMenu *attach = window->attachMenu();
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(window->form()->menuSources->actions().first(), attach->menuAction());
    window->fillAttachMenu();
    // With no deck or mixer yet, the part below the separator holds just a disabled placeholder.
    EXPECT_EQ(menuTexts(attach), (QStringList{"New Deck", "New Mixer", "---", "None (off)"}));

    // Leaves the console page first, so that finding page 0 after the trigger shows that the menu
    // action itself switched back.
    window->form()->stackedWidget->setCurrentIndex(1);
    for (Area *a : slices())
        a->setSelected(true);
    // Entry 0 is "New Deck". It hands one new deck to both selected slices, not one deck to each.
    attach->actions().at(0)->trigger();
    ASSERT_EQ(console->deckKeys().size(), 1);
    DeckSource *first = deck(0);
    for (Area *a : slices())
        EXPECT_EQ(a->source(), first);
    EXPECT_EQ(window->form()->stackedWidget->currentIndex(), 0);

    // Mixers come before decks.
    attach->actions().at(1)->trigger();
    window->fillAttachMenu();
    const QStringList texts = menuTexts(attach);
    // Five entries: two commands, the separator, then one mixer and one deck. The placeholder is
    // gone because there is something to attach.
    ASSERT_EQ(texts.size(), 5);
    EXPECT_TRUE(texts.at(3).startsWith("Mixer")) << texts.join('|').toStdString();
    EXPECT_EQ(texts.at(4), first->displayName());

    // Counts from 1 because the menu has already made one deck, so the loop ends with exactly
    // kMaxDecks of them.
    for (int i = 1; i < MediaManagerForm::kMaxDecks; ++i)
        ASSERT_NE(console->createDeck({}), nullptr);
    const QStringList eight = console->deckKeys();
    window->form()->stackedWidget->setCurrentIndex(1);
    // On a full console the command adds nothing, yet it still brings the console page to the
    // front. Comparing the whole key list also shows that no existing deck was replaced.
    attach->actions().at(0)->trigger();
    EXPECT_EQ(console->deckKeys(), eight);
    EXPECT_EQ(window->form()->stackedWidget->currentIndex(), 0);
    EXPECT_EQ(console->createDeck({}), nullptr);
    // Again from 1, for the mixer the menu made. Mixers have their own limit, so a console full of
    // decks still takes them.
    for (int i = 1; i < MediaManagerForm::kMaxMixers; ++i)
        ASSERT_NE(console->createMixer({}), nullptr);
    EXPECT_EQ(console->createMixer({}), nullptr);
    EXPECT_EQ(console->mixerKeys().size(), MediaManagerForm::kMaxMixers);
}

// Follows one deck, fed, through a move, a save and its deletion. Three properties are kept apart
// here: the place in the key list, the deck number that follows that place at once, and the
// address that changes later.
TEST_F(ConsoleWindowTest, DeletingMovingAndStoringDecks)
{
    project()->generateGrid(2, 1, 1);
    DeckSource *fed = static_cast<DeckSource *>(console->createDeck(slices()));
    DeckSource *second = deckOfColours(1);
    DeckSource *third = deckOfColours(1);
    ASSERT_TRUE(fed && second && third);
    // The two slices account for two of the three references. One more is held apart from them.
    EXPECT_EQ(fed->referenceCount(), 3);

    // The first deck moves last; the numbers follow, the addresses wait for
    // the next rebuild.
    console->moveDeck(fed, -1);
    // A move to -1 leaves the first deck where it is.
    EXPECT_EQ(deck(0), fed);
    // A target far beyond the end puts the deck last: fed, second, third becomes second, third,
    // fed.
    console->moveDeck(fed, 100);
    EXPECT_EQ(console->deckKeys(), (QStringList{second->id(), third->id(), fed->id()}));
    EXPECT_EQ(deck(0), second);
    // Deck numbers count from zero, so the last of three decks has number 2, while the addresses
    // count from one.
    EXPECT_EQ(fed->deckNumber(), 2);
    EXPECT_EQ(console->entry(fed->id())->address, QStringLiteral("/kovra/deck1"));
    // Until the rebuild, deck1 still means fed although it now stands last. The message must
    // therefore change fed and leave second, the new first deck, at its full volume of 1.
    ASSERT_TRUE(osc(QStringLiteral("/kovra/deck1/volume"), {"f", "0.5"}));
    ASSERT_TRUE(waitFor([&] { return fed->volume() == 0.5f; }, 10000));
    EXPECT_EQ(second->volume(), 1.0f);

    const QString file = dir.filePath(QStringLiteral("order.kva"));
    ASSERT_TRUE(project()->saveToFile(file, false));
    QByteArray stored;
    // Takes the raw stored bytes out of the saved file, so that the check covers what was written
    // and not what the running project holds in memory.
    ASSERT_TRUE(readProject(file, [&](Project *p) { stored = p->properties().value(QStringLiteral("DECKS_LIST")); }));
    ASSERT_FALSE(stored.isEmpty());
    // Decoded by Python's struct, not by the program's own reader.
    const QString bytes = dir.filePath(QStringLiteral("decks_list.bin"));
    {
        // The inner block destroys the QFile before the reader starts. That flushes and closes it;
        // otherwise the other process could find an incomplete file.
        QFile out(bytes);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stored);
    }
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KOVRA_KEYLIST_READER), bytes});
    ASSERT_TRUE(reader.waitForFinished(20000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    // The reader prints one key per line. Skipping empty parts drops the piece after the last
    // newline, and the list comparison then checks the order after the move as well as the keys.
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), console->deckKeys());

    // Deleting the deck that feeds both slices leaves them the default source.
    ConsoleElementInfo *info = console->entry(fed->id());
    // Takes the entry looked up by the deck's id and not by its place, which has changed since the
    // deck was created. After this call fed is not used again.
    console->deleteDeck(info);
    EXPECT_EQ(console->deckKeys(), (QStringList{second->id(), third->id()}));
    AreaSource *fallback = factory->defaultSource();
    for (Area *a : slices())
        EXPECT_EQ(a->source(), fallback);
    // The pin plus the last slice's reference.
    EXPECT_EQ(fallback->referenceCount(), 0x10000000);
    // By now the addresses have been rebuilt: second, the first deck in the list, has taken over
    // deck1 from the deleted one.
    EXPECT_EQ(console->entry(second->id())->address, QStringLiteral("/kovra/deck1"));
}

// The stored form is a count followed by the strings. The reader must go by the bytes that are
// there and not by the count alone.
TEST_F(ConsoleWindowTest, KeyListsStopAtTheEndOfTheirBytes)
{
    const QStringList keys{QStringLiteral("{a}"), QStringLiteral("{b}")};
    EXPECT_EQ(MediaManagerForm::readKeyList(MediaManagerForm::writeKeyList(keys)), keys);
    QByteArray lying;
    {
        // Writes a count of 1000000 with a single string behind it. The reader has to return that
        // one key and not a million entries, most of them empty. The block ends the stream before
        // the bytes are read.
        QDataStream out(&lying, QIODevice::WriteOnly);
        out << qint32(1000000) << QStringLiteral("{a}");
    }
    EXPECT_EQ(MediaManagerForm::readKeyList(lying), QStringList{QStringLiteral("{a}")});
    EXPECT_TRUE(MediaManagerForm::readKeyList(QByteArray()).isEmpty());
    // Two bytes are too few even for the four-byte count. The explicit length matters: without it
    // QByteArray would stop at the first zero byte and this would repeat the empty case above.
    EXPECT_TRUE(MediaManagerForm::readKeyList(QByteArray("\x00\x00", 2)).isEmpty());
}

// Loads a project whose slices show sources directly, with no deck between. Each such source gets
// a deck of its own on loading, and a clip removed from that deck must not return through a save
// and a reload.
TEST_F(ConsoleWindowTest, ALooseMovieGetsADeckAndARemovedClipStaysGone)
{
    const QString movie = dir.filePath(QStringLiteral("grey.avi"));
    ASSERT_TRUE(kovra::av::test::runFFmpeg(
        {"-f", "lavfi", "-i", "color=c=gray:s=64x64:r=25:d=5", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", movie}));
    const QString picture = dir.filePath(QStringLiteral("kept.png"));
    const QString file = dir.filePath(QStringLiteral("loose.kva"));
    QString keptId;
    // The image list makes one slice with a red picture. The callback adds a second slice that
    // holds the movie directly.
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 0.5, 1), Qt::red}}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *slice = new Area(p->workContext(), 4);
        slice->setSource(f->createSource(kMovieType, movie, QString()));
        p->addPrimitives({slice});
    }));
    ASSERT_TRUE(project()->load(file, false));
    // The end of loading alone is not enough: the decks must be there too, one for the picture and
    // one for the movie. The keys are printed when the wait runs out.
    ASSERT_TRUE(waitFor([&] { return !factory->isLoading() && console->deckKeys().size() == 2; }, 20000))
        << console->deckKeys().join(' ').toStdString();
    DeckSource *wrapping = nullptr;
    for (Area *a : slices()) {
        // This check has to come before the cast below, since static_cast does not test the real
        // type.
        ASSERT_EQ(a->source()->sourceType(), AreaSource::TypeDeck);
        auto *d = static_cast<DeckSource *>(a->source());
        ASSERT_EQ(d->count(), 1);
        // The deck ids are not known in advance, so the movie's deck is recognised by its clip,
        // whose name is the file path.
        if (d->sources().first()->name() == movie)
            wrapping = d;
    }
    ASSERT_NE(wrapping, nullptr);
    AreaSource *clip = wrapping->sources().first();
    // The slice's reference went over to the deck: the deck alone holds it.
    EXPECT_EQ(clip->referenceCount(), 1);

    // Removes the clip but leaves the deck attached to its slice. The reloaded project must
    // therefore still show two decks, one of them without the movie.
    wrapping->removeSource(clip);
    const QString saved = dir.filePath(QStringLiteral("removed.kva"));
    ASSERT_TRUE(project()->saveToFile(saved, false));
    ASSERT_TRUE(project()->load(saved, false));
    ASSERT_TRUE(waitFor([&] { return !factory->isLoading() && console->deckKeys().size() == 2; }, 20000));
    // Searches all sources of the factory and not just the decks, so a movie that came back
    // outside a deck would be found too. Ghost sources may carry the name and are passed over.
    for (AreaSource *s : factory->sources())
        EXPECT_FALSE(!s->isGhost() && s->name() == movie) << "the removed clip came back";
}

// Without sync mode the first step happens inside the call and the others follow from the event
// loop. In sync mode everything, the completion signal included, is done before the call returns.
TEST_F(ConsoleWindowTest, ClearingOutsideSyncModeTakesOneStepPerFilledDeck)
{
    for (int i = 0; i < 3; ++i)
        deckOfColours(2);
    int completed = 0;
    // The console outlives this test: the counter's connection must go with it.
    QObject scope;
    // The scope object is the connection's context. When it is destroyed at the end of the test,
    // Qt drops the connection, so the lambda cannot be called with a dead reference to the
    // counter.
    QObject::connect(console, &MediaManagerForm::clearConsoleComplete, &scope, [&] { ++completed; });
    QElapsedTimer clock;
    clock.start();
    console->clearConsole(false);
    // Right after the call the first deck is empty, the second still has its two clips, and all
    // three decks are still listed. Decks are emptied one at a time and disappear from the list
    // later.
    EXPECT_EQ(console->deckKeys().size(), 3);
    EXPECT_EQ(deck(0)->count(), 0);
    EXPECT_EQ(deck(1)->count(), 2);
    ASSERT_TRUE(waitFor([&] { return completed == 1; }, 10000));
    // Three filled decks cost three steps. The 5 ms taken off allow for a timer that fires
    // slightly early.
    EXPECT_GE(clock.elapsed(), 3 * MediaManagerForm::kClearStepMs - 5);
    EXPECT_TRUE(console->deckKeys().isEmpty());

    deckOfColours(1);
    deckOfColours(1);
    console->clearConsole(true);
    // No wait here: the second completion must already have been counted when the call returns.
    EXPECT_EQ(completed, 2);
    EXPECT_TRUE(console->deckKeys().isEmpty());
}

// Runs right after the stepwise clearing: a later clear must not reach the
// earlier test's counter.
TEST_F(ConsoleWindowTest, TenDecksLoadWithEightPanels)
{
    const QString file = dir.filePath(QStringLiteral("ten.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        QList<MapPrimitive *> slices;
        // A fresh id for each slice makes ten separate decks, two more than the console has room
        // for.
        for (int i = 0; i < 10; ++i) {
            auto *slice = new Area(p->workContext(), 4);
            slice->setSource(f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            slices << slice;
        }
        p->addPrimitives(slices);
    }));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return !factory->isLoading(); }, 20000));
    // Loading keeps all ten decks as sources, since slices depend on them. The console's limit
    // cuts only its own list, which takes the first places and leaves the rest without a panel.
    EXPECT_EQ(factory->sourcesOfType(AreaSource::TypeDeck).size(), 10);
    EXPECT_EQ(console->deckKeys().size(), MediaManagerForm::kMaxDecks);
    // The valid places are 0 to 7, so 8 is the first one past the end. Both out-of-range lookups
    // give null and not the nearest deck.
    EXPECT_EQ(console->deckAt(8), nullptr);
    EXPECT_EQ(console->deckAt(-1), nullptr);
}

// Sends a table of messages to one deck of three clips. The rows share that deck and run in order,
// so many of them depend on the state the rows before them left; moving a row can change its
// result.
TEST_F(ConsoleWindowTest, DeckItemsTakeTheirArgumentsAndIgnoreBadOnes)
{
    DeckSource *d = deckOfColours(3);
    const QList<AreaSource *> clips = d->sources();
    ASSERT_EQ(clips.size(), 3);
    struct Case
    {
        QString address;
        QStringList args;
        // A callable and not a value, because the deck must be read after the message has been
        // handled and not while the table is built.
        std::function<bool()> expect;
    };
    // Play, start and select count clips from 1: play 3 makes clips.at(2) current, and play 9
    // changes nothing. Removeitem counts from 0: without an argument it removes the second clip,
    // then 0 removes the first. Levels are held within 0 to 1, so -1 gives 0. For switches, no
    // argument or 5 turns on and -1 turns off. The playlist1 addresses reach the same deck as
    // deck1.
    const QList<Case> cases{
        {"/kovra/deck1/volume", {"f", "2.5"}, [&] { return d->volume() == 1.0f; }},
        {"/kovra/deck1/volume", {"f", "-1"}, [&] { return d->volume() == 0.0f; }},
        {"/kovra/playlist1/volume", {"f", "0.3"}, [&] { return qAbs(d->volume() - 0.3f) < 1e-6; }},
        {"/kovra/deck1/videosolo", {}, [&] { return d->isSolo(); }},
        {"/kovra/deck1/videosolo", {"i", "-1"}, [&] { return !d->isSolo(); }},
        {"/kovra/deck1/mute", {"i", "5"}, [&] { return d->isAudioMuted(); }},
        {"/kovra/deck1/opacity", {"f", "0.25"}, [&] { return d->deckFaderValue() == 0.25f; }},
        {"/kovra/deck1/play", {"i", "3"}, [&] { return d->currentSource() == clips.at(2); }},
        {"/kovra/deck1/play", {"i", "9"}, [&] { return d->currentSource() == clips.at(2); }},
        {"/kovra/deck1/play", {}, [&] { return d->currentSource() == clips.at(0); }},
        {"/kovra/deck1/start/", {}, [&] { return d->currentSource() == clips.at(0); }},
        {"/kovra/deck1/start3", {}, [&] { return d->currentSource() == clips.at(2); }},
        {"/kovra/deck1/startcurrent", {}, [&] { return d->currentSource() == clips.at(2) && d->isPlaying(); }},
        {"/kovra/deck1/select", {"i", "2"}, [&] { return d->selectedSources() == QList<AreaSource *>{clips.at(1)}; }},
        {"/kovra/deck1/selected/last", {}, [&] { return d->selectedSources() == QList<AreaSource *>{clips.at(2)}; }},
        {"/kovra/deck1/selected/first", {}, [&] { return d->selectedSources() == QList<AreaSource *>{clips.at(0)}; }},
        {"/kovra/deck1/loadmovie", {"i", "1"}, [&] { return d->count() == 3; }},
        {"/kovra/deck1/loadmovie", {"i", "1", "s", "/no/such/file.avi"}, [&] { return d->count() == 3; }},
        {"/kovra/deck1/removeitem", {}, [&] { return d->sources() == QList<AreaSource *>{clips.at(0), clips.at(2)}; }},
        {"/kovra/deck1/removeitem", {"i", "7"}, [&] { return d->count() == 2; }},
        {"/kovra/deck1/removeitem", {"i", "0"}, [&] { return d->sources() == QList<AreaSource *>{clips.at(2)}; }},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(osc(c.address, c.args));
        // Settles for every row and does not wait for the expected state. Several rows expect no
        // change, and such a wait would succeed before the message had been handled.
        settle();
        EXPECT_TRUE(c.expect()) << c.address.toStdString() << ' ' << c.args.join(' ').toStdString();
    }

    // "/item" + N + "/" + a parameter's name reaches that parameter of the N-th clip.
    AreaSource *last = d->sources().first();
    // The table has left a single clip, the former third, so item1 now means that one.
    Parameter *duration = last->durationParameter();
    ASSERT_NE(duration, nullptr);
    const QString name = duration->oscName();
    // Each round sends the message again, so the check does not depend on the very first one
    // getting through.
    EXPECT_TRUE(waitFor([&] {
        osc(QStringLiteral("/kovra/deck1/item1/") + name, {"f", "7"});
        settle();
        return last->duration() == 7.0;
    }, 10000));
    EXPECT_TRUE(waitFor([&] {
        // The same parameter by another route: the playlist name for the deck and itemcurrent for
        // the clip. A new value, 8, tells this write from the earlier 7.
        osc(QStringLiteral("/kovra/playlist1/itemcurrent/") + name, {"f", "8"});
        settle();
        return last->duration() == 8.0;
    }, 10000));
    // Two addresses that must reach nothing: the first lacks the slash between the number and the
    // parameter name, the second names a second clip where only one is left. The duration stays at
    // 8.
    ASSERT_TRUE(osc(QStringLiteral("/kovra/deck1/item1") + name, {"f", "9"}));
    ASSERT_TRUE(osc(QStringLiteral("/kovra/deck1/item2/") + name, {"f", "9"}));
    settle();
    EXPECT_DOUBLE_EQ(last->duration(), 8.0);
}

// Uses one deck with a selected clip and one without, so that commands limited to the selection
// can be told from those that reach every deck.
TEST_F(ConsoleWindowTest, GlobalCommandsAndTheProjectFader)
{
    DeckSource *selected = deckOfColours(2);
    DeckSource *unselected = deckOfColours(1);
    selected->setSelectedSources({selected->sources().at(1)});
    // With true, only decks with a selection start, and they start at the selected clip: the
    // second one here, not the first.
    console->startAll(true);
    EXPECT_TRUE(selected->isPlaying());
    EXPECT_EQ(selected->currentSource(), selected->sources().at(1));
    EXPECT_FALSE(unselected->isPlaying());
    console->stopAll(false);
    EXPECT_FALSE(selected->isPlaying());
    window->form()->action(QStringLiteral("actionResume_all_media"))->trigger();
    // Resume is not limited to the selection: it also sets going the deck that startAll passed
    // over.
    EXPECT_TRUE(unselected->isPlaying());
    window->form()->action(QStringLiteral("actionPause_all_media"))->trigger();
    EXPECT_FALSE(unselected->isPlaying());
    console->nextAll();
    // The first deck stood on its last clip, so next wraps round to the first. The other deck has
    // one clip and stays on it.
    EXPECT_EQ(selected->currentSource(), selected->sources().at(0));
    EXPECT_EQ(unselected->currentIndex(), 0);

    // Level arguments of the fader items: (value sent, value expected).
    DoubleVSlider *fader = console->faderControl();
    // A level above 1 becomes 1, one below 0 becomes 0, and text that reads as not-a-number ends
    // at 0. The ordinary 0.4 comes last and shows that the item still works after the odd values.
    const QList<QPair<QString, float>> levels{{"1.5", 1.0f}, {"-3", 0.0f}, {"nan", 0.0f}, {"0.4", 0.4f}};
    for (const auto &l : levels) {
        ASSERT_TRUE(osc(QStringLiteral("/kovra/media/globalopacity"), {"f", l.first}));
        ASSERT_TRUE(waitFor([&] { return qAbs(project()->globalFader() - l.second) < 1e-6; }, 10000))
            << l.first.toStdString();
        // The slider must follow a value that came by message, not only one set by hand.
        EXPECT_FLOAT_EQ(fader->secondSlider->value, l.second);
    }
    // The item carries no argument and toggles. The test remembers the present state and expects
    // its opposite, so it does not depend on how the project starts.
    const bool muted = project()->audioMute();
    ASSERT_TRUE(osc(QStringLiteral("/kovra/media/globalmute")));
    ASSERT_TRUE(waitFor([&] { return project()->audioMute() != muted; }, 10000));
    EXPECT_EQ(console->muteButton()->isPushed(), !muted);

    // Locked, a volume value moves the fader too; an opacity value only the fader.
    fader->setLocked(true);
    // The lock is stored with the project. The fallback given here is false, so a true answer can
    // only come from a stored value.
    EXPECT_TRUE(project()->properties().boolValue(QStringLiteral("PRJ_FADER_LINK2SOUND"), false));
    EXPECT_EQ(fader->firstSlider->label, QStringLiteral("Level / volume"));
    ASSERT_TRUE(osc(QStringLiteral("/kovra/media/globalvolume"), {"f", "0.7"}));
    ASSERT_TRUE(waitFor([&] { return qAbs(project()->globalVolume() - 0.7f) < 1e-6; }, 10000));
    // The link works one way: volume 0.7 takes the fader to 0.7 as well, while the later opacity
    // 0.2 leaves the volume at 0.7.
    EXPECT_NEAR(project()->globalFader(), 0.7f, 1e-6);
    ASSERT_TRUE(osc(QStringLiteral("/kovra/media/globalopacity"), {"f", "0.2"}));
    ASSERT_TRUE(waitFor([&] { return qAbs(project()->globalFader() - 0.2f) < 1e-6; }, 10000));
    EXPECT_NEAR(project()->globalVolume(), 0.7f, 1e-6);
}

// A new project has none of the preferences stored, so the widgets must show their defaults. The
// later parts cover the size rule, clamping, the scheduler settings and the page buttons.
TEST_F(ConsoleWindowTest, PreferencesOfAProjectWithoutThem)
{
    project()->newProject();
    const int screen = MediaManagerForm::defaultPreviewSizeIndex();
    // Widgets are found by object name, and findChild returns null for a name that does not exist.
    // Renaming a widget in the form therefore breaks these lookups at run time and not at compile
    // time.
    const auto combo = [&](const char *name) {
        return console->findChild<QComboBox *>(QString::fromLatin1(name));
    };
    const auto spin = [&](const char *name) {
        return console->findChild<QDoubleSpinBox *>(QString::fromLatin1(name));
    };
    EXPECT_EQ(combo("comboBoxPreviewSize")->currentIndex(), screen);
    EXPECT_EQ(combo("comboBoxPreviewMixSize")->currentIndex(), screen);
    EXPECT_EQ(combo("comboBoxDefNext")->currentText(), QStringLiteral("To the next"));
    EXPECT_EQ(combo("comboBoxDefResume")->currentText(), QStringLiteral("From last position"));
    // These boxes show words in place of a number in their default state, so the text is compared
    // and not the value.
    EXPECT_EQ(spin("doubleSpinBoxDefDuration")->text(), QStringLiteral("No duration"));
    EXPECT_EQ(spin("doubleSpinBoxDefCrossfade")->text(), QStringLiteral("No crossfade"));
    EXPECT_EQ(spin("doubleSpinBoxDefFadeIn")->text(), QStringLiteral("No fade in"));
    EXPECT_EQ(spin("doubleSpinBoxDefFadeOut")->text(), QStringLiteral("No fade out"));
    EXPECT_TRUE(console->findChild<QRadioButton *>(QStringLiteral("radioButtonMasterLevel"))->isChecked());
    EXPECT_FALSE(console->faderControl()->isLocked());

    // Screen heights and the preview size they give; an index outside 0..3 takes that rule.
    for (const auto &[height, index] : {std::pair{799, 0}, {800, 1}, {2000, 1}, {2001, 2}})
        EXPECT_EQ(MediaManagerForm::previewSizeForScreenHeight(height), index) << height;
    // Index 7 is outside the table and falls back to the size chosen for the present screen, while
    // 3 is the last valid index.
    EXPECT_EQ(MediaManagerForm::previewHeight(7), MediaManagerForm::previewHeight(screen));
    EXPECT_EQ(MediaManagerForm::previewHeight(3), 480);

    // A stored duration above the box's range is shown and stored clamped.
    project()->properties().current()->values.insert(QStringLiteral("PBDEF_DURATION"), 300.0);
    // The value was put straight into the properties, past the box and its range. Refreshing loads
    // it into the box, which limits 300 to 99.99, and the limited value is written back to the
    // project.
    console->refreshPreferences();
    EXPECT_DOUBLE_EQ(spin("doubleSpinBoxDefDuration")->value(), 99.99);
    EXPECT_DOUBLE_EQ(project()->properties().doubleValue(QStringLiteral("PBDEF_DURATION"), 0), 99.99);

    // The scheduler page's LTC settings: five frame rates, offsets in msec.
    for (const char *name : {"comboBoxSMPTE1Framerate", "comboBoxSMPTE2Framerate"}) {
        QComboBox *rates = combo(name);
        // The name is printed on failure because the loop body is the same for both boxes.
        ASSERT_NE(rates, nullptr) << name;
        QStringList items;
        for (int i = 0; i < rates->count(); ++i)
            items << rates->itemText(i);
        EXPECT_EQ(items, (QStringList{"24", "24.975", "25", "29.97", "30"}));
    }
    auto *offset = console->findChild<QSpinBox *>(QStringLiteral("spinBoxSMPTE1Offset"));
    ASSERT_NE(offset, nullptr);
    // QSpinBox silently limits setValue to its range, so getting both -100000 and 100000 back
    // shows that the range reaches that far in each direction.
    offset->setValue(-100000);
    EXPECT_EQ(offset->text(), QStringLiteral("-100000 msec"));
    offset->setValue(100000);
    EXPECT_EQ(offset->value(), 100000);

    // The settings page and back.
    auto *settings = console->findChild<ButtonWidget *>(QStringLiteral("buttonSettingsPage"));
    auto *decks = console->findChild<ButtonWidget *>(QStringLiteral("buttonDecksPage"));
    ASSERT_TRUE(settings && decks);
    // The buttons live on the main window's first page. They have to be visible before the
    // simulated clicks, hence the wait.
    window->form()->stackedWidget->setCurrentIndex(0);
    ASSERT_TRUE(waitFor([&] { return settings->isVisible(); }, 5000));
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 2);
    // A second click on the same button must keep the page: the buttons choose a page and do not
    // toggle it.
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 2);
    QTest::mouseClick(decks, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 0);
    // The scheduler page has its own button; each scheduler tab holds a form.
    auto *scheduler = console->findChild<ButtonWidget *>(QStringLiteral("buttonSchedulerPage"));
    ASSERT_NE(scheduler, nullptr);
    QTest::mouseClick(scheduler, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 1);
    EXPECT_EQ(console->stack()->currentWidget()->objectName(), QStringLiteral("page_Scheduler"));
    for (const char *tab : {"tab_schedA", "tab_schedB"})
        EXPECT_NE(console->findChild<QWidget *>(QString::fromLatin1(tab))->findChild<QTableWidget *>(), nullptr) << tab;
    // Goes from the scheduler straight to the settings, without passing the decks page, before
    // returning.
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 2);
    QTest::mouseClick(decks, Qt::LeftButton);
    EXPECT_EQ(console->stack()->currentIndex(), 0);
}

// Builds two rows for the same movie parameter, one as in a slice's panel and one as in a deck,
// and compares them. It then covers the info window, a detached row and a missing file.
TEST_F(ConsoleWindowTest, MovieRowShowsMediaInfoAndHidesItsButtonsInADeck)
{
    const QString movie = dir.filePath(QStringLiteral("row.avi"));
    ASSERT_TRUE(kovra::av::test::runFFmpeg(
        {"-f", "lavfi", "-i", "color=c=teal:s=64x64:r=25:d=3", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", movie}));
    auto *source = static_cast<BaseMovieSource *>(factory->createAndLoad(kMovieType, movie, QString()));
    ASSERT_NE(source, nullptr);
    // Holds the source for as long as the rows use it; the release at the end gives this reference
    // back.
    source->addReference();
    ASSERT_TRUE(waitFor([&] { return source->isLoaded(); }, 20000));
    Parameter *parameter = source->movieParameter();

    QWidget slicePanel;
    QWidget deckPanel;
    // This property on the parent is the only difference between the two panels, so it alone
    // decides whether the row hides its buttons.
    deckPanel.setProperty("MEDIAMANAGER", true);
    MovieParameterWidget sliceRow(&slicePanel, parameter);
    MovieParameterWidget deckRow(&deckPanel, parameter);
    const QPixmap preview(64, 48);
    // Both rows get the same picture and title, so the difference in height below can come only
    // from the buttons.
    for (MovieParameterWidget *row : {&sliceRow, &deckRow}) {
        row->setPreview(preview);
        row->setTitle(QStringLiteral("row.avi"));
    }
    EXPECT_EQ(sliceRow.minimumHeight() - deckRow.minimumHeight(), MovieParameterWidget::kButtonsHeight);
    // Asks isHidden and not isVisible. The panels are never shown, so isVisible would be false for
    // every button, whether the row hid it or not.
    EXPECT_TRUE(deckRow.pushButtonPlay->isHidden());
    EXPECT_TRUE(deckRow.pushButtonRemove->isHidden());
    EXPECT_FALSE(sliceRow.pushButtonPlay->isHidden());
    EXPECT_EQ(sliceRow.pushButtonRemove->text(), QStringLiteral("Detach"));
    sliceRow.setPreview(QPixmap());
    // An empty preview makes the row 59 pixels lower than one with a picture. The deck row still
    // has its picture, so its height plus the buttons, less 59, is what the slice row should need.
    EXPECT_EQ(sliceRow.minimumHeight(), deckRow.minimumHeight() + MovieParameterWidget::kButtonsHeight - (151 - 92));

    // The report is the one the mediainfo program gives for the file.
    QProcess cli;
    cli.start(QStringLiteral("mediainfo"), {QStringLiteral("--Output=HTML"), QFileInfo(movie).absoluteFilePath()});
    ASSERT_TRUE(cli.waitForFinished(20000));
    // Both texts are trimmed, so a line break that only the program adds at the end makes no
    // difference. The check for an empty text keeps two empty reports from counting as a match.
    const QString expected = QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(sliceRow.mediaInfoText().trimmed(), expected);
    sliceRow.showMediaInfo();
    // The window is reached through the class and not through a row, so the title is checked to
    // show that it now describes this row's file.
    QScrollArea *info = MovieParameterWidget::mediaInfoWindow();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->windowTitle(), QStringLiteral("Media info for ") + movie);
    EXPECT_EQ(static_cast<QLabel *>(info->widget())->text(), sliceRow.mediaInfoText());
    info->close();

    // After detach the buttons do nothing.
    sliceRow.detach();
    // The source is loaded and could play, so its standing still shows that the click no longer
    // reaches it.
    sliceRow.pushButtonPlay->click();
    EXPECT_FALSE(source->isPlaying());

    // A vanished file says so.
    const QString gone = dir.filePath(QStringLiteral("gone.avi"));
    // Answers the question about a missing file with a refusal and no path, so that no dialog can
    // hold up the test.
    project()->setMediaPrompt([](const QString &, bool *accepted) {
        *accepted = false;
        return QString();
    });
    // A path that does not exist still yields a source object, which is what lets the row show a
    // message for it.
    auto *missing = static_cast<BaseMovieSource *>(factory->createAndLoad(kMovieType, gone, QString()));
    ASSERT_NE(missing, nullptr);
    missing->addReference();
    MovieParameterWidget missingRow(&slicePanel, missing->movieParameter());
    // Waits for loading to end and not for success, since this file cannot load.
    ASSERT_TRUE(waitFor([&] { return !missing->isLoading(); }, 10000));
    missingRow.setTitle(QStringLiteral("gone.avi"));
    EXPECT_EQ(missingRow.overlayText(), QStringLiteral("gone.avi\nThe file is not found"));
    EXPECT_EQ(missingRow.labelText->caption, QStringLiteral("N/A"));
    missing->release();
    source->release();
}

// This binary again on an X screen of each height: above 2000 pixels "Big
// size", below 800 "Small size", else "Medium size", for both previews and
// a new deck's panel.
TEST_F(ConsoleWindowTest, PreviewSizesFollowTheScreenHeight)
{
    // The pairs sit on both sides of each limit: 799 is still small and 800 medium, 2000 still
    // medium and 2001 big. A server is started anew for each height and lives for one pass of the
    // loop.
    for (const auto &[height, index] : {std::pair{799, 0}, {800, 1}, {2000, 1}, {2001, 2}}) {
        PrivateXServer server;
        ASSERT_TRUE(server.start(QSize(1280, height)));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The display has to be in the environment before the child starts, because Qt connects to
        // the screen when the application object is created. A second process is needed for the
        // same reason.
        env.insert(QStringLiteral("DISPLAY"), server.display());
        env.insert(QStringLiteral("KOVRA_TEST_SHARED_DISPLAY"), QStringLiteral("1"));
        // The child runs a fixed test and cannot know which pass it belongs to, so the expected
        // height and index travel in the environment.
        env.insert(QStringLiteral("KOVRA_SCREEN_HEIGHT"), QString::number(height));
        env.insert(QStringLiteral("KOVRA_PREVIEW_INDEX"), QString::number(index));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child's test has the DISABLED_ prefix, which keeps it out of ordinary runs. It takes
        // the first option to allow it and the filter to run it alone.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=ConsoleWindowTest.DISABLED_PreviewSizeOfThisScreen")});
        ASSERT_TRUE(child.waitForFinished(240000)) << height;
        const QString report = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << height << report.toStdString();
        // An exit code of 0 is not enough: googletest also returns it when the filter matches no
        // test. The report must therefore say that one test passed.
        EXPECT_TRUE(report.contains(QStringLiteral("[  PASSED  ] 1 test"))) << height << report.toStdString();
    }
}

// The half that runs in the child process. It takes its expectations from the environment and is
// of no use on its own.
TEST_F(ConsoleWindowTest, DISABLED_PreviewSizeOfThisScreen)
{
    bool given = false;
    const int height = qEnvironmentVariableIntValue("KOVRA_SCREEN_HEIGHT", &given);
    // Stops a run started by hand, where the height would otherwise read as 0.
    ASSERT_TRUE(given) << "run by PreviewSizesFollowTheScreenHeight";
    const int index = qEnvironmentVariableIntValue("KOVRA_PREVIEW_INDEX");
    // Makes sure that the available area is the full height asked for, with nothing reserved at
    // the edges; the limits are exact to one pixel.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().height(), height);
    project()->newProject();
    console->refreshPreferences();
    EXPECT_EQ(MediaManagerForm::defaultPreviewSizeIndex(), index);
    EXPECT_EQ(console->findChild<QComboBox *>(QStringLiteral("comboBoxPreviewSize"))->currentIndex(), index);
    EXPECT_EQ(console->findChild<QComboBox *>(QStringLiteral("comboBoxPreviewMixSize"))->currentIndex(), index);
    ASSERT_NE(console->createDeck({}), nullptr);
    auto *panel = console->findChild<DeckSourceWidget *>();
    ASSERT_NE(panel, nullptr);
    // Turns the index into pixels: 0 gives 120, 1 gives 240 and 2 gives 360. The new deck's panel
    // must use the same size as the two boxes.
    EXPECT_EQ(panel->previewPixels(), QList<int>({120, 240, 360}).at(index));
}

namespace {

// A movie source of the file, loaded and referenced; null when it did not load.
BaseMovieSource *loadedMovie(SourcesFactory *factory, const QString &movie)
{
    auto *source = static_cast<BaseMovieSource *>(factory->createAndLoad(kMovieType, movie, QString()));
    if (!source)
        return nullptr;
    // The reference is taken before the wait, which runs the event loop. On success it passes to
    // the caller, who must release it; on a timeout it is given back here.
    source->addReference();
    if (!waitFor([&] { return source->isLoaded(); }, 20000)) {
        source->release();
        return nullptr;
    }
    return source;
}

} // namespace

// Without the MediaInfo library (hidden from this binary run again by a
// preloaded dlopen that refuses it) the info window opens empty.
TEST_F(ConsoleWindowTest, MediaInfoWindowOpensEmptyWithoutTheLibrary)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loader reads this variable only when a process starts, so the library cannot be hidden
    // from the running test and a child is needed.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KOVRA_NO_MEDIAINFO_PRELOAD));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ConsoleWindowTest.DISABLED_InfoWindowWithoutMediaInfo")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString report = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("[  PASSED  ] 1 test"))) << report.toStdString();
}

TEST_F(ConsoleWindowTest, DISABLED_InfoWindowWithoutMediaInfo)
{
    // Confirms that the library really is out of reach. With it present the checks below would
    // fail for a reason that has nothing to do with the window.
    ASSERT_FALSE(mediainfo::isAvailable()) << "run by MediaInfoWindowOpensEmptyWithoutTheLibrary";
    const QString movie = dir.filePath(QStringLiteral("plain.avi"));
    ASSERT_TRUE(kovra::av::test::runFFmpeg(
        {"-f", "lavfi", "-i", "color=c=navy:s=64x64:r=25:d=3", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", movie}));
    BaseMovieSource *source = loadedMovie(factory, movie);
    ASSERT_NE(source, nullptr);
    QWidget panel;
    MovieParameterWidget row(&panel, source->movieParameter());
    row.setPreview(QPixmap(64, 48));
    row.setTitle(QStringLiteral("plain.avi"));
    EXPECT_TRUE(row.mediaInfoText().isEmpty());
    auto *info = row.findChild<ButtonWidget *>(QStringLiteral("buttonMediaInfo"));
    ASSERT_NE(info, nullptr);
    // Uses click and not a simulated mouse event, because the panel is never shown.
    info->click();
    QScrollArea *window = MovieParameterWidget::mediaInfoWindow();
    ASSERT_NE(window, nullptr);
    // A missing report must not keep the window from opening: it appears with the file in its
    // title and an empty text.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Media info for ") + movie);
    EXPECT_TRUE(static_cast<QLabel *>(window->widget())->text().isEmpty());
    window->close();
    source->release();
}

// The media info report shows a file's tags as they are, links included:
// clicked, only a web link opens.
TEST_F(ConsoleWindowTest, MediaInfoLinksOfAFilesTagsOpenOnlyForWebPages)
{
    // Without the library the report is empty and holds no links to click, so the test is skipped
    // and not failed.
    if (!mediainfo::isAvailable())
        GTEST_SKIP() << "no MediaInfo library";
    const QString movie = dir.filePath(QStringLiteral("tagged.avi"));
    // Writes two tags that are links themselves: the comment points to a local file and the title
    // to a web address.
    ASSERT_TRUE(kovra::av::test::runFFmpeg(
        {"-f", "lavfi", "-i", "color=c=olive:s=64x64:r=25:d=1", "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-metadata",
         "comment=<a href=\"file:///etc/passwd\">local tag link</a>", "-metadata",
         "title=<a href=\"https://127.0.0.1/notes\">web tag link</a>", movie}));
    BaseMovieSource *source = loadedMovie(factory, movie);
    ASSERT_NE(source, nullptr);
    QWidget panel;
    MovieParameterWidget row(&panel, source->movieParameter());
    row.setPreview(QPixmap(64, 48));
    row.setTitle(QStringLiteral("tagged.avi"));
    // The clicks here are real mouse events, so the panel must be large enough for the row and on
    // the screen before the button is pressed.
    panel.resize(row.sizeHint());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto *button = row.findChild<ButtonWidget *>(QStringLiteral("buttonMediaInfo"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    QScrollArea *window = MovieParameterWidget::mediaInfoWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *label = static_cast<QLabel *>(window->widget());
    // The local link must be in the label unescaped. If it were missing or shown as plain text,
    // the sweep below could not touch it and its result would mean nothing.
    ASSERT_TRUE(label->text().contains(QLatin1String("href=\"file:///etc/passwd\""))) << label->text().toStdString();

    // Records openings for both schemes, so a local link that did open would be noticed as well as
    // the web link.
    kovra::test::OpenRecorder recorder({QStringLiteral("file"), QStringLiteral("https")});
    // The place of the links depends on fonts and on the report's layout. The sweep therefore
    // clicks every 6 pixels across and 4 down, close enough to hit a line of text without knowing
    // where it is.
    for (int y = 1; y < label->height(); y += 4) {
        for (int x = 1; x < label->width(); x += 6)
            QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    }
    QCoreApplication::processEvents();
    // The loop below would pass on an empty list, so at least one opening is required first.
    ASSERT_FALSE(recorder.opened.isEmpty()) << "no click reached the web link";
    for (const QUrl &url : recorder.opened)
        EXPECT_EQ(url, QUrl(QStringLiteral("https://127.0.0.1/notes")));
    window->close();
    source->release();
}

// Follows deckB, the deck to be mixed in next, while deckA stays the live one. The choice moves
// among the decks other than the live one.
TEST_F(ConsoleWindowTest, MixerPicksItsNextDeck)
{
    auto *mixer = static_cast<MixerSource *>(console->createMixer({}));
    ASSERT_NE(mixer, nullptr);
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/select")));
    settle();
    // With no decks there is nothing to choose, and the message leaves the mixer unchanged.
    EXPECT_EQ(mixer->deckB(), nullptr);
    DeckSource *a = deckOfColours(1);
    DeckSource *b = deckOfColours(1);
    DeckSource *c = deckOfColours(1);
    // The mixer's panel made the first deck live as it came; a live mixer
    // keeps its pair when more decks come.
    EXPECT_EQ(mixer->deckA(), a);
    EXPECT_EQ(mixer->deckB(), nullptr);
    // Without a valid number, the deck after the live deck.
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/select")));
    settle();
    EXPECT_EQ(mixer->deckB(), b);
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/selectnext")));
    settle();
    // Next goes from b to c, and the following prev from c back to b.
    EXPECT_EQ(mixer->deckB(), c);
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/selectprev")));
    settle();
    EXPECT_EQ(mixer->deckB(), b);
    // Before deck 2 only the live deck is left: nothing changes.
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/selectprev")));
    settle();
    EXPECT_EQ(mixer->deckB(), b);
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/select"), {"i", "3"}));
    settle();
    // 9 names no deck, so the rule for an invalid number applies and the choice returns to b, the
    // deck after the live one, whatever the message before it picked.
    ASSERT_TRUE(osc(QStringLiteral("/kovra/mixer1/nextdeck/select"), {"i", "9"}));
    settle();
    EXPECT_EQ(mixer->deckB(), b);
    EXPECT_EQ(mixer->deckA(), a);
}

// The values are put into the project file before it is loaded, so the widgets must take them from
// storage and must not overwrite them with the defaults of a new project.
TEST_F(ConsoleWindowTest, AProjectInOpacityModeKeepsIt)
{
    const QString file = dir.filePath(QStringLiteral("opacity.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), Qt::red}}, [](Project *p) {
        // Mode 0 is opacity. A new project starts in level mode, so this value shows up in the
        // radio button and in both slider labels.
        p->properties().current()->values.insert(QStringLiteral("PRJ_FADER_MODE"), 0);
        p->properties().current()->values.insert(QStringLiteral("PRJ_FADER_LINK2SOUND"), true);
        // The key must be spelled exactly like this to be found. Index 3 is the largest size,
        // which the screen-height rule does not choose for the heights tested above.
        p->properties().current()->values.insert(QStringLiteral("DECK_PRIVIEW_SIZE"), 3);
    }));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return !factory->isLoading() && console->deckKeys().size() == 1; }, 20000));
    EXPECT_TRUE(console->findChild<QRadioButton *>(QStringLiteral("radioButtonMasterOpacity"))->isChecked());
    EXPECT_EQ(project()->faderMode(), 0);
    // The stored link to the sound comes back as a locked fader, and that is why the first
    // slider's label names the volume too.
    EXPECT_TRUE(console->faderControl()->isLocked());
    EXPECT_EQ(console->faderControl()->secondSlider->label, QStringLiteral("Opacity"));
    EXPECT_EQ(console->faderControl()->firstSlider->label, QStringLiteral("Opacity / volume"));
    EXPECT_EQ(console->findChild<QComboBox *>(QStringLiteral("comboBoxPreviewSize"))->currentText(),
              QStringLiteral("Huge size"));
    // The picture slice was wrapped into a deck, whose panel takes the stored preview size.
    auto *panel = console->findChild<DeckSourceWidget *>();
    ASSERT_NE(panel, nullptr);
    // Index 3 stands for 480 pixels, the same as previewHeight(3).
    EXPECT_EQ(panel->previewPixels(), 480);
}
