// The agent link's cost per frame: the scene of 100 high-quality slices
// beside a bare copy of its bytes, and its delivery through the channel
// beside the channel's floor (one 2 ms turn per chunk plus two copies).
#include "geometry/area.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "outputs/agentscene.h"
#include "outputs/agentscontroller.h"
#include "outputs/channel/chunkheader.h"
#include "outputs/channel/datastreamsupport.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/defaultsource.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// One project with 100 slices, built once and shared by all the benchmarks here. The geometry and
// meshes are brought up to date in the constructor, and serialize() can then be called repeatedly
// on the finished scene.
struct Scene
{
    Scene()
    {
        registerProcessorPrototype(new PerspectiveCorrector);
        MapPrimitive::initMeshTables(nullptr);
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &fallback) { return fallback; });
        context->setAgentKey(QStringLiteral("BENCH"));
        factory = std::make_unique<SourcesFactory>(context.get());
        context->setSourcesFactory(factory.get());
        project = std::make_unique<Project>(context.get(), QStringLiteral("BENCH"));
        context->setProject(project.get());
        kovra::SourcesHost host;
        host.agentKey = [] { return QStringLiteral("BENCH"); };
        kovra::setSourcesHost(host);
        QList<MapPrimitive *> slices;
        // Lays the slices out as a 10 by 10 grid that fills the unit square. The integer division
        // picks the row: slice 37 has x = 0.7 and y = 0.3, and its opposite corner is (0.8, 0.4).
        for (int i = 0; i < 100; ++i) {
            auto *slice = new Area(context.get(), 4);
            slice->setQualityIndex(MapPrimitive::High);
            const double x = (i % 10) / 10.0, y = (i / 10) / 10.0;
            slice->setOutputCorners(QPointF(x, y), QPointF(x + 0.1, y), QPointF(x + 0.1, y + 0.1), QPointF(x, y + 0.1));
            slices << slice;
        }
        project->addPrimitives(slices);
        for (MapPrimitive *s : project->areas(false)) {
            s->updateGeometry();
            s->updateMesh();
        }
        auto *agent = new AgentBindSource(7, context.get(), QStringLiteral("main"));
        factory->addSource(agent);
        AgentDescription d;
        d.positionName = "main";
        d.hardwareWidth = d.inputWidth = 1920;
        d.hardwareHeight = d.inputHeight = 1080;
        agent->setDescription(d);
        // Looked up last, once the agent source has been added to the factory and has its
        // description.
        reference = AgentsController::referenceAgent(project.get(), factory.get());
    }
    QByteArray serialize() const
    {
        AgentSceneInput input;
        input.project = project.get();
        input.context = context.get();
        // Points into the optional member, so the input only borrows it. Without a reference agent
        // the pointer is null.
        input.reference = reference ? &*reference : nullptr;
        QByteArray out;
        serializeScene(input, out);
        return out;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the project
    // and the factory go before the context whose pointer they were given.
    std::unique_ptr<WorkContext> context;
    std::unique_ptr<SourcesFactory> factory;
    std::unique_ptr<Project> project;
    std::optional<AgentDescription> reference;
};

// The scene is built on the first call rather than at program start, so the QApplication made in
// main already exists by then.
Scene &scene()
{
    static Scene s;
    return s;
}

void BM_SerializeScene(benchmark::State &state)
{
    QByteArray out;
    for (auto _ : state) {
        out = scene().serialize();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = out.size();
}
BENCHMARK(BM_SerializeScene)->Unit(benchmark::kMicrosecond);

void BM_CopySceneBytes(benchmark::State &state)
{
    const QByteArray message = scene().serialize();
    QByteArray copy;
    // Made anew each time, as the scene is.
    for (auto _ : state) {
        // Copies through pointer and size on purpose. Assigning message itself would only share
        // its buffer, as QByteArray is implicitly shared, and no bytes would be copied.
        copy = QByteArray(message.constData(), message.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopySceneBytes)->Unit(benchmark::kMicrosecond);

void BM_ChannelDelivery(benchmark::State &state)
{
    const QByteArray message = scene().serialize();
    // The process id keeps parallel runs from using the same channel, while reader and writer need
    // the same key to meet.
    const QString key = QStringLiteral("bench%1").arg(QCoreApplication::applicationPid());
    DataStreamSupport reader(key);
    DataStreamSupport writer(key);
    int received = 0;
    QObject::connect(&reader, &DataStreamSupport::recievedData, [&](const QByteArray &) { ++received; });
    reader.startReceiver();
    writer.startSender();
    for (auto _ : state) {
        // Read before the hand-over, so an arrival at any later moment ends the wait below.
        const int before = received;
        // A refused message is offered again every 100 microseconds until the writer takes it.
        // This waiting is part of the measured time.
        while (!writer.handOver(message))
            QThread::usleep(100);
        // Events are processed while waiting, so that a delivery depending on this thread's event
        // loop can raise the counter. The iteration ends only when the message has arrived, so no
        // two messages are under way at once.
        while (received == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // Division rounded up: with a payload limit of 1000, a message of 2500 bytes gives (2500 +
    // 999) / 1000 = 3 chunks.
    const int chunks = (message.size() + ChunkHeader::kMaxPayload - 1) / ChunkHeader::kMaxPayload;
    // Floor: one 2 ms turn per chunk and the two copies through the window.
    QByteArray window(message.size(), '\0');
    QByteArray back(message.size(), '\0');
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20; ++i) {
        std::memcpy(window.data(), message.constData(), size_t(message.size()));
        std::memcpy(back.data(), window.constData(), size_t(message.size()));
        benchmark::DoNotOptimize(back.data());
    }
    // Average time of one round of two copies: 12000000 ns for all 20 rounds is 12 ms, or 0.6 ms
    // each. With 3 chunks the floor would then be 3 * 2.0 + 0.6 = 6.6 ms.
    const double copiesMs = t.nsecsElapsed() / 1e6 / 20;
    state.counters["chunks"] = chunks;
    state.counters["floor_ms"] = chunks * 2.0 + copiesMs;
}
// The iteration count is fixed, so the library does not search for one by repeating this slow
// round trip.
BENCHMARK(BM_ChannelDelivery)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
