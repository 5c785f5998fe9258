// The deck's record in a project or playlist file: the base record, then one
// block with the deck settings, its clips as references to sources the
// factory restored before it, its sync channel and its playlist file.
#include "sources/decksource.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSignalBlocker>
#include <cmath>

#include "core/msglog.h"
#include "core/storeblock.h"
#include "core/streamcount.h"
#include "core/workcontext.h"
#include "sources/decksync.h"
#include "sources/moviesourcebase.h"
#include "sources/sourcesfactory.h"

namespace {

// Records older than this carry no base record and no sync settings.
constexpr int kBaseRecordVersion = 0x20300;
// One reference is a qint32, so a count of 10 needs at least 40 more bytes.
constexpr qint64 kReferenceBytes = 4;

// Collects the whole block before the deck is touched, so that a damaged one changes none of the
// deck's settings. The initial values stand for fields that a record of its version does not hold.
struct DeckBlock
{
    qint32 current = -1;
    QString name;
    bool audioMuted = false;
    bool videoMuted = false;
    bool solo = false;
    float volume = 1.0f;
    float fader = 1.0f;
    qint32 behaviour = -1;
    qint32 startMode = -1;
    QList<qint32> references;
    bool hasSync = false;
    qint32 channel = 0;
    bool master = false;
    QString playlistPath;
};

// The count is checked against the bytes left before the loop, so a damaged one cannot fill the
// list with garbage. A negative count becomes huge as unsigned, -1 turning into 4294967295.
bool readReferences(QDataStream &block, QList<qint32> &references)
{
    qint32 n = 0;
    block >> n;
    if (block.status() != QDataStream::Ok || !kovra::countFits(block, quint32(n), kReferenceBytes))
        return false;
    for (qint32 i = 0; i < n; ++i) {
        qint32 r = 0;
        block >> r;
        references << r;
    }
    return block.status() == QDataStream::Ok;
}

// Records before kBaseRecordVersion hold the end behaviour and start mode ahead of the references;
// later ones may hold the sync settings after them.
bool readBlock(QDataStream &block, int version, DeckBlock &b)
{
    block >> b.current >> b.name >> b.audioMuted >> b.videoMuted >> b.solo >> b.volume >> b.fader;
    if (version < kBaseRecordVersion)
        block >> b.behaviour >> b.startMode;
    if (block.status() != QDataStream::Ok || !readReferences(block, b.references))
        return false;
    // The tail is optional: a block that ends here leaves hasSync false, and restore() then keeps
    // the sync channel. The path may be absent in the same way.
    if (version >= kBaseRecordVersion && !block.atEnd()) {
        block >> b.channel >> b.master;
        b.hasSync = block.status() == QDataStream::Ok;
        if (!block.atEnd())
            block >> b.playlistPath;
    }
    return block.status() == QDataStream::Ok;
}

// A NaN never equals itself, so setVolume() would take it as a change each time, and it would
// spread into whatever is computed from the level.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace

// The order must match readBlock() for the current version. Clips are written as hashes of their
// keys, not as records, so the factory must already hold them when the deck is restored.
void DeckSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    kovra::StoreBlock block(&stream);
    block << qint32(m_current) << m_deckName << m_audioMuted << m_videoMuted << m_solo << m_volume << m_fader;
    const SourcesFactory *f = factory();
    block << qint32(m_playlist.size());
    for (const DeckEntry &e : m_playlist)
        block << qint32(f ? f->sourceKeyHash(e.source) : SourcesFactory::sourceKeyHashOf(e.source));
    block << qint32(m_syncDevice->channel()) << m_syncDevice->isMaster() << m_playlistPath;
}

// Answers null for an unknown reference and for a group. A clip that belongs to another group is
// cloned, so the answer need not be the source that was stored.
AreaSource *DeckSource::clipForReference(int reference)
{
    SourcesFactory *f = factory();
    if (!f)
        return nullptr;
    AreaSource *s = f->findSourceByRef(reference);
    if (!s)
        s = f->findSourceByNameRef(reference);
    if (!s)
        return nullptr;
    // A group inside a group would draw itself without end.
    if (s->sourceType() == TypeDeck || s->sourceType() == TypeMixer) {
        kWarn() << "The group" << displayName() << "cannot hold the group" << s->displayName();
        return nullptr;
    }
    AreaSource *holder = s->ownerGroup();
    if (holder && holder != this) {
        // Taking it over would leave it in the other group's playlist.
        kMsg() << "Creating clone of source:" + s->name();
        s = s->clone();
    }
    return s;
}

void DeckSource::restore(QDataStream &stream, int version)
{
    DeckBlock b;
    {
        // Mutes the deck's own signals while settings and clips change. The scope ends before the
        // last steps, so listeners hear of one finished list.
        const QSignalBlocker blocker(this);
        if (version >= kBaseRecordVersion) {
            AreaSource::restore(stream, version);
            if (stream.status() != QDataStream::Ok)
                return;
        }
        kovra::StoreBlock block(&stream, unsigned(version));
        if (stream.status() != QDataStream::Ok)
            return;
        if (!readBlock(block, version, b)) {
            kWarn() << "Deck record of" << displayName() << "is damaged";
            // The block is a stream of its own, so its failure is passed on to the outer stream,
            // where the caller can see it.
            stream.setStatus(QDataStream::ReadCorruptData);
            return;
        }
        setName(b.name);
        setAudioMuted(b.audioMuted);
        setVideoMuted(b.videoMuted);
        setSolo(b.solo);
        setVolume(finiteOr(b.volume, 1.0f));
        setFader(finiteOr(b.fader, 1.0f));
        if (b.hasSync) {
            // The stored master flag is not taken: the user's next action decides.
            m_syncDevice->setEnabled(b.channel != 0 || DeckSyncDevice::networkActive());
            m_syncDevice->setChannel(b.channel);
        }
        if (version < kBaseRecordVersion)
            setBehaviorAtEnd(b.behaviour);

        // The old entries keep their references until the new ones are in, so a clip found in both
        // lists is not freed in between.
        QList<DeckEntry> old;
        {
            QMutexLocker render(renderLock());
            QMutexLocker lock(m_mutex);
            old = m_playlist;
            m_playlist.clear();
            m_current = -1;
            m_forcedNext = -1;
        }
        kMsg() << "Adding into the deck:" << b.references.size();
        for (qint32 r : qAsConst(b.references)) {
            if (r == 0)
                continue;
            AreaSource *s = clipForReference(r);
            if (!s) {
                kMsg() << "A source for the group [" + displayName() + "] is not found. id:" << quint32(r);
                continue;
            }
            if (version < kBaseRecordVersion) {
                s->setBehaviorAtEnd(b.behaviour);
                if (auto *movie = dynamic_cast<BaseMovieSource *>(s))
                    movie->setResumeMode(b.startMode);
            }
            addSource(s);
        }
        for (const DeckEntry &e : qAsConst(old)) {
            // A clip that was added again keeps the connections and owner that addSource() has
            // just set.
            if (indexOfSource(e.source) < 0) {
                disconnect(e.source, nullptr, this, nullptr);
                e.source->setOwnerGroup(nullptr);
            }
        }
        for (const DeckEntry &e : qAsConst(old))
            releaseClip(e.source, 1);
        // Set after the loop, because addSource() makes the first clip current. clipAt() answers
        // null for an index outside the list.
        m_current = b.current;
    }
    followStoredPlaylist(b.playlistPath);
    recomputeTimes();
    emit sourcesListChanged();
}

void DeckSource::followStoredPlaylist(const QString &path)
{
    // A second restore must not leave the path of the first one waiting for the end of loading.
    disconnect(m_storedPlaylistLink);
    SourcesFactory *f = factory();
    if (path.isEmpty() || DeckSyncDevice::networkSlave() || !f) {
        setDynamicPlaylist(QString());
        return;
    }
    // After the project's sources have loaded; a project whose sources load
    // at once, or need no loading, announces no end of loading.
    m_storedPlaylistLink = connect(
        f, &SourcesFactory::loadFinished, this, [this, path] { setDynamicPlaylist(path); }, Qt::QueuedConnection);
    // Runs once control is back in the event loop. If the factory is still loading then, the
    // connection above does the work instead; a deck deleted meanwhile drops the call.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            SourcesFactory *factory = this->factory();
            if (factory && !factory->isLoading())
                setDynamicPlaylist(path);
        },
        Qt::QueuedConnection);
}
