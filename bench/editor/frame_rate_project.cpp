// Writes the frame-rate run's project: four slices in a 2 x 2 grid over a
// WIDTH x HEIGHT output, each fed by a deck of its own holding one movie
// (decks 1 to 4, played by OSC), the first two with a vector mask on the
// output.
// Usage: frame_rate_project OUT.kva WIDTH HEIGHT CLIP1 CLIP2 CLIP3 CLIP4
#include <QGuiApplication>
#include <QStringList>
#include <QUuid>
#include <cstdio>
#include <memory>

#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "geometry/warpprocessor.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"

namespace {
// Builds a project in memory from the command line and saves it, without showing a window. The
// processor prototypes, mesh tables and mixer kinds are set up first; then a context, factory and
// project are made, and each slice gets its corners, its deck and perhaps a mask before the list
// is handed to the project. The exit code is 0 when saved, 1 when saving fails and 2 for bad
// arguments.
constexpr int kMovieType = 4;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Eight counts the program name. Text that is not a number converts to 0, so the lower bound
    // of 16 rejects it as well.
    if (args.size() != 8 || args.at(2).toInt() < 16 || args.at(3).toInt() < 16) {
        std::fprintf(stderr, "usage: frame_rate_project OUT.kva WIDTH HEIGHT CLIP1 CLIP2 CLIP3 CLIP4\n");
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
        project->setTargetSize(QSize(args.at(2).toInt(), args.at(3).toInt()));
        project->setShowInfo(false);
        QList<MapPrimitive *> list;
        for (int i = 0; i < 4; ++i) {
            auto *slice = new Area(&wc, 4);
            // The column is i % 2 and the row is the whole-number i / 2, so slice 3 starts at
            // (0.5, 0.5).
            const QRectF r((i % 2) / 2.0, (i / 2) / 2.0, 0.5, 0.5);
            slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            // A fresh UUID for each deck keeps the four apart, though all bear the same name.
            auto *deck = static_cast<DeckSource *>(
                factory.createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            deck->addSource(factory.createSource(kMovieType, args.at(4 + i), QString()));
            slice->setSource(deck);
            if (i < 2) {
                auto *mask = new VectorMask(slice, VectorMask::OutputMap);
                const QPointF c = r.center();
                // A diamond that stays inside its slice: for slice 0, centred on (0.25, 0.25), the
                // points are (0.25, 0.45), (0.45, 0.25), (0.25, 0.05) and (0.05, 0.25).
                for (QPointF p : {c + QPointF(0, 0.2), c + QPointF(0.2, 0), c - QPointF(0, 0.2), c - QPointF(0.2, 0)})
                    mask->appendPoint(FigurePoint(p));
                slice->outputVectorMasks() << mask;
            }
            list << slice;
        }
        project->addPrimitives(list);
        code = project->saveToFile(args.at(1), false) ? 0 : 1;
        project.reset();
        wc.setProject(nullptr);
        wc.setSourcesFactory(nullptr);
    }
    return code;
}
