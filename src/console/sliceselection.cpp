/*
 * Turns the slices of a source into the canvas and project selection, and refreshes the canvas
 * even when there is nothing to select.
 */
#include "console/sliceselection.h"

#include "geometry/area.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "sources/areasource.h"

void selectSlicesOf(WorkContext *context, AreaSource *source)
{
    auto *canvas = qobject_cast<Canvas *>(context->canvas());
    if (canvas)
        canvas->clearPointSelection();
    Project *project = context->project();
    if (source && project && !source->slices().isEmpty()) {
        const QSet<Area *> &slices = source->slices();
        // A QSet has no fixed order, so which slice comes first is arbitrary.
        Area *first = *slices.begin();
        // Updates the selection flags and announces the change itself.
        if (project->currentElement() != first)
            project->setCurrentElementById(first->id());
        QList<Element *> elements;
        for (Area *slice : slices) {
            // Signals only slices whose flag really changes; those already selected still join the
            // list for the canvas.
            if (!slice->isSelected()) {
                slice->setSelected(true);
                emit slice->selectedChanged();
            }
            elements << slice;
        }
        if (canvas)
            canvas->selectPointsOfElements(elements);
    }
    context->updateCanvas();
}
