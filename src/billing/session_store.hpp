#pragma once
// The saved login (billing_session.json): the user name and the password in protected form, so
// the login overlay opens filled in.
#include <filesystem>
#include <string>
#include <string_view>

#include "billing/secret_box.hpp"
#include "core/error.hpp"

namespace orvanta::billing {

inline constexpr std::string_view kSessionFile = "billing_session.json";

// billing_session.json in the settings folder; "billing_session.json" in the working folder when
// there is no home folder.
std::filesystem::path DefaultSessionPath();

struct SavedLogin {
    std::string username;
    std::string password;
};

class SessionStore {
public:
    // path blank: DefaultSessionPath(). The box holds the per-user key.
    explicit SessionStore(std::filesystem::path path = {}, SecretBox box = SecretBox());

    // A missing file is an empty login and no error; a password that does not open is empty.
    // A plain password of an older file is taken once and the file rewritten without it. A file
    // that cannot be read is an error and a log line that gives the fault, never the content; the
    // file stays as it is until the next Save.
    core::Result<SavedLogin> Load() const;
    core::Status Save(std::string_view username, std::string_view password) const;

    const std::filesystem::path& path() const { return m_path; }
    const SecretBox& box() const { return m_box; }

private:
    core::Result<SavedLogin> read() const;

    std::filesystem::path m_path;
    SecretBox m_box;
};

std::shared_ptr<SessionStore> NewSessionStore(std::string_view path);

}  // namespace orvanta::billing
