#pragma once
// Temporary folders for tests: a folder removed with its contents at the end, environment
// variables restored at the end, and a private HOME whose settings folder is ~/.orvanta.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::testing {

// A fresh folder under the system's temporary folder ("orvanta-<tag>-XXXXXX").
class TempDir {
public:
    explicit TempDir(std::string_view tag = "test") {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("orvanta-" + std::string(tag) + "-XXXXXX")).string();
        if (char* made = ::mkdtemp(tmpl.data())) m_path = made;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken the rights away; they come back so the folder can go.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Writes content (bytes as they are) at the relative path, creating its folders; returns the path.
    std::string write(std::string_view relative, std::string_view content) const {
        auto p = m_path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
        return p.string();
    }
    std::string file(std::string_view relative) const { return (m_path / relative).string(); }

private:
    std::filesystem::path m_path;
};

// Sets or clears environment variables; each comes back to its old value at the end.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A temporary folder used as HOME while it lives; settings() is its ".orvanta".
class TempHome {
public:
    explicit TempHome(std::string_view tag = "home") : m_dir(tag) { m_env.set("HOME", m_dir.path().string()); }
    const std::filesystem::path& dir() const { return m_dir.path(); }
    std::filesystem::path settings() const { return m_dir.path() / ".orvanta"; }
    // Writes a file of the settings folder; returns its path.
    std::string writeSetting(std::string_view name, std::string_view content) const {
        return m_dir.write(std::string(".orvanta/") + std::string(name), content);
    }
    ScopedEnv& env() { return m_env; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

}  // namespace orvanta::testing
