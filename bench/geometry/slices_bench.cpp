#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <memory>
#include <vector>
#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "render/workcontext.h"

namespace {

VectorMask *roundMask(Area *owner, int kind, bool invert)
{
    auto *m = new VectorMask(owner, kind);
    for (QPointF p : {QPointF(0.2, 0.5), QPointF(0.5, 0.2), QPointF(0.8, 0.5), QPointF(0.5, 0.8)})
        m->appendPoint(FigurePoint(p));
    for (int i = 0; i < 4; ++i)
        m->smoothPoint(i, FigurePoint::Bezier2);
    m->invertParameter()->setValue(invert);
    return m;
}

// The whole per-slice chain: perspective grid, processors, vector masks
// turned into polygons and tessellated into quads, vertex data and record.
void BM_FullChain(benchmark::State &state)
{
    registerProcessorPrototype(new PerspectiveCorrector);
    MapPrimitive::initMeshTables(nullptr);
    WorkContext context([](const QString &, const QVariant &v) { return v; });
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<Area>> slices;
    for (int i = 0; i < count; ++i) {
        auto a = std::make_unique<Area>(&context, 4);
        const double d = (i % 10) * 0.01;
        a->setOutputCorners({0.1 + d, 0.9}, {0.9, 0.9 - d}, {0.7, 0.2}, {0.3, 0.2 + d});
        a->applyCornerParameters(false);
        a->setQualityIndex(int(state.range(1)));
        a->setPerspectiveEnabled(true);
        a->outputVectorMasks() << roundMask(a.get(), VectorMask::OutputMap, false);
        a->inputVectorMasks() << roundMask(a.get(), VectorMask::InputMap, true);
        slices.push_back(std::move(a));
    }
    for (auto _ : state) {
        for (auto &a : slices) {
            a->invalidateGeometry();
            a->updateGeometry();
            a->updateMesh();
        }
        benchmark::DoNotOptimize(slices.front()->renderState());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FullChain)->Args({1000, 0})->Args({1000, 1})->Args({1000, 2})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
