#pragma once
#include <QHash>
#include <QObject>
#include <QSize>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>

#include "sources/defaultsource.h"

class Project;
class SourcesFactory;
class WorkContext;
namespace kovra::platform {
class SharedBlock;
}

// Reader of the plug-in's agents directory "KVR2_AGENTS_" + key: 32 slots of
// 176 bytes (in-use word, agent id, description).
class AgentDescriptionClient
{
public:
    static constexpr int kSlots = 32;
    static constexpr int kSlotSize = 176;
    static constexpr int kBlockSize = kSlots * kSlotSize;

    explicit AgentDescriptionClient(const QString &key);
    ~AgentDescriptionClient();

    // Agent id -> description of every slot in use; empty when the
    // directory is missing, too small or locked.
    // `order`: the ids in slot order, which decides ties.
    QHash<qint32, AgentDescription> read(QList<qint32> *order = nullptr);
    bool agentsPresent();
    // Attachments of other processes (the plug-in's hosts) to the directory
    // this client holds; -1 while it holds none.
    int hostAttachments() const;

    // The slots of a directory block copied whole; later slots win for one id.
    static QHash<qint32, AgentDescription> parse(const QByteArray &block, QList<qint32> *order = nullptr);

private:
    QByteArray snapshot();

    QString m_key;
    std::unique_ptr<kovra::platform::SharedBlock> m_block;
    bool m_reportedSmall = false;
};

// The link's heartbeat, as the editor sees it: a host holds the key's
// directory while it has instances of the key. Once one has, no host for
// kGraceMs makes the editor an orphan, told once.
class HostWatch
{
public:
    static constexpr qint64 kGraceMs = 3000;
    // `hosts`: hostAttachments() now; `nowMs`: a monotonic clock.
    bool orphaned(int hosts, qint64 nowMs);
    bool linked() const { return m_linked; }

private:
    bool m_linked = false;
    bool m_told = false;
    qint64 m_lostAt = -1;
};

// "AgntCtrl": polls the agents directory; each pass's findings (agent-bound
// sources, output size) are applied on the main thread.
class AgentsController : public QThread
{
    Q_OBJECT
public:
    AgentsController(WorkContext *context, bool oneShot);
    ~AgentsController() override;

    void stop() { m_running = false; }
    bool hasClient() const { return m_hasClient; }

    // The description the scene's pictures are scaled for: the current (or
    // first) slice's agent, else the first agent-bound source with an agent.
    static std::optional<AgentDescription> referenceAgent(Project *project, SourcesFactory *factory);
    // The largest viewport of a directory; none when every product is 0 or less.
    static std::optional<QSize> largestViewport(const QHash<qint32, AgentDescription> &directory,
                                                const QList<qint32> &order);
    // One pass's decisions, on the main thread.
    void applyDirectory(const QHash<qint32, AgentDescription> &directory, const QList<qint32> &order);

signals:
    // Every host of the key has gone (HostWatch); from the controller's thread.
    void hostGone();

protected:
    void run() override;

private:
    void newAgent(qint32 agentId, const AgentDescription &description);
    void removeBind(AgentBindSource *source);

    WorkContext *m_context;
    bool m_oneShot;
    std::atomic_bool m_running{false};
    std::atomic_bool m_hasClient{false};
    std::atomic_bool m_applyPending{false};
    std::unique_ptr<AgentDescriptionClient> m_client;
    // Lives in the main thread: queued passes run there and die with it.
    QObject m_mainSide;
};
