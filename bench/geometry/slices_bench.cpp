/*
 * Measures how long it takes to rebuild the geometry and mesh of many warped output slices, once
 * with spline, warp and blend processors added to each slice and once without them. Each run
 * registers the processor prototypes, builds its slices up front, then in every timed iteration
 * invalidates and rebuilds them one after another. The first benchmark argument is the number of
 * slices and the second their quality index. The slices keep a pointer to the run's context, which
 * therefore has to outlive them.
 */
#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <memory>
#include <vector>
#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectormask.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "params/parameter.h"
#include "core/workcontext.h"

namespace {

// The four points form a diamond around (0.5, 0.5), each 0.3 from the centre, and smoothing turns
// it into a rounded shape. The result is a raw pointer that the caller puts into one of the
// owner's mask lists.
VectorMask *roundMask(Area *owner, int kind, bool invert)
{
    auto *m = new VectorMask(owner, kind);
    for (QPointF p : {QPointF(0.2, 0.5), QPointF(0.5, 0.2), QPointF(0.8, 0.5), QPointF(0.5, 0.8)})
        m->appendPoint(FigurePoint(p));
    // The bound has to match the number of points appended above, since each index names one of
    // them.
    for (int i = 0; i < 4; ++i)
        m->smoothPoint(i, FigurePoint::Bezier2);
    m->invertParameter()->setValue(invert);
    return m;
}

std::vector<std::unique_ptr<Area>> makeSlices(WorkContext &context, int count, int quality, bool allProcessors)
{
    std::vector<std::unique_ptr<Area>> slices;
    for (int i = 0; i < count; ++i) {
        auto a = std::make_unique<Area>(&context, 4);
        // The offset cycles through 0 to 0.09, so the slices are not all alike. Slice 13 gets d =
        // 0.03 and the corners (0.13, 0.9), (0.9, 0.87), (0.7, 0.2) and (0.3, 0.23).
        const double d = (i % 10) * 0.01;
        a->setOutputCorners({0.1 + d, 0.9}, {0.9, 0.9 - d}, {0.7, 0.2}, {0.3, 0.2 + d});
        a->applyCornerParameters(false);
        a->setQualityIndex(quality);
        a->setPerspectiveEnabled(true);
        a->outputVectorMasks() << roundMask(a.get(), VectorMask::OutputMap, false);
        a->inputVectorMasks() << roundMask(a.get(), VectorMask::InputMap, true);
        if (allProcessors) {
            // Each one doing work: a curved edge, a point warp, a soft edge.
            auto *spline = new SplineEdgeFx;
            auto *warp = new WarpProcessor;
            auto *blend = new BlendProcessor;
            // The element type is spelled out because the three pointers have different types,
            // from which a plain braced list could not deduce one.
            for (Processor *p : std::initializer_list<Processor *>{spline, warp, blend}) {
                a->computer()->addProcessor(p);
                p->setPrimitive(a.get());
            }
            a->updateGeometry(); // places the spline handles on the outline
            spline->setTouched(0, true);
            const QList<ProcessorHandle *> handles = spline->handles(0, -1);
            // The handle is moved relative to its present position, so this has to come after the
            // geometry update above. The check keeps first() from being called on an empty list.
            if (!handles.isEmpty())
                spline->moveHandle(*handles.first(), handles.first()->position + QPointF(0, 0.05));
            auto *op = new PointWarpOperation;
            op->handles()[0]->origin = {0.5, 0.5};
            op->handles()[0]->target = {0.52, 0.45};
            warp->warpMatrix()->operations() << op;
            blend->width(BlendProcessor::Right)->setValue(0.2);
        }
        // Moving the unique_ptr leaves the Area at its address, so the pointers already given to
        // masks and processors stay valid, even when the vector grows.
        slices.push_back(std::move(a));
    }
    return slices;
}

void runChain(benchmark::State &state, bool allProcessors)
{
    // The editor's prototypes, in its order.
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new SplineEdgeFx);
    registerProcessorPrototype(new WarpProcessor);
    registerProcessorPrototype(new BlendProcessor);
    MapPrimitive::initMeshTables(nullptr);
    WorkContext context([](const QString &, const QVariant &v) { return v; });
    const int count = int(state.range(0));
    // Declared after the context, so the slices are destroyed first, while the context they point
    // to still exists.
    const std::vector<std::unique_ptr<Area>> slices = makeSlices(context, count, int(state.range(1)), allProcessors);
    for (auto _ : state) {
        for (auto &a : slices) {
            a->invalidateGeometry();
            a->updateGeometry();
            a->updateMesh();
        }
        // Needs at least one slice, which the registered counts of 1000 provide.
        benchmark::DoNotOptimize(slices.front()->renderState());
    }
    // Counts slices rather than passes: 10 iterations over 1000 slices report 10000 items, so the
    // rate reads as slices per second.
    state.SetItemsProcessed(state.iterations() * count);
}

// The whole per-slice chain: perspective grid, spline edges, warp and blend
// strips, vector masks turned into polygons and tessellated into quads,
// vertex data and record.
void BM_FullChain(benchmark::State &state) { runChain(state, true); }
BENCHMARK(BM_FullChain)->Args({1000, 0})->Args({1000, 1})->Args({1000, 2})->Unit(benchmark::kMillisecond);

// The same slices with the perspective corrector alone in the chain.
void BM_PerspectiveChain(benchmark::State &state) { runChain(state, false); }
BENCHMARK(BM_PerspectiveChain)->Args({1000, 0})->Args({1000, 1})->Args({1000, 2})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
