// The keyboard filter sees every event of every object: non-key events
// through it against a do-nothing filter, and a key lookup in the factory
// map against one of 1000 records.
#include "control/keyscontrolmanager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTimerEvent>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// Times two costs of the key manager: passing three non-key events through an application-wide
// event filter, and one hasKey call against a loaded map. Each pair of benchmarks shares a helper,
// sendMix or lookup, so both sides run the same loop and differ only in the filter or the map.
// They all work on the one KeysControlManager instance, so each helper takes back what it set
// before the next benchmark runs.
class NothingFilter : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *) override { return false; }
};

// Paints, mouse moves and timers to a plain object, as most traffic is.
void sendMix(benchmark::State &state, QObject *filter)
{
    QWidget main;
    main.setObjectName(QStringLiteral("MainWindow"));
    // The manager is given the window in the do-nothing run too, so the setup is the same on both
    // sides.
    KeysControlManager::instance()->setMainWindow(&main, {}, [] { return 1; });
    qApp->installEventFilter(filter);
    QObject target;
    QPaintEvent paint(QRect(0, 0, 10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QTimerEvent timer(1);
    for (auto _ : state) {
        QCoreApplication::sendEvent(&target, &paint);
        QCoreApplication::sendEvent(&target, &move);
        QCoreApplication::sendEvent(&target, &timer);
    }
    qApp->removeEventFilter(filter);
    // The manager outlives this function while main is a local, so the pointer is taken back
    // before the widget is destroyed.
    KeysControlManager::instance()->setMainWindow(nullptr, {}, {});
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_NonKeyEventsKeysFilter(benchmark::State &state)
{
    sendMix(state, KeysControlManager::instance());
}
BENCHMARK(BM_NonKeyEventsKeysFilter);

void BM_NonKeyEventsNothingFilter(benchmark::State &state)
{
    NothingFilter nothing;
    sendMix(state, &nothing);
}
BENCHMARK(BM_NonKeyEventsNothingFilter);

// G on the canvas, found among the map's records.
void lookup(benchmark::State &state, const QByteArray &map)
{
    KeysControlManager *keys = KeysControlManager::instance();
    keys->loadMap(map, 0x20301);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    for (auto _ : state)
        benchmark::DoNotOptimize(keys->hasKey(&press, KeyScopeCanvas));
    // Unloads the map, so that the next benchmark on the shared manager does not start with it.
    keys->clear();
}

void BM_KeyLookupFactoryMap(benchmark::State &state)
{
    lookup(state, KeysControlManager::instance()->factoryMap());
}
BENCHMARK(BM_KeyLookupFactoryMap);

void BM_KeyLookup1000Records(benchmark::State &state)
{
    QList<KeyMapRecord> records;
    // Filler that never uses G: i % 30 picks a key from F1 on and i / 30 % 8 a modifier
    // combination, so i = 65 gives F6 with 2 * SHIFT, which is CTRL. The 240 combinations repeat
    // from i = 240.
    for (int i = 0; i < 999; ++i)
        records.append({QKeySequence(int(Qt::Key_F1 + i % 30) | (i / 30 % 8) * int(Qt::SHIFT)),
                        QStringLiteral("/kovra/bench/item%1").arg(i), QVariant(i), i % 6});
    records.append({QKeySequence(Qt::Key_G), QStringLiteral("/kovra/view/showgrid"), QVariant(), 1});
    lookup(state, KeysControlManager::writeMap(records));
}
BENCHMARK(BM_KeyLookup1000Records);

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the application is built, so it must be set before the QApplication; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
