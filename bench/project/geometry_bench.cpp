#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "render/workcontext.h"

namespace {

WorkContext::SettingsReader defaults()
{
    return [](const QString &, const QVariant &d) { return d; };
}

QList<MapPrimitive *> addShapes(WorkContext &wc, Project &project, int count)
{
    QList<MapPrimitive *> shapes;
    for (int i = 0; i < count; ++i)
        shapes.append(new MapPrimitive(&wc, 4));
    project.addPrimitives(shapes);
    return shapes;
}

// One slice's 65 x 65 grid, contour and vertex array after a corner edit.
void BM_RebuildHighQualityMesh(benchmark::State &state)
{
    MapPrimitive::initMeshTables(nullptr);
    WorkContext wc(defaults());
    MapPrimitive p(&wc, 4);
    p.setQualityIndex(MapPrimitive::High);
    MeshRenderInfo info;
    double x = 0.9;
    for (auto _ : state) {
        x = x > 0.95 ? 0.9 : x + 0.001;
        p.setOutputCorners(QPointF(0, 1), QPointF(x, 1), QPointF(1, 0), QPointF(0, 0));
        p.updateGeometry();
        p.rebuildMesh(info, false);
        benchmark::DoNotOptimize(p.vertexData().constData());
    }
}
BENCHMARK(BM_RebuildHighQualityMesh)->Unit(benchmark::kMicrosecond);

// The canvas's geometry pass over a project of 1,000 slices (plain
// primitives at the default quality), every one dirty.
void BM_GeometryPass1000(benchmark::State &state)
{
    MapPrimitive::initMeshTables(nullptr);
    WorkContext wc(defaults());
    Project project(&wc, QString());
    const QList<MapPrimitive *> shapes = addShapes(wc, project, 1000);
    const int quality = int(state.range(0));
    for (MapPrimitive *p : shapes)
        p->setQualityIndex(quality);
    for (auto _ : state) {
        project.invalidateElements();
        project.updatePrimitivesGeometry();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GeometryPass1000)->Arg(MapPrimitive::Medium)->Arg(MapPrimitive::High)->Unit(benchmark::kMillisecond);

// Nothing dirty: the pass only walks the tree.
void BM_GeometryPass1000Clean(benchmark::State &state)
{
    WorkContext wc(defaults());
    Project project(&wc, QString());
    addShapes(wc, project, 1000);
    project.updatePrimitivesGeometry();
    for (auto _ : state)
        project.updatePrimitivesGeometry();
}
BENCHMARK(BM_GeometryPass1000Clean)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
