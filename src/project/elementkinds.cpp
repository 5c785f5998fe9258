/*
 * Holds two process-wide registries, the element kinds by type number and the record numbering
 * callbacks, with a scope guard that switches numbering off and on again.
 */
#include "project/elementkinds.h"

#include <QHash>

namespace kovra {

namespace {

// A function-local static is built on first use, so registering during static initialization works
// too.
QHash<quint16, ElementKind> &kinds()
{
    static QHash<quint16, ElementKind> registered;
    return registered;
}

RecordNumbering &numbering()
{
    static RecordNumbering installed;
    return installed;
}

} // namespace

void registerElementKind(quint16 type, ElementKind kind) { kinds().insert(type, std::move(kind)); }

const ElementKind *elementKind(quint16 type)
{
    const auto it = kinds().constFind(type);
    return it == kinds().constEnd() ? nullptr : &*it;
}

void setRecordNumbering(RecordNumbering n) { numbering() = std::move(n); }

const RecordNumbering &recordNumbering() { return numbering(); }

QuietRecordNumbers::QuietRecordNumbers()
{
    // Calling an empty std::function would throw.
    if (numbering().quiet)
        numbering().quiet(true);
}

QuietRecordNumbers::~QuietRecordNumbers()
{
    if (numbering().quiet)
        numbering().quiet(false);
}

} // namespace kovra
