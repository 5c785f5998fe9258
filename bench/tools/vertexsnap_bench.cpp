// VertexSnapper::snapOffset against a bare nested scan over the same
// positions, for one slice's corners and for every point of a project of
// 1024 slices (32 x 32 grid). The canvas asks once per delivered drag
// event, at most every 30 ms.
// build/bench/vertexsnap_bench --benchmark_repetitions=5
#include "project/project.h"
#include "render/canvas/editset.h"
#include "core/workcontext.h"
#include "render/canvas/vertexsnapper.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// 32 x 32 makes 1024 slices and 4096 corners.
constexpr int kGrid = 32;

// A 32 x 32 grid of slices, each a cell shrunk a little, so neighbours do
// not share corners.
struct Points
{
    WorkContext context{[](const QString &, const QVariant &fallback) { return fallback; }};
    std::unique_ptr<Project> project = std::make_unique<Project>(&context, QString());
    EditSet set{nullptr};

    Points()
    {
        set.snapper.setProject(project.get());
        set.snapper.rebuild();
        const double cell = 1.0 / kGrid;
        for (int row = 0; row < kGrid; ++row)
            for (int column = 0; column < kGrid; ++column) {
                auto *e = new CacheItem;
                // A cell is 0.03125 wide and keeps a 5% margin on each side. The first slice runs
                // from 0.0015625 to 0.0296875 and the next starts at 0.0328125, a gap of 0.003125.
                const double x = column * cell + cell * 0.05, y = row * cell + cell * 0.05, s = cell * 0.9;
                const QPointF corners[4] = {{x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}};
                for (int i = 0; i < 4; ++i) {
                    ControlPoint c;
                    c.position = corners[i];
                    c.index = i;
                    e->points.append(c);
                    // The positions repeat what the entries hold, and bareLists reads both, so
                    // they have to be filled together.
                    set.pointPositions.insert(c.position);
                }
                set.entries.append(e);
            }
    }
    void selectOneSlice()
    {
        clearSelection();
        // Entry 512 is row 16, column 0, since entries are appended row by row: a slice at the
        // grid's edge, half way along it.
        for (int i = 0; i < 4; ++i)
            set.selected.append(new PointRef{kGrid * kGrid / 2, false, i});
    }
    void selectAll()
    {
        clearSelection();
        for (int e = 0; e < set.entries.size(); ++e)
            for (int i = 0; i < 4; ++i)
                set.selected.append(new PointRef{e, false, i});
    }
    void clearSelection()
    {
        // The selection holds plain pointers made with new in the select methods, so they are
        // deleted before the list is emptied.
        qDeleteAll(set.selected);
        set.selected.clear();
    }
    // The same pairs the snapper scans, from plain vectors.
    void bareLists(QVector<QPointF> &moved, QVector<QPointF> &targets, QPointF delta) const
    {
        moved.clear();
        QSet<QPointF> dragged;
        for (const PointRef *r : set.selected) {
            const ControlPoint &c = set.entries[r->entry]->points[r->index];
            moved.append(c.position + delta);
            // Remembers the position without delta, because pointPositions holds the undragged
            // corners and the exclusion below compares with those.
            dragged.insert(c.position);
        }
        targets.clear();
        // A dragged corner must not attract itself. With one slice selected 4096 - 4 = 4092
        // corners remain, so 4 x 4092 = 16368 pairs; with everything selected none remain and only
        // the snapper's own targetPoints are scanned.
        for (const QPointF &p : set.pointPositions)
            if (!dragged.contains(p))
                targets.append(p);
        for (const QPointF &p : set.snapper.targetPoints)
            targets.append(p);
    }
};

Points &points()
{
    static Points p;
    return p;
}

// Smaller than the gap between slices. For the single slice, the nearest grid corner is its
// neighbour's in x: the remaining offset is 0.003125 - 0.0011 = 0.002025 in x and 0.0007 in y.
const QPointF kDelta(0.0011, -0.0007);

void snapper(benchmark::State &state, bool all)
{
    Points &p = points();
    // The points are shared by all four benchmarks, so each run sets its own selection first,
    // outside the timed loop.
    all ? p.selectAll() : p.selectOneSlice();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.set.snapper.snapOffset(kDelta, -1));
    state.counters["dragged"] = p.set.selected.size();
}

void bareScan(benchmark::State &state, bool all)
{
    Points &p = points();
    all ? p.selectAll() : p.selectOneSlice();
    QVector<QPointF> moved, targets;
    // The lists are built once, untimed. The loop below therefore measures just the distance
    // arithmetic, as a floor for snapOffset.
    p.bareLists(moved, targets, kDelta);
    for (auto _ : state) {
        // Close to the largest float, so the first pair always replaces it. With no targets the
        // result stays (0, 0).
        float best = 3.4e38f;
        QPointF result;
        for (const QPointF &n : moved)
            for (const QPointF &t : targets) {
                const QPointF d = t - n;
                // The squared length orders pairs just as the length does, so no square root is
                // taken.
                const float length = float(d.x() * d.x() + d.y() * d.y());
                // Strictly less, so of equally near pairs the first one met is kept.
                if (length < best) {
                    best = length;
                    result = d;
                }
            }
        // Without this the compiler could drop the whole scan, since nothing else uses the result.
        benchmark::DoNotOptimize(result);
    }
    // One factor is made a double first, so the product is not computed in integers.
    state.counters["pairs"] = double(moved.size()) * targets.size();
}

void BM_SnapOffset_OneSliceCorners(benchmark::State &state) { snapper(state, false); }
void BM_BareScan_OneSliceCorners(benchmark::State &state) { bareScan(state, false); }
void BM_SnapOffset_Every1024SlicePoint(benchmark::State &state) { snapper(state, true); }
void BM_BareScan_Every1024SlicePoint(benchmark::State &state) { bareScan(state, true); }

} // namespace

BENCHMARK(BM_SnapOffset_OneSliceCorners)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareScan_OneSliceCorners)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapOffset_Every1024SlicePoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareScan_Every1024SlicePoint)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is made, so this has to come first.
    // Nothing is shown on screen, and a platform chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
