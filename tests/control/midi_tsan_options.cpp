// What the thread checker leaves unchecked in the MIDI tests, built into the
// binary so that test discovery runs with it too. Qt and RtMidi are not built
// with the checker: the locks inside them (Qt's event queue, RtMidi's
// hand-over to JACK's thread) are invisible to it, and a queued call's
// arguments are copied on the sending thread and read on the receiving one
// through Qt's event queue. A queued signal's argument (a MIDI message from
// JACK's thread) is made by its meta-type on the sender's side and destroyed
// on the receiver's after the event. The controller thread's event
// dispatcher (glib) closes its wake-up descriptor when the thread ends,
// after the main thread's last wake-up, which QThread::wait orders.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5XcbQpa.so.5\n"
           "called_from_lib:librtmidi.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:QtPrivate::QSlotObject\n"
           "race:QtMetaTypePrivate::QMetaTypeFunctionHelper\n";
}

#include <cstdlib>

namespace {
// No display for the checker's run, test discovery included.
const int offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0);
} // namespace
