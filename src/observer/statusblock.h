#pragma once
#include <QtEndian>
#include <QtGlobal>
#include <cstring>

// The editor's status block in shared memory, read by the watchdog:
// little-endian, no padding. The editor writes it, the watchdog only reads it.
namespace kovra::statusblock {

constexpr int kSize = 2064;
constexpr quint32 kTag = 0x00020301;
constexpr int kTagOffset = 0;
constexpr int kFpsOffset = 4;
constexpr int kActivityOffset = 8;
constexpr int kPathOffset = 16;
constexpr int kPathUnits = 1024;
static_assert(kPathOffset + kPathUnits * 2 == kSize, "block layout");

// "KOVRA_OBSERVER_" + this suffix names the block.
constexpr const char *kKeyPrefix = "KOVRA_OBSERVER_";

inline float framesPerSecond(const void *block)
{
    const quint32 bits = qFromLittleEndian<quint32>(static_cast<const uchar *>(block) + kFpsOffset);
    float fps;
    std::memcpy(&fps, &bits, sizeof fps);
    return fps;
}

inline qint64 activityCounter(const void *block)
{
    return qFromLittleEndian<qint64>(static_cast<const uchar *>(block) + kActivityOffset);
}

} // namespace kovra::statusblock
