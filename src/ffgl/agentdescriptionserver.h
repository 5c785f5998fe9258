#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace kovra::platform {
class SharedBlock;
}

// One instance's entry in the agents directory: bytes 8..175 of its slot.
#pragma pack(push, 1)
struct AgentDescriptionRecord
{
    char positionName[128] = {};
    std::int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;
    std::int32_t hardwareWidth = 0, hardwareHeight = 0;
    std::int32_t inputWidth = 0, inputHeight = 0;
    char reserved[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(AgentDescriptionRecord) == 168, "agent description layout");

// The writing side of the agents directory "KVR2_AGENTS_" + key: 32 slots of
// 176 bytes (in-use word, agent id, description), guarded by the block's lock.
class AgentDescriptionServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSlots = 32;
    static constexpr int kSlotSize = 176;
    static constexpr int kBlockSize = kSlots * kSlotSize;

    AgentDescriptionServer(const QString &key, std::int32_t agentId, QObject *parent = nullptr);
    ~AgentDescriptionServer() override;

    bool open();
    void update(const AgentDescriptionRecord &description);
    void releaseSlot();
    void close();
    int slotIndex() const { return m_slot; }
    std::int32_t agentId() const { return m_agentId; }

private:
    int claimSlot();

    std::unique_ptr<kovra::platform::SharedBlock> m_segment;
    QString m_key;
    int m_slot = -1;
    std::int32_t m_agentId;
};
