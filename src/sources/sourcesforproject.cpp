// The project document reaches the sources through hooks it declares; they
// are installed here before main, so every program and test that links the
// sources reads a project's sources block.
#include <memory>

#include "project/projectsources.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

namespace {

bool readSourcesAway(WorkContext *scratch, QDataStream &in, int version, QString *why)
{
    // Sources leave their factory through their context, so the context
    // knows the factory until it is gone.
    auto factory = std::make_unique<SourcesFactory>(scratch);
    scratch->setSourcesFactory(factory.get());
    const bool read = factory->restore(in, version, nullptr, why);
    factory.reset();
    scratch->setSourcesFactory(nullptr);
    return read;
}

QString relink(AreaSource *source, const QString &found)
{
    SourcesFactory *factory = source->factory();
    source->setPreviousRefs(factory ? factory->sourceKeyHash(source) : SourcesFactory::sourceKeyHashOf(source),
                            SourcesFactory::sourceNameHash(source));
    source->setName(found);
    return source->name();
}

void recordLost(AreaSource *source, const QString &path)
{
    if (source && source->factory())
        source->factory()->addLostFile(source, path);
}

const bool installed = [] {
    kovra::setProjectSourcesHooks({[](SourcesFactory *f) -> ProjectSources * { return f; }, readSourcesAway,
                                   relink, recordLost});
    return true;
}();

} // namespace

// Named by the library's link options, so that every program linking the
// library keeps this file and its hooks.
extern "C" bool kovra_sources_for_project() { return installed; }
