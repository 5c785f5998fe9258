// A usbdmx64 of the tests' own: the entry points the editor looks up, with
// the connected list set by the test and the output buffer it can read.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr int kEntries = 32;
constexpr int kSerial = 16;

struct State
{
    std::mutex lock;
    char list[kEntries * kSerial];
    std::map<std::string, unsigned char *> outputs;
    std::map<std::string, int> modes;
    int opens = 0;
    int closes = 0;
    State() { std::memset(list, '0', sizeof list); }
};

State &state()
{
    static State s;
    return s;
}

std::string key(const char *serial) { return std::string(serial, kSerial); }

} // namespace

extern "C" {

__attribute__((visibility("default"))) void GetAllConnectedInterfaces(char *list)
{
    std::lock_guard<std::mutex> lock(state().lock);
    std::memcpy(list, state().list, sizeof state().list);
}

__attribute__((visibility("default"))) void GetAllOpenedInterfaces(char *list)
{
    std::lock_guard<std::mutex> lock(state().lock);
    std::memset(list, '0', kEntries * kSerial);
    int i = 0;
    for (const auto &o : state().outputs)
        if (i < kEntries)
            std::memcpy(list + kSerial * i++, o.first.data(), kSerial);
}

__attribute__((visibility("default"))) int OpenLink(const char *serial, unsigned char *out, unsigned char *in)
{
    std::lock_guard<std::mutex> lock(state().lock);
    (void)in;
    state().outputs[key(serial)] = out;
    ++state().opens;
    return 1;
}

__attribute__((visibility("default"))) int SetInterfaceMode(const char *serial, unsigned char mode)
{
    std::lock_guard<std::mutex> lock(state().lock);
    state().modes[key(serial)] = mode;
    return 1;
}

__attribute__((visibility("default"))) int CloseLink(const char *serial)
{
    std::lock_guard<std::mutex> lock(state().lock);
    state().outputs.erase(key(serial));
    ++state().closes;
    return 1;
}

// For the tests ----------------------------------------------------------------

// `entries` serials of 16 characters each; the rest of the list reads
// "0000000000000000".
__attribute__((visibility("default"))) void FakeUsbDmx_SetConnected(const char *serials, int entries)
{
    std::lock_guard<std::mutex> lock(state().lock);
    std::memset(state().list, '0', sizeof state().list);
    std::memcpy(state().list, serials, size_t(entries > kEntries ? kEntries : entries) * kSerial);
}

// The buffer the editor handed to OpenLink for the serial, or null.
__attribute__((visibility("default"))) const unsigned char *FakeUsbDmx_Output(const char *serial)
{
    std::lock_guard<std::mutex> lock(state().lock);
    auto it = state().outputs.find(key(serial));
    return it == state().outputs.end() ? nullptr : it->second;
}

__attribute__((visibility("default"))) int FakeUsbDmx_Mode(const char *serial)
{
    std::lock_guard<std::mutex> lock(state().lock);
    auto it = state().modes.find(key(serial));
    return it == state().modes.end() ? -1 : it->second;
}

__attribute__((visibility("default"))) int FakeUsbDmx_Opens()
{
    std::lock_guard<std::mutex> lock(state().lock);
    return state().opens;
}
}
