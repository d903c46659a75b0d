#pragma once
// A main loop for libpulse that lives on one thread: the io, time and deferred events of one
// connection, dispatched from one poll.
#include <memory>

struct pa_mainloop_api;

namespace orvanta::audio {

struct PulseLoopState;

// libpulse's own pa_mainloop writes a byte to a wake-up pipe at every deferred event it enables
// (libpulse enables one for each message it reads or writes) and reads it back before its next
// poll, so that another thread could wake it; nothing here runs on another thread, so those
// system calls are all this loop leaves out. With a loop that is not pa_mainloop, libpulse hands
// time events wall-clock times.
class PulseLoop {
public:
    PulseLoop();
    ~PulseLoop();  // frees the events left, telling their destroy callbacks
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_mainloop_api* api();

    // Runs the enabled deferred events when there are any; else waits for an io event, the first
    // due time event or timeoutUsec (0: no wait), whichever comes first, and dispatches what is
    // ready. The number of events dispatched; -1 when the poll fails.
    int iterate(int timeoutUsec);

private:
    std::unique_ptr<PulseLoopState> m_state;
};

}  // namespace orvanta::audio
