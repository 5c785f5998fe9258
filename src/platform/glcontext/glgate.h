#pragma once
#include <atomic>

class QMutex;

namespace kovra {

// On Mesa's software renderer (llvmpipe) a context that binds a texture for
// a draw, or maps one, reads the pending work of every other context of the
// process, and those contexts change it on their own threads without the
// lock that reading takes: one thread can read what another has just freed.
// Once the gate is on, the threads that draw hold it around their GL work,
// so that only one context works at a time. Drivers for graphics hardware
// need none of this, and there the gate stays off and costs nothing.
class GLGate
{
public:
    // Turns the gate on when the current context's renderer is a software
    // one. Called once, before the threads that draw start; never turned
    // off again (a scope remembers whether it holds the gate).
    static void enableForCurrentContext();
    static void setEnabled(bool on);
    static bool enabled() { return s_enabled.load(std::memory_order_acquire); }

    // Holds the gate for its lifetime while the gate is on. `first`, when
    // given, is taken before the gate: the render mutex always comes first.
    class Scope
    {
    public:
        explicit Scope(QMutex *first = nullptr);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        QMutex *m_first = nullptr;
        bool m_held = false;
    };

private:
    static std::atomic<bool> s_enabled;
};

} // namespace kovra
