#pragma once
#include <QDataStream>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include "pixelmap/pixelmappingelement.h"
#include "pixelmap/sensor.h"

class PixelDevicesView;
class PixelMappingViewState;

// The stored form of one sensor view's bindings, in the project's
// "PIXMAP_CONF" and in preset files, and the per-type recent preset lists.
namespace kovra::pixelmap {

constexpr qint32 kConfigVersion = 0x20301;
// Records since this version are wrapped in blocks and carry node lists.
constexpr qint32 kBlockedSince = 0x20205;
constexpr int kMaxRecentPresets = 20;

extern const char *const kMatrixPresetType; // "mpmp"
extern const char *const kAutoPresetType;   // "apmp"

struct StoredElement
{
    qint32 controllerType = 0;
    PixelMappingElement element; // without controller and index lists
    QVector<qint32> indexes;
};

struct SensorRecord
{
    QList<StoredElement> elements;
    QVector<SensorNode> nodes;
};

// `automatic`: the index list is pixelIndexes and the nodes are the found
// points; otherwise sampleIndexes and the sensor's nodes.
void writeSensorRecord(QDataStream &stream, const QList<PixelMappingElement> &elements,
                       const QVector<SensorNode> &nodes, bool automatic);
// A record whose block marker is damaged reads as empty and is passed by its
// length. False for a damaged record (the stream is then marked corrupt).
// Elements with a negative pixelCount are dropped.
bool readSensorRecord(QDataStream &stream, int version, SensorRecord &record);
// Replaces the state's bindings by the record's; controllers are taken from
// (or made by) the devices panel. An automatic sensor's found points are
// replaced by the record's nodes when `withNodes`.
void applySensorRecord(const SensorRecord &record, PixelMappingViewState *state, PixelDevicesView *devices,
                       Sensor *sensor, bool withNodes);

// Time of use (ms since the epoch) to path, for the type.
QMap<qint64, QString> recentPresets(const QString &type);
void addRecentPreset(const QString &type, const QString &path);

} // namespace kovra::pixelmap
