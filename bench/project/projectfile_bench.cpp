#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>

#include "core/datastream.h"
#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/warpprocessor.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"
#include "support/median.h"

namespace {

constexpr int kSlices = 1000;

// An editor's document side with a project of `slices` four-corner slices.
struct Document
{
    WorkContext wc{[](const QString &, const QVariant &d) { return d; }};
    SourcesFactory *factory = new SourcesFactory(&wc);
    Project *project = nullptr;

    explicit Document(int slices)
    {
        wc.setSourcesFactory(factory);
        project = new Project(&wc, QString());
        wc.setProject(project);
        project->newProject();
        QList<MapPrimitive *> list;
        for (int i = 0; i < slices; ++i)
            list << new Area(&wc, 4);
        project->addPrimitives(list);
    }
    ~Document()
    {
        delete project;
        wc.setProject(nullptr);
        delete factory;
        wc.setSourcesFactory(nullptr);
    }
};

void setUpGeometry()
{
    static const bool done = [] {
        registerProcessorPrototype(new PerspectiveCorrector);
        registerProcessorPrototype(new WarpProcessor);
        MapPrimitive::initMeshTables(nullptr);
        return true;
    }();
    Q_UNUSED(done)
}

// A file of a project with kSlices slices, in `dir`.
QString savedFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("bench.kva");
    Document source(kSlices);
    source.project->saveToFile(path, false);
    return path;
}

// Writing the whole file through QSaveFile (temporary file, then rename).
void BM_SaveFile1000Slices(benchmark::State &state)
{
    setUpGeometry();
    QTemporaryDir dir;
    Document doc(kSlices);
    const QString path = dir.filePath("bench.kva");
    for (auto _ : state)
        if (!doc.project->saveToFile(path, false))
            state.SkipWithError("save failed");
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_SaveFile1000Slices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading: the whole file is read and checked away from the project, then
// the open project is replaced.
void BM_LoadFile1000Slices(benchmark::State &state)
{
    setUpGeometry();
    QTemporaryDir dir;
    const QString path = savedFile(dir);
    Document doc(1);
    for (auto _ : state)
        if (!doc.project->load(path, false))
            state.SkipWithError("load failed");
    state.counters["elements"] = double(doc.project->elements().size());
}
BENCHMARK(BM_LoadFile1000Slices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Save and load of the same file in turns, so that a busy machine or disk
// slows both alike; the counters hold each one's median and their ratio.
void BM_LoadAgainstSave1000Slices(benchmark::State &state)
{
    setUpGeometry();
    QTemporaryDir dir;
    Document source(kSlices);
    Document target(1);
    const QString path = dir.filePath("bench.kva");
    std::vector<double> saves, loads;
    auto timed = [](std::vector<double> &into, auto step) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = step();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return ok;
    };
    for (auto _ : state) {
        if (!timed(saves, [&] { return source.project->saveToFile(path, false); }) ||
            !timed(loads, [&] { return target.project->load(path, false); })) {
            state.SkipWithError("save or load failed");
            break;
        }
    }
    const double save = kovra::bench::median(saves), load = kovra::bench::median(loads);
    state.counters["save_ms"] = save;
    state.counters["load_ms"] = load;
    state.counters["ratio"] = save > 0 ? load / save : 0;
}
BENCHMARK(BM_LoadAgainstSave1000Slices)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The check alone, the part of a load spent before the project changes.
void BM_CheckFile1000Slices(benchmark::State &state)
{
    setUpGeometry();
    QTemporaryDir dir;
    QFile f(savedFile(dir));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(Project::checkFile(bytes, nullptr));
}
BENCHMARK(BM_CheckFile1000Slices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of the process (VmRSS of /proc/self/status), in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : 0;
}

// What ten loads of the same file leave behind: the resident memory after
// the first and after the tenth (no growth beyond noise is the aim).
void BM_ResidentOverTenLoads(benchmark::State &state)
{
    setUpGeometry();
    QTemporaryDir dir;
    const QString path = savedFile(dir);
    for (auto _ : state) {
        Document doc(1);
        const double before = residentMiB();
        doc.project->load(path, false);
        const double first = residentMiB();
        for (int i = 1; i < 10; ++i)
            doc.project->load(path, false);
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_first_MiB"] = first;
        state.counters["rss_tenth_MiB"] = residentMiB();
    }
}
BENCHMARK(BM_ResidentOverTenLoads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // --write-project=PATH leaves the benchmarks' 1000-slice file there, for
    // measurements of the editor with it.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--write-project="))) {
            setUpGeometry();
            Document source(kSlices);
            return source.project->saveToFile(arg.section(QLatin1Char('='), 1), false) ? 0 : 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
