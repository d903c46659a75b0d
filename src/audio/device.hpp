#pragma once
// One listed capture device as the console shows it.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvanta::audio {

struct Device {
    std::string Kind = "audioinput";
    std::string Label;
    std::string DeviceID;
    std::string GroupID;
    // These describe the chunks the system delivers, not the device's own format.
    int ChannelCount = 1;
    int SampleRate = 16000;
    std::string HardwareInterface = "pulseaudio";

    bool operator==(const Device&) const = default;
};

void to_json(nlohmann::json& j, const Device& d);

}  // namespace orvanta::audio
