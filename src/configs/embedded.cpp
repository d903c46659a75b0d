/*
 * Finds compiled-in documents by base name and lets a file on disk take precedence over them.
 * ReadFileOrEmbedded tries the file first, then the given reader or ReadEmbedded, and records in
 * the result which source was used.
 */
#include "configs/embedded.hpp"

#include "core/files.hpp"
#include "core/strings.hpp"
#include "embedded_table.hpp"

namespace orvanta::configs {
namespace {

// Base name by the rules of slash-separated paths.
std::string baseName(std::string path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
    return path.empty() ? "." : path;
}

}  // namespace

core::Result<std::string_view> ReadEmbedded(std::string_view path) {
    // Backslashes become slashes first, so that "configs\app.json" is looked up as "app.json".
    std::string name = core::replaceAll(core::trim(path), "\\", "/");
    std::string base = baseName(name);
    if (base.empty() || base == ".") return core::fail("invalid embedded config name: " + core::quote(path));
    for (std::size_t i = 0; i < detail::kDocCount; ++i) {
        // The returned view points at the table's own bytes; nothing is copied here.
        if (base == detail::kDocs[i].name) return std::string_view(detail::kDocs[i].data, detail::kDocs[i].size);
    }
    return core::fail("open " + base + ": file does not exist", core::errc::not_found);
}

EmbeddedReader defaultEmbeddedReader() {
    return [](std::string_view name) { return ReadEmbedded(name); };
}

core::Result<ConfigDocument> ReadFileOrEmbedded(const std::string& path, const EmbeddedReader& reader) {
    auto bytes = core::readFile(path);
    if (bytes) return ConfigDocument{std::move(*bytes), true, std::nullopt};
    auto embedded = reader ? reader(path) : ReadEmbedded(path);
    // With both sources failing, a missing file yields the embedded lookup's error, while any
    // other file error is reported itself.
    if (!embedded) return core::fail(bytes.error().is(core::errc::not_found) ? embedded.error() : bytes.error());
    std::optional<core::Error> fileError;
    // Set only for a file that failed for a reason other than being missing, so a caller can tell
    // that case from a plain default.
    if (!bytes.error().is(core::errc::not_found)) fileError = bytes.error();
    return ConfigDocument{std::string(*embedded), false, std::move(fileError)};
}

std::vector<std::string> EmbeddedNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < detail::kDocCount; ++i) names.emplace_back(detail::kDocs[i].name);
    return names;
}

}  // namespace orvanta::configs
