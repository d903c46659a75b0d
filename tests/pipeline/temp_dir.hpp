/*
 * Gives a test a directory of its own under the system's temporary path, resolves relative names
 * inside it, and deletes the whole tree when the object goes out of scope.
 */
#pragma once
// A temporary folder removed with its contents at the end of a test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvanta::pipeline::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-pipeline-XXXXXX").string();
        // mkdtemp writes the final name into the buffer it is given, so the template must be a
        // modifiable string.
        if (char* made = ::mkdtemp(tmpl.data())) m_path = made;
    }
    ~TempDir() {
        // With an error_code, a failed removal does not throw from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::string write(std::string_view relative, std::string_view content) const {
        auto p = m_path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string file(std::string_view relative) const { return (m_path / relative).string(); }

private:
    std::filesystem::path m_path;
};

}  // namespace orvanta::pipeline::testing
