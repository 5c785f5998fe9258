/*
 * Manages the lifetime of the edit entries and of the refs into them. The set owns all three
 * lists, and refs hold entry indices, so replacing the entries leaves the refs standing but
 * pointing at whatever now has that index.
 */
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

// The old entries are deleted first, so other must be a different set. The copies still point to
// the same primitives.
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

void EditSet::addPicked(CacheItem *entry, bool edge, int index)
{
    picked.append(new PointRef{int(entries.indexOf(entry)), edge, index});
}

int EditSet::indexOfSelected(const PointRef &ref) const
{
    for (int i = 0; i < selected.size(); ++i)
        if (*selected[i] == ref)
            return i;
    if (!ref.edge || ref.entry < 0 || ref.entry >= entries.size())
        return -1;
    const int corners = entries[ref.entry]->cornerCount;
    if (corners <= 0)
        return -1;
    // Wraps around: edge 3 of 4 corners ends at corner 0.
    const int next = (ref.index + 1) % corners;
    for (int i = 0; i < selected.size(); ++i) {
        const PointRef *s = selected[i];
        if (s->entry == ref.entry && (s->index == ref.index || s->index == next))
            return i;
    }
    return -1;
}
