// The decks console's panels in the real main window: the mixer panel with
// its decks list and crossfader, the deck panel with its header, time
// display and playlist.
#include "consolewindowfixture.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

#include "../platform/avplayer/media_fixture.h"
#include "console/consolepanels.h"
#include "console/movieparameterwidget.h"
#include "console/deckslist.h"
#include "console/mixersourcewidget.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/crossfader.h"
#include "app/style/theme.h"
#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/deckinfoscreen.h"
#include "params/widgets/editors.h"
#include "sources/editor/previewrender.h"
#include "params/widgets/parametersview.h"
#include "params/widgets/playlistitem.h"
#include "params/widgets/playlistwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/simpleprogress.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/timelinecontrolpopup.h"
#include "params/widgets/touchtimeline.h"
#include "project/historystack.h"
#include "sources/decksync.h"
#include "sources/mixersource.h"
#include "sources/movieparameter.h"
#include "sources/moviesourcebase.h"
#include "sources/movietimeline.h"
#include "platform/avplayer/avplayer.h"
#include "support/popupinput.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Counts log lines that start with a text while it lives.
class LogCounter
{
public:
    // The state is static because a Qt message handler is a plain function pointer and its lambda
    // can't capture the object. Two counters alive at once would share prefix and count, so each
    // one in these tests lives in a block of its own.
    explicit LogCounter(const QString &prefix)
    {
        // Prefix and count are set before the handler goes in, so the first message it receives is
        // already matched and counted from 0.
        s_prefix = prefix;
        s_count = 0;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &text) {
            if (text.startsWith(s_prefix))
                ++s_count;
            // Messages are passed on whether they match or not, so counting takes nothing out of
            // the normal log.
            if (s_previous)
                s_previous(type, ctx, text);
        });
        // The same handler is kept twice: the static copy is for the lambda to forward to, the
        // member for the destructor to put back.
        s_previous = m_previous;
    }
    ~LogCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    QtMessageHandler m_previous = nullptr;
    static inline QString s_prefix;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

struct ConsolePanelsTest : ConsoleWindowTest
{
    // Finds the button by object name. A failed ASSERT leaves only this helper, so a missing
    // button is recorded as a failure while the calling test goes on.
    void clickButton(const char *name)
    {
        auto *b = console->findChild<ButtonWidget *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    MixerSourceWidget *mixerPanel() const { return console->findChild<MixerSourceWidget *>(); }
    // The console page with two decks and a mixer over them, made by its buttons.
    void twoDecksAndAMixer(MixerSourceWidget **panel, MixerSource **mixer)
    {
        window->showConsolePage();
        clickButton("buttonAddDeck");
        clickButton("buttonAddDeck");
        clickButton("buttonAddMixer");
        *panel = mixerPanel();
        ASSERT_NE(*panel, nullptr);
        *mixer = static_cast<MixerSource *>(factory->source(console->mixerKeys().first()));
        ASSERT_EQ((*mixer)->deckA(), deck(0));
        ASSERT_EQ((*mixer)->deckB(), deck(1));
    }
    // A move with the left button held, as the window delivers it.
    void dragTo(QWidget *w, const QPoint &pos)
    {
        QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Qt counts wheel angles in eighths of a degree, so a delta of 120 is one notch of an ordinary
    // mouse wheel and the sign gives the direction. The pixel delta stays empty.
    void wheel(QWidget *w, int delta, Qt::KeyboardModifiers modifiers)
    {
        const QPoint pos = w->rect().center();
        QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }
};

// Gives one string per entry in list order, such as "name:live:#64140a", or "name:#colour" for a
// deck that is neither. Live is tested first, so an entry marked as both would read as live.
// Comparing whole lists checks order, marks and colours together.
QStringList itemStates(DecksList *list)
{
    QStringList out;
    for (const auto &entry : list->entries())
        out << entry.second->name + (entry.second->isLive ? ":live" : entry.second->isNext ? ":next" : "")
                   + ":" + entry.second->fillColor().name();
    return out;
}

} // namespace

TEST_F(ConsolePanelsTest, ConsoleButtonsMakeAMixerWhoseListPicksTheNextDeck)
{
    window->showConsolePage();
    for (int i = 0; i < 3; ++i)
        clickButton("buttonAddDeck");
    ASSERT_EQ(console->deckKeys().size(), 3);
    clickButton("buttonAddMixer");
    ASSERT_EQ(console->mixerKeys().size(), 1);
    MixerSourceWidget *panel = mixerPanel();
    ASSERT_NE(panel, nullptr);
    auto *mixer = static_cast<MixerSource *>(factory->source(console->mixerKeys().first()));
    // The new mixer took deck 1 live and deck 2 next as soon as its panel existed.
    EXPECT_EQ(mixer->deckA(), deck(0));
    EXPECT_EQ(mixer->deckB(), deck(1));
    const QString control = theme::Control.name();
    const QStringList names{deck(0)->displayName(), deck(1)->displayName(), deck(2)->displayName()};
    // The reddish #64140a marks the live deck and the green #0a6414 the next one; the third keeps
    // the theme's ordinary control colour.
    EXPECT_EQ(itemStates(panel->decksList()),
              QStringList({names[0] + ":live:#64140a", names[1] + ":next:#0a6414", names[2] + ":" + control}));
    // Each entry takes 33 pixels, so three make an inner height of 99.
    EXPECT_EQ(panel->decksList()->inner()->height(), 3 * 33);

    // Clicks on the red and green entries do nothing; deck 3 becomes next.
    DecksListItem *third = panel->decksList()->entries().at(2).second;
    QTest::mouseClick(panel->decksList()->entries().at(0).second, Qt::LeftButton);
    QTest::mouseClick(panel->decksList()->entries().at(1).second, Qt::LeftButton);
    EXPECT_EQ(mixer->deckB(), deck(1));
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_EQ(mixer->deckB(), deck(2));
    // Deck 2 has to fall back to the plain colour when deck 3 becomes next, so that one entry at a
    // time is green.
    EXPECT_EQ(itemStates(panel->decksList()),
              QStringList({names[0] + ":live:#64140a", names[1] + ":" + control, names[2] + ":next:#0a6414"}));

    // Slices: none, then one attached through the mixer menu.
    EXPECT_EQ(panel->header()->subtitle(), QStringLiteral("[not used]"));
    // The slice must be in the project before the menu action runs, or there would be nothing to
    // attach.
    MapPrimitive *slice = project()->createArea();
    project()->addPrimitive(slice);
    // The action is picked by position; the check of its text stops the test if the menu order
    // changes, before a different action is triggered.
    QAction *attach = panel->menu()->actions().at(0);
    ASSERT_EQ(attach->text(), QStringLiteral("Attach to slices"));
    attach->trigger();
    ASSERT_TRUE(waitFor([&] { return panel->header()->subtitle() == QStringLiteral("[1 slices]"); }, 20000))
        << panel->header()->subtitle().toStdString();
    EXPECT_TRUE(panel->header()->statusTip().endsWith(QStringLiteral("([1 slices])")));
    EXPECT_EQ(panel->numberButton()->text(), QStringLiteral("1"));

    // Renaming in the header renames the mixer.
    panel->header()->startEdit();
    panel->header()->nameEditor()->setText(QStringLiteral("Main mix"));
    // Return commits the new name. The header test covers the other way out, where Escape drops
    // the edit.
    QTest::keyClick(panel->header()->nameEditor(), Qt::Key_Return);
    EXPECT_EQ(mixer->displayName(), QStringLiteral("Main mix"));

    // A switch follows its parameter both ways.
    mixer->autoStartParameter()->setValue(true);
    EXPECT_TRUE(panel->autoStartSwitch()->isPushed());
    QTest::mouseClick(panel->autoStartSwitch(), Qt::LeftButton);
    EXPECT_FALSE(mixer->autoStartParameter()->toBool());
}

TEST_F(ConsolePanelsTest, CrossfaderDragWheelAndReadOnly)
{
    MixerSourceWidget *panel = nullptr;
    MixerSource *mixer = nullptr;
    twoDecksAndAMixer(&panel, &mixer);
    // The asserts in the helper end only the helper, so without this check the test would go on
    // with null pointers.
    ASSERT_FALSE(HasFatalFailure());
    DeckSource *live = deck(0);
    DeckSource *next = deck(1);
    Crossfader *fader = panel->crossfader();
    // The drags below are computed from the fader's width and grip, which mean nothing until the
    // layout has given the widget its size.
    ASSERT_TRUE(waitFor([&] { return fader->isVisible() && fader->width() > 100; }, 20000));
    EXPECT_EQ(fader->height(), 46);
    EXPECT_DOUBLE_EQ(fader->wheelStep, 0.001);

    // A release short of the end emits nothing and switches nothing.
    {
        QSignalSpy released(fader, &Crossfader::releasedRight);
        const QPoint grip = fader->grip.center();
        QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, grip);
        // Pressing the grip suspends the undo history and releasing resumes it. Both ends are
        // checked, because a drag that missed its release would leave the history suspended.
        EXPECT_TRUE(HistoryStack::instance()->isSuspended());
        // A third of the width should put the value near 0.33. The bounds of 0.2 and 0.5 leave
        // room for how the grip's travel is scaled to the value.
        dragTo(fader, grip + QPoint(fader->width() / 3, 0));
        QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, grip + QPoint(fader->width() / 3, 0));
        EXPECT_EQ(released.count(), 0);
        EXPECT_FALSE(HistoryStack::instance()->isSuspended());
        EXPECT_GT(mixer->crossfader(), 0.2);
        EXPECT_LT(mixer->crossfader(), 0.5);
        EXPECT_EQ(mixer->deckA(), live);
    }
    // Pressing outside the grip starts no drag.
    QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() - 2, 5));
    EXPECT_FALSE(fader->isDragging());
    QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() - 2, 5));

    // Dragging the grip to the right end swaps the decks once.
    {
        LogCounter switches(QStringLiteral("Switch live:"));
        const QPoint grip = fader->grip.center();
        QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, grip);
        ASSERT_TRUE(fader->isDragging());
        // The pointer goes 200 pixels past the edge, so this also covers a drag whose position has
        // to be held at the end of the range.
        dragTo(fader, QPoint(fader->width() + 200, grip.y()));
        QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() + 200, grip.y()));
        ASSERT_TRUE(waitFor([&] { return mixer->deckA() == next; }, 20000));
        // Gives a second switch time to show up before the count. Reaching the end and releasing
        // there must together make one switch, as two would bring the old live deck back.
        settle();
        EXPECT_EQ(switches.count(), 1);
        EXPECT_EQ(mixer->deckB(), live);
        EXPECT_FALSE(HistoryStack::instance()->isSuspended());
        // After the swap the former next deck is live and the crossfader is back at 0, so the
        // mixer is ready for another fade. The widget has to follow the parameter there.
        EXPECT_DOUBLE_EQ(mixer->crossfader(), 0.0);
        EXPECT_DOUBLE_EQ(fader->currentValue(), 0.0);
    }

    // Wheel: a notch at 0.95 gives 1.0 (then the mixer switches back to 0); with Ctrl 0.01.
    mixer->crossfaderParameter()->setValue(0.5);
    // With Ctrl a notch adds 0.01, taking 0.5 to 0.51; the plain notch back takes off 0.1 and
    // leaves 0.41. The comparison allows a small rounding error.
    wheel(fader, 120, Qt::ControlModifier);
    EXPECT_NEAR(mixer->crossfader(), 0.51, 1e-6);
    wheel(fader, -120, Qt::NoModifier);
    EXPECT_NEAR(mixer->crossfader(), 0.41, 1e-6);
    {
        LogCounter switches(QStringLiteral("Switch live:"));
        mixer->crossfaderParameter()->setValue(0.95);
        QSignalSpy values(mixer->crossfaderParameter(), &Parameter::valueChange);
        wheel(fader, 120, Qt::NoModifier);
        ASSERT_GE(values.count(), 1);
        // The notch reaches the end, so the mixer swaps the decks and returns to 0. The drag had
        // made the second deck live, so this swap makes the first one live again.
        EXPECT_TRUE(waitFor([&] { return switches.count() == 1 && mixer->crossfader() == 0.0; }, 20000));
        EXPECT_EQ(mixer->deckA(), live);
    }
    // The wheel's value was 1.0, not 1.05: the parameter saw exactly its maximum.
    {
        QSignalSpy released(fader, &Crossfader::releasedRight);
        mixer->crossfaderParameter()->setValue(0.95);
        double seen = -1;
        // Keeps the largest value seen, because the mixer sets the crossfader back to 0 after the
        // switch and reading it afterwards could miss the peak. A step to 1.05 that wasn't held at
        // the maximum would show here.
        auto c = QObject::connect(mixer->crossfaderParameter(), &Parameter::valueChange,
                                  [&] { seen = std::max(seen, mixer->crossfaderParameter()->toDouble()); });
        wheel(fader, 120, Qt::NoModifier);
        // The lambda refers to the local variable, while the parameter lives on, so the connection
        // has to end before this block does.
        QObject::disconnect(c);
        EXPECT_DOUBLE_EQ(seen, 1.0);
        // Reaching the end by wheel is no release of the grip, so releasedRight must stay silent.
        EXPECT_EQ(released.count(), 0);
    }

    // A read-only parameter gives a disabled crossfader.
    mixer->crossfaderParameter()->setReadOnly(true);
    // Built after the parameter became read-only, so that it finds it in that state. It is
    // destroyed at the end of the test, which also takes it out of the panel that is its parent.
    Crossfader readOnly(panel, mixer->crossfaderParameter());
    EXPECT_FALSE(readOnly.isEnabled());
    mixer->crossfaderParameter()->setReadOnly(false);
}

// The mixer's preview shows what its slices show: the live deck alone, then
// at the crossfader's middle, turned there by the wheel, both decks mixed.
TEST_F(ConsolePanelsTest, MixerPreviewShowsTheMix)
{
    MixerSourceWidget *panel = nullptr;
    MixerSource *mixer = nullptr;
    twoDecksAndAMixer(&panel, &mixer);
    ASSERT_FALSE(HasFatalFailure());
    // Saves a one-colour picture and adds it to a deck. An ASSERT that fails in here leaves only
    // the lambda, so the test checks HasFatalFailure() after both calls.
    const auto still = [&](DeckSource *d, const QColor &colour, const QString &name) {
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = dir.filePath(name);
        ASSERT_TRUE(picture.save(path));
        d->addSource(factory->createAndLoad(AreaSource::TypeImage, path, QString()));
    };
    still(deck(0), Qt::red, QStringLiteral("red.png"));
    still(deck(1), Qt::blue, QStringLiteral("blue.png"));
    ASSERT_FALSE(HasFatalFailure());
    auto *preview = panel->findChild<PreviewRender *>();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitFor([&] { return preview->isVisible() && preview->width() > 20 && preview->height() > 20; }, 20000));
    const auto middle = [&] {
        const QImage image = preview->grabFramebuffer();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    // Allows 24 steps per channel either way, which covers rounding in the rendering but keeps 128
    // clearly apart from both 0 and 255.
    const auto close = [](const QColor &c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 24 && std::abs(c.green() - g) <= 24 && std::abs(c.blue() - b) <= 24;
    };
    // Assigned inside the polled condition, so a failure prints the colour of the last grab.
    QColor c;
    EXPECT_TRUE(waitFor([&] { return close(c = middle(), 255, 0, 0); }, 20000)) << c.name().toStdString();

    // Five notches of a tenth each.
    Crossfader *fader = panel->crossfader();
    // Ends at 0.5, short of 1.0, so no switch swaps the decks during the test.
    for (int i = 0; i < 5; ++i)
        wheel(fader, 120, Qt::NoModifier);
    ASSERT_NEAR(mixer->crossfader(), 0.5, 1e-6);
    // At the middle each deck gives half: red 255 and blue 255 become about 128 each, and green
    // stays 0.
    EXPECT_TRUE(waitFor([&] { return close(c = middle(), 128, 0, 128); }, 20000)) << c.name().toStdString();

    // The next deck's fader takes its share out of the mix, as on a slice.
    deck(1)->setFader(0.0f);
    EXPECT_TRUE(waitFor([&] { return close(c = middle(), 128, 0, 0); }, 20000)) << c.name().toStdString();
    deck(0)->clearPlaylist();
    deck(1)->clearPlaylist();
}

namespace {

// A drag's enter, move and drop on `target` at `pos`, as the window delivers them.
bool dropOn(QWidget *target, const QPoint &pos, QMimeData *data, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(pos, actions, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The caller owns the returned data. The order of the paths is the drop order, which the tests on
// rows depend on.
QMimeData *files(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Imitates the data of a dragged playlist row: the id of its source under the row's own mime type.
// The caller owns the result and may pass an id that names no source.
QMimeData *row(const QString &key)
{
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(PlaylistItem::kMimeType), key.toUtf8());
    return data;
}

// Source types in playlist order. In these tests 3 stands for an image, 4 for a movie, 8 for a
// COLORGEN clip and 15 for a wav file.
QList<int> typesOf(DeckSource *d)
{
    QList<int> out;
    for (AreaSource *s : d->sources())
        out << s->sourceType();
    return out;
}

// A test-pattern movie of `seconds` made at `path` and dropped on the panel
// of an empty deck: the deck's one clip, or null.
BaseMovieSource *dropMovie(DeckSource *d, DeckSourceWidget *panel, const QString &path, int seconds)
{
    if (!kovra::av::test::runFFmpeg({"-f", "lavfi", "-i",
                                     QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds), "-y", path}))
        return nullptr;
    std::unique_ptr<QMimeData> data(files({path}));
    // Waits for the row as well as the clip, because the rows follow the deck with a delay and
    // callers go straight on to items().first().
    if (!dropOn(panel, panel->rect().center(), data.get()) ||
        !waitFor([&] { return d->count() == 1 && panel->playlist()->items().size() == 1; }, 20000))
        return nullptr;
    return qobject_cast<BaseMovieSource *>(d->sources().first());
}

} // namespace

TEST_F(ConsolePanelsTest, DropsOnADeckPanelAndItsRows)
{
    // Opens the console with its key, sent to the native window handle so that it takes the path
    // of a real key press, rather than by a direct call to showConsolePage().
    QTest::keyClick(window->windowHandle(), Qt::Key_F8);
    ASSERT_TRUE(waitFor([&] { return console->isVisible(); }, 5000));
    clickButton("buttonAddDeck");
    DeckSource *d = deck(0);
    auto *panel = console->findChild<DeckSourceWidget *>();
    ASSERT_NE(panel, nullptr);
    const QString png = dir.filePath(QStringLiteral("still.png"));
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kovra::av::test::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-y", wav}));
    const QString mov = dir.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(kovra::av::test::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-y", mov}));
    const QString bare = dir.filePath(QStringLiteral("nosuffix"));
    // Holds real PNG data under a name without a suffix, so the type can't come from the file
    // name.
    ASSERT_TRUE(QFile::copy(png, bare));

    // On the panel: appended in order; a missing path is skipped.
    {
        // The missing file stands second, so the wav and the movie after it show that a bad path
        // is skipped and doesn't end the drop.
        std::unique_ptr<QMimeData> data(files({png, dir.filePath(QStringLiteral("gone.png")), wav, mov}));
        EXPECT_TRUE(dropOn(panel, panel->rect().center(), data.get()));
    }
    EXPECT_EQ(typesOf(d), QList<int>({3, 15, 4}));
    ASSERT_TRUE(waitFor([&] { return panel->playlist()->items().size() == 3; }, 20000));

    // Two files on the upper half of row 3 go before it in drop order; a
    // file without a suffix is an image.
    AreaSource *movie = d->sources().at(2);
    {
        std::unique_ptr<QMimeData> data(files({bare, wav}));
        // A point 5 pixels from the top lies in the upper half. The first file goes in at index 2
        // and the second at 3, each just before the movie, so the drop order is kept and the types
        // become 3, 15, 3, 15, 4.
        EXPECT_TRUE(dropOn(panel->playlist()->items().at(2), QPoint(10, 5), data.get()));
    }
    ASSERT_TRUE(waitFor([&] { return d->count() == 5; }, 20000));
    EXPECT_EQ(typesOf(d), QList<int>({3, 15, 3, 15, 4}));
    EXPECT_EQ(d->sources().at(2)->name(), QFileInfo(bare).absoluteFilePath());
    // On its lower half each goes right after it: reverse drop order.
    ASSERT_TRUE(waitFor([&] { return panel->playlist()->items().size() == 5; }, 20000));
    // Looked up again by its source, since the list has changed since the row was last used.
    PlaylistItem *movieRow = panel->playlist()->itemForSource(movie);
    ASSERT_NE(movieRow, nullptr);
    {
        std::unique_ptr<QMimeData> data(files({wav, png}));
        EXPECT_TRUE(dropOn(movieRow, QPoint(10, movieRow->height() - 5), data.get()));
    }
    ASSERT_TRUE(waitFor([&] { return d->count() == 7; }, 20000));
    // The wav goes in right behind the movie at index 5; then the png takes index 5 and pushes the
    // wav to 6. That gives 3 before 15 at the end although the wav was dropped first.
    EXPECT_EQ(typesOf(d), QList<int>({3, 15, 3, 15, 4, 3, 15}));

    // Dragging row 1 onto the spacer puts it last and keeps the playing clip playing.
    ASSERT_TRUE(waitFor([&] { return panel->playlist()->items().size() == 7; }, 20000));
    AreaSource *first = d->sources().at(0);
    // Plays the second clip while the first one is dragged. Moving the first to the end shifts the
    // playing clip from index 1 to 0, so a deck that kept only an index would end up on another
    // clip.
    d->cueSource(d->sources().at(1), ActionReason::User);
    AreaSource *playing = d->currentSource();
    {
        std::unique_ptr<QMimeData> data(row(first->id()));
        EXPECT_TRUE(dropOn(panel->playlist()->spacer(), QPoint(5, 5), data.get()));
    }
    ASSERT_TRUE(waitFor([&] { return d->sources().last() == first; }, 20000));
    EXPECT_EQ(d->currentSource(), playing);
    // A key naming no source does nothing.
    {
        std::unique_ptr<QMimeData> data(row(QStringLiteral("{no-such-source}")));
        // The result of the drop is left open; what counts is that the playlist still has its
        // seven clips afterwards.
        dropOn(panel->playlist()->spacer(), QPoint(5, 5), data.get());
    }
    settle();
    EXPECT_EQ(d->count(), 7);

    // A dynamic playlist locks the list: buttons off, drops refused.
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    {
        // The file is closed at the end of this block, which gets its text onto disk before the
        // deck is told to read it.
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png.toUtf8() + "\n");
    }
    d->setDynamicPlaylist(list);
    ASSERT_TRUE(waitFor([&] { return panel->playlist()->isLocked(); }, 20000));
    for (const char *name : {"add", "delete", "clear", "load", "save"})
        EXPECT_FALSE(panel->button(QString::fromLatin1(name))->isEnabled()) << name;
    // Taken after the lock, because the dynamic list may have replaced the clips that were dropped
    // before.
    const int count = d->count();
    {
        std::unique_ptr<QMimeData> data(files({png}));
        EXPECT_FALSE(dropOn(panel, panel->rect().center(), data.get()));
        EXPECT_FALSE(dropOn(panel->playlist()->spacer(), QPoint(5, 5), data.get()));
        // The dynamic list may have produced no rows yet, so the drop on a row is tried only when
        // there is one.
        if (!panel->playlist()->items().isEmpty())
            EXPECT_FALSE(dropOn(panel->playlist()->items().first(), QPoint(10, 5), data.get()));
    }
    {
        std::unique_ptr<QMimeData> data(row(d->sources().first()->id()));
        EXPECT_FALSE(dropOn(panel->playlist()->spacer(), QPoint(5, 5), data.get()));
    }
    // Leaves time for a wrongly accepted drop to reach the deck before the counts are compared.
    settle();
    EXPECT_EQ(d->count(), count);
}

TEST_F(ConsolePanelsTest, HeaderTimeDisplayAndPanelCases)
{
    // The header: a click while renaming emits nothing; Escape keeps the title.
    DeckHeaderWidget header(QStringLiteral("Deck"), nullptr);
    header.resize(200, 32);
    header.show();
    QSignalSpy clicks(&header, &DeckHeaderWidget::mouseClick);
    QSignalSpy doubles(&header, &DeckHeaderWidget::mouseDoubleClick);
    QSignalSpy renamed(&header, &DeckHeaderWidget::textChanged);
    QTest::mouseClick(&header, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    header.startEdit();
    ASSERT_TRUE(header.nameEditor()->isVisible());
    QTest::mousePress(&header, Qt::LeftButton, Qt::NoModifier, QPoint(150, 30));
    EXPECT_EQ(clicks.count(), 1);
    // Unlike the single click, a double click is still reported while the name is being edited.
    QTest::mouseDClick(&header, Qt::LeftButton);
    EXPECT_GE(doubles.count(), 1);
    header.nameEditor()->setText(QStringLiteral("Other"));
    // Escape has to restore the old text in the editor, hide it and emit no textChanged, so that
    // nobody is told of a name that was dropped.
    QTest::keyClick(header.nameEditor(), Qt::Key_Escape);
    EXPECT_EQ(header.title(), QStringLiteral("Deck"));
    EXPECT_EQ(header.nameEditor()->text(), QStringLiteral("Deck"));
    EXPECT_FALSE(header.nameEditor()->isVisible());
    EXPECT_EQ(renamed.count(), 0);
    header.setSubtitle(QStringLiteral("[2 slices]"));
    EXPECT_EQ(header.statusTip(), QStringLiteral("Deck ([2 slices])"));

    // The time display's blink colour.
    struct BlinkCase { int phase; double factor; };
    for (const BlinkCase &c : {BlinkCase{0, 1.0}, BlinkCase{12, 0.19}}) {
        // At phase 0 the colour is unchanged. At phase 12 it is dimmed to 0.19: 200 becomes 38,
        // 100 becomes 19 and 50 becomes 9, since 9.5 is cut and not rounded.
        const QColor color = DeckInfoScreen::blinkColor(QColor(200, 100, 50), c.phase);
        EXPECT_EQ(color.red(), int(200 * c.factor)) << c.phase;
        EXPECT_EQ(color.green(), int(100 * c.factor)) << c.phase;
        EXPECT_EQ(color.blue(), int(50 * c.factor)) << c.phase;
    }
    DeckInfoScreen screen;
    // The right button must leave the display mode alone; the left one moves it from 0 to 1.
    QTest::mouseClick(&screen, Qt::RightButton);
    EXPECT_EQ(screen.mode, 0);
    QTest::mouseClick(&screen, Qt::LeftButton);
    EXPECT_EQ(screen.mode, 1);

    // When the remaining time blinks.
    struct TimeCase { qint64 duration; qint64 remaining; bool blinks; };
    // A clip of 100 seconds blinks below 6 seconds left, one of 400 seconds below 12, and both
    // limits are exclusive. A clip of up to 15 seconds doesn't blink even with 1 ms left. Where
    // between 100 and 400 seconds the longer limit begins is not pinned down here.
    for (const TimeCase &c : {TimeCase{100000, 5999, true}, TimeCase{100000, 6000, false},
                              TimeCase{400000, 11999, true}, TimeCase{400000, 12000, false},
                              TimeCase{15000, 1, false}, TimeCase{15001, 5999, true}})
        EXPECT_EQ(DeckSourceWidget::blinks(c.duration, c.remaining), c.blinks) << c.duration << " " << c.remaining;

    // A deck panel of the console: widening turns the stacked control block side by side.
    window->showConsolePage();
    clickButton("buttonAddDeck");
    auto *panel = console->findChild<DeckSourceWidget *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->isVisible(); }, 20000));
    panel->setFixedWidth(300);
    ASSERT_TRUE(waitFor([&] { return panel->width() == 300; }, 20000));
    // The stacked block is 94 high and the one side by side 46. The width goes back to 300 at the
    // end to show that the change works in both directions.
    EXPECT_EQ(panel->controlBlockHeight(), 94);
    panel->setFixedWidth(500);
    ASSERT_TRUE(waitFor([&] { return panel->width() == 500; }, 20000));
    EXPECT_EQ(panel->controlBlockHeight(), 46);
    panel->setFixedWidth(300);
    ASSERT_TRUE(waitFor([&] { return panel->width() == 300; }, 20000));
    EXPECT_EQ(panel->controlBlockHeight(), 94);

    // Shift-click flips one row; a plain click on a selected row deselects it.
    DeckSource *d = deck(0);
    for (int i = 0; i < 3; ++i)
        d->addSource(factory->createAndLoad(8, QStringLiteral("COLORGEN"), QString()));
    ASSERT_TRUE(waitFor([&] { return panel->playlist()->items().size() == 3; }, 20000));
    const QList<PlaylistItem *> rows = panel->playlist()->items();
    QTest::mouseClick(rows[0], Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    // Shift adds the clicked row and not the range between, so the middle row has to stay
    // unselected. All the clicks land at (60, 10), away from the expand corner at the row's right
    // end.
    QTest::mouseClick(rows[2], Qt::LeftButton, Qt::ShiftModifier, QPoint(60, 10));
    EXPECT_TRUE(rows[0]->selected && rows[0]->active);
    EXPECT_FALSE(rows[1]->selected);
    EXPECT_TRUE(rows[2]->selected);
    EXPECT_EQ(d->selectedSources(), QList<AreaSource *>({d->sources().at(0), d->sources().at(2)}));
    // The plain click takes away the first row's own marks and leaves the third selected; it
    // doesn't clear the whole selection.
    QTest::mouseClick(rows[0], Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    EXPECT_FALSE(rows[0]->selected || rows[0]->active);
    EXPECT_TRUE(rows[2]->selected);

    // The sync button cycles the deck's channel 1, 2, 0.
    ButtonWidget *sync = panel->button(QStringLiteral("sync"));
    // The deck starts on channel 0, so three clicks give 1, 2 and 0 again.
    QList<int> channels;
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(sync, Qt::LeftButton);
        channels << d->syncChannel();
    }
    EXPECT_EQ(channels, QList<int>({1, 2, 0}));

    // A double click plays the row and makes it the only selection.
    QTest::mouseDClick(rows[1], Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    EXPECT_EQ(d->currentSource(), d->sources().at(1));
    EXPECT_EQ(d->selectedSources(), QList<AreaSource *>({d->sources().at(1)}));
}

namespace {

// Routes the rows' drags to a drop on a target while it lives.
class DragRoute
{
public:
    // The runner is static and serves all rows, so a test sees its own drop called in place of a
    // real drag, which would block in its own event loop. The drop refers to the test's local
    // variables, so the route must not outlive them; each one sits in a small block.
    explicit DragRoute(std::function<bool(QMimeData *, Qt::DropAction)> drop)
    {
        PlaylistItem::setDragRunner([drop](QMimeData *data, Qt::DropAction action) {
            // Answers as a real drag does: the proposed action if the target accepted, otherwise
            // IgnoreAction, from which the row can tell whether the drag succeeded.
            return drop(data, action) ? action : Qt::IgnoreAction;
        });
    }
    // A null runner takes the test's function out again, so later drags don't call into variables
    // that are gone.
    ~DragRoute() { PlaylistItem::setDragRunner(nullptr); }
};

// Presses a row, moves past the drag distance with `modifiers` held and releases.
void dragRow(PlaylistItem *row, Qt::KeyboardModifiers modifiers)
{
    const QPoint from(60, 10);
    QTest::mousePress(row, Qt::LeftButton, modifiers, from);
    const QPoint to = from + QPoint(0, 40);
    QMouseEvent move(QEvent::MouseMove, to, row->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, modifiers);
    // A move to another deck can delete the dragged row during the event, so the release is sent
    // only if the row still exists.
    QPointer<PlaylistItem> guard(row);
    QApplication::sendEvent(row, &move);
    if (guard)
        QTest::mouseRelease(row, Qt::LeftButton, modifiers, to);
}

// Answers the next file dialog with `path`, checking its title first.
std::function<void(QFileDialog *)> answerWith(const QString &title, const QString &path, QString *seenTitle)
{
    return [=](QFileDialog *dialog) {
        *seenTitle = dialog->windowTitle();
        // This is the name of the line edit in Qt's own file dialog. Where it isn't found, the
        // file is chosen through selectFile() instead.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (edit)
            edit->setText(path);
        else
            dialog->selectFile(path);
        // Accept and reject are queued so that they run from the dialog's event loop after this
        // callback returns. A dialog with another title is rejected and not left open, and the
        // stored title then shows in the failure which dialog it was.
        if (*seenTitle == title)
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    };
}

QStringList captionsOf(DeckSource *d)
{
    QStringList out;
    for (AreaSource *s : d->sources())
        out << s->caption();
    return out;
}

} // namespace

TEST_F(ConsolePanelsTest, RowDragsBetweenPanelsDeleteClearAndPlaylistFiles)
{
    window->showConsolePage();
    clickButton("buttonAddDeck");
    clickButton("buttonAddDeck");
    DeckSource *a = deck(0);
    DeckSource *b = deck(1);
    // With two decks in the console, a plain findChild would give the first panel for both, so
    // each is looked up by its deck.
    DeckSourceWidget *panelA = panelOf(console, a);
    DeckSourceWidget *panelB = panelOf(console, b);
    ASSERT_NE(panelA, nullptr);
    ASSERT_NE(panelB, nullptr);
    for (int i = 0; i < 3; ++i)
        a->addSource(factory->createAndLoad(8, QStringLiteral("COLORGEN"), QString()));
    for (int i = 0; i < 2; ++i)
        b->addSource(factory->createAndLoad(8, QStringLiteral("COLORGEN"), QString()));
    ASSERT_TRUE(waitFor([&] {
        return panelA->playlist()->items().size() == 3 && panelB->playlist()->items().size() == 2;
    }, 20000));
    // Captions travel with the clips, so the later lists show where each clip came from, whatever
    // its new position.
    for (int i = 0; i < a->count(); ++i)
        a->sources().at(i)->setCaption(QStringLiteral("A%1").arg(i + 1));
    for (int i = 0; i < b->count(); ++i)
        b->sources().at(i)->setCaption(QStringLiteral("B%1").arg(i + 1));
    // Plays the first clip, so that taking the second one away can be checked to leave the playing
    // clip alone.
    a->cueSource(a->sources().at(0), ActionReason::User);

    // A drag of A's row 2 onto the lower half of B's row 1 moves the clip there.
    AreaSource *moved = a->sources().at(1);
    {
        PlaylistItem *target = panelB->playlist()->itemForSource(b->sources().at(0));
        ASSERT_NE(target, nullptr);
        // Without modifiers the row must propose a move. The drop lands on the lower half of the
        // first row, which puts the clip at index 1.
        DragRoute route([&](QMimeData *data, Qt::DropAction action) {
            EXPECT_EQ(action, Qt::MoveAction);
            return dropOn(target, QPoint(10, target->height() - 5), data);
        });
        dragRow(panelA->playlist()->itemForSource(moved), Qt::NoModifier);
    }
    ASSERT_TRUE(waitFor([&] { return b->count() == 3 && a->count() == 2; }, 20000));
    // The same object must turn up in the other deck with its owner changed; a copy put in its
    // place would fail here.
    EXPECT_EQ(b->sources().at(1), moved);
    EXPECT_EQ(moved->ownerDeck(), b);
    EXPECT_EQ(a->indexOfSource(moved), -1);
    EXPECT_EQ(a->currentSource(), a->sources().at(0));
    ASSERT_TRUE(waitFor([&] {
        return panelA->playlist()->items().size() == 2 && panelB->playlist()->items().size() == 3;
    }, 20000));
    EXPECT_NE(panelB->playlist()->itemForSource(moved), nullptr);
    EXPECT_EQ(panelA->playlist()->itemForSource(moved), nullptr);

    // With Ctrl, a drag onto B's spacer appends a copy and A keeps its clip.
    AreaSource *original = a->sources().at(1);
    {
        DragRoute route([&](QMimeData *data, Qt::DropAction action) {
            EXPECT_EQ(action, Qt::CopyAction);
            // Ctrl is passed to the drop as well as to the drag, since the receiving side sees
            // only the drop event's own modifiers.
            return dropOn(panelB->playlist()->spacer(), QPoint(5, 5), data, Qt::ControlModifier);
        });
        dragRow(panelA->playlist()->itemForSource(original), Qt::ControlModifier);
    }
    ASSERT_TRUE(waitFor([&] { return b->count() == 4; }, 20000));
    EXPECT_EQ(a->count(), 2);
    EXPECT_EQ(a->sources().at(1), original);
    AreaSource *copy = b->sources().last();
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->sourceType(), original->sourceType());
    EXPECT_EQ(copy->displayName(), original->displayName());
    EXPECT_EQ(copy->ownerDeck(), b);
    // The clip moved first, A2, sits behind B1. The copy of A3 comes last and has taken over the
    // caption of its original.
    EXPECT_EQ(captionsOf(b), QStringList({"B1", "A2", "B2", "A3"}));

    // Delete removes the selected rows only.
    ASSERT_TRUE(waitFor([&] { return panelB->playlist()->items().size() == 4; }, 20000));
    // Selects the first and third rows, B1 and B2, which are not neighbours. Deleting by range
    // instead of by selection would take A2 along with them.
    QTest::mouseClick(panelB->playlist()->itemForSource(b->sources().at(0)), Qt::LeftButton, Qt::NoModifier,
                      QPoint(60, 10));
    QTest::mouseClick(panelB->playlist()->itemForSource(b->sources().at(2)), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(60, 10));
    ASSERT_EQ(b->selectedSources().size(), 2);
    QTest::mouseClick(panelB->button(QStringLiteral("delete")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return b->count() == 2; }, 20000));
    EXPECT_EQ(captionsOf(b), QStringList({"A2", "A3"}));
    EXPECT_EQ(panelB->playlist()->items().size(), 2);

    // Save through the dialog, clear, then load the file back.
    const QString kvl = dir.filePath(QStringLiteral("saved"));
    QString title;
    // The first function opens the dialog, which blocks until it is closed; the second is called
    // with the open dialog and answers it.
    ASSERT_TRUE(withModalDialog<QFileDialog>(
        [&] { clickListMenuButton(panelB, QStringLiteral("save")); },
        answerWith(QStringLiteral("Save KOVRA 2 Playlist"), kvl, &title)));
    EXPECT_EQ(title, QStringLiteral("Save KOVRA 2 Playlist"));
    ASSERT_TRUE(QFileInfo::exists(kvl + QStringLiteral(".kvl")));
    EXPECT_EQ(b->count(), 2);

    clickListMenuButton(panelB, QStringLiteral("clear"));
    ASSERT_TRUE(waitFor([&] { return b->count() == 0; }, 20000));
    EXPECT_TRUE(panelB->playlist()->items().isEmpty());

    // A file that is no playlist leaves the deck as it was.
    const QString notAList = dir.filePath(QStringLiteral("other.kvl"));
    {
        QFile f(notAList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a playlist");
    }
    a->setSelectedSources({});
    // The dialog itself is accepted here, so it is the content that must be turned down. The deck
    // keeps A1 and A3, as A2 had moved away earlier.
    ASSERT_TRUE(withModalDialog<QFileDialog>([&] { clickListMenuButton(panelA, QStringLiteral("load")); },
                                             answerWith(QStringLiteral("Load KOVRA 2 Playlist"), notAList, &title)));
    settle();
    EXPECT_EQ(captionsOf(a), QStringList({"A1", "A3"}));

    ASSERT_TRUE(withModalDialog<QFileDialog>(
        [&] { clickListMenuButton(panelB, QStringLiteral("load")); },
        answerWith(QStringLiteral("Load KOVRA 2 Playlist"), kvl + QStringLiteral(".kvl"), &title)));
    EXPECT_EQ(title, QStringLiteral("Load KOVRA 2 Playlist"));
    ASSERT_TRUE(waitFor([&] { return b->count() == 2; }, 20000));
    // The deck was emptied before, so both clips and their captions can have come only from the
    // saved file.
    EXPECT_EQ(captionsOf(b), QStringList({"A2", "A3"}));
    EXPECT_EQ(typesOf(b), QList<int>({8, 8}));
    ASSERT_TRUE(waitFor([&] { return panelB->playlist()->items().size() == 2; }, 20000));
    // A loaded list is new clips, not the ones the other deck holds.
    EXPECT_NE(b->sources().at(0), a->sources().at(1));
}

TEST_F(ConsolePanelsTest, TimeLinePopupDrivesThePlayingMovieOfItsDeck)
{
    window->showConsolePage();
    clickButton("buttonAddDeck");
    clickButton("buttonAddDeck");
    DeckSource *d = deck(0);
    DeckSource *other = deck(1);
    DeckSourceWidget *panel = panelOf(console, d);
    ASSERT_NE(panel, nullptr);
    // Ten seconds leave room for a loop from about 2 to 6 seconds with film to spare on both
    // sides. The duration is then checked against 9000 ms because a container may report slightly
    // less.
    BaseMovieSource *movie = dropMovie(d, panel, dir.filePath(QStringLiteral("long.mov")), 10);
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(waitFor([&] { return movie->mediaDuration() >= 9000; }, 20000));

    // Both decks on channel 1, the other deck its master.
    QTest::mouseClick(panel->button(QStringLiteral("sync")), Qt::LeftButton);
    QTest::mouseClick(panelOf(console, other)->button(QStringLiteral("sync")), Qt::LeftButton);
    ASSERT_EQ(d->syncChannel(), 1);
    ASSERT_EQ(other->syncChannel(), 1);

    // Played from its row, the clip is the popup's movie.
    QTest::mouseDClick(panel->playlist()->items().first(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    // Waits until the position has passed 200 ms, which shows that the film is really running and
    // not merely marked as playing.
    ASSERT_TRUE(waitFor([&] { return movie->isPlaying() && movie->position() > 200; }, 20000));
    TimeLineControlPopup *popup = panel->timeLinePopup();
    ASSERT_TRUE(waitFor([&] { return popup->attachedMovie() != nullptr; }, 20000));
    auto *timeline = qobject_cast<MovieTimeline *>(popup->attachedMovie());
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->source(), movie);
    // The preview's time display follows the clip: time played over time left.
    auto *preview = panel->findChild<PreviewRender *>();
    ASSERT_NE(preview, nullptr);
    DeckInfoScreen *info = preview->infoScreen;
    EXPECT_FALSE(info->frame);
    EXPECT_FALSE(info->fill);
    EXPECT_EQ(info->timeColor, QColor(Qt::white));
    EXPECT_EQ(info->captionColor, theme::Selected);
    EXPECT_EQ(info->pattern.text(), QStringLiteral("88:88:88"));
    ASSERT_TRUE(waitFor([&] {
        // For a ten second clip the played time might read 00:00:02 and the time left 00:00:07.
        // Asking for a played time other than zero rules out a display that hasn't been updated
        // yet.
        const QString played = info->time(), left = info->caption();
        return played.startsWith(QStringLiteral("00:00:0")) && played != QStringLiteral("00:00:00")
               && left.startsWith(QStringLiteral("00:00:0"));
    }, 20000)) << info->time().toStdString() << " " << info->caption().toStdString();
    // A ten second clip is below the 15 second limit for blinking, however little time is left.
    EXPECT_FALSE(info->isBlinking());
    QTest::mouseClick(panel->progress(), Qt::LeftButton, Qt::NoModifier, QPoint(20, panel->progress()->height() / 2));
    ASSERT_TRUE(waitFor([&] { return popup->isVisible(); }, 20000));
    // Only three of the buttons are reached by name here; the others are picked by their order
    // among the direct children. The count and the check that the fifth is prevButton catch a
    // change in that order.
    const QList<ButtonWidget *> buttons = popup->findChildren<ButtonWidget *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 7);
    ASSERT_EQ(buttons.at(4), popup->prevButton);
    ButtonWidget *beginLoop = buttons.at(0);
    ButtonWidget *endLoop = buttons.at(1);

    // Gives the master role to the other deck first, so that the pause below has to take it back
    // to pass.
    other->claimSyncMaster();
    ASSERT_TRUE(other->syncDevice()->isMaster());
    ASSERT_FALSE(d->syncDevice()->isMaster());

    // Pause: the movie stops advancing and its deck takes the channel.
    QTest::mouseClick(popup->playButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !movie->isPlaying() && movie->avPlayer()->isPaused(); }, 20000));
    EXPECT_TRUE(d->syncDevice()->isMaster());
    EXPECT_FALSE(other->syncDevice()->isMaster());

    // Steps move the paused movie a frame each way.
    settle();
    const qint64 paused = movie->position();
    // The pause made this deck the master, so the role is given away again; otherwise the check
    // after the step would prove nothing.
    other->claimSyncMaster();
    QTest::mouseClick(popup->nextButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return movie->position() > paused; }, 20000)) << paused;
    EXPECT_TRUE(d->syncDevice()->isMaster());
    // At 25 frames a second a frame lasts 40 ms, so up to two frames are allowed.
    EXPECT_LE(movie->position(), paused + 80);
    EXPECT_FALSE(movie->isPlaying());
    const qint64 stepped = movie->position();
    QTest::mouseClick(popup->prevButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return movie->position() < stepped; }, 20000)) << stepped;

    // The loop range from the current position, on the player and in the clip's parameter.
    movie->seek(2000);
    ASSERT_TRUE(waitFor([&] { return std::abs(movie->position() - 2000) <= 40; }, 20000)) << movie->position();
    // The seek may land up to a frame away from 2000, so the position actually reached is read
    // back and used as the expected loop begin. The loop end below is handled in the same way.
    const qint64 begin = movie->position();
    QTest::mouseClick(beginLoop, Qt::LeftButton);
    movie->seek(6000);
    ASSERT_TRUE(waitFor([&] { return std::abs(movie->position() - 6000) <= 40; }, 20000)) << movie->position();
    const qint64 end = movie->position();
    QTest::mouseClick(endLoop, Qt::LeftButton);
    EXPECT_EQ(movie->avPlayer()->startPosition(), begin);
    EXPECT_EQ(movie->avPlayer()->stopPosition(), end);
    EXPECT_EQ(movie->movieParameter()->startPosition(), begin);
    EXPECT_EQ(movie->movieParameter()->stopPosition(), end);
    // Opened again, the popup shows that range.
    panel->showTimeline();
    ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }, 20000));
    panel->showTimeline();
    ASSERT_TRUE(waitFor([&] { return popup->isVisible(); }, 20000));
    EXPECT_EQ(popup->timeline->loopBegin, begin);
    EXPECT_EQ(popup->timeline->loopEnd, end);

    // Played again from its start, the movie starts at the loop's begin.
    QTest::mouseClick(popup->playButton, Qt::LeftButton);
    // The movie stood near 6000, so a position between about 2000 and 3500 can come only from the
    // restart, and it shows that the restart goes to the loop's begin and not to 0.
    QTest::mouseClick(buttons.at(3), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return movie->isPlaying() && movie->position() >= begin && movie->position() < begin + 1500;
    }, 20000)) << movie->position();

    // Removing the clip detaches it.
    QTest::mouseClick(panel->playlist()->items().first(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    // Delete acts on the selection, so this makes sure that the clip is selected before the button
    // is pressed.
    ASSERT_EQ(d->selectedSources().size(), 1);
    QTest::mouseClick(panel->button(QStringLiteral("delete")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return d->count() == 0; }, 20000));
    // The popup outlives the clip and has to let go of it, or the next press on the transport
    // would reach a movie that is no longer in the deck.
    ASSERT_TRUE(waitFor([&] { return popup->attachedMovie() == nullptr; }, 20000));
    EXPECT_EQ(popup->timeline->currentSource(), nullptr);
}

// A movie clip's row unfolds its parameters; a press on the clip's title or
// on its time overlay opens the clip's transport, which stays open until a
// press elsewhere.
TEST_F(ConsolePanelsTest, AClipsTransportOpensForAPressOnItsTitle)
{
    // The presses in this test are checked against the widget really lying under the pointer, so
    // the window is made large and active first to keep the row and its parameters in view.
    window->resize(1600, 1000);
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->windowHandle(), Qt::Key_F8);
    ASSERT_TRUE(waitFor([&] { return console->isVisible(); }, 5000));
    clickButton("buttonAddDeck");
    DeckSource *d = deck(0);
    DeckSourceWidget *panel = panelOf(console, d);
    ASSERT_NE(panel, nullptr);
    BaseMovieSource *movie = dropMovie(d, panel, dir.filePath(QStringLiteral("clip.mov")), 4);
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(waitFor([&] { return movie->isLoaded(); }, 20000));

    // The expand corner of the row.
    PlaylistItem *row = panel->playlist()->items().first();
    // The expand corner lies at the right end of the row, 10 pixels in from the edge.
    const QPoint corner(row->width() - 10, 10);
    ASSERT_TRUE(isUnderPointer(row, corner));
    pressAt(row, corner);
    releaseAt(row, corner);
    MovieParameterWidget *clip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The parameter widget is looked up afresh on each try, because it may not exist until the
        // row has unfolded.
        clip = row->parametersView->findChild<MovieParameterWidget *>();
        return clip && row->parametersView->isVisible();
    }, 10000));
    // Its group unfolds from the group's header.
    SlideBox *group = nullptr;
    // Walks up the parents to the nearest SlideBox, the foldable group that the clip's parameters
    // sit in.
    for (QWidget *w = clip->parentWidget(); w && !group; w = w->parentWidget())
        group = qobject_cast<SlideBox *>(w);
    ASSERT_NE(group, nullptr);
    // The header toggles the group, so pressing it when it is already open would fold the clip's
    // parameters away.
    if (!clip->isVisible()) {
        ButtonWidget *header = group->headerButton();
        ASSERT_TRUE(isUnderPointer(header, header->rect().center()));
        pressAt(header, header->rect().center());
        releaseAt(header, header->rect().center());
    }
    ASSERT_TRUE(waitFor([&] { return clip->isVisible() && clip->labelText->isVisible(); }, 10000));
    TimeLineControlPopup *transport = nullptr;
    // The window holds more than one transport popup, the deck panel's own among them, so the
    // right one is found by its owner.
    for (TimeLineControlPopup *p : window->findChildren<TimeLineControlPopup *>())
        if (p->owner == clip)
            transport = p;
    ASSERT_NE(transport, nullptr);

    QList<QWidget *> targets{clip->labelText};
    for (ClikedLabel *overlay : clip->findChildren<ClikedLabel *>())
        if (overlay->isVisible())
            targets << overlay;
    // Each pass ends with the transport closed by a press outside, so the next target starts from
    // a closed popup and has to open it by itself.
    for (QWidget *target : targets) {
        SCOPED_TRACE(target->metaObject()->className());
        const OpenCheck press = pressOpensAndStays(target, transport, [&] { return transport->isVisible(); });
        EXPECT_TRUE(press.underPointer);
        EXPECT_TRUE(press.openAfter300ms);
        EXPECT_TRUE(press.openAfterAnotherTurn);
        EXPECT_FALSE(press.outside.isEmpty()) << "no label to press outside";
        EXPECT_TRUE(press.closed);
    }
    // Closing hides the transport but doesn't detach the clip, so it is ready to be opened again.
    EXPECT_NE(transport->attachedMovie(), nullptr);
}
