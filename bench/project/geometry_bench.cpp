#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "core/workcontext.h"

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

// Real slices, each with an outline of its own so that no two meshes match.
QList<MapPrimitive *> addSlices(WorkContext &wc, Project &project, int count)
{
    QList<MapPrimitive *> slices;
    for (int i = 0; i < count; ++i) {
        auto *a = new Area(&wc, 4);
        const double d = (i % 10) * 0.01;
        a->setOutputCorners({0.1 + d, 0.9}, {0.9, 0.9 - d}, {0.8, 0.1}, {0.2, 0.1 + d});
        a->applyCornerParameters(false);
        slices.append(a);
    }
    project.addPrimitives(slices);
    return slices;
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

// One slice's own mesh step after a corner edit: grid, contour, vertex
// array and render record.
void BM_RebuildHighQualitySliceMesh(benchmark::State &state)
{
    MapPrimitive::initMeshTables(nullptr);
    WorkContext wc(defaults());
    Area a(&wc, 4);
    a.setQualityIndex(MapPrimitive::High);
    double x = 0.9;
    for (auto _ : state) {
        x = x > 0.95 ? 0.9 : x + 0.001;
        a.setOutputCorners(QPointF(0, 1), QPointF(x, 1), QPointF(1, 0), QPointF(0, 0));
        a.updateGeometry();
        a.updateMesh();
        benchmark::DoNotOptimize(a.renderState());
    }
}
BENCHMARK(BM_RebuildHighQualitySliceMesh)->Unit(benchmark::kMicrosecond);

void geometryPass(benchmark::State &state, decltype(&addSlices) add)
{
    MapPrimitive::initMeshTables(nullptr);
    kovra::installProjectSliceHooks();
    WorkContext wc(defaults());
    Project project(&wc, QString());
    const QList<MapPrimitive *> shapes = add(wc, project, 1000);
    const int quality = int(state.range(0));
    for (MapPrimitive *p : shapes)
        p->setQualityIndex(quality);
    for (auto _ : state) {
        project.invalidateElements();
        project.updatePrimitivesGeometry();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The canvas's geometry pass over a project of 1,000 slices, every one
// dirty: each slice's chain, grid and its own mesh step.
void BM_GeometryPass1000(benchmark::State &state) { geometryPass(state, addSlices); }
BENCHMARK(BM_GeometryPass1000)->Arg(MapPrimitive::Medium)->Arg(MapPrimitive::High)->Unit(benchmark::kMillisecond);

// The same pass over plain primitives, which have no mesh step of their own.
void BM_GeometryPass1000Primitives(benchmark::State &state) { geometryPass(state, addShapes); }
BENCHMARK(BM_GeometryPass1000Primitives)
    ->Arg(MapPrimitive::Medium)
    ->Arg(MapPrimitive::High)
    ->Unit(benchmark::kMillisecond);

// Nothing dirty: the pass only walks the tree.
void BM_GeometryPass1000Clean(benchmark::State &state)
{
    MapPrimitive::initMeshTables(nullptr);
    kovra::installProjectSliceHooks();
    WorkContext wc(defaults());
    Project project(&wc, QString());
    addSlices(wc, project, 1000);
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
