#pragma once
#include <cstdint>

namespace kovra {

// The main thread's pulse as other threads see it: a count of the events it
// has begun to deliver and whether its loop sleeps waiting for more. A count
// that stands still while the loop does not sleep means the main thread is
// stuck in one event, whatever keeps it there.
class MainLoopBeat
{
public:
    // On the main thread once the application object exists; once a process.
    static void install();
    static bool isInstalled();
    static std::uint64_t beats();
    static bool sleeping();
};

} // namespace kovra
