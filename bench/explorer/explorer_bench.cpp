// One control datagram to an element address of a 1024-slice project: the
// explorer's module resolves it through the ordered element list, built
// anew per message; beside it the same dispatch to an empty handler.
#include <benchmark/benchmark.h>
#include <QApplication>

#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"
#include "project/explorer/projectexplorer.h"
#include "geometry/area.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <memory>

namespace {

const QString kAddress = QStringLiteral("/kovra/project/slice1000/opacity");

QByteArray datagram()
{
    OSCMessage message(kAddress, {0.5f});
    return message.data();
}

// Parse, then the reader's dispatch and the main thread's two queued steps.
void deliver(OSCListener &listener, const QByteArray &bytes)
{
    std::unique_ptr<OSCPacket> packet(parseOscPacket(bytes.constData(), bytes.size()));
    listener.processMessage(QDateTime(), *static_cast<OSCMessage *>(packet.get()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

struct Editor
{
    WorkContext context{[](const QString &, const QVariant &d) { return d; }};
    Project *project = nullptr;
    std::unique_ptr<ProjectExplorer> explorer;

    Editor()
    {
        project = new Project(&context, QString());
        context.setProject(project);
        QList<MapPrimitive *> slices;
        for (int i = 0; i < 1024; ++i)
            slices << new Area(&context, 4);
        project->addPrimitives(slices);
        explorer = std::make_unique<ProjectExplorer>(&context);
        explorer->buildOperatedItems();
    }
    ~Editor()
    {
        explorer.reset();
        delete project;
    }
};

Editor *g_editor = nullptr;

Editor &editor()
{
    if (!g_editor)
        g_editor = new Editor;
    return *g_editor;
}

void BM_ExplorerSliceOpacity(benchmark::State &state)
{
    Editor &e = editor();
    const QByteArray bytes = datagram();
    for (auto _ : state)
        deliver(*e.explorer, bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExplorerSliceOpacity);

void BM_EmptyHandler(benchmark::State &state)
{
    editor();
    OperateModule module(nullptr);
    int calls = 0;
    module.addOperatedItem(kAddress, {2}, [&calls](const QVariantList &) { ++calls; }, QString());
    const QByteArray bytes = datagram();
    for (auto _ : state)
        deliver(module, bytes);
    benchmark::DoNotOptimize(calls);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyHandler);

// The whole address space of the 1024 slices made anew, as after a change.
void BM_RebuildAddressSpace(benchmark::State &state)
{
    Editor &e = editor();
    for (auto _ : state)
        e.explorer->buildOperatedItems();
    state.counters["items"] = double(e.explorer->operatedItems().size());
}
BENCHMARK(BM_RebuildAddressSpace)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The editor goes while the application and its timers still exist.
    delete g_editor;
    return 0;
}
