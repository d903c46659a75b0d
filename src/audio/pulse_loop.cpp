/*
 * Gives libpulse a main loop built on ppoll. The constructor fills a pa_mainloop_api table whose
 * functions create, change and mark events in three lists, and libpulse calls them through that
 * table. The owner drives everything through iterate, which either runs deferred events or polls
 * and then dispatches due timers and ready descriptors. Events marked dead on the way are erased
 * only at the end of that step.
 */
#include "audio/pulse_loop.hpp"

#include <poll.h>
#include <pulse/mainloop-api.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <vector>

namespace orvanta::audio {
struct PulseLoopState;
}

namespace orvanta::audio {
// What every event of the loop holds: its loop, its callbacks and whether it was freed.
template <class Callback, class Destroy>
struct LoopEvent {
    // Most functions of the table receive only the event, so this is their way to the counters and
    // flags of the loop.
    PulseLoopState* owner = nullptr;
    Callback callback = nullptr;
    Destroy destroy = nullptr;
    void* userdata = nullptr;
    bool dead = false;
};
}  // namespace orvanta::audio

// libpulse declares these event types and leaves them to each main loop to define. A freed event
// is only marked dead: it stays where it is while a dispatch may still walk past it, and goes
// (telling its destroy callback) once none does.
struct pa_io_event : orvanta::audio::LoopEvent<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
    int fd = -1;
    pa_io_event_flags_t events = PA_IO_EVENT_NULL;
};

struct pa_time_event : orvanta::audio::LoopEvent<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
    bool enabled = false;
    std::int64_t dueUsec = 0;  // wall clock, as libpulse gives it to a loop that is not its own
};

struct pa_defer_event : orvanta::audio::LoopEvent<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
    bool enabled = false;
};

namespace orvanta::audio {
namespace {

std::int64_t toUsec(const timeval& tv) {
    return static_cast<std::int64_t>(tv.tv_sec) * 1'000'000 + static_cast<std::int64_t>(tv.tv_usec);
}

timeval fromUsec(std::int64_t usec) {
    return timeval{static_cast<time_t>(usec / 1'000'000), static_cast<suseconds_t>(usec % 1'000'000)};
}

std::int64_t wallUsec() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return toUsec(now);
}

// Hangup and error need no request: poll reports them for a descriptor even when its events mask
// is 0.
short pollEvents(pa_io_event_flags_t f) {
    short e = 0;
    if (f & PA_IO_EVENT_INPUT) e |= POLLIN;
    if (f & PA_IO_EVENT_OUTPUT) e |= POLLOUT;
    return e;
}

pa_io_event_flags_t ioFlags(short revents) {
    int f = PA_IO_EVENT_NULL;
    if (revents & POLLIN) f |= PA_IO_EVENT_INPUT;
    if (revents & POLLOUT) f |= PA_IO_EVENT_OUTPUT;
    if (revents & POLLHUP) f |= PA_IO_EVENT_HANGUP;
    if (revents & (POLLERR | POLLNVAL)) f |= PA_IO_EVENT_ERROR;
    return static_cast<pa_io_event_flags_t>(f);
}

}  // namespace

struct PulseLoopState {
    pa_mainloop_api api{};
    // Lists, because libpulse keeps pointers to the events: adding or erasing one leaves the
    // others in place, and callbacks may add events while a pass walks the list.
    std::list<pa_io_event> io;
    std::list<pa_time_event> timers;
    std::list<pa_defer_event> defers;
    // Equals the number of enabled events in defers; iterate chooses its branch by it, so changes
    // go through setDeferEnabled.
    int enabledDefers = 0;
    bool anyDead = false;
    std::vector<pollfd> fds;
    // Parallel to fds: polled[i] is the event that fds[i] was built from.
    std::vector<pa_io_event*> polled;

    template <class Event>
    void sweep(std::list<Event>& events) {
        for (auto it = events.begin(); it != events.end();) {
            if (!it->dead) {
                ++it;
                continue;
            }
            // Told before the erase, while the event's memory is still valid for the callback.
            if (it->destroy) it->destroy(&api, &*it, it->userdata);
            it = events.erase(it);
        }
    }
    void sweepDead() {
        // A destroy callback may free other events: sweep until none is left.
        while (anyDead) {
            // Cleared before the sweeps, so that an event freed by a destroy callback sets it
            // again and brings another round; clearing it afterwards would lose that event.
            anyDead = false;
            sweep(io);
            sweep(timers);
            sweep(defers);
        }
    }

    // An event stays enabled after its callback and runs again at the next iterate until it is
    // disabled or freed. One added by a callback joins the end of the list and is reached in this
    // same pass.
    int runDefers() {
        int n = 0;
        for (auto& e : defers) {
            if (e.dead || !e.enabled) continue;
            e.callback(&api, &e, e.userdata);
            n++;
        }
        return n;
    }

    // The wait in microseconds: the caller's bound cut at the first due timer; -1 for none.
    std::int64_t waitUsec(int timeoutUsec) const {
        std::int64_t wait = timeoutUsec < 0 ? -1 : timeoutUsec;
        std::int64_t now = -1;
        for (const auto& t : timers) {
            if (t.dead || !t.enabled) continue;
            if (now < 0) now = wallUsec();
            // An overdue timer gives 0, not a negative wait that would read as no limit. With a
            // bound of 50000 and timers due in 20000 and 70000, the result is 20000.
            const std::int64_t left = std::max<std::int64_t>(0, t.dueUsec - now);
            if (wait < 0 || left < wait) wait = left;
        }
        return wait;
    }

    int runTimers() {
        int n = 0;
        std::int64_t now = -1;
        for (auto& t : timers) {
            if (t.dead || !t.enabled) continue;
            // Read once for the pass: a timer that its callback arms for later than this moment
            // waits for a later iterate.
            if (now < 0) now = wallUsec();
            if (t.dueUsec > now) continue;
            // Disabled before its callback, which may arm it again.
            t.enabled = false;
            // A copy, since the callback may restart the timer and overwrite dueUsec while it
            // still reads the time it was called for.
            const timeval due = fromUsec(t.dueUsec);
            t.callback(&api, &t, &due, t.userdata);
            n++;
        }
        return n;
    }

    int poll(int timeoutUsec) {
        fds.clear();
        polled.clear();
        for (auto& e : io) {
            if (e.dead) continue;
            fds.push_back(pollfd{e.fd, pollEvents(e.events), 0});
            polled.push_back(&e);
        }
        const std::int64_t wait = waitUsec(timeoutUsec);
        timespec ts{};
        // Microseconds split into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
        if (wait >= 0) ts = timespec{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
        const int rc = ::ppoll(fds.data(), fds.size(), wait >= 0 ? &ts : nullptr, nullptr);
        // A signal that interrupts the wait counts as a step with nothing dispatched, not as a
        // failure.
        if (rc < 0) return errno == EINTR ? 0 : -1;
        // Runs even when descriptors are ready, so steady io cannot hold timers back.
        int n = runTimers();
        if (rc == 0) return n;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            pa_io_event* e = polled[i];
            // A timer or an earlier io callback may have freed this event since the poll; its
            // pointer is still good because the sweep comes later.
            if (fds[i].revents == 0 || e->dead) continue;
            e->callback(&api, e, e->fd, ioFlags(fds[i].revents), e->userdata);
            n++;
        }
        return n;
    }
};

namespace {

PulseLoopState& stateOf(pa_mainloop_api* a) { return *static_cast<PulseLoopState*>(a->userdata); }

void setDeferEnabled(pa_defer_event* e, bool on) {
    // Enabling an enabled event must not count twice, or the count would never return to 0.
    if (e->enabled == on) return;
    e->enabled = on;
    e->owner->enabledDefers += on ? 1 : -1;
}

}  // namespace

PulseLoop::PulseLoop() : m_state(std::make_unique<PulseLoopState>()) {
    pa_mainloop_api& a = m_state->api;
    // The table holds plain function pointers without captures, so stateOf finds the loop through
    // this field.
    a.userdata = m_state.get();
    a.io_new = [](pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                  void* userdata) -> pa_io_event* {
        PulseLoopState& s = stateOf(api);
        auto& ev = s.io.emplace_back();
        ev.owner = &s;
        ev.fd = fd;
        ev.events = events;
        ev.callback = cb;
        ev.userdata = userdata;
        return &ev;
    };
    a.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) { e->events = events; };
    a.io_free = [](pa_io_event* e) {
        e->dead = true;
        e->owner->anyDead = true;
    };
    a.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; };

    a.time_new = [](pa_mainloop_api* api, const timeval* tv, pa_time_event_cb_t cb,
                    void* userdata) -> pa_time_event* {
        PulseLoopState& s = stateOf(api);
        auto& ev = s.timers.emplace_back();
        ev.owner = &s;
        // A null time creates the timer disarmed; time_restart arms it later.
        ev.enabled = tv != nullptr;
        if (tv) ev.dueUsec = toUsec(*tv);
        ev.callback = cb;
        ev.userdata = userdata;
        return &ev;
    };
    a.time_restart = [](pa_time_event* e, const timeval* tv) {
        e->enabled = tv != nullptr;
        if (tv) e->dueUsec = toUsec(*tv);
    };
    a.time_free = [](pa_time_event* e) {
        e->dead = true;
        e->enabled = false;
        e->owner->anyDead = true;
    };
    a.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; };

    a.defer_new = [](pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) -> pa_defer_event* {
        PulseLoopState& s = stateOf(api);
        auto& ev = s.defers.emplace_back();
        ev.owner = &s;
        ev.callback = cb;
        ev.userdata = userdata;
        // Comes after owner is set, because the count is reached through it.
        setDeferEnabled(&ev, true);
        return &ev;
    };
    a.defer_enable = [](pa_defer_event* e, int b) { setDeferEnabled(e, b != 0); };
    a.defer_free = [](pa_defer_event* e) {
        // Takes the event out of the count first. Left counted, it would keep iterate choosing
        // runDefers with nothing to run, and the loop would not poll again.
        setDeferEnabled(e, false);
        e->dead = true;
        e->owner->anyDead = true;
    };
    a.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; };
    // Nothing runs this loop until told to quit: its owner iterates it step by step.
    a.quit = [](pa_mainloop_api*, int) {};
}

PulseLoop::~PulseLoop() {
    for (auto& e : m_state->io) e.dead = true;
    for (auto& e : m_state->timers) e.dead = true;
    for (auto& e : m_state->defers) e.dead = true;
    m_state->anyDead = true;
    m_state->sweepDead();
}

pa_mainloop_api* PulseLoop::api() { return &m_state->api; }

// Not to be called from an event callback: the inner sweep could erase events that the outer pass
// still walks. While a deferred event is enabled, neither timers nor io are looked at and
// timeoutUsec is unused.
int PulseLoop::iterate(int timeoutUsec) {
    PulseLoopState& s = *m_state;
    const int n = s.enabledDefers > 0 ? s.runDefers() : s.poll(timeoutUsec);
    s.sweepDead();
    return n;
}

}  // namespace orvanta::audio
