/*
 * Connects the project and the slice class through two sets of callbacks. One lets the project
 * create, number and name Area objects; the other lets Area ask for state from the project behind
 * its context, which is looked up afresh at each call.
 */
#include "project/projectslices.h"

#include "geometry/area.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace kovra {

namespace {
Project *projectOf(WorkContext *context)
{
    return context ? context->project() : nullptr;
}
} // namespace

void installProjectSliceHooks()
{
    SliceSupport support;
    support.create = [](WorkContext *context, int corners) -> MapPrimitive * {
        return new Area(context, corners);
    };
    support.number = [](Element *element, int number, QSize targetSize) {
        // Elements of other kinds are left alone.
        if (auto *slice = dynamic_cast<Area *>(element))
            slice->setNumber(number, targetSize);
    };
    support.setNameCounter = [](int next) { Area::setNameCounter(next); };
    Project::setSliceSupport(std::move(support));

    SliceEnvironment environment;
    environment.globalFader = [](WorkContext *context) {
        const Project *project = projectOf(context);
        // Without a context or project a slice gets a fixed answer: 1.0 here, mode 1, no agent and
        // no current element below.
        return project ? project->globalFader() : 1.0f;
    };
    environment.faderMode = [](WorkContext *context) {
        Project *project = projectOf(context);
        return project ? project->faderMode() : 1;
    };
    environment.isAgent = [](WorkContext *context) {
        const Project *project = projectOf(context);
        return project && !project->agentKey().isEmpty();
    };
    environment.currentElement = [](WorkContext *context) -> Element * {
        const Project *project = projectOf(context);
        return project ? project->currentElement() : nullptr;
    };
    Area::setEnvironment(std::move(environment));
}

} // namespace kovra
