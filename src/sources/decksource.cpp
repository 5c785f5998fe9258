/*
 * Plays a list of clips as one source: size, texture and playing state come from the current clip,
 * and a timer fades it into the next. A clip's end arrives as a signal in doNextSource() and leads
 * to switchToNext(), while nextIndex() decides where to go. Entries go in and out under the render
 * mutex and then the deck's own, always in that order, because the render thread reads the list.
 * Each entry holds one reference on its clip, given back after the entry has left. A crossfade
 * value above zero marks a running fade.
 */
#include "sources/decksource.h"
#include "core/numbers.h"
#include "sources/networkstubsyncdevice.h"

#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QTimer>
#include <map>
#include <memory>

#include "core/msglog.h"
#include "sources/syncbus.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"
#include "sources/decksync.h"
#include "sources/moviesourcebase.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"

namespace {

// Decks are solo among the decks of their own context: a file read for a
// load's check has decks of its own, which must not silence the live ones.
struct SoloRegistry
{
    // Guards the map and each group's table of decks. The groups' someSolo flag is atomic and can
    // be read without it.
    QMutex mutex;
    // Each group is allocated on its own, so the plain pointer a deck keeps stays good while other
    // groups come and go.
    std::map<const WorkContext *, std::unique_ptr<DeckSource::SoloGroup>> groups;
};

SoloRegistry &soloRegistry()
{
    static SoloRegistry registry;
    return registry;
}

// "Deck 7" gives 7; "Deck 7b" and "Intro" give 0, which leaves the highest number as it is.
int deckNumberOf(const QString &displayName)
{
    if (!displayName.startsWith(QLatin1String("Deck ")))
        return 0;
    bool ok = false;
    const int n = displayName.mid(4).trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

DeckSource::DeckSource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
    , m_mutex(new QRecursiveMutex)
{
    // A released deck is deleted, never kept as a ghost.
    setDelayedRelease(false);
    kMsg() << "Creating Deck...";
    // The new deck is numbered one above the highest in use, so with "Deck 1" and "Deck 4" it
    // becomes "Deck 5". Gaps are not filled, and ghosts do not count.
    int highest = 0;
    if (SourcesFactory *f = factory())
        for (AreaSource *s : f->sourcesOfType(TypeDeck))
            if (s != this && !s->isGhost())
                highest = qMax(highest, deckNumberOf(s->displayName()));
    m_deckName = QStringLiteral("Deck %1").arg(highest + 1);

    m_syncDevice = new DeckSyncDevice(this);
    m_syncDevice->registerDevice();
    // The deck's part of the bus on the other machines of the network.
    m_networkDevice = new NetworkStubSyncDevice(m_syncDevice);
    // The complement turns number 3 into channel -4, so network channels are negative and stay
    // apart from channels of zero and above.
    m_networkDevice->setChannel(~m_number);
    m_networkDevice->registerDevice();
    attachSyncDevice(m_syncDevice);

    {
        SoloRegistry &r = soloRegistry();
        QMutexLocker lock(&r.mutex);
        std::unique_ptr<SoloGroup> &group = r.groups[m_context];
        if (!group)
            group = std::make_unique<SoloGroup>();
        m_soloGroup = group.get();
        // Enters the deck as not solo; the first deck of a context has just made the group.
        m_soloGroup->decks.insert(this, false);
    }
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(kAnimationMs);
    connect(m_animationTimer, &QTimer::timeout, this, &DeckSource::doAnimation);
    m_animationTimer->start();
    m_pollTimer = new QTimer(this);
    // The poll timer is only set up here, whereas the animation timer already runs and ticks even
    // while nothing plays.
    m_pollTimer->setInterval(kPlaylistPollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &DeckSource::pollDynamicPlaylist);
    connect(this, &AreaSource::volumeChanged, this, &DeckSource::doVolumeChanged);
}

DeckSource::~DeckSource()
{
    m_animationTimer->stop();
    // Both devices leave the bus before they are deleted, so the bus keeps no pointer to them.
    m_networkDevice->unregisterDevice();
    m_syncDevice->unregisterDevice();
    delete m_syncDevice; // and the network device, its child
    m_syncDevice = nullptr;
    {
        // The render loop may still ask this deck for its level until the
        // render mutex is ours.
        QMutexLocker render(m_context ? m_context->renderMutex() : nullptr);
        SoloRegistry &r = soloRegistry();
        QMutexLocker lock(&r.mutex);
        m_soloGroup->decks.remove(this);
        // The last deck of a context takes the group with it. Otherwise the flag is worked out
        // again, since this deck may have been the only solo one.
        if (m_soloGroup->decks.isEmpty())
            r.groups.erase(m_context);
        else
            updateSoloState();
        m_soloGroup = nullptr;
    }
    // From here on removeSource(), selfRemoveSource() and doNextSource() return at once, so a clip
    // being released cannot reach back into the list. The mutex goes last because clearPlaylist()
    // still locks it.
    m_destroying = true;
    clearPlaylist();
    delete m_mutex;
}

// Playlist.

QMutex *DeckSource::renderLock() const
{
    // Frames read the playlist on the render thread under this mutex.
    return m_context ? m_context->renderMutex() : nullptr;
}

// The one place where an index is checked: -1, a stale index and an empty list all give null, and
// callers rely on that.
AreaSource *DeckSource::clipAt(int index) const
{
    return index >= 0 && index < m_playlist.size() ? m_playlist.at(index).source : nullptr;
}

QList<AreaSource *> DeckSource::sources() const
{
    QList<AreaSource *> out;
    out.reserve(m_playlist.size());
    for (const DeckEntry &e : m_playlist)
        out << e.source;
    return out;
}

int DeckSource::indexOfSource(const AreaSource *source) const
{
    if (!source)
        return -1;
    for (int i = 0; i < m_playlist.size(); ++i)
        if (m_playlist.at(i).source == source)
            return i;
    return -1;
}

int DeckSource::entryIndex(const DeckEntry &entry) const
{
    for (int i = 0; i < m_playlist.size(); ++i)
        if (m_playlist.at(i).sameAs(entry))
            return i;
    return -1;
}

QList<AreaSource *> DeckSource::selectedSources() const
{
    QList<AreaSource *> out;
    for (const DeckEntry &e : m_playlist)
        if (e.selected)
            out << e.source;
    return out;
}

// Entries are matched by clip, so a clip listed twice is selected twice, and clips not on the deck
// are ignored.
void DeckSource::setSelectedSources(const QList<AreaSource *> &list)
{
    for (DeckEntry &e : m_playlist)
        e.selected = list.contains(e.source);
}

// Runs once for each new entry, before the entry is in the list. A clip added twice therefore
// holds two references, which releaseClip() gives back by count.
void DeckSource::takeClip(AreaSource *source)
{
    source->addReference();
    source->resetStateFlag();
    source->setStandalone(false);
    source->setOwnerGroup(this);
    source->attachSyncDevice(m_syncDevice);
}

void DeckSource::connectClip(AreaSource *source)
{
    // A clip added a second time would otherwise be connected twice, and each of its stops would
    // run doNextSource() twice.
    disconnect(source, nullptr, this, nullptr);
    connect(source, &AreaSource::selfRemove, this, &DeckSource::selfRemoveSource);
    connect(source, &AreaSource::started, this, &DeckSource::startedSource);
    connect(source, &AreaSource::stopped, this, &DeckSource::doNextSource);
    // The call is queued, so the clip may have left the deck by the time it runs. indexOfSource()
    // only compares addresses and does not touch the clip.
    connect(
        source, &AreaSource::stateChanged, this,
        [this, source] {
            if (indexOfSource(source) < 0)
                return;
            // During a fade recomputeTimes() would put the outgoing clip back to full level, and
            // its sound would jump.
            if (!(m_crossfadeValue > 0))
                recomputeTimes(source);
            emit stateChanged();
        },
        Qt::QueuedConnection);
}

void DeckSource::addSource(AreaSource *source)
{
    if (!source)
        return;
    takeClip(source);
    {
        QMutexLocker render(renderLock());
        QMutexLocker lock(m_mutex);
        m_playlist.append(DeckEntry{source->id(), source});
        if (m_current == -1)
            m_current = 0;
    }
    connectClip(source);
    recomputeTimes();
    emit sourcesListChanged();
}

// Without an anchor the clip goes to the end; an anchor that is not in the list puts it at the
// front. With the anchor at 2 it lands at 2, or at 3 when `after` is set.
void DeckSource::insertSource(AreaSource *source, AreaSource *anchor, bool after)
{
    if (!source)
        return;
    if (!anchor) {
        addSource(source);
        return;
    }
    // The current clip is kept by pointer, since its index may shift: with A and B and B current
    // at 1, an insertion before A moves B to 2.
    AreaSource *current = clipAt(m_current);
    takeClip(source);
    const int at = indexOfSource(anchor);
    const int index = at < 0 ? 0 : at + (after ? 1 : 0);
    {
        QMutexLocker render(renderLock());
        QMutexLocker lock(m_mutex);
        m_playlist.insert(index, DeckEntry{source->id(), source});
        m_current = current ? indexOfSource(current) : 0;
    }
    connectClip(source);
    recomputeTimes();
    emit sourcesListChanged();
}

void DeckSource::moveSource(AreaSource *source, AreaSource *anchor, bool after)
{
    if (!source || indexOfSource(source) < 0)
        return;
    AreaSource *current = clipAt(m_current);
    // The entry is taken out before the anchor is looked up, so the index fits the shortened list.
    // Moving A after C in A B C leaves B C, finds C at 1 and inserts at 2, which gives B C A.
    const int removed = removeEntries(source);
    const int at = indexOfSource(anchor);
    const int index = at < 0 ? 0 : at + (after ? 1 : 0);
    {
        QMutexLocker render(renderLock());
        QMutexLocker lock(m_mutex);
        m_playlist.insert(index, DeckEntry{source->id(), source});
    }
    source->attachSyncDevice(m_syncDevice);
    m_current = current ? indexOfSource(current) : 0;
    if (m_current < 0)
        m_current = 0;
    recomputeTimes();
    emit sourcesListChanged();
    // Its entries became one, which keeps one reference.
    if (removed > 1)
        releaseClip(source, removed - 1);
}

// Goes backwards so that a removal does not shift entries still to be visited. The references are
// not released here; the count tells the caller how many are due.
int DeckSource::removeEntries(AreaSource *source)
{
    const DeckEntry probe{source->id(), source};
    QMutexLocker render(renderLock());
    QMutexLocker lock(m_mutex);
    int removed = 0;
    for (int i = m_playlist.size() - 1; i >= 0; --i) {
        if (m_playlist.at(i).sameAs(probe)) {
            m_playlist.removeAt(i);
            ++removed;
        }
    }
    return removed;
}

void DeckSource::releaseClip(AreaSource *source, int references)
{
    // Every entry took a reference of its own.
    QPointer<AreaSource> guard(source);
    // A release may delete the clip; the guard then turns null and ends the loop.
    for (int i = 0; i < references && guard; ++i)
        guard->release();
}

// The clip is looked for first, then its old position. If B is removed from A B C at index 1, the
// fallback 1 now means C; if the last clip is removed, the index is past the end and 0 is taken.
// An empty list gives -1.
int DeckSource::lookUpCurrent(AreaSource *clip, int fallback) const
{
    if (m_playlist.isEmpty())
        return -1;
    const int at = indexOfSource(clip);
    if (at >= 0)
        return at;
    return fallback >= 0 && fallback < m_playlist.size() ? fallback : 0;
}

void DeckSource::removeSource(AreaSource *source)
{
    if (m_destroying || indexOfSource(source) < 0)
        return;
    // The last reference may unload the clip, which waits for its decoder
    // thread; that thread may be waiting for the deck mutex.
    const int references = removeUnderLock(source);
    releaseClip(source, references);
}

int DeckSource::removeUnderLock(AreaSource *source)
{
    // The render mutex before the deck's, as every path takes them.
    QMutexLocker render(renderLock());
    QMutexLocker lock(m_mutex);
    if (source->isBeingDestroyed()) {
        // Called from the clip's own destructor: it stops, unbinds and lets
        // go of its item by itself.
        AreaSource *current = clipAt(m_current);
        const int oldIndex = m_current;
        disconnect(source, nullptr, this, nullptr);
        removeEntries(source);
        const int index = lookUpCurrent(current == source ? nullptr : current, oldIndex);
        recomputeTimes();
        emit needInvalidate();
        emit sourcesListChanged();
        if (index != m_current) {
            m_current = index;
            m_forcedNext = -1;
            emit currentIndexChanged();
        }
        // Nothing is left to release: the clip is already in its destructor.
        return 0;
    }
    const int oldIndex = m_current;
    const bool closing = m_context && m_context->isMainWindowClosing();
    // A stop for the reason User does not by itself make doNextSource() move on, so the switch is
    // made here. It is left out while the main window closes, when no other clip should start.
    if (!closing && source == clipAt(m_current) && source->isPlaying()) {
        source->stop(ActionReason::User);
        AreaSource *next = nextSource();
        if (next && next != source)
            switchToNext(ActionReason::User);
    }
    // The clip that is current now: the one switched to, when the removed
    // clip was current and playing.
    AreaSource *current = clipAt(m_current);
    disconnect(source, nullptr, this, nullptr);
    const int references = removeEntries(source);
    // The removed clip is no longer in the list, so null is passed for it and the old index
    // decides.
    const int index = lookUpCurrent(current == source ? nullptr : current, oldIndex);
    source->setOwnerGroup(nullptr);
    recomputeTimes();
    emit needInvalidate();
    emit sourcesListChanged();
    if (index != m_current) {
        m_current = index;
        m_forcedNext = -1;
        emit currentIndexChanged();
    }
    return references;
}

void DeckSource::detachSource(AreaSource *source)
{
    if (indexOfSource(source) < 0)
        return;
    const int oldIndex = m_current;
    // Moves on while the entry is still there, so the leaving clip's own end behaviour picks the
    // next one. If that answer is the clip itself, lookUpCurrent() below finds a replacement.
    if (source == clipAt(m_current) && m_playlist.size() > 1)
        switchToNext(ActionReason::User);
    AreaSource *current = clipAt(m_current);
    const int references = removeEntries(source);
    disconnect(source, nullptr, this, nullptr);
    source->setOwnerGroup(nullptr);
    m_current = lookUpCurrent(current == source ? nullptr : current, oldIndex);
    recomputeTimes();
    emit sourcesListChanged();
    releaseClip(source, references);
}

void DeckSource::clearPlaylist()
{
    // The copy lets the clips go outside both mutexes, since a release may wait for a decoder
    // thread. A clip listed twice is still held by its second entry when the first lets go.
    const QList<DeckEntry> all = m_playlist;
    {
        QMutexLocker render(renderLock());
        QMutexLocker lock(m_mutex);
        m_playlist.clear();
        m_current = -1;
        m_forcedNext = -1;
    }
    for (const DeckEntry &e : all) {
        disconnect(e.source, nullptr, this, nullptr);
        e.source->setOwnerGroup(nullptr);
        e.source->release();
    }
}

void DeckSource::selfRemoveSource()
{
    if (m_destroying)
        return;
    auto *s = qobject_cast<AreaSource *>(sender());
    if (s && indexOfSource(s) >= 0)
        removeSource(s);
}

// Playback.

AreaSource *DeckSource::currentSource() const
{
    return clipAt(m_current);
}

AreaSource *DeckSource::nextSource() const
{
    return clipAt(nextIndex(m_current));
}

// Needs a valid index. With three clips ToNext goes from 2 to 0 and ToPrevious from 0 to 2; ToAny
// picks from 0 to 2 and may pick the same clip again.
int DeckSource::stepFrom(int a) const
{
    const int n = m_playlist.size();
    switch (m_playlist.at(a).source->behaviorAtEnd()) {
    case OnceStop:
    case Repeat:
        return a;
    case ToNext:
    case Skip:
        return a + 1 < n ? a + 1 : 0;
    case ToPrevious:
        return a > 0 ? a - 1 : n - 1;
    case ToAny:
        return int(QRandomGenerator::global()->bounded(quint32(n)));
    default:
        return 0;
    }
}

// A forced choice wins over the clip's behaviour. From A with ToNext, a following B marked Skip is
// passed over and C is the answer. With ToAny two calls may differ, so a caller that needs one
// answer has to keep it.
int DeckSource::nextIndex(int a) const
{
    const int n = m_playlist.size();
    if (a < 0 || a >= n)
        return 0;
    if (m_forcedNext != -1)
        return m_forcedNext;
    if (n < 2)
        return a;
    int c = stepFrom(a);
    // A walk over skipped clips ends at the starting clip at the latest.
    while (c != a && m_playlist.at(c).source->behaviorAtEnd() == Skip)
        c = stepFrom(c);
    return c;
}

// With fewer than two clips only a stop asked for by the mixer counts as a change.
bool DeckSource::willChangeClip() const
{
    QMutexLocker lock(m_mutex);
    if (m_playlist.size() < 2)
        return m_stopByMixer;
    return nextIndex(m_current) != m_current || m_stopByMixer;
}

bool DeckSource::syncSends() const
{
    return m_syncDevice && m_syncDevice->isEnabled() && m_syncDevice->isMaster();
}

void DeckSource::sendSelectItem(int index)
{
    if (SyncItemBase *item = syncItem())
        item->sendCommand(SyncPacket::SELECTITEM, index, -1);
}

void DeckSource::requestCanvasUpdate()
{
    if (m_context)
        m_context->updateCanvas();
}

void DeckSource::switchToNext(ActionReason::Type reason)
{
    QMutexLocker lock(m_mutex);
    if (m_playlist.size() >= 2) {
        AreaSource *old = clipAt(m_current);
        // Has to be asked before m_current moves, because willChangeClip() compares against it.
        const bool stopOld = old && old->isPlaying() && willChangeClip();
        const int n = nextIndex(m_current);
        if (n == m_current)
            return;
        // Set first: the old clip's stop reaches doNextSource as a clip that
        // is no longer current.
        m_current = n;
        // A forced choice is used once; after that the clips' own behaviour decides again.
        m_forcedNext = -1;
        kMsg() << "NEXT " + displayName();
        m_crossfadeValue = 0;
        if (stopOld)
            old->stop(reason);
        // When the mixer has asked for the stop, the next clip becomes current but stays stopped.
        if (AreaSource *current = clipAt(m_current); current && !m_stopByMixer)
            current->start(reason);
        if (syncSends())
            sendSelectItem(m_current);
        emit needInvalidate();
        emit currentIndexChanged();
        return;
    }
    if (m_stopByMixer) {
        kMsg() << "Stop by mixer";
        if (AreaSource *current = clipAt(m_current))
            current->stop(reason);
    }
}

void DeckSource::doNextSource(ActionReason::Type reason)
{
    if (m_destroying)
        return;
    // The playlist file may have dropped the clip; it is then released.
    QPointer<AreaSource> clip(qobject_cast<AreaSource *>(sender()));
    // Reads the playlist file again before the next clip is chosen, so its changes take effect
    // when a clip stops.
    if (!m_playlistPath.isEmpty())
        fetchDynamicPlaylist();
    QMutexLocker lock(m_mutex);
    // Only the current clip ending by itself moves the deck on; a stop by the user leaves it where
    // it is. The outgoing clip of a switch is no longer current when its stop arrives, so it skips
    // this and just goes off air.
    if (m_stopByMixer || (clip && clip == clipAt(m_current) && m_playlist.size() >= 2 && reason == ActionReason::Auto)) {
        const int before = m_current;
        const bool fading = m_crossfadeValue > 0;
        switchToNext(reason);
        // The outgoing clip ended before its crossfade reached 1: the clip
        // that came in goes on at its full level, not the share it had.
        if (fading && m_current != before)
            if (AreaSource *now = clipAt(m_current))
                now->setVolumeLevel(1.0f);
    }
    if (clip && (clip != clipAt(m_current) || m_stopByMixer))
        clip->goToAir(false);
    // The mixer's request covers one stop; left set, it would keep later clips from starting.
    m_stopByMixer = false;
}

void DeckSource::startedSource(ActionReason::Type reason)
{
    Q_UNUSED(reason)
    auto *clip = qobject_cast<AreaSource *>(sender());
    if (!clip || indexOfSource(clip) < 0)
        return;
    kMsg() << "Started sources:" + clip->displayName();
    recomputeTimes(clip);
    clip->goToAir(true);
    // One clip is on air at a time, so in a crossfade the incoming clip takes over as soon as it
    // starts.
    for (const DeckEntry &e : qAsConst(m_playlist))
        if (e.source != clip)
            e.source->goToAir(false);
}

AreaSource *DeckSource::selectItem(int index, ActionReason::Type reason)
{
    AreaSource *clip = clipAt(index);
    if (!clip) {
        stopAll(reason);
        return nullptr;
    }
    cueSource(clip, reason);
    return clip;
}

// Fades when the deck is playing and the current clip has a crossfade; otherwise it cuts. In a
// fade m_current stays until doAnimation() completes it, and m_forcedNext makes nextSource()
// answer the cued clip.
void DeckSource::cueSource(AreaSource *source, ActionReason::Type reason)
{
    int index = indexOfSource(source);
    if (index < 0)
        return;
    kMsg() << "Que the source in the deck '" + displayName() + "' to '" + source->displayName() + "'";
    AreaSource *current = clipAt(m_current);
    if (current && current->crossfadeDuration() > 0 && isPlaying()) {
        if (source == current) {
            current->start(reason);
            requestCanvasUpdate();
            return;
        }
        m_forcedNext = index;
        m_crossfadeValue = 0;
        // The fade begins at the present position instead of near the clip's end. Cued at 12000 ms
        // with a crossfade of 2 s, it is half done at 13000.
        m_playlist[m_current].crossfadeStart = current->playPosition();
        AreaSource *next = nextSource();
        if (next && !next->isPlaying()) {
            next->setVolumeLevel(0);
            next->start(ActionReason::Auto);
        }
        // Takes the first step at once instead of waiting for the timer.
        doAnimation();
        if (m_current >= 0 && m_current < m_playlist.size())
            kMsg() << "Set start crossfade time:" << m_playlist.at(m_current).crossfadeStart;
        if (syncSends() && reason != ActionReason::Sync)
            sendSelectItem(m_forcedNext);
        requestCanvasUpdate();
        return;
    }
    // A selection from the bus does not start the clip. One by the user starts another clip only
    // if the current one was playing, so a stopped deck stays stopped.
    bool startNew = reason != ActionReason::Sync;
    if (current && current != source) {
        if (reason == ActionReason::User)
            startNew = current->isPlaying();
        current->stop(reason);
    }
    // The stop above may run doNextSource(), which can read the playlist file again and shift or
    // drop the clip.
    index = indexOfSource(source);
    if (index < 0)
        return;
    if (index != m_current) {
        m_current = index;
        emit currentIndexChanged();
    }
    if (!source->isPlaying() && startNew)
        source->start(reason);
    m_crossfadeValue = 0;
    // A selection that came from the bus is not sent back to it, or it would echo.
    if (syncSends() && reason != ActionReason::Sync)
        sendSelectItem(m_current);
    requestCanvasUpdate();
}

void DeckSource::doAnimation()
{
    QMutexLocker lock(m_mutex);
    AreaSource *current = clipAt(m_current);
    AreaSource *next = nextSource();
    if (current && next && next != current) {
        const double cf = current->crossfadeDuration();
        if (current->isPlaying()) {
            const qint64 pos = current->playPosition();
            const qint64 cs = m_playlist.at(m_current).crossfadeStart;
            // Without a crossfade the start is the largest qint64, which no position reaches, so
            // the test fails by itself.
            if (pos >= 0 && cf > 0 && pos >= cs) {
                if (!next->isPlaying()) {
                    kMsg() << "Start crossfade";
                    next->setVolumeLevel(0);
                    next->start(ActionReason::Auto);
                    next->setVolumeLevel(0);
                }
                // Positions are in milliseconds and the crossfade in seconds. With a start of
                // 8000, a length of 2 s and a position of 9000, x is about 0.5 and both clips play
                // at half level. The small addend keeps the value above zero at the first step,
                // since zero means that no fade runs.
                const double x = double(pos - cs) / (cf * 1000.0) + 0.00002;
                m_crossfadeValue = float(x);
                current->setVolumeLevel(float(qBound(0.0, 1.0 - x, 1.0)));
                next->setVolumeLevel(float(qBound(0.0, x, 1.0)));
                kMsg() << "crossfadeValue:" << x;
                // The switch resets the crossfade value, and the clip that came in is then raised
                // to full level.
                if (x >= 1.0 && m_playlist.size() >= 2) {
                    current->setVolumeLevel(0);
                    switchToNext(ActionReason::Auto);
                    if (AreaSource *now = clipAt(m_current))
                        now->setVolumeLevel(1.0f);
                }
                requestCanvasUpdate();
            }
        } else if (cf > 0 && m_crossfadeValue > 0) {
            // The outgoing clip ended before its crossfade did.
            current->setVolumeLevel(0);
            switchToNext(ActionReason::Auto);
            if (AreaSource *now = clipAt(m_current))
                now->setVolumeLevel(1.0f);
            requestCanvasUpdate();
        }
    }
    emit activityAction();
}

// Both clips are told, because in a fade both are heard and depend on the deck's volume.
void DeckSource::doVolumeChanged()
{
    if (AreaSource *current = clipAt(m_current))
        emit current->volumeChanged();
    if (AreaSource *next = clipAt(nextIndex(m_current)))
        emit next->volumeChanged();
}

void DeckSource::start(ActionReason::Type reason)
{
    if (reason == ActionReason::User) {
        claimSyncMaster();
        // A fade already starts the incoming clip, and a restart of the outgoing one would throw
        // its position back.
        if (m_crossfadeValue > 0)
            return;
    }
    if (AreaSource *current = clipAt(m_current)) {
        // The user's start goes to a playing clip too, while other reasons leave it running.
        if (reason == ActionReason::User || !current->isPlaying())
            current->start(reason);
    }
    emit currentIndexChanged();
}

void DeckSource::stop(ActionReason::Type reason)
{
    if (!clipAt(m_current))
        return;
    if (reason == ActionReason::User)
        claimSyncMaster();
    stopAll(reason);
}

// Works on a copy, as a stop may change the playlist; each clip is looked up again before it is
// touched. In a fade two clips are playing, so stopping the current one would not do.
void DeckSource::stopAll(ActionReason::Type reason)
{
    QMutexLocker lock(m_mutex);
    const QList<AreaSource *> clips = sources();
    for (AreaSource *clip : clips)
        if (indexOfSource(clip) >= 0 && clip->isPlaying())
            clip->stop(reason);
}

void DeckSource::stopByMixer()
{
    if (!isPlaying())
        return;
    // Set before the stops, because doNextSource() reads it while they run.
    m_stopByMixer = true;
    stopAll(ActionReason::Mixer);
}

// Only movies can pause. Other clips are stopped, and resume() starts them again.
void DeckSource::pause(ActionReason::Type reason)
{
    AreaSource *current = clipAt(m_current);
    if (!current)
        return;
    if (auto *movie = dynamic_cast<BaseMovieSource *>(current))
        movie->pause();
    else
        stop(reason);
}

void DeckSource::resume(ActionReason::Type reason)
{
    AreaSource *current = clipAt(m_current);
    if (!current)
        return;
    if (auto *movie = dynamic_cast<BaseMovieSource *>(current))
        movie->unpause();
    else
        start(reason);
}

void DeckSource::playNext()
{
    if (m_playlist.size() < 2)
        return;
    int n = nextIndex(m_current);
    // The end behaviour may answer the current clip, as Repeat does. The user still wants another
    // one, so the neighbour is taken, with the first after the last.
    if (n < 0 || n >= m_playlist.size() || n == m_current)
        n = m_current + 1 < m_playlist.size() ? m_current + 1 : 0;
    claimSyncMaster();
    cueSource(clipAt(n), ActionReason::User);
}

void DeckSource::playPrevious()
{
    if (m_playlist.size() < 2)
        return;
    const int n = m_current > 0 ? m_current - 1 : m_playlist.size() - 1;
    claimSyncMaster();
    cueSource(clipAt(n), ActionReason::User);
}

int DeckSource::currentSourceType() const
{
    AreaSource *current = clipAt(m_current);
    return current ? current->sourceType() : 0;
}

bool DeckSource::isFiniteClip(const AreaSource *clip)
{
    return clip && (clip->hasDuration() || clip->isSeekable());
}

namespace {
// A clip's share of the deck's time line: its length without the crossfade.
qint64 clipSpan(const AreaSource *clip)
{
    // The fade overlaps the following clip, so 10 s with a crossfade of 2 s takes 8000 ms of the
    // deck's time.
    return kovra::clampToInt<qint64>(double(clip->playDuration()) - clip->crossfadeDuration() * 1000.0);
}
} // namespace

// The start belongs to a clip and its end to the next one. Clips that are neither timed nor
// seekable are passed over, and -1 means that no clip covers the time.
int DeckSource::clipAtTime(qint64 t, qint64 *start) const
{
    for (int i = 0; i < m_playlist.size(); ++i) {
        const DeckEntry &e = m_playlist.at(i);
        if (!isFiniteClip(e.source))
            continue;
        if (e.startTime <= t && t < e.startTime + clipSpan(e.source)) {
            if (start)
                *start = e.startTime;
            return i;
        }
    }
    return -1;
}

// Lays the clips end to end without their fades: 10 s and 20 s with 2 s each start at 0 and 8000
// and last 26000 in all. `only` limits the levels and fade starts to one clip, while the start
// times are redone for the whole list, since one length shifts all that follow.
void DeckSource::recomputeTimes(AreaSource *only)
{
    QMutexLocker lock(m_mutex);
    AreaSource *next = clipAt(nextIndex(m_current));
    qint64 t = 0;
    for (int i = 0; i < m_playlist.size(); ++i) {
        DeckEntry &e = m_playlist[i];
        AreaSource *clip = e.source;
        const double cf = clip->crossfadeDuration();
        if (!only || only == clip) {
            // The next clip keeps its level, as it may be coming in from zero.
            if (clip != next)
                clip->setVolumeLevel(1.0f);
            e.crossfadeStart = std::numeric_limits<qint64>::max();
            if (cf > 0 && isFiniteClip(clip))
                e.crossfadeStart = kovra::clampToInt<qint64>(double(clip->playDuration()) - cf * 1000.0);
        }
        // The sub item on the bus is the clip's position in the list, so it has to follow each
        // change of order.
        if (SyncItemBase *item = clip->syncItem())
            item->setSubItem(i);
        e.startTime = t;
        t += clipSpan(clip);
    }
    m_totalDuration = t;
}

void DeckSource::setFader(float level)
{
    if (level == m_fader)
        return;
    m_fader = level;
    emit deckFaderChanged();
}

// Settings.

void DeckSource::setName(const QString &name)
{
    m_deckName = name;
    if (m_syncDevice)
        m_syncDevice->setName(QStringLiteral("Deck[") + name + QLatin1Char(']'));
}

void DeckSource::announceAudioMute()
{
    if (QObject *project = MovieSourceFFmpeg::projectAudioNotifier())
        QMetaObject::invokeMethod(project, "audioMuteChanged");
}

void DeckSource::setAudioMuted(bool muted)
{
    if (muted == m_audioMuted)
        return;
    m_audioMuted = muted;
    announceAudioMute();
    emit volumeChanged();
}

void DeckSource::setVideoMuted(bool muted)
{
    if (muted == m_videoMuted)
        return;
    m_videoMuted = muted;
    requestCanvasUpdate();
    emit opacityChanged();
}

void DeckSource::setSolo(bool solo)
{
    if (solo == m_solo)
        return;
    m_solo = solo;
    {
        QMutexLocker lock(&soloRegistry().mutex);
        m_soloGroup->decks.insert(this, solo);
        updateSoloState();
    }
    requestCanvasUpdate();
    emit soloChanged();
    announceAudioMute();
    // isMuted() and fadeLevel() both depend on solo, so sound and picture are announced as well.
    emit volumeChanged();
    emit opacityChanged();
}

// Under the registry's mutex. The render loop reads the flag without it: it
// is stored once, never false on the way to true.
void DeckSource::updateSoloState()
{
    bool some = false;
    for (bool on : qAsConst(m_soloGroup->decks))
        some = some || on;
    m_soloGroup->someSolo.store(some, std::memory_order_release);
}

bool DeckSource::someDeckSolo(const WorkContext *context)
{
    SoloRegistry &r = soloRegistry();
    QMutexLocker lock(&r.mutex);
    const auto it = r.groups.find(context);
    return it != r.groups.end() && it->second->someSolo.load(std::memory_order_acquire);
}

bool DeckSource::someDeckSoloHere() const
{
    // Reads the atomic flag without the registry's mutex, so a frame being drawn does not wait for
    // a deck being made or deleted.
    return m_soloGroup && m_soloGroup->someSolo.load(std::memory_order_acquire);
}

void DeckSource::setVolume(float volume)
{
    if (volume == m_volume)
        return;
    m_volume = volume;
    emit volumeChanged();
}

bool DeckSource::isMuted() const
{
    return m_audioMuted || (someDeckSoloHere() && !m_solo);
}

float DeckSource::fadeLevel() const
{
    if (m_videoMuted || (someDeckSoloHere() && !m_solo))
        return 0.0f;
    return 1.0f;
}

// Sync bus.

void DeckSource::setSyncChannel(int channel)
{
    // Channel 0 turns the device off, unless the network is active.
    const bool enabled = channel != 0 || DeckSyncDevice::networkActive();
    m_syncDevice->setEnabled(enabled);
    m_syncDevice->setChannel(channel);
    recomputeTimes();
}

int DeckSource::syncChannel() const
{
    return m_syncDevice->channel();
}

void DeckSource::setNumber(int number)
{
    if (number == m_number)
        return;
    m_number = number;
    m_networkDevice->setChannel(~number);
}

void DeckSource::claimSyncMaster()
{
    if (!m_syncDevice->isEnabled() || (m_context && m_context->isBusy()))
        return;
    // The context's controller, where one is set, is the installed bus.
    SyncBus::instance()->claimMaster(m_syncDevice);
}

// Source kind.

SyncItemBase *DeckSource::createSyncItem(SyncDeviceBase *device)
{
    auto *item = new DeckSyncItem(device, this);
    // The clips carry 0 and up as sub items, so -1 marks the deck itself.
    item->setSubItem(-1);
    return item;
}

// An empty deck counts as ready.
bool DeckSource::isGLReady() const
{
    for (const DeckEntry &e : m_playlist)
        if (!e.source->isGLReady())
            return false;
    return true;
}

QSize DeckSource::frameSize() const
{
    return ofCurrent(QSize(), [](const AreaSource *c) { return c->frameSize(); });
}

uint DeckSource::texture() const
{
    return ofCurrent(0u, [](const AreaSource *c) { return c->texture(); });
}

bool DeckSource::isVerticallyFlipped() const
{
    return ofCurrent(false, [](const AreaSource *c) { return c->isVerticallyFlipped(); });
}

bool DeckSource::isHorizontallyFlipped() const
{
    return ofCurrent(false, [](const AreaSource *c) { return c->isHorizontallyFlipped(); });
}

int DeckSource::agentId() const
{
    return ofCurrent(0, [](const AreaSource *c) { return c->agentId(); });
}

void DeckSource::setupGL(QOpenGLContext *context)
{
    for (const DeckEntry &e : qAsConst(m_playlist))
        if (e.source->isLoaded() && !e.source->isGLReady())
            e.source->setupGL(context);
}

// The list changes with the current clip, so it should be fetched again after
// currentIndexChanged().
QList<Parameter *> DeckSource::parameters()
{
    AreaSource *c = clipAt(m_current);
    return c ? c->parameters() : QList<Parameter *>();
}

QString DeckSource::displayName() const
{
    if (m_deckName.isEmpty())
        if (AreaSource *current = clipAt(m_current))
            return current->displayName();
    return m_deckName;
}

bool DeckSource::isPlaying() const
{
    return ofCurrent(false, [](const AreaSource *c) { return c->isPlaying(); });
}

bool DeckSource::isSeekable() const
{
    return ofCurrent(false, [](const AreaSource *c) { return c->isSeekable(); });
}

// A clip that starts at 8000 on the deck's time line and has played 3000 ms gives 11000.
qint64 DeckSource::position() const
{
    AreaSource *current = clipAt(m_current);
    if (!current)
        return 0;
    return m_playlist.at(m_current).startTime + current->playPosition();
}

namespace {

// Draws the unit square, so the caller's matrix sets place and size. Modulation multiplies the
// texture by the colour, whose alpha thus becomes the clip's opacity. The client arrays stay
// enabled for a second clip, and drawTexture() turns them off.
void drawClip(KovraOpenGLFunctions *f, const AreaSource *clip, float alpha)
{
    static const GLfloat upright[] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const GLfloat flipped[] = {0, 1, 1, 1, 1, 0, 0, 0};
    static const GLfloat quad[] = {0, 0, 1, 0, 1, 1, 0, 1};
    f->glEnable(GL_TEXTURE_2D);
    f->glBindTexture(GL_TEXTURE_2D, clip->texture());
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    f->glColor4f(1, 1, 1, alpha);
    f->glEnableClientState(GL_VERTEX_ARRAY);
    f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glVertexPointer(2, GL_FLOAT, 0, quad);
    f->glTexCoordPointer(2, GL_FLOAT, 0, clip->isVerticallyFlipped() ? flipped : upright);
    f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

} // namespace

void DeckSource::drawTexture(bool withBackground, double opacity)
{
    AreaSource *current = clipAt(m_current);
    KovraOpenGLFunctions *f = m_context ? m_context->glFunctions() : nullptr;
    if (!current || !current->texture() || !f)
        return;
    static const GLfloat quad[] = {0, 0, 1, 0, 1, 1, 0, 1};
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (withBackground) {
        f->glDisable(GL_TEXTURE_2D);
        f->glColor4f(0, 0, 0, 1);
        f->glEnableClientState(GL_VERTEX_ARRAY);
        f->glVertexPointer(2, GL_FLOAT, 0, quad);
        f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    drawClip(f, current, float(current->fadeLevel() * opacity));
    AreaSource *next = nextSource();
    // The incoming clip is blended over the outgoing one, which is not dimmed for the fade: at 0.3
    // the result is 30 percent of the new picture and 70 of the old. Dimming both would let the
    // background show through.
    if (m_crossfadeValue > 0 && next && next != current && next->texture())
        drawClip(f, next, next->fadeLevel() * m_crossfadeValue);
    // Puts back the texture, environment mode and colour, so that what is drawn next is not tinted
    // or faded.
    f->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    f->glDisableClientState(GL_VERTEX_ARRAY);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    f->glColor4f(1, 1, 1, 1);
}
