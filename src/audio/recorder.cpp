#include "audio/recorder.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/conversion.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"

namespace orvanta::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kReopenInterval = 800ms;
// The sleep between looks for a packet of an endpoint that cannot wait for one itself.
constexpr auto kIdlePoll = 10ms;
// While no audio arrives (a source that vanished or fell silent without an error, a device being
// reopened) the level is reported as 0 this often, so the shown level falls to 0 instead of
// staying at the last packet's.
constexpr auto kSilentLevelInterval = 100ms;
constexpr auto kDestructorStopLimit = 3s;
constexpr int kMinChunkDurationMs = 20;

// A one-way signal that can be waited for together with a context.
class Signal {
public:
    void close() {
        {
            std::lock_guard lock(m_mu);
            m_closed = true;
        }
        m_cv.notify_all();
    }
    void notify() {
        std::lock_guard lock(m_mu);
        m_cv.notify_all();
    }
    // True when the signal closed, false when ctx ended first.
    bool wait(const core::ContextPtr& ctx, const std::shared_ptr<void>& keepAlive) {
        std::uint64_t hook = ctx->onCancel([this, keepAlive] { notify(); });
        bool closed;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] { return m_closed || ctx->done(); });
            closed = m_closed;
        }
        ctx->removeHook(hook);
        return closed;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_closed = false;
};

template <class F>
struct ScopeExit {
    F fn;
    ~ScopeExit() { fn(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace

// One registered session: its stop signal (closed once, by Stop), its end signal (closed by the
// capture thread as its very last step) and the outcome of its first device open.
struct CaptureSession {
    explicit CaptureSession(std::string id) : deviceID(std::move(id)) {
        std::tie(stop, closeStop) = core::withCancel(core::background());
    }
    core::ContextPtr stop;
    core::CancelFunc closeStop;
    Signal done;
    // Closed when the thread ends, so a starter also wakes when the session ended before any open.
    core::BoundedQueue<core::Status> ready{1};
    std::string deviceID;
};

struct Recorder::Shared {
    Shared(State& s, std::shared_ptr<CaptureBackend> b, const core::Clock& c)
        : state(s), backend(std::move(b)), clock(c) {}

    mutable std::mutex mu;  // before the State's lock, never after
    State& state;
    core::Broadcaster<PCMChunk> chunkSubs;
    int chunkDurationMs = 0;
    std::string selectedDevice;
    std::shared_ptr<CaptureSession> running;
    std::shared_ptr<CaptureBackend> backend;
    const core::Clock& clock;

    int chunkDuration() const {
        std::lock_guard lock(mu);
        return std::max(kMinChunkDurationMs, chunkDurationMs);
    }

    // Runs fn under the recorder lock unless a newer session has registered: a session that was
    // stopped still reports its own end, but never into its successor.
    template <class F>
    void whileCurrent(const CaptureSession& s, F&& fn) {
        std::lock_guard lock(mu);
        if (running && running.get() != &s) return;
        fn();
    }

    void publishChunk(const CaptureSession& s, AudioBytes audio, ChunkStatus status) {
        PCMChunk chunk{std::move(audio), kTargetSampleRate, status, s.deviceID, clock.wallNow()};
        whileCurrent(s, [&] { chunkSubs.broadcast(chunk); });
    }

    void publishEndOfStream(const CaptureSession& s) {
        whileCurrent(s, [&] {
            PCMChunk chunk{std::make_shared<const std::vector<std::uint8_t>>(), kTargetSampleRate,
                           ChunkStatus::EndOfStream, selectedDevice, clock.wallNow()};
            chunkSubs.broadcast(chunk);
        });
    }

    void reportLevel(const CaptureSession& s, double level) {
        whileCurrent(s, [&] { state.UpdateLevel(level); });
    }
    void reportLastError(const CaptureSession& s, const std::string& text) {
        whileCurrent(s, [&] { state.UpdateLastError(text); });
    }
};

namespace {

using Shared = Recorder::Shared;

struct OpenEndpoint {
    std::unique_ptr<CaptureEndpoint> endpoint;
    MixFormat format;
};

core::Result<OpenEndpoint> openCaptureClient(Shared& shared, const CaptureSession& session) {
    auto ep = shared.backend->open(session.deviceID, session.stop);
    if (!ep) return core::fail(ep.error());
    auto format = decodeWaveFormat((*ep)->mixFormat());
    if (!format) return core::fail(format.error());
    return OpenEndpoint{std::move(*ep), *format};
}

// Polls one open device until the stop signal or a device error.
core::Result<void> packetLoop(Shared& shared, const CaptureSession& session, OpenEndpoint& open) {
    ChunkAssembler assembler;
    CaptureEndpoint& ep = *open.endpoint;
    auto lastLevel = shared.clock.now();
    for (;;) {
        if (session.stop->done()) {
            shared.publishEndOfStream(session);
            shared.reportLevel(session, 0);
            ep.stop();
            return {};
        }
        auto size = ep.nextPacketSize();
        if (!size) {
            ep.stop();
            return core::fail(size.error());
        }
        if (*size == 0) {
            // An endpoint that waits itself wakes when the next packet or the stop comes, and at
            // the latest when the level of silence is due.
            const auto untilSilent = std::chrono::ceil<std::chrono::milliseconds>(lastLevel + kSilentLevelInterval -
                                                                                   shared.clock.now());
            if (!ep.waitIdle(std::clamp<std::chrono::milliseconds>(untilSilent, 1ms, kSilentLevelInterval)))
                session.stop->waitFor(kIdlePoll);
            if (shared.clock.now() - lastLevel >= kSilentLevelInterval) {
                shared.reportLevel(session, 0);
                lastLevel = shared.clock.now();
            }
            continue;
        }
        auto bytes = ep.getBuffer();
        if (!bytes) {
            ep.stop();
            return core::fail(bytes.error());
        }
        auto pcm = convertToMonoPCM16(*bytes, open.format, kTargetSampleRate);
        shared.reportLevel(session, pcm16Level(pcm));
        lastLevel = shared.clock.now();
        for (auto& cut : assembler.push(pcm, samplesPerChunk(shared.chunkDuration()))) {
            shared.publishChunk(session, std::move(cut.audio), cut.status);
        }
    }
}

// The wait between reopen attempts; true when the stop came. No audio flows meanwhile, so the
// level is reported as 0 throughout.
bool waitToReopen(Shared& shared, const CaptureSession& session) {
    for (auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kReopenInterval); left.count() > 0;
         left -= kSilentLevelInterval) {
        if (session.stop->waitFor(std::min<std::chrono::nanoseconds>(left, kSilentLevelInterval))) return true;
        shared.reportLevel(session, 0);
    }
    return false;
}

void captureLoop(const std::shared_ptr<Shared>& shared, const std::shared_ptr<CaptureSession>& session) {
    ScopeExit atEnd{[&] {
        shared->whileCurrent(*session, [&] { shared->state.UpdateCaptureRunning(false); });
        session->ready.close();
        session->done.close();
    }};
    auto endStopped = [&] {
        shared->publishEndOfStream(*session);
        shared->reportLevel(*session, 0);
    };

    shared->reportLevel(*session, 0);
    bool reopening = false;
    for (;;) {
        if (session->stop->done()) return endStopped();

        auto open = openCaptureClient(*shared, *session);
        core::Status started = open ? open->endpoint->start() : core::Status(std::unexpected(open.error()));
        if (!started) {
            open = core::fail(started.error());  // releases both clients
            // An open cut short by the stop is the stop, not a device error.
            if (session->stop->done()) return endStopped();
            shared->reportLastError(*session, started.error().text());
            if (!reopening) {
                session->ready.tryPut(std::unexpected(started.error()));
                return;
            }
            if (waitToReopen(*shared, *session)) return endStopped();
            continue;
        }

        if (!reopening) session->ready.tryPut({});
        shared->reportLastError(*session, "");

        auto result = packetLoop(*shared, *session, *open);
        if (result) return;  // the loop has published the end of the stream

        // The partial chunk is dropped with the assembler; no end-of-stream for a device error.
        shared->reportLastError(*session, result.error().text());
        shared->reportLevel(*session, 0);
        reopening = true;
        open = core::fail(result.error());
        if (waitToReopen(*shared, *session)) {
            shared->publishEndOfStream(*session);
            return;
        }
    }
}

}  // namespace

Recorder::Recorder(State& state) : Recorder(state, pulseCaptureBackend()) {}

Recorder::Recorder(State& state, std::shared_ptr<CaptureBackend> backend, const core::Clock& clock)
    : m_shared(std::make_shared<Shared>(state, std::move(backend), clock)) {}

Recorder::~Recorder() {
    auto [ctx, cancel] = core::withTimeout(core::background(), kDestructorStopLimit);
    (void)Stop(ctx);
    cancel();
}

core::Status Recorder::RefreshDevices() {
    Shared& s = *m_shared;
    auto listing = s.backend->enumerate();
    if (!listing) {
        s.state.UpdateLastError(listing.error().text());
        return core::fail(listing.error());
    }
    std::vector<Device> devices;
    devices.reserve(listing->devices.size());
    for (const auto& entry : listing->devices) {
        Device d;
        std::string label(core::trim(entry.name));
        if (label.empty()) label = entry.id;
        if (!listing->defaultId.empty() && entry.id == listing->defaultId) label = kDefaultDeviceLabelPrefix + label;
        d.Label = std::move(label);
        d.DeviceID = entry.id;
        devices.push_back(std::move(d));
    }
    std::string selection;
    {
        std::lock_guard lock(s.mu);
        if (s.selectedDevice.empty()) s.selectedDevice = listing->defaultId;
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const Device& d) { return d.DeviceID == s.selectedDevice; });
        if (!s.selectedDevice.empty() && !listed) s.selectedDevice = listing->defaultId;
        selection = s.selectedDevice;
    }
    s.state.UpdateDevices(devices);
    if (!selection.empty()) s.state.UpdateSelectedDevice(selection);
    s.state.UpdateLastError("");
    return {};
}

core::Status Recorder::Start() {
    Shared& s = *m_shared;
    {
        std::lock_guard lock(s.mu);
        if (s.running) return {};
    }
    s.state.UpdateLastError("");

    if (auto st = RefreshDevices(); !st) return st;

    std::shared_ptr<CaptureSession> session;
    {
        std::unique_lock lock(s.mu);
        if (s.running) return {};
        auto snap = s.state.Snapshot();
        std::string device = s.selectedDevice;
        if (device.empty() && !snap.Devices.empty()) {
            device = snap.Devices.front().DeviceID;
            s.selectedDevice = device;
        }
        if (device.empty()) {
            lock.unlock();
            s.state.UpdateLastError(kNoCaptureDeviceError);
            return core::fail(kNoCaptureDeviceError);
        }
        session = std::make_shared<CaptureSession>(device);
        s.running = session;
    }

    core::safeGo("audio_capture", [shared = m_shared, session] { captureLoop(shared, session); });

    // The thread closes the queue when it ends, so a session stopped before its first open wakes
    // this wait too instead of leaving it forever.
    auto ready = session->ready.take();
    core::Status outcome = ready ? *ready : core::Status(core::fail(kStoppedBeforeOpenError));
    // A session that did not open ends its thread at once, and that thread still reports its end
    // into the state: it is over before the caller may let the state go.
    if (!outcome) session->done.wait(core::background(), session);

    std::lock_guard lock(s.mu);
    if (!outcome) {
        if (s.running == session) s.running.reset();
        if (!s.running) {
            s.state.UpdateCaptureRunning(false);
            s.state.UpdateLastError(outcome.error().text());
        }
        return outcome;
    }
    if (s.running == session) s.state.UpdateCaptureRunning(true);
    return {};
}

core::Status Recorder::Stop(const core::ContextPtr& ctx) {
    Shared& s = *m_shared;
    std::shared_ptr<CaptureSession> session;
    {
        std::lock_guard lock(s.mu);
        session = std::exchange(s.running, nullptr);
    }
    if (session) {
        session->closeStop();
        const core::ContextPtr& waitCtx = ctx ? ctx : core::background();
        if (!session->done.wait(waitCtx, session)) return core::fail(waitCtx->err().value_or(core::canceledError()));
    }
    std::lock_guard lock(s.mu);
    if (!s.running) {  // a newer session keeps its own state
        s.state.UpdateCaptureRunning(false);
        s.state.UpdateLevel(0);
    }
    return {};
}

void Recorder::SetSelectedDevice(const std::string& id) {
    {
        std::lock_guard lock(m_shared->mu);
        m_shared->selectedDevice = id;
    }
    m_shared->state.UpdateSelectedDevice(id);
}

std::string Recorder::SelectedDevice() const {
    std::lock_guard lock(m_shared->mu);
    return m_shared->selectedDevice;
}

void Recorder::SetChunkDurationMS(int ms) {
    std::lock_guard lock(m_shared->mu);
    m_shared->chunkDurationMs = std::max(kMinChunkDurationMs, ms);
}

int Recorder::ChunkDurationMS() const {
    return m_shared->chunkDuration();
}

core::Subscription<PCMChunk> Recorder::SubscribeChunks(std::size_t capacity) {
    // Subscribers join under the recorder lock, like every broadcast.
    std::lock_guard lock(m_shared->mu);
    return m_shared->chunkSubs.subscribe(std::max<std::size_t>(1, capacity));
}

}  // namespace orvanta::audio
