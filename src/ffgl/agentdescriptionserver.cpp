/*
 * Publishes one agent's description in a shared directory block, in a slot claimed on the first
 * update and kept until release. update() opens the block when needed, takes its lock, claims a
 * slot if none is held and copies the record. close(), which the destructor also runs, wipes the
 * slot before detaching.
 */
#include "ffgl/agentdescriptionserver.h"

#include "platform/sharedblock.h"

#include <QDebug>
#include <cstring>

using kovra::platform::SharedBlock;

AgentDescriptionServer::AgentDescriptionServer(const QString &key, std::int32_t agentId, QObject *parent)
    : QObject(parent), m_key(key), m_agentId(agentId)
{
}

AgentDescriptionServer::~AgentDescriptionServer() { close(); }

bool AgentDescriptionServer::open()
{
    if (!m_segment)
        m_segment = std::make_unique<SharedBlock>(QStringLiteral("KVR2_AGENTS_") + m_key);
    if (m_segment->isAttached())
        return true;
    if (m_segment->attach(SharedBlock::ReadWrite)) {
        // A directory of another size is not ours to write into.
        if (m_segment->size() >= kBlockSize)
            return true;
        qDebug() << "Agents directory of" << m_key << "is too small:" << m_segment->size();
        m_segment->detach();
        return false;
    }
    if (!m_segment->create(kBlockSize, SharedBlock::ReadWrite))
        return false;
    // Only a block created here is zeroed; an attached one keeps the entries already in it. Zero
    // in a slot's first word means free.
    if (m_segment->lock()) {
        std::memset(m_segment->data(), 0, kBlockSize);
        m_segment->unlock();
    }
    return true;
}

void AgentDescriptionServer::update(const AgentDescriptionRecord &description)
{
    if (!open() || !m_segment->lock())
        return;
    if (m_slot < 0 && claimSlot() < 0) {
        m_segment->unlock();
        return;
    }
    // Slot 3 starts at byte 528 and its description at 536, behind the in-use word and the agent
    // id.
    auto *slot = static_cast<char *>(m_segment->data()) + m_slot * kSlotSize;
    std::memcpy(slot + 8, &description, sizeof description);
    m_segment->unlock();
}

// The caller must hold the block's lock, so that two writers cannot take the same slot. On a full
// directory m_slot stays negative and the next update() tries again.
int AgentDescriptionServer::claimSlot()
{
    auto *base = static_cast<char *>(m_segment->data());
    for (int i = 0; i < kSlots; ++i) {
        std::int32_t inUse;
        std::memcpy(&inUse, base + i * kSlotSize, 4);
        if (inUse != 0)
            continue;
        const std::int32_t one = 1;
        std::memcpy(base + i * kSlotSize, &one, 4);
        std::memcpy(base + i * kSlotSize + 4, &m_agentId, 4);
        m_slot = i;
        return i;
    }
    qDebug() << "Not enough of agent's slots";
    return -1;
}

void AgentDescriptionServer::releaseSlot()
{
    if (!m_segment || !m_segment->isAttached() || m_slot < 0 || !m_segment->lock())
        return;
    std::memset(static_cast<char *>(m_segment->data()) + m_slot * kSlotSize, 0, kSlotSize);
    m_slot = -1;
    m_segment->unlock();
}

void AgentDescriptionServer::close()
{
    if (!m_segment)
        return;
    releaseSlot();
    if (m_segment->isAttached())
        m_segment->detach();
    m_segment.reset();
}
