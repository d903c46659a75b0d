#pragma once
// The configuration files of the pipeline are read from the working folder first, then from the
// embedded default document of the same base name.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvanta::pipeline {

// Reads an embedded default document by name; the loaders take one so tests can stand in for it.
using EmbeddedReader = std::function<core::Result<std::string_view>(std::string_view name)>;
EmbeddedReader defaultEmbeddedReader();

// The file's bytes, else the embedded document named by the path's base name. A file that is
// there but cannot be read (a folder, too large, no access) is named in a log line under tag.
core::Result<std::string> readConfigDocument(std::string_view path, const EmbeddedReader& embedded,
                                             std::string_view tag = "[config]");

}  // namespace orvanta::pipeline
