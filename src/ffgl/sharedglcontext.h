#pragma once
#include <memory>

// The plug-in's own GL context, sharing objects with the host's, current on
// a drawable of its own in the core thread. The host's display connection is
// used from that thread too, so the host must have initialised Xlib threads.
class SharedGLContext
{
public:
    SharedGLContext();
    ~SharedGLContext();
    // Host GL thread, host context current; false (logged) on failure.
    bool create();
    bool isValid() const;
    // Core thread.
    bool makeCurrent();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
