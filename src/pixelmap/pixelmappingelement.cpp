/*
 * Gives a bound fixture its identity, as an exact comparison and as a 32-bit key, and packs its
 * position and directions into one word.
 */
#include "pixelmap/pixelmappingelement.h"

#include "pixelmap/pixeldevicecontroller.h"

namespace {

constexpr quint32 kNoControllerTerm = 0x86E6;
constexpr quint32 kControllerTypeFactor = 367;

int controllerTypeOf(const PixelMappingElement &e) { return e.controller ? e.controller->controllerType() : 0; }

} // namespace

bool PixelMappingElement::sameElement(const PixelMappingElement &other) const
{
    // Controllers are compared by type and not by address; pixel count, index lists and placement
    // do not count.
    return controllerTypeOf(*this) == controllerTypeOf(other) && deviceId == other.deviceId &&
           elementId == other.elementId && pixelOffset == other.pixelOffset;
}

quint32 packPlacement(int runDirection, int lineDirection, int startColumn, int startRow)
{
    const quint32 column = quint32(qBound(0, startColumn, 4095));
    const quint32 row = quint32(qBound(0, startRow, 4095));
    // Directions are stored plus one, so -1 becomes 0, not placed. Directions 0 and 1 at column 3,
    // row 2 give 0x200321.
    return (quint32(runDirection + 1) & 0xF) | ((quint32(lineDirection + 1) & 0xF) << 4) | (column << 8) | (row << 20);
}

uint qHash(const PixelMappingElement &e, uint seed)
{
    // The key is also stored, so a seed that varies between runs must not change it.
    Q_UNUSED(seed)
    const quint32 term =
        e.controller ? kControllerTypeFactor * quint32(e.controller->controllerType()) : kNoControllerTerm;
    quint32 key = quint32(e.pixelOffset) << 8;
    key ^= quint32(e.elementId);
    key <<= 8;
    key ^= quint32(quint64(e.deviceId) & 0xFFFFFFFFu);
    return key ^ term;
}

namespace kovra {

void registerPixelMappingElement()
{
    static const int id = qRegisterMetaType<PixelMappingElement>("PixelMappingElement");
    Q_UNUSED(id)
}

} // namespace kovra
