/*
 * Lets slices reach source and factory classes through a table of function pointers installed at
 * run time. Until a pointer is set, its lookup returns null, or 0 for the key hash.
 */
#include "geometry/slicesource.h"

namespace kovra {

namespace {
// A function-local static is built on first use, so links can be installed even during static
// initialisation.
SliceSourceLinks &links()
{
    static SliceSourceLinks l;
    return l;
}
} // namespace

void setSliceSourceLinks(const SliceSourceLinks &l) { links() = l; }

SliceSource *sliceSourceOf(AreaSource *source)
{
    return source && links().sliceSource ? links().sliceSource(source) : nullptr;
}

const SliceSource *sliceSourceOf(const AreaSource *source)
{
    // The cast only reuses the lookup above; the result is const again.
    return sliceSourceOf(const_cast<AreaSource *>(source));
}

AreaSource *defaultSourceOf(SourcesFactory *factory)
{
    return factory && links().defaultSource ? links().defaultSource(factory) : nullptr;
}

AreaSource *findSourceByRef(const SourcesFactory *factory, int reference)
{
    return factory && links().findSourceByRef ? links().findSourceByRef(factory, reference) : nullptr;
}

int sourceKeyHash(const SourcesFactory *factory, const AreaSource *source)
{
    return factory && links().sourceKeyHash ? links().sourceKeyHash(factory, source) : 0;
}

} // namespace kovra
