/*
 * Keeps the project's settings as groups of keyed entries, one group per owner id, and moves them
 * to and from the project stream. Each group holds raw byte arrays beside variants: value() reads
 * the byte arrays of the current group, the typed getters its variants. The current group is a raw
 * pointer into the hash, so code that clears or grows the hash has to set it again. restore()
 * picks one of two layouts by version; both end with the null id's group current, so another owner
 * must be chosen again afterwards.
 */
#include "project/projectproperties.h"

#include <QStringList>
#include <algorithm>
#include <type_traits>

#include "core/msglog.h"
#include "core/numbers.h"
#include "core/storeblock.h"
#include "core/streamcount.h"

namespace {

constexpr quint32 kBlockVersion = 0x20300;

// Smallest encodings, to bound counts read from a file: a QString key (4)
// and a variant (type 4 + null flag 1), a QString key and a byte array (4),
// two QUuids and two counts.
constexpr qint64 kMinValueEntry = 4 + 5;
constexpr qint64 kMinDataEntry = 4 + 4;
constexpr qint64 kMinGroup = 16 + 16 + 4 + 4;

template <typename V>
void writeHash(QDataStream &out, const QHash<QString, V> &hash)
{
    // Reverse iteration order, as Qt writes hashes, so that reading back
    // rebuilds the same table.
    out << quint32(hash.size());
    // The count of 0 is already written; stepping back from the end of an empty hash would leave
    // the table.
    if (hash.isEmpty())
        return;
    auto it = hash.constEnd();
    do {
        --it;
        out << it.key() << it.value();
    } while (it != hash.constBegin());
}

// On false the hash may still hold entries read before the failure, so callers must not use it.
template <typename V>
bool readHash(QDataStream &in, QHash<QString, V> &hash, qint64 minEntry)
{
    hash.clear();
    quint32 n = 0;
    // A count of 1000 variants claims at least 9000 bytes, which lets an impossible count be
    // refused before the loop.
    if (!kovra::readCount(in, n, minEntry))
        return false;
    for (quint32 i = 0; i < n; ++i) {
        QString key;
        V value;
        in >> key;
        // Qt's QVariant reader reserves lists by their saved count.
        if constexpr (std::is_same_v<V, QVariant>) {
            if (!kovra::variantFits(in))
                return false;
        }
        in >> value;
        if (in.status() != QDataStream::Ok)
            return false;
        // insertMulti keeps entries with equal keys; they were written oldest first, so the newest
        // goes in last and value() finds it again.
        hash.insertMulti(key, value);
    }
    return true;
}

} // namespace

ProjectProperties::ProjectProperties(QObject *parent)
    : QObject(parent)
{
    reset();
}

QByteArray ProjectProperties::value(const QString &key) const
{
    return m_current->datas.value(key);
}

// Looking up an unknown owner adds an empty group for it, which store() will then write.
QByteArray ProjectProperties::valueOf(const QUuid &owner, const QString &key)
{
    return group(owner).datas.value(key);
}

PropertyGroup &ProjectProperties::group(const QUuid &owner)
{
    auto it = m_groups.find(owner);
    if (it == m_groups.end()) {
        // Remembered by id because the pointer may not survive the insert. Finding the same group
        // again relies on each group's id being equal to its key.
        const QUuid current = m_current ? m_current->id : QUuid();
        PropertyGroup g;
        g.id = owner;
        it = m_groups.insert(owner, g);
        // Inserting may move the groups: take the current one again.
        m_current = &m_groups[current];
    }
    return it.value();
}

const PropertyGroup *ProjectProperties::group(const QUuid &owner) const
{
    auto it = m_groups.constFind(owner);
    return it == m_groups.constEnd() ? nullptr : &it.value();
}

void ProjectProperties::setCurrent(const QUuid &owner)
{
    m_current = &group(owner);
}

// The fallback covers a missing key; an entry that is there but does not convert gives 0.
int ProjectProperties::intValue(const QString &key, int fallback) const
{
    auto it = m_current->values.constFind(key);
    if (it == m_current->values.constEnd())
        return fallback;
    bool ok = false;
    const int v = kovra::variantToInt<int>(it.value(), &ok);
    return ok ? v : 0;
}

bool ProjectProperties::boolValue(const QString &key, bool fallback) const
{
    auto it = m_current->values.constFind(key);
    if (it == m_current->values.constEnd())
        return fallback;
    const QVariant &v = it.value();
    if (v.type() == QVariant::Bool)
        return v.toBool();
    // A byte array lands here: Qt reads an empty one, "0" and "false" as false and other text as
    // true.
    return v.canConvert<bool>() ? v.toBool() : false;
}

double ProjectProperties::doubleValue(const QString &key, double fallback) const
{
    auto it = m_current->values.constFind(key);
    if (it == m_current->values.constEnd())
        return fallback;
    bool ok = false;
    const double v = it.value().toDouble(&ok);
    return ok ? v : 0.0;
}

void ProjectProperties::reset()
{
    m_groups.clear();
    PropertyGroup null;
    m_groups.insert(QUuid(), null);
    m_current = &m_groups[QUuid()];
}

void ProjectProperties::store(QDataStream &stream) const
{
    kovra::StoreBlock block(&stream);
    block << quint32(m_groups.size());
    if (m_groups.isEmpty())
        return;
    auto it = m_groups.constEnd();
    do {
        --it;
        block << it.key() << it.value().id;
        writeHash(block, it.value().values);
        writeHash(block, it.value().datas);
    } while (it != m_groups.constBegin());
}

// Fills m_groups directly, so a failure midway leaves groups behind for restore() to clear.
bool ProjectProperties::readGroups(QDataStream &in)
{
    quint32 n = 0;
    if (!kovra::readCount(in, n, kMinGroup))
        return false;
    for (quint32 i = 0; i < n; ++i) {
        QUuid key;
        PropertyGroup g;
        in >> key >> g.id;
        if (!readHash(in, g.values, kMinValueEntry) || !readHash(in, g.datas, kMinDataEntry))
            return false;
        // The key names the group; a differing stored id is taken from it.
        g.id = key;
        m_groups.insert(key, g);
    }
    return in.status() == QDataStream::Ok;
}

bool ProjectProperties::restore(QDataStream &stream, quint32 version)
{
    bool ok = true;
    if (version >= kBlockVersion) {
        m_groups.clear();
        m_current = nullptr;
        kovra::StoreBlock block(&stream, version);
        // A truncated or corrupt table leaves nothing, never a partial group.
        ok = readGroups(block) && stream.status() == QDataStream::Ok;
        if (!ok)
            m_groups.clear();
        if (!m_groups.contains(QUuid())) {
            PropertyGroup null;
            m_groups.insert(QUuid(), null);
        }
        m_current = &m_groups[QUuid()];
    } else {
        ok = restoreLegacy(stream);
    }
    logDump();
    // Sent after a failed read too; m_current points to a valid group by then in either case.
    emit afterRestore();
    return ok;
}

// Below kBlockVersion the stream holds one flat table of byte arrays. The keys listed here go into
// the null group and others are dropped.
bool ProjectProperties::restoreLegacy(QDataStream &stream)
{
    reset();
    QHash<QString, QByteArray> legacy;
    if (!readHash(stream, legacy, kMinDataEntry))
        return false;
    PropertyGroup *g = m_current;
    if (legacy.contains(QStringLiteral("PTYS"))) {
        QDataStream in(legacy.value(QStringLiteral("PTYS")));
        kovra::pinStreamVersion(in);
        QHash<QString, QVariant> ptys;
        // A nested table that does not read is passed over; the other keys are still taken and the
        // result stays true.
        if (readHash(in, ptys, kMinValueEntry)) {
            for (const char *key : {"GVOL", "GOPCTY"})
                if (ptys.contains(QLatin1String(key)))
                    g->values.insert(QLatin1String(key), ptys.value(QLatin1String(key)));
        }
    }
    for (const char *key : {"DISP", "MDISP", "SLAVEDST", "PIXMAP_CONF"})
        if (legacy.contains(QLatin1String(key)))
            g->datas.insert(QLatin1String(key), legacy.value(QLatin1String(key)));
    // These stay byte arrays inside the variant, so the typed getters convert them at each read.
    for (const char *key : {"CURDST", "PIXMAP_VISIBLE", "PIXMAP_FPS_LIMIT"})
        if (legacy.contains(QLatin1String(key)))
            g->values.insert(QLatin1String(key), QVariant(legacy.value(QLatin1String(key))));
    return true;
}

void ProjectProperties::logDump() const
{
    kMsg() << "Project properties dump (groups " << m_groups.size() << ")";
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        kMsg() << "  group: " << it.key();
        kMsg() << "     datas: " << QStringList(it.value().datas.keys());
        kMsg() << "     values: " << QStringList(it.value().values.keys());
    }
}
