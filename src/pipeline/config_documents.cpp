#include "pipeline/config_documents.hpp"

#include <filesystem>

#include "configs/embedded.hpp"
#include "core/files.hpp"

namespace orvanta::pipeline {

EmbeddedReader defaultEmbeddedReader() {
    return [](std::string_view name) { return configs::ReadEmbedded(name); };
}

core::Result<std::string> readConfigDocument(std::string_view path, const EmbeddedReader& embedded) {
    if (auto bytes = core::readFile(std::filesystem::path(path))) return *bytes;
    if (!embedded) return core::fail("no embedded reader", core::errc::not_found);
    auto doc = embedded(std::filesystem::path(path).filename().string());
    if (!doc) return core::fail(doc.error());
    return std::string(*doc);
}

}  // namespace orvanta::pipeline
