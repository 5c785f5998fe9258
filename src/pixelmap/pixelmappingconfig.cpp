/*
 * Writes and reads the bindings of one sensor view and keeps the lists of recently used presets.
 * Reading has two steps: readSensorRecord parses the bytes into a plain SensorRecord, and
 * applySensorRecord then finds the controllers and changes the view's state, so damaged bytes are
 * noticed before a binding is touched. The field order in writeSensorRecord and readElements must
 * stay the same. Recent lists are kept in the application settings under a key made from the
 * preset type.
 */
#include "pixelmap/pixelmappingconfig.h"

#include <QDateTime>

#include "app/settingsstore.h"
#include "core/datastream.h"
#include "core/msglog.h"
#include "core/storeblock.h"
#include "core/streamcount.h"
#include "pixelmap/pixeldevicecontroller.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingviewstate.h"

namespace kovra::pixelmap {

const char *const kMatrixPresetType = "mpmp";
const char *const kAutoPresetType = "apmp";

namespace {

// controllerType, pixelCount, deviceId, elementId, pixelOffset, placement,
// index count.
constexpr qint64 kElementBytes = 4 + 4 + 8 + 4 + 4 + 4 + 4;

bool readElements(QDataStream &in, SensorRecord &record)
{
    quint32 count = 0;
    // kElementBytes adds up to 32, the size of an element with an empty index list, and so the
    // least that each counted element takes.
    if (!readCount(in, count, kElementBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        StoredElement e;
        in >> e.controllerType >> e.element.pixelCount >> e.element.deviceId >> e.element.elementId >>
            e.element.pixelOffset >> e.element.placement;
        quint32 n = 0;
        if (!readCount(in, n, 4))
            return false;
        e.indexes.resize(int(n));
        for (qint32 &v : e.indexes)
            in >> v;
        // Reading past the end yields zeros and sets the status, so a cut-off element must be
        // caught here before it is appended.
        if (in.status() != QDataStream::Ok)
            return false;
        // Controllers size their buffers by the count.
        if (e.element.pixelCount >= 0)
            record.elements.append(e);
    }
    return true;
}

} // namespace

void writeSensorRecord(QDataStream &stream, const QList<PixelMappingElement> &elements,
                       const QVector<SensorNode> &nodes, bool automatic)
{
    StoreBlock block(&stream);
    block << qint32(elements.size());
    for (const PixelMappingElement &e : elements) {
        // An unbound element is stored with type 0, which is none of the Kind values.
        block << qint32(e.controller ? e.controller->controllerType() : 0) << e.pixelCount << e.deviceId
              << e.elementId << e.pixelOffset << e.placement;
        // One list is enough, because applySensorRecord rebuilds the other by counting from 0.
        const QVector<qint32> &list = automatic ? e.pixelIndexes : e.sampleIndexes;
        block << quint32(list.size());
        for (qint32 v : list)
            block << v;
    }
    writeNodes(block, nodes);
}

bool readSensorRecord(QDataStream &stream, int version, SensorRecord &record)
{
    // Clears what a reused record held, so the early returns below cannot leave old elements in
    // it.
    record = SensorRecord();
    if (version < kBlockedSince)
        return readElements(stream, record);
    if (stream.status() == QDataStream::Ok && !peekStoreBlock(stream)) {
        // A damaged marker gives an empty record; the length behind it still
        // says where the next record starts.
        kCrit() << "It is wrong block marker";
        // A byte array is stored as a 32-bit length and its bytes, so reading one steps over the
        // whole content.
        quint32 marker = 0;
        QByteArray skipped;
        stream >> marker >> skipped;
        return stream.status() == QDataStream::Ok;
    }
    bool wrongId = false;
    const QByteArray content = readStoreBlock(stream, kStoreBlockId, wrongId);
    if (stream.status() != QDataStream::Ok)
        return false;
    // Parsing a separate copy keeps damage inside the block from running into the next record. The
    // inner stream's error has to be carried over to the outer one, whose status the caller
    // checks.
    QDataStream in(content);
    pinStreamVersion(in);
    if (!readElements(in, record) || !readNodes(in, record.nodes)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

// The state must not be null. A null devices panel leaves the elements unbound, and a null sensor
// is treated like one that is not automatic.
void applySensorRecord(const SensorRecord &record, PixelMappingViewState *state, PixelDevicesView *devices,
                       Sensor *sensor, bool withNodes)
{
    auto *automatic = qobject_cast<AutoMapSensor *>(sensor);
    QList<PixelMappingElement> elements;
    for (const StoredElement &stored : record.elements) {
        PixelMappingElement e = stored.element;
        // This may create the controller, and with it a panel and a createdController signal.
        e.controller = devices ? devices->controllerOfKind(stored.controllerType) : nullptr;
        QVector<qint32> count(stored.indexes.size());
        for (int i = 0; i < count.size(); ++i)
            count[i] = i;
        // A stored list {35, 36, 37} becomes the sample indexes of a matrix element with pixels
        // {0, 1, 2}; for an automatic sensor the two lists change places.
        e.sampleIndexes = automatic ? count : stored.indexes;
        e.pixelIndexes = automatic ? stored.indexes : count;
        elements.append(e);
    }
    state->replaceElements(elements);
    // Records from before the blocks have no nodes, and applying their empty list would wipe the
    // found points.
    if (automatic && withNodes) {
        automatic->clearFoundPoints();
        automatic->appendFoundPoints(record.nodes);
    }
    if (devices && !devices->controllers().isEmpty())
        devices->show();
}

// The map is ordered by time, oldest first. A list that breaks off yields the entries read up to
// there.
QMap<qint64, QString> recentPresets(const QString &type)
{
    QMap<qint64, QString> out;
    const QByteArray bytes = SettingsStore::instance()->value(type + QStringLiteral("_recent_list")).toByteArray();
    if (bytes.isEmpty())
        return out;
    QDataStream in(bytes);
    pinStreamVersion(in);
    quint32 count = 0;
    // An entry takes at least 12 bytes: 8 for the time and 4 for the length of the path.
    if (!readCount(in, count, 8 + 4))
        return out;
    for (quint32 i = 0; i < count; ++i) {
        qint64 time = 0;
        QString path;
        in >> time >> path;
        if (in.status() != QDataStream::Ok)
            break;
        out.insert(time, path);
    }
    return out;
}

void addRecentPreset(const QString &type, const QString &path)
{
    QMap<qint64, QString> list = recentPresets(type);
    // Dropping earlier entries of the same path keeps it in the list once, under its newest time.
    for (auto it = list.begin(); it != list.end();)
        it = it.value() == path ? list.erase(it) : it + 1;
    list.insert(QDateTime::currentMSecsSinceEpoch(), path);
    // The first key is the oldest time, so a 21st entry pushes out the one unused for longest.
    while (list.size() > kMaxRecentPresets)
        list.erase(list.begin());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    out << qint32(list.size());
    // Stored newest first; recentPresets puts the entries back into a map, so the order in the
    // bytes does not affect it.
    for (auto it = list.constEnd(); it != list.constBegin();) {
        --it;
        out << it.key() << it.value();
    }
    SettingsStore::instance()->setValue(type + QStringLiteral("_recent_list"), bytes);
}

} // namespace kovra::pixelmap
