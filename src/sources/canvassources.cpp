/*
 * Fills the canvas's table of functions, through which the canvas can show a source's name, ask
 * for its frame size and turn a dropped file into a source bound to the selected areas. The
 * factory is reached through the context passed with a call, so nothing here keeps a context.
 */
#include "sources/canvassources.h"

#include "core/workcontext.h"
#include "render/canvas/canvassources.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"

#include <QDebug>

namespace kovra {

namespace {

void bindFile(WorkContext *context, int type, const QString &path)
{
    SourcesFactory *factory = context->sourcesFactory();
    if (!factory)
        return;
    AreaSource *source = factory->createAndLoad(type, path, QString());
    // Only images are tested for loading; a source of another type is bound even while it is not
    // loaded.
    if (type == AreaSource::TypeImage && source && !source->isLoaded()) {
        // A damaged picture would bind a blank source.
        qWarning() << "The dropped image" << path << "could not be read; nothing is bound";
        factory->removeSource(source);
        source->deleteLater();
        return;
    }
    if (!source) {
        qWarning() << "No source could be made of" << path;
        return;
    }
    context->assignSourceToSelectedAreas(source);
}

} // namespace

void installCanvasSources()
{
    static const bool installed = [] {
        CanvasSources &sources = canvasSources();
        sources.displayName = [](const AreaSource *s) { return s->displayName(); };
        sources.ownFrameSize = [](WorkContext *context, const AreaSource *s) {
            SourcesFactory *factory = context ? context->sourcesFactory() : nullptr;
            // No source, or the factory's default one, gives an empty size.
            const bool isDefault = !s || (factory && factory->existingDefaultSource() == s);
            return isDefault ? QSize() : s->frameSize();
        };
        sources.bindFile = bindFile;
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace kovra
