/*
 * Walks the candidate paths in order and hashes the first id that is readable and not blank after
 * trimming, so the same id gives the same fingerprint whichever path supplies it.
 */
#include "billing/machine_fingerprint.hpp"

#include "net/crypto.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

std::vector<std::filesystem::path> defaultMachineIdPaths() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

core::Result<std::string> MachineFingerprint(const std::vector<std::filesystem::path>& machineIdPaths) {
    // Returned as it stands only for an empty list; each path that fails overwrites it, so the
    // caller gets the last failure.
    core::Error last("machine id: no path to read");
    for (const auto& path : machineIdPaths) {
        auto bytes = core::readFile(path);
        if (!bytes) {
            last = bytes.error();
            continue;
        }
        // The file ends with a line feed that is not part of the id.
        std::string_view id = core::trim(*bytes);
        if (id.empty()) {
            last = core::Error(fmt::format("machine id: {} is empty", path.string()), core::errc::not_found);
            continue;
        }
        return net::sha256Hex(id);
    }
    return std::unexpected(last);
}

}  // namespace orvanta::billing
