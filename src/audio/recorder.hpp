#pragma once
// The microphone front: lists capture devices, remembers the selection and runs at most one
// capture session at a time, whose thread converts the device's packets into 16 kHz mono chunks
// and fans them out to subscribers.
#include <cstddef>
#include <memory>
#include <string>

#include "audio/capture_backend.hpp"
#include "audio/pcm_chunk.hpp"
#include "audio/state.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/queue.hpp"

namespace orvanta::audio {

inline constexpr char kNoCaptureDeviceError[] = "no active capture device found";
inline constexpr char kStoppedBeforeOpenError[] = "capture stopped before the device was opened";
inline constexpr char kDefaultDeviceLabelPrefix[] = "默认麦克风 - ";

class Recorder {
public:
    // The State must outlive every capture session of this recorder.
    explicit Recorder(State& state);
    Recorder(State& state, std::shared_ptr<CaptureBackend> backend, const core::Clock& clock = core::systemClock());
    // Stops a running session, waiting at most 3 s for its thread.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a session unless one is registered; blocks until its first device open has succeeded
    // or failed, or the session ended first.
    core::Status Start();
    // Ends the registered session and waits for its thread, at most until ctx ends.
    core::Status Stop(const core::ContextPtr& ctx);
    core::Status RefreshDevices();

    // Used from the next Start; a running session keeps its device.
    void SetSelectedDevice(const std::string& id);
    std::string SelectedDevice() const;
    void SetChunkDurationMS(int ms);
    int ChunkDurationMS() const;

    // A queue of max(1, capacity) chunks of every session from now until its cancel.
    core::Subscription<PCMChunk> SubscribeChunks(std::size_t capacity);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace orvanta::audio
