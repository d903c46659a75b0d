#pragma once
// Damaged forms of a settings file, shared by the recognition settings tests: each is written at
// a path, and the file (or what stands there) must come out of any load and refused save as it
// went in. Every form that has content carries a marker that no error text may quote.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::testing {

inline constexpr const char* kSecretMarker = "sk-DO-NOT-LOG";

struct DamagedForm {
    const char* name;
    // The loader sees a file it cannot read (and falls back to the embedded default) rather than
    // one it reads and refuses.
    bool unreadable;
    std::function<void(const std::filesystem::path&)> make;
};

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::vector<DamagedForm> damagedSettingsForms() {
    const std::string secret = std::string(R"("api_key": ")") + kSecretMarker + R"(", )";
    auto text = [](std::string t) { return [t](const std::filesystem::path& p) { writeBytes(p, t); }; };
    std::vector<DamagedForm> forms{
        {"empty", false, text("")},
        {"truncated", false, text("{" + secret + R"("enabled": true, "hotwords": ["甲)")},
        {"wrong_type", false, text("{" + secret + R"("enabled": "yes"})")},
        {"array", false, text(R"([{"enabled": true}])")},
        {"nul_bytes", false, text("{" + secret + std::string("\"enabled\": tr\0ue}", 17))},
        {"invalid_utf8", false, text("{" + secret + "\"language\": \"\xC3\x28\xFF\"}")},
        {"number_overflow", false, text("{" + secret + R"("enabled": true, "vad_threshold": 1e400})")},
        {"deep_nesting", false, text("{" + secret + "\"x\": " + std::string(5000, '[') + std::string(5000, ']') + "}")},
        {"fifty_mb", true,
         [secret](const std::filesystem::path& p) {
             std::string big = "{" + secret + R"("hotwords": [")";
             big.append(50u << 20, 'a');
             big += R"("]})";
             writeBytes(p, big);
         }},
        {"folder", true, [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }},
        {"named_pipe", true, [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); }},
    };
    if (::geteuid() != 0) {
        forms.push_back({"no_access", true, [text](const std::filesystem::path& p) {
                             writeBytes(p, R"({"enabled": true})");
                             ::chmod(p.c_str(), 0);
                         }});
    }
    return forms;
}

// What stands at the path, for comparing before and after: kind, mode and content.
inline std::string fingerprint(const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    std::string out = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":";
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR)) {
        std::ifstream in(p, std::ios::binary);
        out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (S_ISDIR(st.st_mode)) out += std::filesystem::exists(p / "inside") ? "dir+inside" : "dir";
    return out;
}

}  // namespace orvanta::testing
