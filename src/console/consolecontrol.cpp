// The console's control items and its global play commands.
#include "console/mediamanagerform.h"

#include "console/consolepanels.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "geometry/area.h"
#include "media/synccontroller.h"
#include "params/parameter.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/mixersource.h"
#include "sources/moviesourcebase.h"
#include "sources/sourcesfactory.h"

#include <QFileInfo>
#include <cmath>

namespace {

constexpr int kMovieType = 4;
constexpr int kAudioType = 15;
constexpr int kAnimatedType = 13;

// A level argument: 1 when missing, clamped to 0..1; not above 0 (NaN too) gives 0.
float levelArgument(const QVariantList &args)
{
    bool ok = true;
    const double v = args.isEmpty() ? 1.0 : args.first().toDouble(&ok);
    // Written as !(v > 0) because a comparison with NaN is false: v <= 0 would let NaN through to
    // the result. Text that is not a number clears ok and also ends as 0, while 3 becomes 1.
    if (!ok || !(v > 0))
        return 0.0f;
    return v > 1 ? 1.0f : float(v);
}

// A 1-based clip number: 1 when missing, 0 when not a number.
int clipNumber(const QVariantList &args)
{
    if (args.isEmpty())
        return 1;
    bool ok = false;
    const int i = args.first().toInt(&ok);
    return ok ? i : 0;
}

// Switch argument: -1 or missing toggles, 0 off, anything else on.
bool switchArgument(const QVariantList &args, bool current)
{
    bool ok = false;
    const int v = args.isEmpty() ? -1 : args.first().toInt(&ok);
    // An unreadable argument returns the present state, so the caller sets what is already set;
    // without this test toInt's 0 would switch the thing off.
    if (!ok && !args.isEmpty())
        return current;
    return v == -1 ? !current : v != 0;
}

// Prefers the context's own controller and falls back to the shared instance when there is no
// context or it has none. MasterLock and startAll use the result without a null test.
SyncController *syncController(WorkContext *context)
{
    SyncController *c = context ? context->syncController() : nullptr;
    return c ? c : SyncController::instance();
}

// Holds master hand-overs for the length of one global command.
struct MasterLock
{
    // The lock is tied to scope so that each way out of a command releases it. It sends a plain
    // true and false, so an inner MasterLock on the same controller would send false while the
    // outer one is still alive: startAll, stopAll, nextAll and prevAll each create one and do not
    // call one another.
    explicit MasterLock(SyncController *c) : controller(c) { controller->setMasterLocked(true); }
    ~MasterLock() { controller->setMasterLocked(false); }
    SyncController *controller;
};

bool isMovieOrAudio(const AreaSource *clip)
{
    return clip && (clip->sourceType() == kMovieType || clip->sourceType() == kAudioType);
}

} // namespace

// The claim comes first, so the deck has asked to be sync master before its clip changes. stepAll
// calls cueSource directly and so makes no claim.
void MediaManagerForm::cue(DeckSource *deck, AreaSource *clip)
{
    deck->claimSyncMaster();
    deck->cueSource(clip, ActionReason::User);
}

// Rebuilds the whole set of control addresses from the present project, decks and mixers: global
// triggers first, then the three project levels, then one group per deck and per mixer. Values and
// connections are bound to the objects found now, so a changed project or deck order shows in the
// addresses only after another call.
void MediaManagerForm::buildOperatedItems()
{
    // Work already queued for the old items runs before they go.
    retireAllOperatedItems();
    const auto trigger = [this](const char *address, const char *help, std::function<void()> run) {
        addOperatedItem(QString::fromLatin1(address), {}, [run](const QVariantList &) { run(); },
                        QString::fromLatin1(help));
    };
    trigger("/kovra/media/startall", "%ADDR% - trigger to start all decks.", [this] { startAll(false); });
    trigger("/kovra/media/stopall", "%ADDR% - trigger to stop all decks.", [this] { stopAll(false); });
    trigger("/kovra/media/startselected", "%ADDR% - trigger to start all selected clips.", [this] { startAll(true); });
    trigger("/kovra/media/stopselected", "%ADDR% - trigger to stop all selected clips.", [this] { stopAll(true); });
    trigger("/kovra/media/nextall", "%ADDR% - trigger to switch to a next item in all decks.", [this] { nextAll(); });
    trigger("/kovra/media/previousall", "%ADDR% - trigger to switch on a previous item in all decks.",
            [this] { prevAll(); });
    Project *project = m_context->project();
    OperatedItem *volume =
        addOperatedItem(QStringLiteral("/kovra/media/globalvolume"), {OperatedArgDouble},
                        [this](const QVariantList &args) { setProjectVolume(args); },
                        QStringLiteral("%ADDR% f, where f from 0.0 to 1.0."));
    OperatedItem *opacity =
        addOperatedItem(QStringLiteral("/kovra/media/globalopacity"), {OperatedArgDouble},
                        [this](const QVariantList &args) { setProjectFader(args); },
                        QStringLiteral("%ADDR% f, where f from 0.0 to 1.0."));
    OperatedItem *mute = addOperatedItem(QStringLiteral("/kovra/media/globalmute"), {OperatedArgBool},
                                         [this](const QVariantList &args) { setProjectMute(args); },
                                         QStringLiteral("%ADDR% i, 0 unmute, 1 mute, -1 toggle"));
    // Without a project the three items still exist, but they get no value getter. The getters
    // keep the raw project pointer, so these items must not be read after that project is gone; a
    // new project needs a new build.
    if (project) {
        volume->setValueGetter([project] { return QVariant(project->globalVolume()); });
        opacity->setValueGetter([project] { return QVariant(project->globalFader()); });
        mute->setValueGetter([project] { return QVariant(project->audioMute()); });
        connect(project, &Project::volumeChanged, volume, &OperatedItem::changing);
        connect(project, &Project::globalFaderChanged, opacity, &OperatedItem::changing);
        connect(project, &Project::audioMuteChanged, mute, &OperatedItem::changing);
    }

    SourcesFactory *factory = m_context->sourcesFactory();
    // The number in the address is the position in m_deckKeys plus 1, and a skipped key still uses
    // up its number: with three keys and no source for the second, the addresses are /kovra/deck1
    // and /kovra/deck3.
    for (int i = 0; i < m_deckKeys.size(); ++i) {
        ConsoleElementInfo *info = m_registry.value(m_deckKeys.at(i));
        if (!info || !factory || !factory->source(info->key))
            continue;
        info->index = i;
        info->address = QStringLiteral("/kovra/deck%1").arg(i + 1);
        buildDeckItems(info);
    }
    for (int i = 0; i < m_mixerKeys.size(); ++i) {
        ConsoleElementInfo *info = m_registry.value(m_mixerKeys.at(i));
        if (!info || !factory || !factory->source(info->key))
            continue;
        info->index = i;
        info->address = QStringLiteral("/kovra/mixer%1").arg(i + 1);
        buildMixerItems(info);
    }
}

// Registers the addresses of one deck. info->address must already be set and the deck must exist,
// because the connections below use it untested; buildOperatedItems sees to both. Commands added
// with alias set also answer under the playlist name, so /kovra/deck2/play and
// /kovra/playlist2/play do the same.
void MediaManagerForm::buildDeckItems(ConsoleElementInfo *info)
{
    const QString base = info->address;
    QString playlist = base;
    playlist.replace(QLatin1String("/kovra/deck"), QLatin1String("/kovra/playlist"));
    const QString key = info->key;
    // Handlers find their deck again by key: the item may outlive its entry.
    const auto deck = [this, key] { return deckOf(m_registry.value(key)); };
    // The panel is looked up by key as well, and the kind is tested before the cast, since the
    // registry holds mixers too.
    const auto panel = [this, key]() -> DeckSourceWidget * {
        ConsoleElementInfo *e = m_registry.value(key);
        return e && e->kind == ConsoleElementInfo::Deck ? static_cast<DeckSourceWidget *>(e->widget) : nullptr;
    };
    // This helper captures the locals by reference and is only good during this call, whereas the
    // handler it registers copies deck and run. When the deck is gone the handler does nothing.
    const auto add = [&](const char *suffix, const QList<int> &types, const char *help, bool alias,
                         std::function<void(DeckSource *, const QVariantList &)> run) {
        const QString address = base + QString::fromLatin1(suffix);
        OperatedItem *item = addOperatedItem(
            address, types,
            [deck, run](const QVariantList &args) {
                if (DeckSource *d = deck())
                    run(d, args);
            },
            QString::fromLatin1(help));
        if (alias)
            addOperatedItemAlias(address, playlist + QString::fromLatin1(suffix));
        return item;
    };
    const char *const switchHelp = "%ADDR% i - where i is 0 - off, 1 - on, -1 - toggle";
    const char *const levelHelp = "%ADDR% f - where f from 0.0 to 1.0";
    DeckSource *d = deck();

    OperatedItem *solo = add("/videosolo", {OperatedArgBool}, switchHelp, true,
                             [](DeckSource *d, const QVariantList &a) { d->setSolo(switchArgument(a, d->isSolo())); });
    solo->setValueGetter([deck] { DeckSource *d = deck(); return QVariant(d && d->isSolo()); });
    connect(d, &DeckSource::soloChanged, solo, &OperatedItem::changing);
    OperatedItem *mute = add("/mute", {OperatedArgBool}, switchHelp, true, [](DeckSource *d, const QVariantList &a) {
        d->setAudioMuted(switchArgument(a, d->isAudioMuted()));
    });
    mute->setValueGetter([deck] { DeckSource *d = deck(); return QVariant(d && d->isAudioMuted()); });
    // /mute and /volume both listen to volumeChanged, so one emission notifies both items.
    connect(d, &AreaSource::volumeChanged, mute, &OperatedItem::changing);
    OperatedItem *hide = add("/hide", {OperatedArgBool}, switchHelp, true, [](DeckSource *d, const QVariantList &a) {
        d->setVideoMuted(switchArgument(a, d->isHidden()));
    });
    hide->setValueGetter([deck] { DeckSource *d = deck(); return QVariant(d && d->isHidden()); });
    connect(d, &AreaSource::opacityChanged, hide, &OperatedItem::changing);
    OperatedItem *volume = add("/volume", {OperatedArgDouble}, levelHelp, true,
                               [](DeckSource *d, const QVariantList &a) { d->setVolume(levelArgument(a)); });
    volume->setValueGetter([deck] { DeckSource *d = deck(); return QVariant(d ? d->volume() : 0.0f); });
    connect(d, &AreaSource::volumeChanged, volume, &OperatedItem::changing);
    // Goes through the panel's setLevel, unlike /volume, which sets the deck directly; without a
    // deck panel the command has no effect. The value read back is the deck's fader.
    OperatedItem *opacity = add("/opacity", {OperatedArgDouble}, levelHelp, true,
                                [panel](DeckSource *, const QVariantList &a) {
                                    if (DeckSourceWidget *p = panel())
                                        p->setLevel(levelArgument(a));
                                });
    opacity->setValueGetter([deck] { DeckSource *d = deck(); return QVariant(d ? d->deckFaderValue() : 0.0f); });
    connect(d, &DeckSource::deckFaderChanged, opacity, &OperatedItem::changing);

    add("/play", {OperatedArgInt}, "%ADDR% i - where i is a number of an item in the deck, start from 1", true,
        [this](DeckSource *d, const QVariantList &a) {
            // Clip 3 is sources().at(2); a missing number plays the first clip, and text gives 0
            // and is rejected. The clip is cued only when it is not the current one, and the deck
            // started only when it is not playing, so naming the clip that already plays changes
            // nothing.
            const int i = clipNumber(a);
            if (i < 1 || i > d->count())
                return;
            AreaSource *clip = d->sources().at(i - 1);
            if (clip != d->currentSource())
                cue(d, clip);
            if (!d->isPlaying())
                d->start(ActionReason::User);
        });
    add("/select", {OperatedArgInt},
        "%ADDR% i - select the clip, where i is a number of an item in the deck, start from 1", true,
        [panel](DeckSource *d, const QVariantList &a) {
            const int i = clipNumber(a);
            if (i < 1 || i > d->count())
                return;
            d->setSelectedSources({d->sources().at(i - 1)});
            if (DeckSourceWidget *p = panel())
                p->refreshSelectionMarks();
        });
    add("/stop", {}, "%ADDR% - stop trigger", true,
        [](DeckSource *d, const QVariantList &) { d->stop(ActionReason::User); });
    const auto jump = [this](bool relative) {
        return [this, relative](DeckSource *d, const QVariantList &a) {
            Project *project = m_context->project();
            if (project && project->isLoading())
                return;
            // A missing argument counts as 1 second. Text, NaN and infinity are refused before the
            // arithmetic, and so is a current clip that is neither movie nor audio.
            bool ok = true;
            const double f = a.isEmpty() ? 1.0 : a.first().toDouble(&ok);
            AreaSource *clip = d->currentSource();
            if (!ok || !std::isfinite(f) || !isMovieOrAudio(clip))
                return;
            auto *movie = dynamic_cast<BaseMovieSource *>(clip);
            if (!movie)
                return;
            // In doubles, then clamped: neither the product nor the sum may
            // overflow on its way to the player.
            const double ms = f * 1000.0 + (relative ? double(clip->position()) : 0.0);
            // With the clip at 10000 ms, 2.5 seeks to 2500 for /jump and to 12500 for
            // /jumprelative. The clamp is to the range of qint64 only, so a negative time reaches
            // seek as it is.
            movie->seek(kovra::clampToInt<qint64>(ms));
        };
    };
    add("/jump", {OperatedArgDouble},
        "%ADDR% f - where f is the time in seconds to jump on the timeline for current clip in the deck", true,
        jump(false));
    add("/jumprelative", {OperatedArgDouble},
        "%ADDR% f - where f is the delta time in seconds to jump on the timeline for current clip in the deck", true,
        jump(true));
    add("/pause", {}, "%ADDR% - the current clip pause", true,
        [](DeckSource *d, const QVariantList &) { d->pause(ActionReason::User); });
    add("/unpause", {}, "%ADDR% - the current clip unpause", true,
        [](DeckSource *d, const QVariantList &) { d->resume(ActionReason::User); });
    add("/pausetoggle", {}, "%ADDR% - the pause state toggle of the current clip", true,
        [](DeckSource *d, const QVariantList &) {
            if (d->isPlaying())
                d->pause(ActionReason::User);
            else
                d->resume(ActionReason::User);
        });
    const auto step = [this, panel](bool forward) {
        return [this, panel, forward](DeckSource *d, const QVariantList &) {
            if (forward)
                d->playNext();
            else
                d->playPrevious();
            if (DeckSourceWidget *p = panel())
                p->invalidateDeckSlices();
            m_context->updateCanvas();
        };
    };
    add("/next", {}, "%ADDR% - play the next item", true, step(true));
    add("/previous", {}, "%ADDR% - play the previous item", true, step(false));
    const char *const loadHelp = "%ADDR% i, s - where i is a number of an item in the deck where the file should be "
                                 "inserted, start from 1. Use -1 to append to the end. s is full path to the file.";
    add("/loadmovie", {OperatedArgInt}, loadHelp, true,
        [this, key](DeckSource *, const QVariantList &a) { loadClip(m_registry.value(key), kMovieType, a); });
    add("/loadaudio", {OperatedArgInt}, loadHelp, true,
        [this, key](DeckSource *, const QVariantList &a) { loadClip(m_registry.value(key), kAudioType, a); });
    add("/removeitem", {OperatedArgInt},
        "%ADDR% i - where i is a number of an item in the deck to be removed. Use -1 to append to the end. s is file "
        "with full path.",
        true, [this, panel](DeckSource *d, const QVariantList &a) {
            const int i = clipNumber(a);
            if (!a.isEmpty() && !a.first().canConvert<int>())
                return;
            if (i < 0 || i >= d->count())
                return;
            d->removeSource(d->sources().at(i));
            if (SourcesFactory *f = m_context->sourcesFactory())
                emit f->attachedChanged();
            if (DeckSourceWidget *p = panel()) {
                p->doChangedSources();
                p->doRefreshCurrentItem();
            }
        });

    const QString item = base + QStringLiteral("/item");
    addOperatedBranch(
        item,
        [this, deck, item, playlist](const QString &address, const QVariantList &args) {
            DeckSource *d = deck();
            if (!d)
                return;
            // The same handler serves both names, so the prefix to cut depends on which one was
            // used. For /kovra/deck1/item3/opacity and /kovra/playlist1/item3/opacity alike, rest
            // is 3/opacity, which splits into n = 3 and the command opacity.
            QString rest = address.startsWith(item) ? address.mid(item.size())
                                                    : address.mid(playlist.size() + int(qstrlen("/item")));
            const int slash = rest.indexOf(QLatin1Char('/'));
            if (slash < 0)
                return;
            dispatchItemBranch(d, rest.left(slash), rest.mid(slash + 1), args);
        },
        QStringLiteral("%ADDR%N/... - the link to a source (%LNK%...) that corresponds to the N item in the deck. N "
                       "can be a number from 1 or 'current'."));
    addOperatedItemAlias(item, playlist + QStringLiteral("/item"));
    setOperatedItemTitle(item, base + QStringLiteral("/itemN"));
    setOperatedItemLink(item, QStringLiteral("/kovra/sources/"));
    const QString start = base + QStringLiteral("/start");
    addOperatedBranch(
        start,
        [this, deck, start](const QString &address, const QVariantList &) {
            if (DeckSource *d = deck()) {
                // Only the text up to the next slash counts: /kovra/deck1/start2/x gives 2. A bare
                // /start leaves n empty, which clipIndexOf turns into -1, so nothing starts.
                QString n = address.mid(start.size());
                const int slash = n.indexOf(QLatin1Char('/'));
                if (slash >= 0)
                    n = n.left(slash);
                startDeckClip(d, n);
            }
        },
        QStringLiteral("%ADDR%N/... - start the N item in the deck. N can be a number from 1 or 'current'."));
    setOperatedItemTitle(start, base + QStringLiteral("/startN"));

    add("/selected/toggle", {}, "%ADDR% - toggle the queue/playing state of selected clip in this deck", false,
        [this](DeckSource *d, const QVariantList &) { toggleSelected(d); });
    add("/tobeginning", {}, "%ADDR% - jump to begin of the current clip in this deck", false,
        [this](DeckSource *d, const QVariantList &) { rewindCurrent(d); });
    // The steps of a million stand for the two ends: selectRelative clamps its target to the list,
    // so in a deck of fewer clips than that they land on the first and the last one.
    const struct
    {
        const char *suffix;
        const char *help;
        int delta;
    } moves[] = {
        {"/selected/next", "%ADDR% - select the next clip in this deck", 1},
        {"/selected/prev", "%ADDR% - select the previous clip in this deck", -1},
        {"/selected/first", "%ADDR% - select the first clip in this deck", -1000000},
        {"/selected/last", "%ADDR% - select the last clip in this deck", 1000000},
    };
    for (const auto &m : moves) {
        const int delta = m.delta;
        add(m.suffix, {}, m.help, false, [this, delta](DeckSource *d, const QVariantList &) { selectRelative(d, delta); });
    }
}

// N of the "/item" and "/start" branches: "current" or a 1-based number;
// -1 for none.
static int clipIndexOf(const DeckSource *deck, const QString &n)
{
    // May itself be negative when the deck has no current clip, which is why the callers test the
    // index again.
    if (n == QLatin1String("current"))
        return deck->currentIndex();
    bool ok = false;
    const int i = n.toInt(&ok);
    // In a deck of four clips, 1 to 4 give 0 to 3, while 0, 5 and text give -1.
    return ok && i >= 1 && i <= deck->count() ? i - 1 : -1;
}

// Passes the command to the parameters of one clip. Each of them gets it, with no stop at a first
// match, so it is up to parseOSCCommand to tell whether the command is meant for that parameter.
// An index outside the deck ends the command quietly.
void MediaManagerForm::dispatchItemBranch(DeckSource *deck, const QString &n, const QString &command,
                                          const QVariantList &args)
{
    const int index = clipIndexOf(deck, n);
    if (index < 0 || index >= deck->count())
        return;
    AreaSource *clip = deck->sources().at(index);
    for (Parameter *p : clip->parameters())
        p->parseOSCCommand(command, args);
}

// Follows the steps of /play, but takes the clip as text so that "current" works too:
// /startcurrent starts the deck on the clip it has. The index is logged before it is tested, so a
// bad number shows as -1.
void MediaManagerForm::startDeckClip(DeckSource *deck, const QString &n)
{
    const int index = clipIndexOf(deck, n);
    kMsg() << "OSC start clip num: " << index;
    if (index < 0 || index >= deck->count())
        return;
    AreaSource *clip = deck->sources().at(index);
    if (clip != deck->currentSource())
        cue(deck, clip);
    if (!deck->isPlaying())
        deck->start(ActionReason::User);
}

// Only the first selected clip counts. If it plays, the clip itself is stopped; otherwise it is
// cued, which also claims the sync master for the deck. Null is accepted because the mixer
// commands pass deckB(), which may be unset.
void MediaManagerForm::toggleSelected(DeckSource *deck)
{
    if (!deck)
        return;
    const QList<AreaSource *> selected = deck->selectedSources();
    if (selected.isEmpty())
        return;
    if (selected.first()->isPlaying())
        selected.first()->stop(ActionReason::User);
    else
        cue(deck, selected.first());
}

// Null is accepted here for the same reason as in toggleSelected. The type test limits the rewind
// to the three kinds of clip listed and comes before currentSource() is used.
void MediaManagerForm::rewindCurrent(DeckSource *deck)
{
    if (!deck)
        return;
    const int type = deck->currentSourceType();
    if (type == kMovieType || type == kAnimatedType || type == kAudioType)
        deck->currentSource()->toStart(ActionReason::User);
}

void MediaManagerForm::loadClip(ConsoleElementInfo *info, int type, const QVariantList &args)
{
    DeckSource *deck = deckOf(info);
    SourcesFactory *factory = m_context->sourcesFactory();
    if (!deck || !factory || args.size() < 2)
        return;
    bool ok = false;
    const int i = args.at(0).toInt(&ok);
    const QString path = args.at(1).toString();
    // The checks on the arguments come before createAndLoad, so a bad number or a path that is not
    // an existing file creates no source.
    if (!ok || path.isEmpty() || !QFileInfo(path).isFile())
        return;
    AreaSource *clip = factory->createAndLoad(type, path, QString());
    if (!clip)
        return;
    // With five clips, 3 passes the third clip as the insertion point; -1, 0 and 6 pass null,
    // which is the append case of the help text.
    const QList<AreaSource *> clips = deck->sources();
    deck->insertSource(clip, i >= 1 && i <= clips.size() ? clips.at(i - 1) : nullptr, false);
}

// Moves the selection, not the playing clip. The starting point is the first selected clip, else
// the current one, else the first in the deck.
void MediaManagerForm::selectRelative(DeckSource *deck, int delta)
{
    if (!deck || deck->count() == 0)
        return;
    const QList<AreaSource *> clips = deck->sources();
    const QList<AreaSource *> selected = deck->selectedSources();
    AreaSource *reference = !selected.isEmpty() ? selected.first()
                            : deck->currentSource() ? deck->currentSource()
                                                    : clips.first();
    const int p = clips.indexOf(reference);
    // The ends stop the move instead of wrapping. With five clips and p = 3, a delta of 1 gives 4
    // and so does 1000000, while -1000000 gives 0.
    const qint64 target = qBound<qint64>(0, qint64(p) + delta, clips.size() - 1);
    deck->setSelectedSources({clips.at(int(target))});
    if (ConsoleElementInfo *info = m_registry.value(deck->id()); info && info->kind == ConsoleElementInfo::Deck)
        static_cast<DeckSourceWidget *>(info->widget)->refreshSelectionMarks();
}

// Registers the addresses of one mixer. Its parameters bring items of their own, the automatic
// modes under /mode/; the /nextdeck commands act on deckB(), with deckA() taken as the live deck.
// The mixer is used untested, relying on buildOperatedItems having found a source for its key.
void MediaManagerForm::buildMixerItems(ConsoleElementInfo *info)
{
    const QString base = info->address;
    const QString key = info->key;
    MixerSource *mixer = mixerOf(info);
    for (Parameter *p : {mixer->crossfaderParameter(), mixer->levelParameter(), mixer->opacityParameter(),
                         mixer->crossfadeTimeParameter()})
        addParameterItems(base + QLatin1Char('/'), base + QLatin1Char('/'), p);
    for (Parameter *p : {mixer->autoStopParameter(), mixer->autoStartParameter(), mixer->autoCrossfadeParameter()})
        addParameterItems(base + QStringLiteral("/mode/"), base + QStringLiteral("/mode/"), p);

    const auto find = [this, key] { return mixerOf(m_registry.value(key)); };
    const auto add = [&](const char *suffix, const QList<int> &types, const char *help,
                         std::function<void(MixerSource *, const QVariantList &)> run) {
        return addOperatedItem(
            base + QString::fromLatin1(suffix), types,
            [find, run](const QVariantList &args) {
                if (MixerSource *m = find())
                    run(m, args);
            },
            QString::fromLatin1(help));
    };
    OperatedItem *select = add("/nextdeck/select", {OperatedArgInt},
                               "%ADDR% i, where i is number of the next source (i >= 1)",
                               [this](MixerSource *m, const QVariantList &a) {
                                   // A number from 1 to the deck count picks that deck, and ends
                                   // the command even if deckAt finds none. Anything else,
                                   // including a missing argument, for which ok stays false, falls
                                   // through to the deck after the live one.
                                   bool ok = false;
                                   const int i = a.isEmpty() ? 0 : a.first().toInt(&ok);
                                   if (ok && i >= 1 && i <= m_deckKeys.size()) {
                                       if (DeckSource *d = deckAt(i - 1))
                                           m->setSourceNext(d);
                                       return;
                                   }
                                   if (m_deckKeys.isEmpty())
                                       return;
                                   const int live = m->deckA() ? m_deckKeys.indexOf(m->deckA()->id()) : -1;
                                   // With three decks and the live one at 2, (2 + 1) % 3 wraps to
                                   // 0. Without a live deck the second deck is taken; 1 % size
                                   // makes that 0 when there is just one.
                                   const int target = m->deckA() ? (live + 1) % m_deckKeys.size() : 1 % m_deckKeys.size();
                                   if (DeckSource *d = deckAt(target))
                                       m->setSourceNext(d);
                               });
    select->setValueGetter([this, find] {
        MixerSource *m = find();
        DeckSource *next = m ? m->deckB() : nullptr;
        // Reports the 1-based number that the command accepts. 0 stands for no next deck, and also
        // for one that is not in m_deckKeys, as indexOf then gives -1.
        return QVariant(next ? m_deckKeys.indexOf(next->id()) + 1 : 0);
    });
    connect(mixer, &MixerSource::nextChanged, select, &OperatedItem::changing);
    add("/nextdeck/selectnext", {}, "%ADDR% -  select the next deck as the next source",
        [this](MixerSource *m, const QVariantList &) {
            if (m_deckKeys.isEmpty())
                return;
            const int live = m->deckA() ? m_deckKeys.indexOf(m->deckA()->id()) : -1;
            // The search starts after the present next deck, or at index 1 if there is none, and
            // steps over the live deck. With live 1 and next 0, p goes from 1 to 2. There is no
            // wrap: past the last deck nothing changes, unlike /nextdeck/select.
            int p = m->deckB() ? m_deckKeys.indexOf(m->deckB()->id()) + 1 : 1;
            while (p == live)
                ++p;
            if (p >= 0 && p < m_deckKeys.size())
                if (DeckSource *d = deckAt(p))
                    m->setSourceNext(d);
        });
    add("/nextdeck/selectprev", {}, "%ADDR% -  select the previous deck as the next source",
        [this](MixerSource *m, const QVariantList &) {
            if (m_deckKeys.isEmpty())
                return;
            const int live = m->deckA() ? m_deckKeys.indexOf(m->deckA()->id()) : -1;
            // The mirror of selectnext: with live 1 and next 2, p goes from 1 to 0. With no next
            // deck p starts at -1 and the command does nothing.
            int p = m->deckB() ? m_deckKeys.indexOf(m->deckB()->id()) - 1 : -1;
            while (p >= 0 && p == live)
                --p;
            if (p >= 0)
                if (DeckSource *d = deckAt(p))
                    m->setSourceNext(d);
        });
    add("/autofade", {}, "%ADDR% - the mixer auto-crossfading trigger.",
        [](MixerSource *m, const QVariantList &) { m->toNext(); });
    add("/nextdeck/toggle", {},
        "%ADDR% - toggle the queue/playing state of selected clip in the next deck(offline) of this mixer",
        [this](MixerSource *m, const QVariantList &) { toggleSelected(m->deckB()); });
    add("/nextdeck/tobeginning", {},
        "%ADDR% - jump to begin of the current clip in the next deck(offline) of this mixer",
        [this](MixerSource *m, const QVariantList &) { rewindCurrent(m->deckB()); });
    const struct
    {
        const char *suffix;
        const char *help;
        int delta;
    } moves[] = {
        {"/nextdeck/selectclip/next", "%ADDR% - select the next clip in the next deck(offline) of this mixer", 1},
        {"/nextdeck/selectclip/prev", "%ADDR% - select the previous clip in the next deck(offline) of this mixer", -1},
        {"/nextdeck/selectclip/first", "%ADDR% - select the first clip in the next deck(offline) of this mixer",
         -1000000},
        {"/nextdeck/selectclip/last", "%ADDR% - select the last clip in the next deck (offline) of this mixer",
         1000000},
    };
    for (const auto &mv : moves) {
        const int delta = mv.delta;
        add(mv.suffix, {}, mv.help, [this, delta](MixerSource *m, const QVariantList &) {
            if (m->deckB())
                selectRelative(m->deckB(), delta);
        });
    }
}

// ---- Global commands

void MediaManagerForm::startAll(bool startSelection)
{
    kMsg() << "Start all media";
    SyncController *controller = syncController(m_context);
    // Collected in m_deckKeys order, because the choice of master below takes the first match; the
    // loop that starts the decks walks the hash, whose order is unspecified.
    QList<DeckSource *> decks;
    for (const QString &key : qAsConst(m_deckKeys))
        if (DeckSource *d = deckOf(m_registry.value(key)))
            decks << d;
    bool someMaster = false;
    for (DeckSource *d : qAsConst(decks))
        someMaster = someMaster || (d->syncDevice() && d->syncDevice()->isMaster());
    // If no deck is master yet, one is picked from the decks that have clips and a device that may
    // take the role. The first whose opening clip has mediaKind 2 wins; failing that, the first
    // candidate of all. The count test also keeps sources().first() off an empty list.
    if (!someMaster) {
        DeckSource *first = nullptr;
        for (DeckSource *d : qAsConst(decks)) {
            if (d->count() == 0 || !d->syncDevice() || !d->syncDevice()->mayBecomeMaster())
                continue;
            if (d->sources().first()->mediaKind() == 2) {
                first = d;
                break;
            }
            if (!first)
                first = d;
        }
        if (first)
            controller->claimMaster(first->syncDevice());
    }
    // Taken after the claim above, so that the master is chosen before hand-overs are held for the
    // rest of the command.
    MasterLock lock(controller);
    for (ConsoleElementInfo *info : qAsConst(m_registry)) {
        DeckSource *d = deckOf(info);
        if (!d)
            continue;
        // Decks without a selection are left alone. When the current clip is among the selected
        // ones it starts as it is; otherwise the first selected clip is cued first.
        if (startSelection) {
            const QList<AreaSource *> selected = d->selectedSources();
            if (selected.isEmpty())
                continue;
            if (!selected.contains(d->currentSource()))
                cue(d, selected.first());
        }
        d->start(ActionReason::User);
        static_cast<DeckSourceWidget *>(info->widget)->invalidateDeckSlices();
    }
}

void MediaManagerForm::stopAll(bool startSelection)
{
    kMsg() << "MediaManagerForm::stopAll()";
    MasterLock lock(syncController(m_context));
    for (ConsoleElementInfo *info : qAsConst(m_registry)) {
        DeckSource *d = deckOf(info);
        if (!d)
            continue;
        // With the flag set, the playing clips of the selection are stopped one by one and the
        // deck itself gets no stop call; otherwise the whole deck is stopped.
        if (startSelection) {
            for (AreaSource *clip : d->selectedSources())
                if (clip->isPlaying())
                    clip->stop(ActionReason::User);
        } else {
            d->stop(ActionReason::User);
        }
        static_cast<DeckSourceWidget *>(info->widget)->refreshAll();
    }
}

// Steps the decks for nextAll and prevAll, which hold a MasterLock around the call. deckOf comes
// in as a function, since this is not a member of the form.
static void stepAll(MediaManagerForm *console, const QHash<QString, ConsoleElementInfo *> &registry,
                    const std::function<DeckSource *(ConsoleElementInfo *)> &deckOf, int delta)
{
    Q_UNUSED(console)
    for (ConsoleElementInfo *info : registry) {
        DeckSource *d = deckOf(info);
        if (!d)
            continue;
        // A deck whose sync device is enabled without being master is passed over; one with no
        // device, a disabled one or the master steps.
        const SyncDeviceBase *device = d->syncDevice();
        if (device && device->isEnabled() && !device->isMaster())
            continue;
        if (d->count() == 0) {
            d->stopAll(ActionReason::User);
        } else {
            // Wraps at both ends. With three clips, 2 + 1 = 3 becomes 0 and 0 - 1 becomes 2. With
            // no current clip, index -1, next gives 0 and previous gives the last clip.
            int target = d->currentIndex() + delta;
            if (delta < 0 && d->currentIndex() < 0)
                target = d->count() - 1;
            if (target >= d->count())
                target = 0;
            if (target < 0)
                target = d->count() - 1;
            d->cueSource(d->sources().at(target), ActionReason::User);
        }
        auto *panel = static_cast<DeckSourceWidget *>(info->widget);
        panel->invalidateDeckSlices();
        panel->refreshAll();
    }
}

void MediaManagerForm::nextAll()
{
    MasterLock lock(syncController(m_context));
    stepAll(this, m_registry, [this](ConsoleElementInfo *i) { return deckOf(i); }, 1);
}

void MediaManagerForm::prevAll()
{
    MasterLock lock(syncController(m_context));
    stepAll(this, m_registry, [this](ConsoleElementInfo *i) { return deckOf(i); }, -1);
}

void MediaManagerForm::updateTimecodes()
{
    // Walks the entries by kind rather than through deckOf, since only the widget is needed.
    for (ConsoleElementInfo *info : qAsConst(m_registry))
        if (info->kind == ConsoleElementInfo::Deck)
            static_cast<DeckSourceWidget *>(info->widget)->updateTimecode();
}
