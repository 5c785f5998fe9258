/*
 * Mixes a live and a next deck, with the crossfader parameter driving most of the work. Each
 * crossfader change runs crossfadeChanged, which may start the next deck, stop the live one and
 * queue switchLR, and which refreshes deck volumes and canvas. Near the end of the live clip,
 * activityLive calls toNext, which animates the same parameter, so automatic and manual fades
 * share one path. Deck signals are connected by role, so a role change must unwatch the old decks
 * before connecting the new ones. The drawing methods read the roles and crossfader afresh, and
 * store and restore keep decks by id.
 */
#include "sources/mixersource.h"

#include <QDataStream>
#include <QMetaObject>
#include <algorithm>

#include "core/msglog.h"
#include "core/numbers.h"
#include "core/storeblock.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/parameteranimate.h"
#include "sources/sourcesfactory.h"

namespace {

// Grows with each mixer constructed, including one whose title restore then replaces, so default
// titles can skip numbers.
int &titleCounter()
{
    static int counter = 1;
    return counter;
}

// A clip with this much or less left to play counts as finished when its deck is auto-stopped.
constexpr qint64 kAutoStopMs = 250;
// Added to the crossfade time, so that an automatic fade is due to end slightly before the clip
// does.
constexpr qint64 kAutoCrossfadeLeadMs = 100;

} // namespace

void MixerSource::registerKinds()
{
    SourcesFactory::registerKind(TypeDeck, [](WorkContext *c, const QString &name, const QString &id,
                                              const SourcesFactory::Options &) -> AreaSource * {
        return new DeckSource(c, name, id);
    });
    SourcesFactory::registerKind(TypeMixer, [](WorkContext *c, const QString &name, const QString &id,
                                               const SourcesFactory::Options &) -> AreaSource * {
        return new MixerSource(c, name, id);
    });
}

MixerSource::MixerSource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
{
    // Released for the last time, a mixer is deleted rather than kept.
    setDelayedRelease(false);
    // The value handed to the reaction is dropped, so reactions read the parameter through the
    // getters. An empty reaction has to be tested because calling an empty std::function throws.
    auto real = [](const QString &label, double value, const QString &description, std::function<void()> reaction) {
        auto *p = new Parameter(label, Parameter::TYPE_REAL, true, value,
                                [reaction](const QVariant &) { if (reaction) reaction(); });
        p->setDescription(description);
        return p;
    };
    auto flag = [](const QString &label, bool value, const QString &osc, const QString &description,
                   std::function<void()> reaction) {
        auto *p = new Parameter(label, Parameter::TYPE_BOOL, true, value,
                                [reaction](const QVariant &) { if (reaction) reaction(); });
        // With an empty name the parameter keeps whatever OSC name it already has, as the sound
        // link does.
        if (!osc.isEmpty())
            p->setOscName(osc);
        p->setDescription(description);
        return p;
    };
    const auto levelReaction = [this] {
        emitDeckVolumes();
        requestCanvasUpdate();
    };
    m_crossfader = real(QStringLiteral("Crossfader"), 0.0, QStringLiteral("The mixer crossfader value"),
                        [this] { crossfadeChanged(); });
    m_crossfader->setGroupStart(true);
    m_crossfader->setGroupTitle(QStringLiteral("Mixer"));
    m_level = real(QStringLiteral("Level + Audio volume"), 1.0,
                   QStringLiteral("The mixer level value (linked to sound volume)"), levelReaction);
    m_level->setOscName(QStringLiteral("level"));
    m_opacity = real(QStringLiteral("Opacity"), 1.0, QStringLiteral("The mixer opacity value"),
                     [this] { requestCanvasUpdate(); });
    m_crossfadeTime = real(QStringLiteral("Crossfade time, sec"), 0.5,
                           QStringLiteral("The mixer auto-crossfade time in seconds"), {});
    m_crossfadeTime->setMaximum(15.0);
    m_autoStop = flag(QStringLiteral("Auto-stop the deck"), false, QStringLiteral("autostop"),
                      QStringLiteral("Auto-stop the deck after going off the air."), {});
    m_autoStart = flag(QStringLiteral("Auto-start the deck"), false, QStringLiteral("autostart"),
                       QStringLiteral("Auto-start the deck before going on the air."), {});
    m_autoCrossfade = flag(QStringLiteral("Auto-crossfade"), false, QStringLiteral("autocrossfade"),
                           QStringLiteral("Auto-crossfade when the end of the air item is reached."), {});
    m_link = flag(QStringLiteral("Link to sound volume"), true, QString(),
                  QStringLiteral("Link the mixer level slider to sound volume."), [this] { emitDeckVolumes(); });
    m_title = QStringLiteral("Mixer %1").arg(titleCounter()++);
}

// The parameters are created without a parent, so they are deleted here. The decks are not owned
// and are only disconnected.
MixerSource::~MixerSource()
{
    unwatch(m_liveDeck);
    unwatch(m_nextDeck);
    delete m_crossfader;
    delete m_level;
    delete m_opacity;
    delete m_crossfadeTime;
    delete m_autoStop;
    delete m_autoStart;
    delete m_autoCrossfade;
    delete m_link;
}

DeckSource *MixerSource::deckA() const
{
    return m_liveDeck.data();
}

DeckSource *MixerSource::deckB() const
{
    return m_nextDeck.data();
}

bool MixerSource::hasSourceA() const
{
    DeckSource *deck = m_liveDeck.data();
    return deck && deck->count() > 0;
}

bool MixerSource::hasSourceB() const
{
    DeckSource *deck = m_nextDeck.data();
    return deck && deck->count() > 0;
}

double MixerSource::crossfader() const
{
    return m_crossfader->toDouble();
}

double MixerSource::level() const
{
    return m_level->toDouble();
}

double MixerSource::opacity() const
{
    return m_opacity->toDouble();
}

const SliceSource *MixerSource::sliceDeckA() const { return deckA(); }
const SliceSource *MixerSource::sliceDeckB() const { return deckB(); }

double MixerSource::crossfadeTime() const
{
    return m_crossfadeTime->toDouble();
}

bool MixerSource::linksSoundVolume() const
{
    return m_link->toBool();
}

// Lists only four of the eight parameters. Opacity and the three automatic switches are reached
// through their accessors, yet store and restore handle all eight.
QList<Parameter *> MixerSource::parameters()
{
    return {m_crossfader, m_link, m_level, m_crossfadeTime};
}

void MixerSource::requestCanvasUpdate()
{
    if (m_context)
        m_context->updateCanvas();
}

// The signal carries no value: it only tells listeners of each deck to read the volume again.
// Anything that alters the mixer's share of the sound must call this.
void MixerSource::emitDeckVolumes()
{
    if (DeckSource *live = m_liveDeck.data())
        emit live->volumeChanged();
    if (DeckSource *next = m_nextDeck.data())
        emit next->volumeChanged();
}

// Roles.

void MixerSource::unwatch(DeckSource *deck)
{
    // Drops every connection from this deck to the mixer, including the lambda of connectNext,
    // which has the mixer as its context object.
    if (deck)
        disconnect(deck, nullptr, this, nullptr);
}

// Holds the connections common to both roles. They are not unique connections, so watching a deck
// twice without unwatch between would deliver each signal twice.
void MixerSource::watchDeck(DeckSource *deck)
{
    connect(deck, &AreaSource::started, this, &MixerSource::nextChanged);
    connect(deck, &AreaSource::stopped, this, &MixerSource::nextChanged);
    connect(deck, &DeckSource::sourcesListChanged, this, &MixerSource::nextChanged);
    connect(deck, &AreaSource::needInvalidate, this, &AreaSource::needInvalidate);
}

void MixerSource::connectLive(DeckSource *deck)
{
    if (!deck)
        return;
    watchDeck(deck);
    connect(deck, &AreaSource::removing, this, &MixerSource::liveRemoved);
    // Only the live deck reports its activity, since the automatic crossfade depends on the clip
    // that is on air.
    connect(deck, &AreaSource::activityAction, this, &MixerSource::activityLive);
}

void MixerSource::connectNext(DeckSource *deck)
{
    if (!deck)
        return;
    watchDeck(deck);
    connect(deck, &AreaSource::removing, this, [this] { setSourceNext(nullptr); });
}

// The next deck is not promoted: the live role stays empty until a switch or a restore fills it.
void MixerSource::liveRemoved()
{
    kMsg() << "Mixer live source removing, next:" << m_nextDeck.data();
    unwatch(m_liveDeck);
    m_liveDeck = nullptr;
    emit nextChanged();
}

void MixerSource::setSourceNext(DeckSource *deck)
{
    kMsg() << "setSourceNext:" << deck;
    // A deck that is already live is refused, so that one deck never holds both roles.
    if (deck == m_nextDeck.data() || deck == m_liveDeck.data())
        return;
    unwatch(m_nextDeck);
    m_nextDeck = deck;
    connectNext(deck);
    emitDeckVolumes();
    emit nextChanged();
}

// Swaps the roles and returns the crossfader to 0 without a visible jump. With A live, B next and
// the crossfader at 1, only B shows; afterwards B is live at crossfader 0 and again has the full
// share.
void MixerSource::switchLR()
{
    // With nothing to switch to, the live deck keeps its role and the crossfader goes back.
    if (!m_nextDeck) {
        m_crossfader->setValue(0.0);
        return;
    }
    // Both decks are disconnected before the swap because each role has its own connections;
    // otherwise the old live deck would still trigger activityLive as the next one.
    unwatch(m_nextDeck);
    unwatch(m_liveDeck);
    kMsg() << "Switch live:" << m_liveDeck.data() << " next:" << m_nextDeck.data();
    m_crossfader->setValue(0.0);
    std::swap(m_liveDeck, m_nextDeck);
    // Cleared so that the deck now in the next role can be auto-started by the following
    // crossfade.
    m_nextStarted = false;
    connectLive(m_liveDeck);
    connectNext(m_nextDeck);
    emit nextChanged();
    emitDeckVolumes();
}

void MixerSource::crossfadeChanged()
{
    const double c = crossfader();
    // Compared as float, so a double that falls short of 1 only by rounding still counts as the
    // end.
    if (float(c) >= 1.0f) {
        // Only a crossfader still at its end switches: a direct switch made
        // in between (the crossfader's release) already did.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (float(crossfader()) >= 1.0f)
                    switchLR();
            },
            Qt::QueuedConnection);
        // The queued switch has not run yet, so the live deck here is still the outgoing one.
        DeckSource *live = m_liveDeck.data();
        if (m_autoStop->toBool() && live && live->isPlaying()) {
            AreaSource *clip = live->currentSource();
            // A clip at its end is sent to its start before the deck stops. With a 10000 ms clip,
            // position 9800 passes the limit of 9750, while a clip at 9000 is stopped without
            // that.
            if (DeckSource::isFiniteClip(clip) && clip->playPosition() >= clip->playDuration() - kAutoStopMs) {
                kMsg() << "To start by mixer";
                clip->toStart(ActionReason::Mixer);
            }
            live->stopByMixer();
        }
    }
    // The flag limits auto-start to one call per crossfade, however many crossfader steps follow.
    // It stays set until switchLR clears it.
    if (!m_nextStarted && m_autoStart->toBool() && c > 0) {
        m_nextStarted = true;
        if (DeckSource *next = m_nextDeck.data())
            next->start(ActionReason::Mixer);
    }
    emitDeckVolumes();
    requestCanvasUpdate();
}

void MixerSource::activityLive()
{
    DeckSource *live = m_liveDeck.data();
    if (!m_autoCrossfade->toBool() || !live)
        return;
    AreaSource *clip = live->currentSource();
    if (!DeckSource::isFiniteClip(clip))
        return;
    // For a 60000 ms clip and a 0.5 s crossfade the fade starts at 60000 - 500 - 100 = 59400 ms. A
    // clip shorter than the fade and its lead gives a negative limit, so it starts fading at once.
    if (clip->playPosition() >= kovra::clampToInt<qint64>(double(clip->playDuration()) - crossfadeTime() * 1000.0 - kAutoCrossfadeLeadMs))
        toNext();
}

void MixerSource::toNext()
{
    const double c = crossfader();
    if (float(c) >= 1.0f)
        return;
    // Only the remaining way is animated, at the same speed: from 0.25 with a 2 s crossfade it
    // takes 1.5 s. Arriving at 1 makes crossfadeChanged queue the switch.
    ParameterAnimate::animate(m_crossfader, crossfadeTime() * (1.0 - c), QVariant(1.0), QVariant());
}

// Source kind.

bool MixerSource::isGLReady() const
{
    // An empty role counts as ready, so a mixer without decks is ready too.
    return (!m_liveDeck || m_liveDeck->isGLReady()) && (!m_nextDeck || m_nextDeck->isGLReady());
}

QSize MixerSource::frameSize() const
{
    const bool a = hasSourceA();
    const bool b = hasSourceB();
    if (a && b) {
        const QSize sa = m_liveDeck->frameSize();
        const QSize sb = m_nextDeck->frameSize();
        // Width and height are taken separately, so 1920x1080 with 1080x1920 gives 1920x1920, a
        // size neither deck has.
        return QSize(qMax(sa.width(), sb.width()), qMax(sa.height(), sb.height()));
    }
    if (a)
        return m_liveDeck->frameSize();
    if (b)
        return m_nextDeck->frameSize();
    // With no clips in either deck the size is still valid and not empty.
    return QSize(16, 16);
}

// Gives the live deck's texture alone; the blend of both decks exists only in drawTexture.
uint MixerSource::texture() const
{
    DeckSource *live = m_liveDeck.data();
    return live ? live->texture() : 0;
}

bool MixerSource::isVerticallyFlipped() const
{
    return hasSourceA() && m_liveDeck->isVerticallyFlipped();
}

bool MixerSource::isHorizontallyFlipped() const
{
    return hasSourceA() && m_liveDeck->isHorizontallyFlipped();
}

void MixerSource::setupGL(QOpenGLContext *context)
{
    // Decks that are already set up are skipped, so repeated calls do not initialise them again.
    for (DeckSource *deck : {m_liveDeck.data(), m_nextDeck.data()})
        if (deck && !deck->isGLReady())
            deck->setupGL(context);
}

void MixerSource::drawTexture(bool withBackground, double opacityFactor)
{
    const float c = float(crossfader());
    DeckSource *live = m_liveDeck.data();
    DeckSource *next = m_nextDeck.data();
    const double liveShare = live ? live->fadeLevel() * (1.0 - c) * live->deckFaderValue() : 0.0;
    const double nextShare = next && c > 0 ? next->fadeLevel() * c * next->deckFaderValue() : 0.0;
    // Drawn one over the other, the next deck at its share covers that much
    // of the live one: the live deck is drawn stronger by as much, so that
    // the picture is the sum of both shares, as the slices mix them.
    const double cover = 1.0 - nextShare;
    if (live) {
        // With full levels and the crossfader at 0.25, the shares are 0.75 and 0.25 and the cover
        // is 0.75. The live deck is drawn at 1.0, and the next one over it at 0.25 leaves 0.75 of
        // it. When the cover is close to 0 the live deck is hidden, and the division is avoided.
        live->drawTexture(withBackground,
                          opacityFactor * (cover > 1e-6 ? std::min(1.0, liveShare / cover) : 0.0));
        // Only the first deck drawn may bring the background, or the next deck's background would
        // paint over the live picture.
        withBackground = false;
    }
    if (next && c > 0)
        next->drawTexture(withBackground, opacityFactor * nextShare);
}

// Record.

DeckSource *MixerSource::deckById(const QString &id) const
{
    SourcesFactory *f = factory();
    AreaSource *s = f && !id.isEmpty() ? f->source(id) : nullptr;
    // The type is checked before the static_cast, because an id in a record may belong to another
    // kind of source.
    return s && s->sourceType() == TypeDeck ? static_cast<DeckSource *>(s) : nullptr;
}

void MixerSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    kovra::StoreBlock block(&stream);
    // An empty role is written as an empty id, which deckById turns back into null.
    block << m_title << (m_liveDeck ? m_liveDeck->id() : QString()) << (m_nextDeck ? m_nextDeck->id() : QString());
    // The order of this list is part of the record format: restore must load the parameters in the
    // same order.
    for (const Parameter *p : {m_level, m_crossfader, m_crossfadeTime, m_link, m_opacity, m_autoStop, m_autoStart,
                               m_autoCrossfade})
        p->save(block);
}

void MixerSource::restore(QDataStream &stream, int version)
{
    // Records older than this version are read without the base class part.
    if (version >= 0x20300)
        AreaSource::restore(stream, version);
    if (stream.status() != QDataStream::Ok)
        return;
    kovra::StoreBlock block(&stream, unsigned(version));
    QString title, liveId, nextId;
    block >> title >> liveId >> nextId;
    // Title and roles are still untouched at this point, so a damaged record leaves them as they
    // were. The error is set on the outer stream to let the caller see it.
    if (block.status() != QDataStream::Ok) {
        kWarn() << "Mixer record of" << m_title << "is damaged";
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    m_title = title;
    // Must come before the roles are reassigned: afterwards the old decks could no longer be
    // reached to disconnect them. The new decks have to be in the factory already, or their roles
    // stay empty.
    unwatch(m_liveDeck);
    unwatch(m_nextDeck);
    // Only decks take a role, and never both.
    m_liveDeck = deckById(liveId);
    DeckSource *next = deckById(nextId);
    m_nextDeck = next == m_liveDeck.data() ? nullptr : next;
    for (Parameter *p : {m_level, m_crossfader, m_crossfadeTime, m_link, m_opacity, m_autoStop, m_autoStart,
                         m_autoCrossfade})
        p->load(block, version);
    connectLive(m_liveDeck);
    connectNext(m_nextDeck);
    emit nextChanged();
    emitDeckVolumes();
}
