#include "render/canvas/editset.h"

void CacheItem::pointPositions(QVector<QPointF> &out) const
{
    out.resize(points.size());
    for (int i = 0; i < points.size(); ++i)
        out[i] = points[i].position + points[i].dragOffset;
}

EditSet::~EditSet()
{
    deleteEntries();
    qDeleteAll(picked);
    qDeleteAll(selected);
}

void EditSet::deleteEntries()
{
    qDeleteAll(entries);
    entries.clear();
}

void EditSet::copyEntriesFrom(const EditSet &other)
{
    deleteEntries();
    entries.reserve(other.entries.size());
    for (const CacheItem *e : other.entries)
        entries.append(new CacheItem(*e));
}

void EditSet::clearPickedCache()
{
    for (int i = 0; i < 10; ++i) {
        pickedIds[i] = -1;
        pickedIndices[i] = -1;
    }
}
