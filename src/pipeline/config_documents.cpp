/*
 * Reads a settings document from disk and falls back to an embedded one. A missing file falls back
 * silently, while any other read error is logged first. A file that can be read is returned as it
 * is, even when it is empty.
 */
#include "pipeline/config_documents.hpp"

#include <filesystem>

#include "configs/embedded.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

namespace orvanta::pipeline {

EmbeddedReader defaultEmbeddedReader() {
    return [](std::string_view name) { return configs::ReadEmbedded(name); };
}

core::Result<std::string> readConfigDocument(std::string_view path, const EmbeddedReader& embedded,
                                             std::string_view tag) {
    auto bytes = core::readFile(std::filesystem::path(path));
    if (bytes) return *bytes;
    if (!bytes.error().is(core::errc::not_found))
        core::logf("{} {} 读取失败，使用内置默认配置: {}", tag, path, bytes.error().text());
    if (!embedded) return core::fail("no embedded reader", core::errc::not_found);
    // Only the file name is looked up: "configs/a.json" asks for "a.json".
    auto doc = embedded(std::filesystem::path(path).filename().string());
    if (!doc) return core::fail(doc.error());
    return std::string(*doc);
}

}  // namespace orvanta::pipeline
