/*
 * Hands the geometry code a set of callbacks, so that it can reach sources and their factory
 * without including their headers.
 */
#include "sources/slicesourcelinks.h"

#include "geometry/slicesource.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

namespace kovra {

void installSliceSourceLinks()
{
    // The static's initialiser runs on the first call only, even with several threads; later calls
    // change nothing.
    static const bool installed = [] {
        SliceSourceLinks links;
        links.sliceSource = [](AreaSource *source) -> SliceSource * { return source; };
        links.defaultSource = [](SourcesFactory *factory) { return factory->defaultSource(); };
        links.findSourceByRef = [](const SourcesFactory *factory, int reference) {
            return factory->findSourceByRef(reference);
        };
        links.sourceKeyHash = [](const SourcesFactory *factory, const AreaSource *source) {
            return factory->sourceKeyHash(source);
        };
        setSliceSourceLinks(links);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace kovra
