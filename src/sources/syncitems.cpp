/*
 * Turns sync packets into playback actions on a source and, for movies and audio, sends play
 * positions out. A timed item first corrects its drift from the packet's position and then carries
 * out the command. Whether it reports positions itself is decided in onChangeDeviceMode(), from
 * the device's flags and the network state, by connecting to the media clock or not. The source
 * pointer turns null when the source is destroyed, so it is tested again between steps.
 */
#include "sources/syncitems.h"

#include <QDebug>
#include <cstdlib>

#include "core/msglog.h"
#include "core/numbers.h"
#include "sources/syncbus.h"
#include "sources/syncdevicebase.h"
#include "core/networknode.h"
#include "platform/avplayer/avplayer.h"
#include "render/mediaclock.h"
#include "sources/audiosourceffmpeg.h"
#include "sources/decksource.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"

namespace {

TimedSyncItem::NetworkState controllerNetworkState()
{
    // Only read: the network is never started from here.
    TimedSyncItem::NetworkState state;
    if (kovra::NetworkNode *net = kovra::NetworkNode::existing()) {
        state.active = net->isEnabled();
        state.master = state.active && net->isMaster();
    }
    return state;
}

TimedSyncItem::NetworkStateFn g_networkState = &controllerNetworkState;

// Drift in ms that is tolerated before a seek. The comparisons are strict, so a playing source
// that is off by exactly 1000 is left alone.
constexpr qint64 kPlayingDriftMs = 1000;
constexpr qint64 kStoppedDriftMs = 500;

} // namespace

// Base.

SourceSyncItem::SourceSyncItem(SyncDeviceBase *device, AreaSource *source)
    : SyncItemBase(device), m_source(source)
{
    // The direct connection clears the pointer while the source is being destroyed; a queued one
    // would leave it dangling until the event loop ran.
    if (m_source)
        connect(m_source, &QObject::destroyed, this, [this] { m_source = nullptr; }, Qt::DirectConnection);
}

SourceSyncItem::~SourceSyncItem()
{
    if (m_source)
        m_source->forgetSyncItem(this);
}

QString SourceSyncItem::whereText() const
{
    QString text = m_source ? m_source->displayName() : QString();
    text += QStringLiteral(" in ");
    if (m_source && m_source->ownerGroup())
        text += m_source->ownerGroup()->displayName();
    return text;
}

DefaultSyncItem::DefaultSyncItem(SyncDeviceBase *device, AreaSource *source) : SourceSyncItem(device, source)
{
}

void DefaultSyncItem::processPacket(const SyncPacket &packet)
{
    if (!m_source || !m_source->isLoaded())
        return;
    switch (packet.command) {
    case SyncPacket::START:
        kMsg() << "Command START:" << m_source->displayName();
        if (!m_source->isPlaying())
            m_source->start(ActionReason::Sync);
        break;
    case SyncPacket::STOP:
        kMsg() << "Command STOP:" << m_source->displayName();
        if (m_source->isPlaying())
            m_source->stop(ActionReason::Sync);
        break;
    case SyncPacket::TOBEGIN:
        kMsg() << "Command TOBEGIN:" << m_source->displayName();
        m_source->toStart(ActionReason::Sync);
        break;
    default:
        break;
    }
}

// Movie and audio.

void TimedSyncItem::setNetworkState(NetworkStateFn fn)
{
    // Null restores the default reader, so networkState() has a function to call in either case.
    g_networkState = fn ? fn : &controllerNetworkState;
}

TimedSyncItem::NetworkState TimedSyncItem::networkState()
{
    return g_networkState();
}

TimedSyncItem::TimedSyncItem(SyncDeviceBase *device, AreaSource *source, const char *className)
    : SourceSyncItem(device, source), m_className(className)
{
}

TimedSyncItem::~TimedSyncItem()
{
    disconnect(m_reporting);
}

void TimedSyncItem::onChangeDeviceMode()
{
    auto *media = static_cast<BaseMovieSource *>(m_source);
    if (!media || !media->avPlayer() || media->isGhost())
        return;
    SyncDeviceBase *d = device();
    if (!d)
        return;
    QString where = QStringLiteral(" video:") + whereText();
    kMsg() << (QString::fromLatin1(m_className) + QStringLiteral(" onChangeDeviceMode master:")) << d->isMaster()
           << where;
    const NetworkState net = networkState();
    // While the network is active, its master state alone decides and the device's flags do not
    // matter. Without it, the device must be both enabled and master.
    const bool reports = (d->isEnabled() && d->isMaster() && (!net.active || net.master)) || (net.active && net.master);
    // The old connection goes first, otherwise repeated mode changes would report each clock
    // update several times. The cleared handle makes isReporting() false when no new connection
    // follows.
    disconnect(m_reporting);
    m_reporting = {};
    MediaClockBase *clock = media->mediaClock();
    // Queued, so the report runs in the item's own thread and not inside the clock's signal.
    if (reports && clock)
        m_reporting = connect(clock, &ClockAbstractBase::updated, this, &TimedSyncItem::reportPosition,
                              Qt::QueuedConnection);
}

qint64 TimedSyncItem::sourceDuration() const
{
    auto *media = static_cast<BaseMovieSource *>(m_source);
    if (!media || !media->avPlayer() || media->isGhost())
        return -1;
    return media->playDuration();
}

void TimedSyncItem::reportPosition(double seconds)
{
    auto *media = static_cast<BaseMovieSource *>(m_source);
    if (!media || !media->isLoaded() || !media->isPlaying() || !media->movieParameter())
        return;
    m_packet.command = SyncPacket::TICK;
    m_packet.argument = 0;
    // The packet carries the position relative to the start position: 12.5 s on the clock with a
    // start of 2000 ms gives 10500. The receiver adds its own start position back.
    m_packet.position =
        kovra::clampToInt<qint64>(seconds * 1000.0 - double(media->movieParameter()->startPosition()));
    emitPacket();
}

// With a duration of 10000, a position of 25000 folds to 5000 on a repeating clip and is rejected
// on others, while exactly 10000 passes there. The caller has already excluded negative positions,
// which the remainder would keep negative.
bool TimedSyncItem::positionInClip(qint64 t, qint64 *b) const
{
    const qint64 duration = m_source->playDuration();
    if (m_source->behaviorAtEnd() == AreaSource::Repeat) {
        // An endless clip set to repeat has no length to fold into.
        if (duration <= 0)
            return false;
        *b = t % duration;
        return true;
    }
    *b = t;
    return t <= duration;
}

// The caller must have checked that the source exists and is loaded. `steps` is false for audio,
// where the step commands are ignored.
void TimedSyncItem::runCommand(const SyncPacket &packet, bool steps)
{
    auto *media = static_cast<BaseMovieSource *>(m_source);
    switch (packet.command) {
    case SyncPacket::START:
        kMsg() << "Command START:" + whereText();
        if (!media->isPlaying())
            media->start(ActionReason::Sync);
        break;
    case SyncPacket::STOP:
        kMsg() << "Command STOP:" + whereText();
        if (media->isPlaying())
            media->stop(ActionReason::Sync);
        break;
    case SyncPacket::PAUSE:
        kMsg() << "Command PAUSE:" + whereText();
        media->pause();
        break;
    case SyncPacket::RESUME:
        kMsg() << "Command RESUME:" + whereText();
        media->unpause();
        break;
    case SyncPacket::SEEK:
        kMsg() << "Command SEEK " + QString::number(packet.argument) + QLatin1Char(':') + whereText();
        media->seek(packet.argument);
        break;
    case SyncPacket::TOBEGIN:
        kMsg() << "Command TOBEGIN:" + whereText();
        media->toStart(ActionReason::Sync);
        break;
    case SyncPacket::STEPFORWARD:
        if (steps)
            media->stepForward();
        break;
    case SyncPacket::STEPBACKWARD:
        if (steps)
            media->stepBackward();
        break;
    // The loop commands are only logged; they do not change playback.
    case SyncPacket::SETBEGINLOOP:
        kMsg() << "Command SETBEGINLOOP " + QString::number(packet.argument) + QLatin1Char(':') + whereText();
        break;
    case SyncPacket::SETENDLOOP:
        kMsg() << "Command SETENDLOOP " + QString::number(packet.argument) + QLatin1Char(':') + whereText();
        break;
    // TICK ends here too, since its position was already used by correctPosition().
    default:
        break; // unknown commands, also from other machines
    }
}

// Acts on any packet with a position of 0 or more, not just on TICK; commands that carry -1 leave
// the playback position alone. A source that is not playing is also started here, a movie only
// under the deck condition below.
void TimedSyncItem::correctPosition(const SyncPacket &packet, bool video)
{
    auto *media = static_cast<BaseMovieSource *>(m_source);
    kovra::av::AVPlayer *player = media->avPlayer();
    qint64 b = 0;
    if (!player || packet.position < 0 || !positionInClip(packet.position, &b))
        return;
    // `b` and `d` are relative to the start position while the player works with absolute ones: a
    // start of 2000 and a reported 5000 make the seek target 7000.
    const qint64 start = media->movieParameter()->startPosition();
    const qint64 d = media->playPosition();
    if (media->isPlaying()) {
        // At a reported 5000, a source at 6200 is moved and one at 5900 is not. Reports that
        // arrive during a seek do not start another, and a target at or past the stop position is
        // skipped.
        if (std::llabs(d - b) > kPlayingDriftMs && !player->isSeeking() && b + start < player->stopPosition()) {
            kMsg() << "unsync on:" << d - b;
            if (video)
                media->putVolume();
            player->seek(b + start);
        }
    } else {
        // The seek comes before the start below, so that playback begins from the corrected place.
        if (std::llabs(d - b) > kStoppedDriftMs && !player->isSeeking())
            player->seek(b + start);
        if (video) {
            media->putVolume();
            DeckSource *deck = media->ownerDeck();
            if (deck && deck->currentSource() == media)
                media->start(ActionReason::Sync);
        } else {
            media->start(ActionReason::Sync);
        }
    }
    // Source and player are read again in case the calls above dropped or replaced them. The clock
    // is updated even when the drift was too small for a seek.
    if (m_source && media->avPlayer())
        media->avPlayer()->updateClock(b + start);
}

VideoFFmpegSyncItem::VideoFFmpegSyncItem(SyncDeviceBase *device, MovieSourceFFmpeg *source)
    : TimedSyncItem(device, source, "VideoFFmpegSyncItem")
{
    // The call made by the base constructor could not reach this class's override, and the source
    // was not set yet, so the mode is evaluated here.
    onChangeDeviceMode();
    // The rate counts for the agreement groups only now.
    SyncBus::instance()->rebuildTable();
}

double VideoFFmpegSyncItem::sourceRate() const
{
    return m_source ? double(static_cast<MovieSourceFFmpeg *>(m_source)->frameRate()) : 0.0;
}

void VideoFFmpegSyncItem::processPacket(const SyncPacket &packet)
{
    if (packet.command != SyncPacket::TICK)
        kMsg() << "Movie input cmd" << packet.command << "packet with timestamp:" << packet.position;
    if (!m_source || !m_source->isLoaded())
        return;
    correctPosition(packet, true);
    // The correction may start or seek the source, so the pointer is tested again before the
    // command uses it.
    if (m_source)
        runCommand(packet, true);
}

AudioFFmpegSyncItem::AudioFFmpegSyncItem(SyncDeviceBase *device, AudioSourceFFmpeg *source)
    : TimedSyncItem(device, source, "AudioFFmpegSyncItem")
{
    // Needed for the same reason as in the movie item; no table rebuild follows because the audio
    // rate is a constant 0.
    onChangeDeviceMode();
}

void AudioFFmpegSyncItem::processPacket(const SyncPacket &packet)
{
    if (!m_source || !m_source->isLoaded())
        return;
    // False leaves the volume alone and starts a stopped source without asking its deck.
    correctPosition(packet, false);
    if (m_source)
        runCommand(packet, false);
}
