// Writes the soak's project: SLICES slices in a grid over a 1280 x 720
// output, the first half fed by deck 1 and the rest by deck 2, each deck
// holding the clips given for it. A clip that is a udp:// link becomes a
// network link source.
// Usage: soak_project OUT.kva SLICES DECK1_CLIP[,CLIP...] DECK2_CLIP[,CLIP...]
#include <QGuiApplication>
#include <QStringList>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <memory>

#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/warpprocessor.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/mixersource.h"
#include "sources/openlinkform.h"
#include "sources/sourcesfactory.h"

namespace {
constexpr int kMovieType = 4;

AreaSource *makeClip(SourcesFactory &factory, const QString &clip)
{
    if (!clip.startsWith(QLatin1String("udp://")))
        return factory.createSource(kMovieType, clip, QString());
    auto *link = static_cast<FFmpegDeviceSource *>(
        factory.createSource(FFmpegDeviceSource::kSourceType, clip, QString()));
    link->setDevice(OpenLinkForm::linkDeviceInfo(clip, -1.0f));
    link->setOptions(OpenLinkForm::networkLinkOptions());
    return link;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || args.at(2).toInt() < 2) {
        std::fprintf(stderr, "usage: soak_project OUT.kva SLICES DECK1_CLIPS DECK2_CLIPS\n");
        return 2;
    }
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new WarpProcessor);
    MapPrimitive::initMeshTables(nullptr);
    MixerSource::registerKinds();
    int code = 1;
    {
        WorkContext wc{[](const QString &, const QVariant &fallback) { return fallback; }};
        SourcesFactory factory(&wc);
        wc.setSourcesFactory(&factory);
        auto project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
        project->newProject();
        project->setTargetSize(QSize(1280, 720));
        project->setShowInfo(false);
        DeckSource *decks[2];
        for (int d = 0; d < 2; ++d) {
            decks[d] = static_cast<DeckSource *>(
                factory.createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            for (const QString &clip : args.at(3 + d).split(QLatin1Char(','), Qt::SkipEmptyParts))
                decks[d]->addSource(makeClip(factory, clip));
        }
        const int slices = args.at(2).toInt();
        const int columns = int(std::ceil(std::sqrt(double(slices))));
        const int rows = (slices + columns - 1) / columns;
        QList<MapPrimitive *> list;
        for (int i = 0; i < slices; ++i) {
            auto *slice = new Area(&wc, 4);
            const QRectF r(double(i % columns) / columns, double(i / columns) / rows, 1.0 / columns, 1.0 / rows);
            slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            slice->setSource(decks[i < slices / 2 ? 0 : 1]);
            list << slice;
        }
        project->addPrimitives(list);
        code = project->saveToFile(args.at(1), false) ? 0 : 1;
        project.reset();
        wc.setProject(nullptr);
        // The factory leaves the context itself, once its sources have
        // unregistered through it.
    }
    return code;
}
