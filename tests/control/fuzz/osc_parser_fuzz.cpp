// libFuzzer target for the OSC datagram parser: no input may crash it, and
// whatever it accepts must encode to a datagram that it accepts again.
#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"

#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

int messageCount(OSCPacket *packet)
{
    return packet->isBundle() ? static_cast<OSCBundle *>(packet)->elements().size() : 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet); // every rejected input logs its error code
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    int error = -1;
    std::unique_ptr<OSCPacket> packet(
        parseOscPacket(reinterpret_cast<const char *>(data), int(size), &error));
    if (!packet) {
        if (size > 0 && error == 0)
            abort(); // refused without a reason
        return 0;
    }
    if (error != 0 || messageCount(packet.get()) == 0)
        return 0;
    const QByteArray again = packet->data();
    std::unique_ptr<OSCPacket> reparsed(parseOscPacket(again.constData(), again.size()));
    if (!reparsed || messageCount(reparsed.get()) != messageCount(packet.get()))
        abort();
    return 0;
}
