// Parse and dispatch rate of a show controller's traffic, side by side with
// liblo's own parser on the same datagrams.
#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"

#include <QtEndian>
#include <cstring>
#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <memory>
#include <vector>

namespace {

// Faders, toggles, triggers, colours and file names of decks and sources,
// about a quarter of them in bundles as touch surfaces send them.
std::vector<QByteArray> makeMix()
{
    std::vector<QByteArray> out;
    // Returns a new message that the caller must take over: the plain case below holds it in a
    // unique_ptr, the bundle case passes it straight to addPacket.
    auto message = [](int i) -> OSCMessage * {
        switch (i % 8) {
        case 0: return new OSCMessage(QStringLiteral("/kovra/sources/deck%1/opacity").arg(i % 8 + 1), {0.01f * i});
        case 1: return new OSCMessage(QStringLiteral("/kovra/mixer%1/crossfader").arg(i % 4 + 1), {0.5f});
        case 2: return new OSCMessage(QStringLiteral("/kovra/deck%1/play").arg(i % 8 + 1), {1});
        case 3: return new OSCMessage(QStringLiteral("/kovra/deck%1/next").arg(i % 8 + 1));
        case 4: return new OSCMessage(QStringLiteral("/kovra/sources/color%1/color").arg(i % 3),
                                      {0.2f, 0.4f, 0.6f, 1.0f});
        case 5: return new OSCMessage(QStringLiteral("/kovra/sources/image%1/file").arg(i % 5),
                                      {QStringLiteral("/media/show/clip_%1.png").arg(i)});
        case 6: return new OSCMessage(QStringLiteral("/kovra/sources/movie%1/speed").arg(i % 4), {1.0, true});
        default: return new OSCMessage(QStringLiteral("/kovra/project/element%1/visible").arg(i % 16), {-1});
        }
    };
    for (int i = 0; i < 96; ++i) {
        // Every fourth datagram is a bundle of the messages i to i + 3, so i = 3 packs kinds 3, 4,
        // 5 and 6. That makes 72 single messages and 24 bundles of four, 168 messages in 96
        // datagrams.
        if (i % 4 == 3) {
            OSCBundle bundle;
            for (int k = 0; k < 4; ++k)
                bundle.addPacket(message(i + k));
            out.push_back(bundle.data());
        } else {
            std::unique_ptr<OSCMessage> m(message(i));
            out.push_back(m->data());
        }
    }
    return out;
}

// Lets the benchmarks report messages rather than datagrams, 168 for the mix above. Only the top
// level of a bundle is counted, which is enough because makeMix does not nest them. Each datagram
// must parse, as the packet is used without a null check.
int messagesIn(const std::vector<QByteArray> &mix)
{
    int n = 0;
    for (const QByteArray &d : mix) {
        std::unique_ptr<OSCPacket> p(parseOscPacket(d.constData(), d.size()));
        n += p->isBundle() ? static_cast<OSCBundle *>(p.get())->elements().size() : 1;
    }
    return n;
}

// Adds one on top of the argument count, so that a message without arguments, such as next, still
// leaves a trace. A colour with four arguments adds 5.
struct Counter : OSCMessageListener
{
    long taken = 0;
    bool processMessage(const QDateTime &, const OSCMessage &m) override
    {
        taken += m.argumentCount() + 1;
        return true;
    }
};

// Addresses as the editor registers them: every item of 16 modules.
std::vector<std::pair<int, QString>> rootAddresses()
{
    std::vector<std::pair<int, QString>> out;
    const char *kinds[] = {"opacity", "crossfader", "play", "next", "color", "file", "speed", "visible"};
    const char *bases[] = {"/kovra/sources/deck", "/kovra/sources/color", "/kovra/sources/image",
                           "/kovra/sources/movie", "/kovra/mixer", "/kovra/deck", "/kovra/project/element"};
    // Builds 16 * 7 * 8 = 896 addresses, each paired with its module's number, which is also the
    // number in the address: module 2 gives /kovra/deck2/play among others. Each address that
    // makeMix sends is in this set, so its messages have a listener to reach.
    for (int module = 0; module < 16; ++module)
        for (const char *base : bases)
            for (const char *kind : kinds)
                out.emplace_back(module, QStringLiteral("%1%2/%3").arg(base).arg(module).arg(kind));
    return out;
}

// Makes one listener per module and registers that module's 56 addresses to it. The table is given
// plain pointers, so the caller must keep the vector alive for as long as it dispatches. The
// counters are held by unique_ptr, so they stay put when the vector grows.
void registerRoots(OSCDispatchTable &table, std::vector<std::unique_ptr<Counter>> &listeners)
{
    for (int module = 0; module < 16; ++module)
        listeners.emplace_back(new Counter);
    for (const auto &root : rootAddresses())
        table.addListener(root.second, listeners[size_t(root.first)].get());
}

void BM_KovraParseDispatch(benchmark::State &state)
{
    // The mix and the table are built before the loop, so only parsing, dispatching and freeing
    // the packets are timed.
    const auto mix = makeMix();
    OSCDispatchTable table;
    std::vector<std::unique_ptr<Counter>> listeners;
    registerRoots(table, listeners);
    for (auto _ : state) {
        for (const QByteArray &d : mix) {
            std::unique_ptr<OSCPacket> p(parseOscPacket(d.constData(), d.size()));
            table.dispatch(p.get());
        }
    }
    long taken = 0;
    for (auto &l : listeners)
        taken += l->taken;
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(state.iterations() * messagesIn(mix));
}
BENCHMARK(BM_KovraParseDispatch);

// The same loop without the table; the difference from BM_KovraParseDispatch is what dispatching
// costs.
void BM_KovraParseOnly(benchmark::State &state)
{
    const auto mix = makeMix();
    for (auto _ : state) {
        for (const QByteArray &d : mix) {
            std::unique_ptr<OSCPacket> p(parseOscPacket(d.constData(), d.size()));
            benchmark::DoNotOptimize(p.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * messagesIn(mix));
}
BENCHMARK(BM_KovraParseOnly);

// liblo has no bundle parser in its low-level interface: bundles are walked
// here the way its server does, and each message goes to
// lo_message_deserialise; the arguments are then fetched as a handler would.
long libloMessage(char *data, size_t size)
{
    int result = 0;
    lo_message m = lo_message_deserialise(data, size, &result);
    // A datagram that liblo rejects counts as nothing, and there is no message to free.
    if (!m)
        return 0;
    lo_arg **argv = lo_message_get_argv(m);
    const long n = lo_message_get_argc(m) + (argv ? 1 : 0);
    // Freeing is part of the timed work, as it is for the packets in our own benchmarks.
    lo_message_free(m);
    return n;
}

// Recurses through nested bundles and returns the sum over their messages. The eight bytes
// compared include the terminating zero of "#bundle"; with the eight-byte time tag after them the
// first element starts at 16. A bundle of one 24-byte message is 44 bytes long: the length is read
// at 16, the message at 20, and the walk ends at 44.
long libloPacket(char *data, size_t size)
{
    if (size < 16 || std::memcmp(data, "#bundle", 8) != 0)
        return libloMessage(data, size);
    long n = 0;
    size_t pos = 16;
    while (pos + 4 <= size) {
        const size_t len = qFromBigEndian<quint32>(data + pos);
        pos += 4;
        // An element that claims more bytes than are left ends the walk, and what was counted so
        // far is kept.
        if (pos + len > size)
            break;
        n += libloPacket(data + pos, len);
        pos += len;
    }
    return n;
}

void BM_LibloDeserialise(benchmark::State &state)
{
    // Not const here, because liblo is handed writable pointers into the datagrams.
    auto mix = makeMix();
    long total = 0;
    for (auto _ : state) {
        for (QByteArray &d : mix)
            total += libloPacket(d.data(), size_t(d.size()));
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * messagesIn(mix));
}
BENCHMARK(BM_LibloDeserialise);

// Counts as Counter does, arguments plus one, but into a single total for all addresses.
int libloHandler(const char *, const char *, lo_arg **, int argc, lo_message, void *data)
{
    *static_cast<long *>(data) += argc + 1;
    // Zero tells liblo that the message is handled, so it does not go on to offer it to further
    // matching methods.
    return 0;
}

void libloError(int, const char *, const char *) {}

// liblo's own parse and dispatch, on the same addresses; its server binds an
// unused port that is never read, the datagrams are handed over directly.
void BM_LibloServerDispatch(benchmark::State &state)
{
    auto mix = makeMix();
    lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, libloError);
    if (!server) {
        state.SkipWithError("no liblo server");
        return;
    }
    long taken = 0;
    // The null type string makes a method accept arguments of any types, so the address alone
    // decides the match.
    for (const auto &root : rootAddresses())
        lo_server_add_method(server, root.second.toUtf8().constData(), nullptr, libloHandler, &taken);
    for (auto _ : state) {
        for (QByteArray &d : mix)
            lo_server_dispatch_data(server, d.data(), size_t(d.size()));
    }
    benchmark::DoNotOptimize(taken);
    lo_server_free(server);
    state.SetItemsProcessed(state.iterations() * messagesIn(mix));
}
BENCHMARK(BM_LibloServerDispatch);

} // namespace

BENCHMARK_MAIN();
