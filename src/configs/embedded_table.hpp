#pragma once
// The generated table of embedded documents (see embed.cmake).
#include <cstddef>

namespace orvanta::configs::detail {
struct EmbeddedDoc {
    const char* name;
    const char* data;
    std::size_t size;
};
extern const EmbeddedDoc kDocs[];
extern const std::size_t kDocCount;
}  // namespace orvanta::configs::detail
