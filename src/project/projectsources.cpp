/*
 * Keeps the one installed set of hooks and turns a context into its factory's project view, giving
 * null when the context, its factory or the view hook is missing.
 */
#include "project/projectsources.h"

#include "core/workcontext.h"

namespace kovra {

namespace {

// Local to the function, so the set is built on first use, whichever code asks first.
ProjectSourcesHooks &hooks()
{
    static ProjectSourcesHooks installed;
    return installed;
}

} // namespace

void setProjectSourcesHooks(ProjectSourcesHooks h) { hooks() = std::move(h); }

const ProjectSourcesHooks &projectSourcesHooks() { return hooks(); }

ProjectSources *projectSources(WorkContext *context)
{
    SourcesFactory *factory = context ? context->sourcesFactory() : nullptr;
    return factory && hooks().view ? hooks().view(factory) : nullptr;
}

} // namespace kovra
