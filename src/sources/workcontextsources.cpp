// The context's members that bind sources to slices: they need the sources'
// own classes, so they live with them.
#include "core/workcontext.h"

#include "geometry/area.h"
#include "project/project.h"
#include "sources/decksource.h"
#include "sources/sourcesfactory.h"

void WorkContext::assignSourceToArea(Area *slice, AreaSource *source, AreaSource *&deck)
{
    if (source->sourceType() == AreaSource::TypeMixer) {
        slice->setSource(source);
        return;
    }
    if (source->sourceType() == AreaSource::TypeDeck)
        deck = source;
    if (!deck) {
        deck = m_makeDeck ? m_makeDeck({slice}) : nullptr;
        // Without a console (or a full one) the slice shows the source itself.
        if (!deck) {
            if (!m_mediaConsole)
                slice->setSource(source);
            return;
        }
    }
    auto *group = static_cast<DeckSource *>(deck);
    if (deck != source && group->indexOfSource(source) < 0) {
        group->addSource(source);
        // The slice prepares the new clip's GL resources with its next frame.
        emit group->needInvalidate();
    }
    slice->setSource(deck);
}

void WorkContext::assignSourceToSelectedAreas(AreaSource *source)
{
    if (!source || !m_project)
        return;
    const QList<Area *> slices = m_project->selectedAreas();
    AreaSource *deck = nullptr;
    for (Area *slice : slices)
        if (slice->source() && slice->source()->sourceType() == AreaSource::TypeDeck)
            deck = slice->source();
    for (Area *slice : slices)
        assignSourceToArea(slice, source, deck);
    if (m_sourcesFactory)
        emit m_sourcesFactory->attachedChanged();
    toolsFocusChanged();
    updateCanvas();
    updateProjectInNetwork();
}
