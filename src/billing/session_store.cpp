/*
 * Reads and writes the saved login as a small JSON file, with the password passing through the
 * SecretBox both ways. Load adds a log line around read, which parses the file, opens the
 * protected password and calls Save when it finds a plain one. Loading can therefore write to
 * disk. Save builds the document anew, so other members of an existing file are not carried over.
 */
#include "billing/session_store.hpp"

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "configs/settings_files.hpp"
#include "core/files.hpp"
#include "core/json_fields.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

std::filesystem::path DefaultSessionPath() {
    const char* home = std::getenv("HOME");
    // A HOME that is unset or blank is handled before settingsFile is asked, and gives a path
    // relative to the working folder.
    if (home == nullptr || core::trim(home).empty()) return std::filesystem::path(".") / std::string(kSessionFile);
    return core::settingsFile(kSessionFile);
}

SessionStore::SessionStore(std::filesystem::path path, SecretBox box)
    : m_path(core::trim(path.string()).empty() ? DefaultSessionPath() : std::move(path)), m_box(std::move(box)) {}

std::shared_ptr<SessionStore> NewSessionStore(std::string_view path) {
    return std::make_shared<SessionStore>(std::filesystem::path(std::string(path)));
}

core::Result<SavedLogin> SessionStore::Load() const {
    auto saved = read();
    if (!saved) core::logf("billing: saved login {} not read, the login starts empty: {}", m_path.string(), saved.error().text());
    return saved;
}

core::Result<SavedLogin> SessionStore::read() const {
    struct Stored {
        std::string username, protectedPassword, plainPassword;
    };
    // No embedded default: a missing file is an empty login.
    auto stored = configs::loadSettingsFile<Stored>(
        m_path, "billing:", [](const configs::ConfigDocument& doc) -> core::Result<Stored> {
            auto parsed = core::parseJSONObject(doc.text);
            if (!parsed) return core::fail(parsed.error());
            core::JSONFields fields(*parsed, core::KeyMatch::Exact);
            Stored s;
            // All three reads run before the loop checks the first status; the first failure in
            // this order is the one reported.
            for (auto st : {fields.read("username", s.username), fields.read("password_protected", s.protectedPassword),
                            fields.read("password", s.plainPassword)}) {
                if (!st) return core::fail(st.error());
            }
            return s;
        });
    if (!stored) {
        if (stored.error().is(core::errc::not_found)) return SavedLogin{};
        return std::unexpected(stored.error());
    }
    // The password starts empty, so a blob that does not open still leaves the user name to fill
    // in.
    SavedLogin out{stored->username, {}};
    if (!stored->protectedPassword.empty()) {
        auto plain = m_box.Open(stored->protectedPassword);
        if (plain) {
            out.password = std::move(*plain);
        } else {
            core::logf("billing: the saved password of {} does not open, the login starts without it: {}",
                       m_path.string(), plain.error().text());
        }
        // A damaged key file is named with the other settings files that did not load.
        configs::noteSettingsLoad(m_box.keyPath(), plain ? std::nullopt : m_box.keyFileFault());
    }
    if (!stored->plainPassword.empty()) {
        // A protected password that opened wins over the plain one, which only fills a gap. Either
        // way the Save below rewrites the file.
        if (out.password.empty()) out.password = stored->plainPassword;
        // Leaves no plain password on disk; a failure here does not change what was read.
        (void)Save(out.username, out.password);
    }
    return out;
}

core::Status SessionStore::Save(std::string_view username, std::string_view password) const {
    // Encryption comes before any write: when no key or cipher is to be had, the existing file
    // stays untouched.
    auto blob = m_box.Protect(password);
    if (!blob) return std::unexpected(blob.error());
    nlohmann::ordered_json j;
    j["username"] = username;
    j["password_protected"] = *blob;
    // No "password" member was set above, so this write is what removes a plain one. Invalid UTF-8
    // in the user name is replaced instead of making dump throw.
    return core::writeFileAtomic(m_path, j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace orvanta::billing
