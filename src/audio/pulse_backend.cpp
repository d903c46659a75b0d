// The PulseAudio half of the recorder: each thread that lists or captures runs its own
// non-threaded main loop and context, and every wait is a bounded poll that also watches the
// session's stop signal, so no call can hang the capture thread when the server stalls.
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "audio/capture_backend.hpp"
#include "audio/conversion.hpp"
#include "audio/pulse_loop.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;

// How long the server may take to answer before a call counts as failed.
constexpr auto kServerTimeout = 5s;
// One poll of the main loop while waiting; also how often the stop signal is looked at.
constexpr int kPollStepUsec = 10'000;
// The capture loop takes 10 ms packets, as a shared-mode device period gives them, and smooths the
// meter's level once per packet. The server is asked for 40 ms fragments, and what it sends is
// handed out 10 ms at a time: each wake of the capture thread for the server's data costs it a
// dozen system calls or more (libpulse checks the process id in every call), so 10 ms fragments
// cost about four times as much for the same audio. 40 ms is also the meter's posting interval,
// and recognition sends 80 ms chunks.
constexpr auto kPacketUsec = 10'000;
constexpr auto kFragmentUsec = 40'000;

core::Error pulseError(std::string_view call, int code) {
    return core::Error(fmt::format("{} failed: 0x{:08X}", call, static_cast<std::uint32_t>(code)));
}

struct ContextClose {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamClose {
    void operator()(pa_stream* s) const {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
struct OperationRelease {
    void operator()(pa_operation* o) const {
        // A reply that can no longer be waited for must not reach a caller's finished frame.
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};
using ContextPtr = std::unique_ptr<pa_context, ContextClose>;
using StreamPtr = std::unique_ptr<pa_stream, StreamClose>;
using OperationPtr = std::unique_ptr<pa_operation, OperationRelease>;

// An eventfd that the stop signal writes to, so that a wait in the main loop's poll ends at the
// stop. Shared with the stop's hook, which may still be running when the connection goes.
struct StopWake {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~StopWake() {
        if (fd >= 0) ::close(fd);
    }
    void ring() const {
        const std::uint64_t one = 1;
        if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t n = 0;
        if (fd >= 0) (void)!::read(fd, &n, sizeof n);
    }
};

// One connection to the server on the calling thread. Members are declared so that the context
// is closed before its main loop is freed.
class Connection {
public:
    static core::Result<std::unique_ptr<Connection>> open(const core::ContextPtr& stop) {
        auto c = std::unique_ptr<Connection>(new Connection(stop));
        c->watchStop();
        c->m_context.reset(pa_context_new(c->m_loop.api(), "orvanta"));
        if (!c->m_context) return core::fail(pulseError("pa_context_new", PA_ERR_INTERNAL));
        if (pa_context_connect(c->m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return core::fail(pulseError("pa_context_connect", c->errorCode()));
        }
        auto ready = c->waitFor("pa_context_connect",
                                [&] { return pa_context_get_state(c->m_context.get()) == PA_CONTEXT_READY; });
        if (!ready) return core::fail(ready.error());
        return c;
    }

    pa_context* context() const { return m_context.get(); }

    int errorCode() const {
        int e = pa_context_errno(m_context.get());
        return e ? e : PA_ERR_CONNECTIONTERMINATED;
    }

    bool contextFailed() const { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())); }

    // Runs the loop until done() holds; fails when the context fails, the stop signal ends or the
    // server does not answer in time. The error names the call being waited for.
    core::Status waitFor(std::string_view call, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
        for (;;) {
            if (done()) return {};
            if (contextFailed()) return core::fail(pulseError(call, errorCode()));
            if (m_stop && m_stop->done()) return core::fail(core::canceledError());
            if (std::chrono::steady_clock::now() >= deadline) return core::fail(pulseError(call, PA_ERR_TIMEOUT));
            if (!step(kPollStepUsec)) return core::fail(pulseError(call, errorCode()));
        }
    }

    core::Status waitOperation(std::string_view call, pa_operation* raw) {
        if (!raw) return core::fail(pulseError(call, errorCode()));
        OperationPtr op(raw);
        return waitFor(call, [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
    }

    // Blocks until the server sends something or the time is up, then dispatches all that has
    // come in without blocking again.
    bool waitStep(int timeoutUsec) {
        const int n = m_loop.iterate(timeoutUsec);
        return n > 0 ? pump() : n == 0;
    }

    // Dispatches whatever is ready without blocking.
    bool pump() {
        for (int i = 0; i < 64; ++i) {
            int n = m_loop.iterate(0);
            if (n < 0) return false;
            if (n == 0) break;
        }
        return true;
    }

    ~Connection() {
        if (m_stop) m_stop->removeHook(m_stopHook);
        if (m_wakeEvent) m_loop.api()->io_free(m_wakeEvent);
    }

private:
    explicit Connection(core::ContextPtr stop) : m_stop(std::move(stop)) {}

    // The stop signal wakes every wait of the loop (its poll sees the eventfd readable).
    void watchStop() {
        if (!m_stop) return;
        auto wake = std::make_shared<StopWake>();
        if (wake->fd < 0) return;  // the waits stay bounded by their time-outs
        m_wakeEvent = m_loop.api()->io_new(
            m_loop.api(), wake->fd, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
                static_cast<StopWake*>(user)->drain();
            },
            wake.get());
        m_wake = wake;
        m_stopHook = m_stop->onCancel([wake] { wake->ring(); });
    }

    bool step(int timeoutUsec) { return m_loop.iterate(timeoutUsec) >= 0; }

    core::ContextPtr m_stop;
    std::shared_ptr<StopWake> m_wake;
    std::uint64_t m_stopHook = 0;
    PulseLoop m_loop;
    pa_io_event* m_wakeEvent = nullptr;
    ContextPtr m_context;
};

struct SourceFormat {
    bool found = false;
    bool failed = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

class PulseEndpoint final : public CaptureEndpoint {
public:
    static core::Result<std::unique_ptr<CaptureEndpoint>> open(const std::string& deviceId,
                                                               const core::ContextPtr& stop) {
        auto conn = Connection::open(stop);
        if (!conn) return core::fail(conn.error());
        auto ep = std::unique_ptr<PulseEndpoint>(new PulseEndpoint(std::move(*conn)));

        SourceFormat src;
        auto info = ep->m_conn->waitOperation("pa_context_get_source_info_by_name",
                                              pa_context_get_source_info_by_name(
                                                  ep->m_conn->context(), deviceId.c_str(),
                                                  [](pa_context*, const pa_source_info* i, int eol, void* user) {
                                                      auto* s = static_cast<SourceFormat*>(user);
                                                      if (eol < 0) s->failed = true;
                                                      if (eol != 0 || !i) return;
                                                      s->found = true;
                                                      s->spec = i->sample_spec;
                                                      s->map = i->channel_map;
                                                  },
                                                  &src));
        if (!info) return core::fail(info.error());
        if (src.failed || !src.found) {
            return core::fail(pulseError("pa_context_get_source_info_by_name",
                                         src.failed ? ep->m_conn->errorCode() : PA_ERR_NOENTITY));
        }

        // The source's own rate and channels, as 32-bit float: the server converts nothing but the
        // sample type, and the conversion sees it as a float mix format.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, src.spec.rate, src.spec.channels};
        pa_channel_map* map = pa_channel_map_valid(&src.map) ? &src.map : nullptr;
        ep->m_stream.reset(pa_stream_new(ep->m_conn->context(), "capture", &spec, map));
        if (!ep->m_stream) return core::fail(pulseError("pa_stream_new", ep->m_conn->errorCode()));

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // DONT_MOVE: when the device goes away the server fails the stream instead of moving it to
        // another source, so the recorder's reopen is what recovers.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(ep->m_stream.get(), deviceId.c_str(), &attr, flags) < 0) {
            return core::fail(pulseError("pa_stream_connect_record", ep->m_conn->errorCode()));
        }
        pa_stream* s = ep->m_stream.get();
        auto ready = ep->m_conn->waitFor("pa_stream_connect_record", [&] {
            auto st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (!ready) return core::fail(ready.error());
        if (pa_stream_get_state(s) != PA_STREAM_READY) {
            return core::fail(pulseError("pa_stream_connect_record", ep->m_conn->errorCode()));
        }

        WaveFormatFields fields;
        fields.channels = spec.channels;
        fields.sampleRate = spec.rate;
        fields.bitsPerSample = 32;
        fields.blockAlign = static_cast<std::uint16_t>(4 * spec.channels);
        if (spec.channels <= 2) {
            fields.tag = kWaveFormatIeeeFloat;
        } else {
            fields.tag = kWaveFormatExtensible;
            fields.cbSize = 22;
            fields.floatSubFormat = true;
        }
        ep->m_format = encodeWaveFormat(fields);
        ep->m_packetBytes = std::max<std::size_t>(pa_frame_size(&spec), pa_usec_to_bytes(kPacketUsec, &spec));
        return std::unique_ptr<CaptureEndpoint>(std::move(ep));
    }

    std::span<const std::uint8_t> mixFormat() const override { return m_format; }

    core::Status start() override {
        struct Outcome {
            bool done = false;
            int success = 0;
        } outcome;
        auto st = m_conn->waitOperation("pa_stream_cork", pa_stream_cork(
                                                              m_stream.get(), 0,
                                                              [](pa_stream*, int success, void* user) {
                                                                  auto* o = static_cast<Outcome*>(user);
                                                                  o->done = true;
                                                                  o->success = success;
                                                              },
                                                              &outcome));
        if (!st) return st;
        if (!outcome.success) return core::fail(pulseError("pa_stream_cork", m_conn->errorCode()));
        return {};
    }

    void stop() override {
        if (auto* op = pa_stream_cork(m_stream.get(), 1, nullptr, nullptr)) pa_operation_unref(op);
        m_conn->pump();
    }

    // 10 ms of what the stream has given while that much is held; else what the stream holds now
    // is taken in (what has come in was dispatched by the wait before), and a rest shorter than a
    // packet waits for the server's next block.
    core::Result<std::size_t> nextPacketSize() override {
        if (held() >= m_packetBytes) return m_packetBytes;
        if (m_conn->contextFailed() || pa_stream_get_state(m_stream.get()) != PA_STREAM_READY) {
            return core::fail(pulseError("pa_stream_readable_size", m_conn->errorCode()));
        }
        for (;;) {
            std::size_t n = pa_stream_readable_size(m_stream.get());
            if (n == static_cast<std::size_t>(-1)) {
                return core::fail(pulseError("pa_stream_readable_size", m_conn->errorCode()));
            }
            if (n == 0) break;
            if (auto st = takeBlock(); !st) return core::fail(st.error());
        }
        return held() >= m_packetBytes ? m_packetBytes : 0;
    }

    // Sleeping in the server socket's poll instead of a fixed sleep wakes once the server sends,
    // or at once when the session's stop signal ends.
    bool waitIdle(std::chrono::milliseconds d) override {
        m_conn->waitStep(static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
        return true;
    }

    core::Result<std::vector<std::uint8_t>> getBuffer() override {
        if (held() < m_packetBytes) {
            auto size = nextPacketSize();
            if (!size) return core::fail(size.error());
            if (*size == 0) return std::vector<std::uint8_t>{};
        }
        const auto from = m_held.begin() + static_cast<std::ptrdiff_t>(m_taken);
        std::vector<std::uint8_t> out(from, from + static_cast<std::ptrdiff_t>(m_packetBytes));
        m_taken += m_packetBytes;
        return out;
    }

private:
    explicit PulseEndpoint(std::unique_ptr<Connection> conn) : m_conn(std::move(conn)) {}

    std::size_t held() const { return m_held.size() - m_taken; }

    // Appends the stream's next block (zeros for a hole, like a silent packet) and drops it there.
    core::Status takeBlock() {
        const void* data = nullptr;
        std::size_t n = 0;
        if (pa_stream_peek(m_stream.get(), &data, &n) < 0) {
            return core::fail(pulseError("pa_stream_peek", m_conn->errorCode()));
        }
        if (n == 0) return {};
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_taken));
        m_taken = 0;
        if (data)
            m_held.insert(m_held.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
        else
            m_held.resize(m_held.size() + n, 0);
        pa_stream_drop(m_stream.get());
        return {};
    }

    std::unique_ptr<Connection> m_conn;
    StreamPtr m_stream;  // closed before the connection
    std::vector<std::uint8_t> m_format;
    std::size_t m_packetBytes = 0;
    std::vector<std::uint8_t> m_held;  // what the stream gave and no packet has taken yet, from m_taken
    std::size_t m_taken = 0;
};

class PulseBackend final : public CaptureBackend {
public:
    core::Result<DeviceListing> enumerate() override {
        auto conn = Connection::open(nullptr);
        if (!conn) return core::fail(conn.error());
        Connection& c = **conn;

        std::optional<std::string> defaultName;
        auto server = c.waitOperation("pa_context_get_server_info",
                                      pa_context_get_server_info(
                                          c.context(),
                                          [](pa_context*, const pa_server_info* i, void* user) {
                                              auto* out = static_cast<std::optional<std::string>*>(user);
                                              *out = (i && i->default_source_name) ? i->default_source_name : "";
                                          },
                                          &defaultName));
        // Like a missing default endpoint, a failed server query only leaves the default empty.
        if (!server && c.contextFailed()) return core::fail(server.error());

        struct Listing {
            DeviceListing out;
            bool failed = false;
        } listing;
        auto list = c.waitOperation("pa_context_get_source_info_list",
                                    pa_context_get_source_info_list(
                                        c.context(),
                                        [](pa_context*, const pa_source_info* i, int eol, void* user) {
                                            auto* l = static_cast<Listing*>(user);
                                            if (eol < 0) l->failed = true;
                                            if (eol != 0 || !i) return;
                                            if (i->monitor_of_sink != PA_INVALID_INDEX)
                                                return;  // playback monitors are not microphones
                                            if (!i->name) return;
                                            l->out.devices.push_back({i->name, i->description ? i->description : ""});
                                        },
                                        &listing));
        if (!list) return core::fail(list.error());
        if (listing.failed) return core::fail(pulseError("pa_context_get_source_info_list", c.errorCode()));

        if (defaultName) {
            for (const auto& d : listing.out.devices) {
                if (d.id == *defaultName) listing.out.defaultId = d.id;
            }
        }
        return std::move(listing.out);
    }

    core::Result<std::unique_ptr<CaptureEndpoint>> open(const std::string& deviceId,
                                                        const core::ContextPtr& stop) override {
        return PulseEndpoint::open(deviceId, stop);
    }
};

}  // namespace

std::shared_ptr<CaptureBackend> pulseCaptureBackend() {
    static auto backend = std::make_shared<PulseBackend>();
    return backend;
}

}  // namespace orvanta::audio
