// The delay a mapped MIDI note takes from RtMidi's callback to its item's
// handler on the main thread, against the callback's arrival alone. A JACK
// server of its own with the dummy driver and a python3-rtmidi peer send the
// notes; a bare RtMidiIn on the same port marks when the callback sees each.
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <RtMidi.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <time.h>
#include <vector>

#include "control/midicontroller.h"
#include "core/callinmainfunc.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "support/midipeer.h"

using kovra::test::JackServer;
using kovra::test::MidiPeer;
using kovra::test::waitFor;

namespace {

// Collects three times for each note, its send, its arrival in a bare callback and its arrival in
// the item's handler, and prints the spread of their differences. main starts the JACK server,
// then the peer, then registers the item and maps the note, and only then sends. The three lists
// are paired by position, so entry i of each is taken to be the same note. Times are in
// nanoseconds from the monotonic clock, which setting the system's date does not move.
qint64 now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Guards g_callbacks, which RtMidi fills from its own thread while main reads it for the report.
std::mutex g_lock;
std::vector<qint64> g_callbacks;

void bareCallback(double, std::vector<unsigned char> *, void *)
{
    // The time is taken before the lock, so a wait for the lock is not counted as MIDI delay.
    const qint64 t = now();
    std::lock_guard<std::mutex> l(g_lock);
    g_callbacks.push_back(t);
}

// Takes the samples by value because it sorts them. With 2000 samples the median is entry 1000 and
// the p99 entry 1980 of the sorted list; dividing by 1000.0 turns nanoseconds into microseconds.
void report(const char *what, std::vector<qint64> d)
{
    if (d.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(d.begin(), d.end());
    std::printf("%-34s median %8.1f µs  p99 %8.1f µs  (%zu notes)\n", what, d[d.size() / 2] / 1000.0,
                d[std::min(d.size() - 1, d.size() * 99 / 100)] / 1000.0, d.size());
}

// Answers the work context's main-thread call.
class Context : public QObject
{
    Q_OBJECT
public slots:
    void callInMainThreadSlot(CallInMainFunc func) { func(); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int notes = argc > 1 ? std::atoi(argv[1]) : 2000;
    JackServer jack;
    if (!jack.start()) {
        std::printf("jackd did not start\n");
        return 1;
    }
    MidiPeer peer(KOVRA_MIDI_PEER);
    if (!peer.start({"bench"})) {
        std::printf("the peer did not start\n");
        return 1;
    }
    Context context;
    OperateModule module(reinterpret_cast<WorkContext *>(&context));
    std::vector<qint64> handled;
    module.addOperatedItem(QStringLiteral("/bench/note"), {}, [&](const QVariantList &) { handled.push_back(now()); },
                           QString());

    MidiController *midi = MidiController::instance();
    QString key;
    // The device list is read afresh at each try, since the peer's port need not be visible at
    // once. The device is found by its port name, but opened by its key.
    waitFor([&] {
        midi->refreshDevices();
        for (const auto &d : midi->inputDevices())
            if (d.second == peer.portName(0))
                key = d.first;
        return !key.isEmpty();
    }, 20000);
    midi->openInput(key);
    midi->addMapItem(MidiMapItem(QStringLiteral("/bench/note"), 0, 255, 60, false, false));

    // The bare input must use the same MIDI system as the peer, or the peer's port would not be
    // among those it lists.
    RtMidiIn bare(peer.interfaceName() == QLatin1String("Linux ALSA") ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK,
                  "bench floor");
    for (unsigned int i = 0; i < bare.getPortCount(); ++i)
        if (QString::fromStdString(bare.getPortName(i)) == peer.portName(0))
            bare.openPort(i, "floor");
    bare.setCallback(&bareCallback);

    std::vector<qint64> sends;
    // The message is a note-on for note 60 (3c in hex), the number given to the map item above.
    // The third argument is the gap in microseconds, 2000 for the 2 ms in the printout.
    peer.timedSend(0, notes, 2000, "903c64", &sends);
    waitFor([&] { return int(handled.size()) >= notes; }, 60000);
    MidiController::shutdown();

    std::vector<qint64> toHandler, toCallback, callbackToHandler;
    // The bare input is still open here, so its list is read under the lock. The guard is declared
    // after the input and is therefore released before the input is destroyed.
    std::lock_guard<std::mutex> l(g_lock);
    // The shortest list sets the count, so the index stays valid in all three even when some notes
    // did not arrive.
    const size_t n = std::min({sends.size(), handled.size(), g_callbacks.size()});
    for (size_t i = 0; i < n; ++i) {
        toCallback.push_back(g_callbacks[i] - sends[i]);
        toHandler.push_back(handled[i] - sends[i]);
        // A note sent at 0, seen by the bare callback at 120 µs and handled at 200 µs gives 120,
        // 200 and 80 µs. The two inputs have separate callbacks, so this last difference can also
        // be negative.
        callbackToHandler.push_back(handled[i] - g_callbacks[i]);
    }
    std::printf("%d notes sent 2 ms apart, %zu handled\n", notes, handled.size());
    report("send -> bare callback (the floor)", toCallback);
    report("send -> item handler", toHandler);
    report("bare callback -> item handler", callbackToHandler);
    return 0;
}

#include "midi_bench.moc"
