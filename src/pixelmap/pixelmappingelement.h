#pragma once
#include <QMetaType>
#include <QVector>
#include <QtGlobal>

class PixelDeviceController;

// One bound fixture, strip or part of a strip: which sensor samples feed
// which of its pixels. Travels by value; found again by its key.
struct PixelMappingElement
{
    PixelDeviceController *controller = nullptr; // not owned; null: unbound
    QVector<qint32> sampleIndexes;
    QVector<qint32> pixelIndexes; // parallel to sampleIndexes
    qint32 pixelCount = 0;
    qint64 deviceId = 0;
    qint32 elementId = 0;
    qint32 pixelOffset = 0;
    quint32 placement = 0;

    bool isPlaced() const { return (placement & 0xF) != 0 && (placement & 0xF0) != 0; }
    // Directions 0 right, 1 down, 2 left, 3 up; -1 when not placed.
    int runDirection() const { return int(placement & 0xF) - 1; }
    int lineDirection() const { return int((placement >> 4) & 0xF) - 1; }
    int startColumn() const { return int((placement >> 8) & 0xFFF); }
    int startRow() const { return int(placement >> 20); }

    // Keys collide (the key folds the identity into 32 bits): this tells
    // whether two values name the same fixture.
    bool sameElement(const PixelMappingElement &other) const;
};

// Packs a placement word; a column or row above 4095 is kept as 4095.
quint32 packPlacement(int runDirection, int lineDirection, int startColumn, int startRow);

// The element's key: the stored value and the hash.
uint qHash(const PixelMappingElement &element, uint seed = 0);

namespace kovra {
// Registers the value type for queued signals; safe to call often.
void registerPixelMappingElement();
}

Q_DECLARE_METATYPE(PixelMappingElement)
