#pragma once
#include <QString>
#include <QtGlobal>

// The greatest key of `map` that is a prefix of the first `limit` characters
// of `address` (the longest such key), or end(). Walking down from the
// address, a key that is no prefix shares a head with the address; no longer
// prefix lies below it, so the walk goes on from that head: at most one step
// per character rather than per key.
template<typename Map>
typename Map::const_iterator longestPrefixKey(const Map &map, const QString &address, int limit)
{
    if (limit > address.size())
        limit = address.size();
    while (limit >= 0) {
        auto it = map.upperBound(address.left(limit));
        if (it == map.constBegin())
            return map.constEnd();
        --it;
        const QString &key = it.key();
        const int n = qMin(key.size(), limit);
        int common = 0;
        while (common < n && key.at(common) == address.at(common))
            ++common;
        if (common == key.size())
            return it;
        limit = common;
    }
    return map.constEnd();
}
