#pragma once
// The per-user protection of a saved password: AES-256-GCM under a random key that lives in a
// 0600 file of the settings folder, so a copy of the session file is useless to another user or
// machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::billing {

inline constexpr std::string_view kSessionKeyFile = "billing_session.key";

class SecretBox {
public:
    // keyPath empty: kSessionKeyFile in the settings folder.
    explicit SecretBox(std::filesystem::path keyPath = {});

    // Base64 of nonce, cipher text and tag. Creates the key file on first use.
    core::Result<std::string> Protect(std::string_view plain) const;
    // nullopt when the blob does not open with this user's key (or there is no key).
    std::optional<std::string> Unprotect(std::string_view blob) const;
    // The same with the reason when it does not open (no key, a damaged key file, another user's
    // blob); the reason never holds the key or the blob.
    core::Result<std::string> Open(std::string_view blob) const;

    const std::filesystem::path& keyPath() const { return m_keyPath; }
    // Why the key file that is there cannot serve (unreadable, not a file, not a key); nullopt
    // when it serves or there is none.
    std::optional<core::Error> keyFileFault() const;

private:
    core::Result<std::string> readKey() const;
    core::Result<std::string> loadOrCreateKey() const;

    std::filesystem::path m_keyPath;
};

// Standard base64 with padding.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orvanta::billing
