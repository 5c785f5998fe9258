/*
 * Mirrors a shared-memory directory of agents into the project's binding sources. The controller
 * thread polls the directory through its own client and posts snapshots to the thread that
 * m_mainSide lives in, where applyDirectory() refreshes, creates and unbinds sources and sets the
 * project's target size. m_applyPending keeps at most one snapshot waiting there. Agent ids 0 and
 * -1 mark a source without a live agent. HostWatch tells when the hosts have gone, and
 * referenceAgent() picks the agent that the scene message is scaled for.
 */
#include "outputs/agentscontroller.h"

#include "core/msglog.h"
#include "geometry/area.h"
#include "platform/sharedblock.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <limits>

using kovra::platform::SharedBlock;

AgentDescriptionClient::AgentDescriptionClient(const QString &key) : m_key(key) {}

AgentDescriptionClient::~AgentDescriptionClient() = default;

// Returns an empty array when the block cannot be attached, is too small or cannot be locked,
// which callers see as "no agents". Attaching is tried again at each call, so a client may exist
// before the block does.
QByteArray AgentDescriptionClient::snapshot()
{
    if (!m_block)
        m_block = std::make_unique<SharedBlock>(QStringLiteral("KVR2_AGENTS_") + m_key);
    if (!m_block->isAttached() && !m_block->attach(SharedBlock::ReadOnly))
        return {};
    if (m_block->size() < kBlockSize) {
        // Warned about once per client, as a polling caller would otherwise repeat it at each
        // pass.
        if (!m_reportedSmall)
            kWarn() << "Agents directory" << m_block->key() << "holds" << m_block->size() << "bytes, not"
                    << kBlockSize << "; it is not read";
        m_reportedSmall = true;
        // Detached so that the next call attaches anew and can find a block of the full size.
        m_block->detach();
        return {};
    }
    if (!m_block->lock())
        return {};
    // Whole, under the lock: a slot is never seen half-written.
    QByteArray bytes(static_cast<const char *>(m_block->constData()), kBlockSize);
    m_block->unlock();
    return bytes;
}

// A slot holds a 4-byte marker, a 4-byte id and, from byte 8, the description. Only whole slots
// inside the block are read, so an empty block gives an empty result. If an id occurs twice, the
// later description wins while `order` keeps the first position.
QHash<qint32, AgentDescription> AgentDescriptionClient::parse(const QByteArray &block, QList<qint32> *order)
{
    QHash<qint32, AgentDescription> agents;
    if (order)
        order->clear();
    for (int i = 0; i < kSlots && (i + 1) * kSlotSize <= block.size(); ++i) {
        const char *slot = block.constData() + i * kSlotSize;
        if (qFromLittleEndian<qint32>(slot) == 0)
            continue;
        const qint32 id = qFromLittleEndian<qint32>(slot + 4);
        agents.insert(id, AgentDescription::fromBytes(QByteArray(slot + 8, AgentDescription::kSize)));
        if (order && !order->contains(id))
            order->append(id);
    }
    return agents;
}

QHash<qint32, AgentDescription> AgentDescriptionClient::read(QList<qint32> *order)
{
    return parse(snapshot(), order);
}

int AgentDescriptionClient::hostAttachments() const
{
    // The block object is created by the first snapshot(); until then the answer is -1, which
    // HostWatch treats as no host.
    return m_block ? m_block->othersAttached() : -1;
}

// Answers true once at most: a host must have been seen, and then none for kGraceMs without a
// break. If the loss is first noticed at 1000 ms, the answer comes at the first call from 1000 +
// kGraceMs on. A host that returns earlier clears m_lostAt, and the full delay starts over at the
// next loss.
bool HostWatch::orphaned(int hosts, qint64 nowMs)
{
    if (hosts > 0) {
        m_linked = true;
        m_lostAt = -1;
        return false;
    }
    if (!m_linked || m_told)
        return false;
    if (m_lostAt < 0)
        m_lostAt = nowMs;
    if (nowMs - m_lostAt < kGraceMs)
        return false;
    m_told = true;
    return true;
}

// Stops at the first used slot and builds no descriptions, as it is asked for each frame.
bool AgentDescriptionClient::agentsPresent()
{
    const QByteArray bytes = snapshot();
    for (int i = 0; i < kSlots && (i + 1) * kSlotSize <= bytes.size(); ++i)
        if (qFromLittleEndian<qint32>(bytes.constData() + i * kSlotSize) != 0)
            return true;
    return false;
}

namespace {

bool hasLiveAgent(const AreaSource *source)
{
    return source && source->agentId() != 0 && source->agentId() != -1;
}

} // namespace

AgentsController::AgentsController(WorkContext *context, bool oneShot) : m_context(context), m_oneShot(oneShot)
{
    setProperty("log_thread_name", QStringLiteral("AgntCtrl"));
    setObjectName(QStringLiteral("AgntCtrl"));
}

AgentsController::~AgentsController()
{
    // run() uses members of this object, so the destructor ends its loop and waits for it before
    // they are destroyed.
    m_running = false;
    wait();
}

std::optional<QSize> AgentsController::largestViewport(const QHash<qint32, AgentDescription> &directory,
                                                       const QList<qint32> &order)
{
    std::optional<QSize> best;
    qint64 bestArea = 0;
    for (qint32 id : order) {
        const auto it = directory.constFind(id);
        if (it == directory.constEnd())
            continue;
        const qint32 *v = it->viewport;
        // The viewport's bounds are inclusive: 0 to 1919 is 1920 wide. Widening to 64 bits first
        // keeps extreme coordinates from overflowing the subtraction.
        const qint64 w = qint64(v[2]) - v[0] + 1;
        const qint64 h = qint64(v[3]) - v[1] + 1;
        if (w <= 0 || h <= 0)
            continue;
        const qint64 area = w * h;
        // Strictly larger, so among equal areas the first agent in directory order wins.
        if (area > bestArea) {
            bestArea = area;
            constexpr qint64 kMax = std::numeric_limits<int>::max();
            // A side computed in 64 bits can exceed what QSize holds and is capped.
            best = QSize(int(qMin(w, kMax)), int(qMin(h, kMax)));
        }
    }
    return best;
}

void AgentsController::run()
{
    m_running = true;
    m_client = std::make_unique<AgentDescriptionClient>(m_context->agentKey());
    m_hasClient = true;
    HostWatch watch;
    QElapsedTimer clock;
    clock.start();
    while (m_running && !isInterruptionRequested()) {
        if (!m_context->isSetupComplete()) {
            msleep(100);
            continue;
        }
        QList<qint32> order;
        // Has to come before hostAttachments(), which can count only once read() has created the
        // block object.
        const QHash<qint32, AgentDescription> directory = m_client->read(&order);
        // The silent load ends by itself; an editor with a window would be left with no one.
        if (!m_oneShot && watch.orphaned(m_client->hostAttachments(), clock.elapsed())) {
            kMsg() << "No host of the agent key is left: the editor ends";
            emit hostGone();
        }
        // An unreadable block looks the same as one without agents, so an empty directory is not
        // applied and sources keep their agents. A one-shot run keeps polling here until the first
        // agent shows up.
        if (directory.isEmpty()) {
            msleep(50);
            continue;
        }
        // While an earlier snapshot still waits, this one is dropped; a later pass brings a
        // fresher one.
        if (!m_applyPending.exchange(true))
            QMetaObject::invokeMethod(&m_mainSide, [this, directory, order] {
                // Reset before applying, so that a snapshot read meanwhile can already be queued.
                m_applyPending = false;
                applyDirectory(directory, order);
            }, Qt::QueuedConnection);
        // Ends once the first non-empty directory has been posted, which may be before it is
        // applied.
        if (m_oneShot)
            break;
        msleep(50);
    }
}

void AgentsController::applyDirectory(const QHash<qint32, AgentDescription> &directory, const QList<qint32> &order)
{
    SourcesFactory *factory = m_context->sourcesFactory();
    Project *project = m_context->project();
    if (!factory || !project || m_context->isBusy())
        return;
    QHash<qint32, AgentBindSource *> bound;
    for (AreaSource *s : factory->sourcesOfType(AreaSource::TypeAgentBind))
        if (hasLiveAgent(s))
            if (auto *agent = qobject_cast<AgentBindSource *>(s))
                bound.insert(agent->agentId(), agent);
    // Starts with all bound sources and loses those whose id is still listed. With 3 and 5 bound
    // and 5 and 7 listed, 5 is refreshed, 7 goes to newAgent() and 3 is unbound.
    QList<AgentBindSource *> unbound = bound.values();

    for (qint32 id : order) {
        const auto it = directory.constFind(id);
        if (it == directory.constEnd())
            continue;
        if (AgentBindSource *source = bound.value(id)) {
            source->setDescription(*it);
            unbound.removeAll(source);
        } else {
            newAgent(id, *it);
        }
    }
    for (AgentBindSource *source : unbound)
        removeBind(source);
    const std::optional<QSize> size = largestViewport(directory, order);
    // Compared first, so a steady directory does not set the size again at each pass.
    if (size && *size != project->targetSize())
        project->setTargetSize(*size);
}

void AgentsController::newAgent(qint32 agentId, const AgentDescription &description)
{
    const QString name = QString::fromLocal8Bit(description.positionName);
    kMsg().noquote() << "New agent request for:" << agentId << " name: '" + name + "'";
    SourcesFactory *factory = m_context->sourcesFactory();
    // Sources are looked up by agent key and position name, not by agent id, so an instance with a
    // new id can take over the source of its position.
    AreaSource *found = factory->source(m_context->agentKey() + name);
    auto *source = qobject_cast<AgentBindSource *>(found);
    if (found && !source)
        return; // the id belongs to a source of another kind
    if (source) {
        // The position is still held by another id. If that id has left the directory,
        // removeBind() releases it later in the same pass, and a following pass can bind the new
        // one.
        if (hasLiveAgent(source))
            return;
        source->setAgentId(agentId);
        kMsg().noquote() << "    Already exists binding source with key: '" + source->id() + "'";
    } else {
        source = new AgentBindSource(agentId, m_context, name);
        factory->addSource(source);
        kMsg().noquote() << "    Create new binding source with key: '" + source->id() + "'";
    }
    source->setDescription(description);
    m_context->toolsFocusChanged();
    m_context->updateCanvas();
}

void AgentsController::removeBind(AgentBindSource *source)
{
    if (!hasLiveAgent(source))
        return;
    kMsg() << "Remove bind:" << source->agentId();
    // Without its agent it is unbound once, not at every pass, and is taken
    // again when an instance announces its position anew.
    source->setAgentId(-1);
    source->selfRemove();
    m_context->toolsFocusChanged();
}

// Prefers the current element if it is a slice, else the project's first slice, and takes the live
// agent of that slice's source. Failing that, any live binding source will do. Without a slice
// there is no reference, even if agents are live.
std::optional<AgentDescription> AgentsController::referenceAgent(Project *project, SourcesFactory *factory)
{
    if (!project)
        return std::nullopt;
    auto *slice = dynamic_cast<Area *>(project->currentElement());
    if (!slice) {
        const QList<MapPrimitive *> slices = project->areas(false);
        for (MapPrimitive *p : slices)
            if ((slice = dynamic_cast<Area *>(p)))
                break;
    }
    if (!slice)
        return std::nullopt;
    if (auto *own = qobject_cast<AgentBindSource *>(slice->source()); own && hasLiveAgent(own))
        return own->description();
    if (!factory)
        return std::nullopt;
    for (AreaSource *s : factory->sourcesOfType(AreaSource::TypeAgentBind))
        if (auto *agent = qobject_cast<AgentBindSource *>(s); agent && hasLiveAgent(agent))
            return agent->description();
    return std::nullopt;
}
