#pragma once
// Private to the text engine: the process's FreeType library and the lock that serialises every
// FreeType and HarfBuzz call on shared faces. Included by .cpp files only.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <mutex>

namespace orvanta::display::text::detail {

// The shared FreeType library; created on first use, never destroyed (faces outlive statics).
FT_Library freetypeLibrary();
// Held around face creation, shaping and rasterising.
std::recursive_mutex& engineMutex();

struct FaceCloser {
    void operator()(FT_Face f) const noexcept {
        if (f) FT_Done_Face(f);
    }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

}  // namespace orvanta::display::text::detail
