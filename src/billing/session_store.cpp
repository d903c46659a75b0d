#include "billing/session_store.hpp"

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

std::filesystem::path DefaultSessionPath() {
    const char* home = std::getenv("HOME");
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
    auto bytes = core::readFile(m_path);
    if (!bytes) {
        if (bytes.error().is(core::errc::not_found)) return SavedLogin{};
        return std::unexpected(bytes.error());
    }
    auto parsed = core::parseJSON(*bytes);
    if (!parsed) return std::unexpected(parsed.error());
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) return core::fail(std::string("a JSON ") + j.type_name() + ", not an object");
    auto text = [&](const char* name) -> core::Result<std::string> {
        auto it = j.find(name);
        if (it == j.end() || it->is_null()) return std::string();
        if (!it->is_string()) return core::fail(std::string("member ") + name + " is not a text");
        return it->get<std::string>();
    };
    auto username = text("username");
    auto protectedPassword = text("password_protected");
    auto plainPassword = text("password");
    for (auto* r : {&username, &protectedPassword, &plainPassword}) {
        if (!*r) return std::unexpected(r->error());
    }
    SavedLogin out{*username, {}};
    if (!protectedPassword->empty()) {
        if (auto plain = m_box.Open(*protectedPassword)) {
            out.password = std::move(*plain);
        } else {
            core::logf("billing: the saved password of {} does not open, the login starts without it: {}",
                       m_path.string(), plain.error().text());
        }
    }
    if (!plainPassword->empty()) {
        if (out.password.empty()) out.password = *plainPassword;
        // Leaves no plain password on disk; a failure here does not change what was read.
        (void)Save(out.username, out.password);
    }
    return out;
}

core::Status SessionStore::Save(std::string_view username, std::string_view password) const {
    auto blob = m_box.Protect(password);
    if (!blob) return std::unexpected(blob.error());
    nlohmann::ordered_json j;
    j["username"] = username;
    j["password_protected"] = *blob;
    return core::writeFileAtomic(m_path, j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace orvanta::billing
