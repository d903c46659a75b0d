#pragma once
// The platform half of the recorder: listing capture devices and opening one for polled capture.
// The recorder runs one endpoint at a time, on its capture thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace orvanta::audio {

struct DeviceEntry {
    std::string id;
    std::string name;  // friendly name; may be empty
};

struct DeviceListing {
    std::vector<DeviceEntry> devices;  // in the system's order
    std::string defaultId;             // empty when there is no default capture device
};

// One open capture device. Every call comes from the thread that opened it.
class CaptureEndpoint {
public:
    virtual ~CaptureEndpoint() = default;
    // The device's mix format as a wave-format record (see conversion.hpp).
    virtual std::span<const std::uint8_t> mixFormat() const = 0;
    virtual core::Status start() = 0;
    // Stops the stream; its outcome does not matter.
    virtual void stop() = 0;
    // Bytes of the next packet, 0 when none is ready; an error means the device failed.
    virtual core::Result<std::size_t> nextPacketSize() = 0;
    // The next packet's bytes, copied (a packet flagged silent comes back as zeros of its length).
    virtual core::Result<std::vector<std::uint8_t>> getBuffer() = 0;
    // Waits up to the given time while no packet is ready, ending early when one comes or the stop
    // signal given to open ends; false when the endpoint cannot wait itself and the caller should
    // sleep instead.
    virtual bool waitIdle(std::chrono::milliseconds) { return false; }
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Runs on the calling thread.
    virtual core::Result<DeviceListing> enumerate() = 0;
    // Opens the device ready to start; gives up early when stop ends.
    virtual core::Result<std::unique_ptr<CaptureEndpoint>> open(const std::string& deviceId,
                                                                const core::ContextPtr& stop) = 0;
};

// The sound server's sources, monitors left out (PULSE_SERVER chooses the server).
std::shared_ptr<CaptureBackend> pulseCaptureBackend();

}  // namespace orvanta::audio
