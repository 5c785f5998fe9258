/*
 * Keeps sources in two indexes that change together in addSource() and removeSource(): a hash by
 * id for lookups and a list in order of registration for saving and teardown. Creation looks the
 * id up first, so an existing source, ghost or not, is handed back instead of a second one. A
 * project read goes through restore(), which creates sources and lets each read its own record,
 * then startLoading(), which fills a queue that waitSourceLoadingSlot() works off by polling. The
 * queue and the lost files have a mutex each; the two indexes have none, so they must not be
 * changed while another thread uses them.
 */
#include "sources/sourcesfactory.h"

#include <QDataStream>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/cameracapture2source.h"
#include "sources/canvassources.h"
#include "sources/colorgensource.h"
#include "sources/defaultsource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/decksource.h"
#include "sources/imagesource.h"
#include "sources/mixersource.h"
#include "sources/audiosourceffmpeg.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourceshost.h"
#include "sources/slicesourcelinks.h"

Q_DECLARE_METATYPE(QList<AreaSource *>)

namespace {

// The table is built on first use, so registerKind() also works from static initialisers that run
// before main.
QHash<int, SourcesFactory::Creator> &kindCreators()
{
    static QHash<int, SourcesFactory::Creator> creators;
    return creators;
}

} // namespace

void SourcesFactory::registerKind(int type, Creator creator)
{
    // A second registration of the same type replaces the first.
    kindCreators().insert(type, std::move(creator));
}

SourcesFactory::SourcesFactory(WorkContext *context, QObject *parent)
    : QObject(parent)
    , OperateModule(context)
    , m_context(context)
{
    setRootAddress(QStringLiteral("/kovra/sources/"));
    qRegisterMetaType<QList<AreaSource *>>("QList<AreaSource*>");
    kovra::installSliceSourceLinks();
    m_ghostTimer = new QTimer(this);
    m_ghostTimer->setTimerType(Qt::VeryCoarseTimer);
    m_ghostTimer->setInterval(kGhostSweepMs);
    connect(m_ghostTimer, &QTimer::timeout, this, &SourcesFactory::clearOldGhosts);
    if (context) {
        // The sweep for old ghosts rests while the GUI is suspended; a resume starts a full
        // interval again.
        connect(context, &WorkContext::suspendGUI, m_ghostTimer, &QTimer::stop);
        connect(context, &WorkContext::resumeGUI, m_ghostTimer, qOverload<>(&QTimer::start));
    }
    m_ghostTimer->start();
    // Made here, on the main thread, so the render thread never creates it.
    defaultSource();
    kovra::installCanvasSources();
}

SourcesFactory::~SourcesFactory()
{
    kMsg() << "Factory of sources destroying...";
    if (m_defaultSource)
        m_defaultSource->release();
    // All sources are stopped and unloaded while every one of them still exists; deletion begins
    // only after this loop.
    for (AreaSource *s : m_ordered) {
        if (s->isPlaying())
            s->stop(ActionReason::Mixer);
        s->unload();
    }
    // The loop runs over a copy because a source leaves m_ordered while it is being deleted. Decks
    // wait for the second pass, so they outlive the sources they list.
    const QList<AreaSource *> all = m_ordered;
    for (AreaSource *s : all)
        if (s->sourceType() != AreaSource::TypeDeck)
            delete s;
    // The list is read again here and must hold only what the first pass left. A deleted source
    // that had not left the registry would be deleted twice.
    const QList<AreaSource *> decks = m_ordered;
    for (AreaSource *s : decks)
        delete s;
    // The default source is never registered, so nothing else frees it.
    delete m_defaultSource;
    m_defaultSource = nullptr;
    // Sources made later must not reach a factory that is gone.
    if (m_context && m_context->sourcesFactory() == this)
        m_context->setSourcesFactory(nullptr);
    kMsg() << "SourcesFactory is destroyed";
}

AreaSource *SourcesFactory::constructSource(int type, const QString &name, const QString &id,
                                            const Options &options)
{
    // Registered creators come before the switch, so a registration also overrides a built-in kind
    // of the same type.
    const auto creator = kindCreators().constFind(type);
    if (creator != kindCreators().constEnd())
        return (*creator)(m_context, name, id, options);
    switch (type) {
    case AreaSource::TypeAgentBind:
        return new AgentBindSource(m_context, name, id);
    case AreaSource::TypeImage:
        return new ImageSource(m_context, name, id);
    case MovieSourceFFmpeg::kSourceType:
        return new MovieSourceFFmpeg(m_context, name, id, options);
    case CameraCapture2Source::kSourceType:
        return new CameraCapture2Source(m_context, name, id);
    case ColorGenSource::kSourceType:
        return new ColorGenSource(m_context, name, id);
    case FFmpegDeviceSource::kSourceType:
        return new FFmpegDeviceSource(m_context, name, id, options);
    case AudioSourceFFmpeg::kSourceType:
        return new AudioSourceFFmpeg(m_context, name, id, options);
    default:
        return nullptr;
    }
}

// Returns the registered source when the id is known and the type matches; the name and options
// passed are then ignored. Null means that the id belongs to another type or that the type builds
// nothing.
AreaSource *SourcesFactory::createSource(int type, const QString &name, const QString &id,
                                         const Options &options)
{
    // A key without "#" whose name is a UUID names the source of that id.
    const QString lookup = id.isEmpty() && !QUuid(name).isNull() ? name : id;
    if (AreaSource *known = source(lookup)) {
        // A ghost comes back through its id, but never as another kind.
        if (known->sourceType() == type)
            return known;
        kWarn() << "Creating is failed. The id" << lookup << "belongs to a source of type"
                << known->sourceType() << ", not" << type;
        return nullptr;
    }
    // The sweep comes after the lookup, so an old ghost that is asked for by its id is returned
    // and not freed just before.
    clearOldGhosts();
    QString realId = id;
    QString realName = name;
    if (realId.isEmpty() && !QUuid(realName).isNull())
        realId = realName;
    // A mixer given only a name takes it as its id: name "X" with no id becomes id "X", name
    // "DECK".
    if (type == AreaSource::TypeMixer && realId.isEmpty()) {
        realId = realName;
        realName = QStringLiteral("DECK");
    }
    AreaSource *created = constructSource(type, realName, realId, options);
    if (!created) {
        kWarn() << "Creating is failed. Unknow source type:" << type;
        return nullptr;
    }
    addSource(created);
    return created;
}

AreaSource *SourcesFactory::createAndLoad(int type, const QString &name, const QString &id,
                                          const Options &options)
{
    AreaSource *s = createSource(type, name, id, options);
    // load() is also called when createSource() returned a source that was already registered.
    if (s)
        s->load();
    return s;
}

AreaSource *SourcesFactory::defaultSource()
{
    if (m_defaultSource)
        return m_defaultSource;
    // The agent key decides the kind on the first call only; the object is then kept until the
    // factory goes.
    if (!kovra::agentKey().isEmpty()) {
        auto *agent = new AgentBindSource(m_context, QStringLiteral("_DEFAULT_AGENT_BIND_"), QString());
        agent->setAgentId(0);
        m_defaultSource = agent;
    } else {
        m_defaultSource = new DefaultSource(m_context, QStringLiteral("_DEFAULT_TEXTURE_"), QString());
    }
    return m_defaultSource;
}

void SourcesFactory::addSource(AreaSource *s)
{
    // A null source or an id already in use is ignored silently, and the caller keeps its object.
    if (!s || m_byId.contains(s->id()))
        return;
    // The queued call runs once control is back in the event loop, and Qt drops it if the source
    // is deleted before that. It finds the method by name, so a renamed method fails only at run
    // time.
    if (s->sourceType() != AreaSource::TypeDeck && s->sourceType() != AreaSource::TypeMixer)
        QMetaObject::invokeMethod(s, "buildOperationItems", Qt::QueuedConnection);
    m_ordered.append(s);
    m_byId.insert(s->id(), s);
    emit sourcesChanged();
}

void SourcesFactory::removeSource(AreaSource *s)
{
    // Comparing the pointer, not just the id, keeps an unregistered source with a duplicate id
    // from removing the registered one. The source is not deleted here.
    if (!s || m_byId.value(s->id()) != s)
        return;
    {
        // Leaving the load queue matters: waitSourceLoadingSlot() would otherwise use a pointer to
        // a deleted source.
        QMutexLocker lock(&m_queueMutex);
        m_queue.removeAll(s);
    }
    m_ordered.removeAll(s);
    m_byId.remove(s->id());
    emit sourcesChanged();
}

AreaSource *SourcesFactory::source(const QString &id) const
{
    return m_byId.value(id, nullptr);
}

void SourcesFactory::addLostFile(AreaSource *source, const QString &path)
{
    if (!source)
        return;
    // The entry holds a weak pointer, so a source deleted later turns null there and lostFiles()
    // passes over it.
    QMutexLocker lock(&m_lostMutex);
    for (const auto &entry : qAsConst(m_lostFiles))
        if (entry.first == source && entry.second == path)
            return;
    m_lostFiles.append({source, path});
}

QList<QPair<AreaSource *, QString>> SourcesFactory::lostFiles() const
{
    QMutexLocker lock(&m_lostMutex);
    QList<QPair<AreaSource *, QString>> entries;
    for (const auto &entry : m_lostFiles)
        if (entry.first)
            entries.append({entry.first.data(), entry.second});
    return entries;
}

int SourcesFactory::stringHash31(const QString &text)
{
    // Unsigned arithmetic wraps on overflow by definition, and bytes are read as unsigned so that
    // non-ASCII text hashes alike on every platform. "ab" gives 97 * 31 + 98 = 3105.
    quint32 h = 0;
    for (const char c : text.toUtf8())
        h = h * 31u + quint32(quint8(c));
    return int(h);
}

int SourcesFactory::sourceKeyHashOf(const AreaSource *s)
{
    return s ? stringHash31(s->key()) : 0;
}

int SourcesFactory::sourceKeyHash(const AreaSource *s) const
{
    return sourceKeyHashOf(s);
}

int SourcesFactory::sourceNameHash(const AreaSource *s)
{
    if (!s)
        return 0;
    // The fixed seed 0 keeps the hash the same from one run to the next; an unnamed source is
    // hashed by its id.
    return int(qHash(s->name().isEmpty() ? s->id() : s->name(), 0));
}

AreaSource *SourcesFactory::findSourceByRef(int ref) const
{
    // A reference may be either of two hashes, of the id or of the key, or the key reference from
    // before a relink. With id "ab", 3105 matches. If several sources match, the hash's iteration
    // order decides.
    for (AreaSource *s : m_byId) {
        const QString key = s->key();
        // A zero previous reference means "none", not a match for ref 0.
        if (ref == stringHash31(s->id()) || ref == stringHash31(key)
            || (s->previousKeyRef() != 0 && ref == s->previousKeyRef()) || ref == int(qHash(key, 0))
            || ref == int(qHash(s->id(), 0)))
            return s;
    }
    return nullptr;
}

AreaSource *SourcesFactory::findSourceByNameRef(int ref) const
{
    // Names need not be unique, so this returns whichever match the hash yields first.
    for (AreaSource *s : m_byId) {
        if (ref == stringHash31(s->name()) || (s->previousNameRef() != 0 && ref == s->previousNameRef())
            || ref == int(qHash(s->name(), 0)))
            return s;
    }
    return nullptr;
}

QList<AreaSource *> SourcesFactory::sourcesOfType(int type) const
{
    QList<AreaSource *> out;
    // The result follows the hash's order, not the order of registration.
    for (AreaSource *s : m_byId)
        if (s->sourceType() == type)
            out.append(s);
    return out;
}

QList<MixerSource *> SourcesFactory::groupsUsing(const AreaSource *deck, bool *onAir) const
{
    QList<MixerSource *> out;
    bool shown = false;
    for (AreaSource *s : m_ordered) {
        if (!deck || s->sourceType() != AreaSource::TypeMixer)
            continue;
        auto *mixer = static_cast<MixerSource *>(s);
        // A mixer holding the deck on both sides is listed once and judged as the live side only.
        // As next deck, a crossfader of 0.3 counts as shown and 0.0 does not.
        if (static_cast<const AreaSource *>(mixer->deckA()) == deck) {
            out << mixer;
            shown = shown || mixer->hasSourceA();
        } else if (static_cast<const AreaSource *>(mixer->deckB()) == deck) {
            out << mixer;
            shown = shown || mixer->crossfader() > 0.0;
        }
    }
    if (onAir)
        *onAir = shown;
    return out;
}

QList<AreaSource *> SourcesFactory::loadingQueue() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_queue;
}

void SourcesFactory::store(QDataStream &stream) const
{
    // Works on a local list, so leaving sources out for one machine doesn't touch the registry.
    QList<AreaSource *> candidates = m_ordered;
    const auto &host = kovra::sourcesHost();
    const QUuid target = host.targetMachineId ? host.targetMachineId() : QUuid();
    if (!target.isNull() && host.machineProperty) {
        const QByteArray bytes = host.machineProperty(target, QStringLiteral("SKIP_SAVE_SET"));
        QSet<QString> skip;
        if (!bytes.isEmpty()) {
            QDataStream in(bytes);
            // The set must be read with the pinned stream format, or the bytes could be decoded
            // differently under another Qt version.
            kovra::pinStreamVersion(in);
            in >> skip;
        }
        QList<AreaSource *> kept;
        for (AreaSource *s : candidates) {
            // A source is left out by its own id or by that of its owner group, so skipping a deck
            // also skips what it owns.
            const AreaSource *deck = s->ownerGroup();
            if (skip.contains(s->id()) || (deck && skip.contains(deck->id())))
                continue;
            kept.append(s);
        }
        candidates = kept;
    }
    // The count and the three passes share this test. If they differed, restore() would read too
    // few or too many entries.
    auto written = [this](const AreaSource *s) { return s->referenceCount() > 0 && s != m_defaultSource; };
    qint32 count = 0;
    for (AreaSource *s : candidates)
        if (written(s))
            ++count;
    stream << count;
    // Sources before the decks that list them, decks before the mixers.
    const auto pass = [&](auto accept) {
        for (AreaSource *s : candidates) {
            if (!written(s) || !accept(s->sourceType()))
                continue;
            // Type and key come first, since restore() needs both to create the object that reads
            // the rest of the record.
            stream << qint32(s->sourceType()) << s->key();
            s->store(stream);
        }
    };
    pass([](int t) { return t != AreaSource::TypeDeck && t != AreaSource::TypeMixer; });
    pass([](int t) { return t == AreaSource::TypeDeck; });
    pass([](int t) { return t == AreaSource::TypeMixer; });
}

bool SourcesFactory::restore(QDataStream &stream, int version, QList<AreaSource *> *toLoad, QString *why)
{
    if (why)
        why->clear();
    {
        QMutexLocker lock(&m_queueMutex);
        // Sources still waiting from an earlier load are dropped before new ones are read.
        m_queue.clear();
    }
    QList<AreaSource *> pending;
    qint32 count = 0;
    stream >> count;
    // A negative count is treated as damage, while 0 is a valid empty block and returns true.
    bool complete = stream.status() == QDataStream::Ok && count >= 0;
    for (qint32 i = 0; complete && i < count; ++i) {
        qint32 type = 0;
        QString key;
        stream >> type >> key;
        if (stream.status() != QDataStream::Ok) {
            kWarn() << "The sources block ends early, at entry" << i + 1 << "of" << count;
            complete = false;
            break;
        }
        // An id already registered with the same type gives the existing source, which then reads
        // the record over its present state.
        AreaSource *s = createSource(type, AreaSource::sourceNameFromKey(key), AreaSource::sourceIdFromKey(key));
        if (!s) {
            // Entries carry no length: nothing after an unreadable one can be found.
            kWarn() << "Media source " + key + " restore is failed." << "Its type" << type
                    << "cannot be read, so the rest of the sources block is lost; the project is not loaded.";
            if (why) {
                // createSource() returns null in two cases. A source found under the id means a
                // type conflict; otherwise the type is unknown.
                const AreaSource *known = source(AreaSource::sourceIdFromKey(key));
                if (known)
                    *why = tr("The project loading is failed, its media source \"%1\" of type %2 has the id of "
                              "another media source, of type %3.")
                               .arg(AreaSource::sourceNameFromKey(key))
                               .arg(type)
                               .arg(known->sourceType());
                else
                    *why = tr("The project loading is failed, its media source \"%1\" is of an unknown type (%2), "
                              "which this version cannot read.")
                               .arg(AreaSource::sourceNameFromKey(key))
                               .arg(type);
            }
            complete = false;
            break;
        }
        s->restore(stream, version);
        // Checked after each record, because a failed read leaves no known position for the next
        // entry.
        if (stream.status() != QDataStream::Ok) {
            kWarn() << "Media source " + key + " restore is failed." << "Its record is damaged.";
            complete = false;
            break;
        }
        if (!s->isLoaded())
            pending.append(s);
    }
    kMsg() << "Source restored:" << pending.size();
    // The list is handed over even on failure, holding the sources read so far; they also stay
    // registered.
    if (toLoad)
        *toLoad = pending;
    return complete;
}

void SourcesFactory::startLoading(const QList<AreaSource *> &list)
{
    // An empty list emits neither loadStarted nor loadFinished.
    if (list.isEmpty())
        return;
    m_loading = true;
    {
        QMutexLocker lock(&m_queueMutex);
        m_queue = list;
    }
    emit loadStarted();
    waitSourceLoadingSlot();
}

// Loads one source at a time. With A and B queued and A loading in the background, the loop stops
// at A and looks again every 5 ms; once A is done, it is removed and B starts in the same pass.
// Sources that load at once or fail are removed without waiting.
void SourcesFactory::waitSourceLoadingSlot()
{
    bool empty = false;
    {
        QMutexLocker lock(&m_queueMutex);
        while (!m_queue.isEmpty()) {
            AreaSource *s = m_queue.first();
            if (!s->isLoadFailed() && !s->isLoaded() && !s->isLoading()) {
                // A source's load may delete others; they leave the queue themselves.
                lock.unlock();
                s->load();
                lock.relock();
                // The lock was open during load(), so the head may have changed and `s` may be
                // deleted. The pointer is only compared, never followed, until it is known to be
                // the head still.
                if (m_queue.isEmpty() || m_queue.first() != s)
                    continue;
            }
            if (s->isLoading())
                break;
            // A source whose load() returned without loading or failing is removed here too, so it
            // can't hold up those behind it.
            m_queue.removeFirst();
        }
        empty = m_queue.isEmpty();
    }
    // Signals go out after the lock is released, as a slot may call loadingQueue() or start
    // another load.
    if (empty) {
        m_loading = false;
        kMsg() << "Sources loading finished";
        emit loadFinished();
    } else {
        QTimer::singleShot(kLoadPollMs, this, &SourcesFactory::waitSourceLoadingSlot);
    }
}

void SourcesFactory::clearOldGhosts()
{
    const int now = kovra::historyPosition();
    // A copy, because removeSource() changes m_ordered during the loop.
    const QList<AreaSource *> all = m_ordered;
    for (AreaSource *s : all) {
        if (!s->isGhost())
            continue;
        // Either limit is enough. A ghost stamped at history position 10 survives at 16 and goes
        // at 17. After undo moves the position below the stamp, the difference is negative and
        // only the age of 60 s counts.
        if (now - s->ghostStamp() > kGhostMaxHistorySteps || s->ghostAgeMs() >= kGhostMaxAgeMs) {
            kMsg() << "Unload ghost sources:" << s->displayName();
            if (s->isLoaded())
                s->unload();
            // Out of the registry at once, so a creation before the deferred
            // delete cannot revive it.
            removeSource(s);
            s->deleteLater();
        }
    }
}

void SourcesFactory::unloadAll()
{
    kMsg() << "Unload sources";
    // The sources stay registered and can be loaded again; the default source isn't in this list
    // and is left as it is.
    for (AreaSource *s : m_ordered)
        s->unload();
}
