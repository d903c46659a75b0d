#pragma once
// The device identifier sent as "device_fingerprint": SHA-256, in lower-case hex, of the
// machine id.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace orvanta::billing {

// Tried in order; the first readable, non-blank one wins.
std::vector<std::filesystem::path> defaultMachineIdPaths();

core::Result<std::string> MachineFingerprint(
    const std::vector<std::filesystem::path>& machineIdPaths = defaultMachineIdPaths());

}  // namespace orvanta::billing
