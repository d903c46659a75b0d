#pragma once
// The default configuration documents compiled into the program, addressed by file name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvanta::configs {

// Returns the document named by the base name of path (slashes or backslashes, surrounding blanks
// ignored). An empty name or "." is "invalid embedded config name: %q"; an unknown name is a
// not-found error.
core::Result<std::string_view> ReadEmbedded(std::string_view path);

// Reads an embedded default document by name; loaders take one so tests can stand in for it.
using EmbeddedReader = std::function<core::Result<std::string_view>(std::string_view name)>;
EmbeddedReader defaultEmbeddedReader();

// A configuration document as a loader reads it: the file at path when it can be read, else the
// embedded default of the same base name (read with embedded; empty: ReadEmbedded). A file that is
// there but cannot be read, with no embedded default, is the file's error.
struct ConfigDocument {
    std::string text;
    bool fromFile = false;
    // Why a file that exists was passed over (a folder, a device or pipe, too large, no right to
    // read it); nullopt when the file was read or is missing. A loader must not write back over a
    // file that did not load: it still holds the operator's settings.
    std::optional<core::Error> fileError;
};
core::Result<ConfigDocument> ReadFileOrEmbedded(const std::string& path, const EmbeddedReader& embedded = {});

// The names of every embedded document.
std::vector<std::string> EmbeddedNames();

}  // namespace orvanta::configs
