/*
 * Turns a line of styled text into sizes, shaped glyph runs and pixels with FreeType and HarfBuzz,
 * and keeps the results in bounded caches. A style picks a font resource, the resource and the
 * text pick a face, and that face at the text size shapes the line; the shaped line then gives
 * metrics and rune positions, or is placed as glyph bitmaps and blended into an image. Measuring
 * falls back to the toolkit when shaping fails, and a font that throws is set aside for a few
 * seconds. Fonts, caches and hooks are process-wide; code that needs both the engine mutex and the
 * font table mutex takes the engine mutex first.
 */
#include "display/text/overlay_text.hpp"

#include <fcntl.h>
#include <hb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/tasks.hpp"
#include "core/utf8.hpp"
#include "display/text/engine_internal.hpp"
#include "display/text/freetype_handles.hpp"
#include "display/text/unicode_text.hpp"

#include FT_SIZES_H

namespace orvanta::display::text {
namespace detail {

// Allocated on first use and never freed, so the reference stays usable while other statics are
// being destroyed. The other caches and tables here are held the same way.
BoundedCache<SizeF>& measureCache() {
    static auto* c = new BoundedCache<SizeF>(kOverlayMeasureCacheLimit);
    return *c;
}
BoundedCache<float>& lineHeightCache() {
    static auto* c = new BoundedCache<float>(kOverlayLineHeightCacheLimit);
    return *c;
}
BoundedCache<std::vector<std::string>>& wrapCache() {
    static auto* c = new BoundedCache<std::vector<std::string>>(kOverlayWrapCacheLimit);
    return *c;
}
// Bounded by bytes, not entries: an entry counts its key, the image header and the pixels. A null
// image still counts its key and header.
BoundedCache<ImagePtr>& lineImageCache() {
    static auto* c = new BoundedCache<ImagePtr>(kOverlayLineImageCacheBytes, [](const std::string& key, const ImagePtr& img) {
        return key.size() + sizeof(RgbaImage) + (img ? img->byteSize() : 0);
    });
    return *c;
}

// Counted per thread, so a caller can compare the value before and after its own measurements
// without seeing those of other threads.
std::uint64_t& uncachedMeasurements() {
    thread_local std::uint64_t count = 0;
    return count;
}

// Replaces a size of zero or less with 30. Callers apply it before building a cache key, so that
// sizes 0 and 30 share one entry instead of being measured twice.
OverlayTextStyle effectiveStyle(const OverlayTextStyle& style) {
    OverlayTextStyle s = style;
    if (s.textSize <= 0) s.textSize = 30;
    return s;
}

}  // namespace detail

namespace {

using detail::engineMutex;
using detail::FacePtr;

// How long a font that threw stays set aside before it is tried again.
constexpr auto kBrokenFontBackoff = std::chrono::seconds(3);

// A font file mapped into memory once; every face and size of it reads these bytes.
struct FontFile {
    // Points into the mapping or into owned, whichever holds the bytes, so it is valid only while
    // this object lives and owned is left untouched.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    void* mapped = nullptr;  // the mapping, when the file could be mapped
    std::string owned;       // else the bytes read
    ~FontFile() {
        if (mapped) ::munmap(mapped, size);
    }
};

// One face of a font file: the FreeType face (sized through FT_Size objects) and the HarfBuzz
// face over the same bytes.
struct FontFace {
    // Declared first so that it is destroyed last: FreeType and HarfBuzz read these bytes in place
    // and do not copy them.
    std::shared_ptr<FontFile> file;
    FacePtr ft;
    hb_face_t* hb = nullptr;
    ~FontFace() {
        // The last holder may let go on any thread, so the destructor takes the engine mutex
        // itself. The mutex is recursive, which lets this also run where the caller already holds
        // it.
        std::lock_guard engine(engineMutex());
        if (hb) hb_face_destroy(hb);
        ft.reset();
    }
};

// A glyph's coverage and where it stands from the pen (null coverage: the glyph draws nothing).
struct RasterGlyph {
    // Shared with the placed glyphs of lines, so the bitmap outlives its cache entry if that is
    // evicted.
    std::shared_ptr<const GlyphCoverage> coverage;
    int left = 0, top = 0;
};

struct SizedFace;

// The rasterised glyphs of every face at a size, bounded together by their bytes: a glyph drawn
// again moves to the front, and past the limit the least recently drawn go, so that a talk keeps
// the characters it reuses however many others pass by. Under the engine mutex.
struct GlyphCache {
    // The face pointer does not own the face. It stays valid because a face removes its own
    // entries before it is destroyed.
    struct Entry {
        const SizedFace* face;
        unsigned id;
        RasterGlyph glyph;
        std::size_t bytes;
    };
    std::list<Entry> order;  // the most recently drawn first
    std::size_t bytes = 0;
    std::size_t limit = kOverlayGlyphCacheBytes;
};
GlyphCache& glyphCache() {
    static auto* c = new GlyphCache;
    return *c;
}

// What an entry holds: its coverage and the bookkeeping of the list, the face's table and the
// shared coverage.
std::size_t glyphBytes(const RasterGlyph& g) {
    // Glyphs without coverage still cost this much, so that blanks count towards the limit too and
    // cannot fill the list for free.
    constexpr std::size_t kBookkeeping = sizeof(GlyphCache::Entry) + 2 * sizeof(void*) + 48;
    if (!g.coverage) return kBookkeeping;
    // The pixels cost one byte each: a bitmap of 20 by 24 adds 480 bytes to the fixed part.
    return kBookkeeping + sizeof(GlyphCoverage) + 16 + g.coverage->cover.capacity();
}

// One face at one size: its FreeType size and HarfBuzz font.
struct SizedFace {
    std::shared_ptr<FontFace> face;
    FT_Size ftSize = nullptr;
    hb_font_t* hb = nullptr;
    // Ascender and descender in 26.6 fixed point, 64 units to the pixel; the descender is negative
    // when it lies below the baseline.
    int ascent26 = 0;
    int descent26 = 0;
    // Makes this size the face's current one; under the engine mutex.
    bool activate() const { return FT_Activate_Size(ftSize) == 0; }

    // A glyph at this size, rasterised on first use and kept in the glyph cache. Under the engine
    // mutex, with this size activated.
    RasterGlyph glyph(unsigned id) const {
        // Returns a copy, never a reference: the eviction that follows an insertion, or a later
        // call, may remove the entry, while the copy keeps its coverage alive.
        GlyphCache& cache = glyphCache();
        if (auto it = glyphs.find(id); it != glyphs.end()) {
            // Splicing moves the list node without copying it, so the iterator stored in the
            // face's table still points to it.
            cache.order.splice(cache.order.begin(), cache.order, it->second);
            return it->second->glyph;
        }
        FT_Face ft = face->ft.get();
        RasterGlyph g;
        // A glyph that fails to load or render ends up with null coverage and is cached like that,
        // so the failure is not repeated on each draw. Bitmaps embedded in the font are ignored,
        // and outlines are rendered to 8-bit grey.
        if (FT_Load_Glyph(ft, id, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0 &&
            FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = ft->glyph->bitmap;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
                auto cov = std::make_shared<GlyphCoverage>();
                cov->width = static_cast<int>(bm.width);
                cov->rows = static_cast<int>(bm.rows);
                cov->cover.resize(static_cast<std::size_t>(cov->width) * cov->rows);
                // The bitmap belongs to the face's glyph slot and is overwritten by the next load,
                // so it is copied. Rows are packed on the way: with a width of 10 and a pitch of
                // 12, the 2 padding bytes of each row are left out.
                for (int row = 0; row < cov->rows; ++row)
                    std::copy_n(bm.buffer + static_cast<long>(row) * bm.pitch, cov->width,
                                cov->cover.data() + static_cast<std::size_t>(row) * cov->width);
                g.coverage = std::move(cov);
                g.left = ft->glyph->bitmap_left;
                g.top = ft->glyph->bitmap_top;
            }
        }
        const std::size_t bytes = glyphBytes(g);
        // The entry goes into both the list and the table before anything is evicted. Being at the
        // front, it is the one entry that eviction cannot reach.
        cache.order.push_front({this, id, g, bytes});
        cache.bytes += bytes;
        glyphs.emplace(id, cache.order.begin());
        evictGlyphsOverLimit();
        return g;
    }
    // Past the limit the least recently drawn glyphs of any face go; the newest always stays.
    // Lines already placed keep the coverages they hold.
    static void evictGlyphsOverLimit() {
        GlyphCache& cache = glyphCache();
        // A single glyph larger than the whole limit is kept, so the total can stay above the
        // limit while one entry is left.
        while (cache.bytes > cache.limit && cache.order.size() > 1) {
            const GlyphCache::Entry& last = cache.order.back();
            // The table entry goes first, while the list node that names its face and glyph still
            // exists.
            last.face->glyphs.erase(last.id);
            cache.bytes -= last.bytes;
            cache.order.pop_back();
        }
    }
    // Takes this face's glyphs out of the shared list and gives their bytes back. Without it the
    // list would keep pointers to a destroyed face, and a later eviction would follow them.
    void dropGlyphs() const {
        GlyphCache& cache = glyphCache();
        for (const auto& [id, entry] : glyphs) {
            cache.bytes -= entry->bytes;
            cache.order.erase(entry);
        }
        glyphs.clear();
    }
    // Finds a glyph's node in the shared list. It must change together with that list: an iterator
    // left here after its node is erased would dangle.
    mutable std::unordered_map<unsigned, std::list<GlyphCache::Entry>::iterator> glyphs;
    // The FreeType size is released here, in the body, because the face member goes only
    // afterwards and may be the last holder of the FT_Face that the size belongs to.
    ~SizedFace() {
        std::lock_guard engine(engineMutex());
        dropGlyphs();
        if (hb) hb_font_destroy(hb);
        if (ftSize) FT_Done_Size(ftSize);
    }
};

// Maps the file read-only, so that its pages are loaded on demand and shared between faces; if
// mapping fails, the file is read into memory instead. Error texts name only the file, without its
// folders.
core::Result<std::shared_ptr<FontFile>> mapFontFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file check below
    // then turns away. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return core::fail(fmt::format("font open failed: {}", std::filesystem::path(path).filename().string()));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uintmax_t>(st.st_size) > core::kAssetReadLimit) {
        ::close(fd);
        return core::fail(fmt::format("font file unusable: {}", std::filesystem::path(path).filename().string()));
    }
    auto file = std::make_shared<FontFile>();
    file->size = static_cast<std::size_t>(st.st_size);
    // The mapping stays valid after the descriptor is closed.
    void* m = ::mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m != MAP_FAILED) {
        file->mapped = m;
        file->data = static_cast<const unsigned char*>(m);
        return file;
    }
    auto bytes = core::readFile(path, core::kAssetReadLimit);
    if (!bytes) return core::fail(bytes.error());
    // The string is moved into place before its address is taken, because a short string keeps its
    // characters inside the object and moving it would change their address.
    file->owned = std::move(*bytes);
    file->size = file->owned.size();
    file->data = reinterpret_cast<const unsigned char*>(file->owned.data());
    return file;
}

// Functions supplied from outside. Most callers copy the function under the shared lock and call
// it after unlocking, so that a slow hook does not block the setters and may call them itself. The
// clock is the exception.
struct Hooks {
    std::shared_mutex mu;
    ToolkitMeasure measure;
    ThemeFontLookup theme;
    OverlayClockFn clock;
    OverlayFaultHook fault;
};
Hooks& hooks() {
    static auto* h = new Hooks;
    return *h;
}

// Files and faces are held weakly and live only as long as some sized face uses them, while
// resources are held for good. Destroying a sized face takes the engine mutex, so none may be
// released while mu is held: another thread could hold the engine mutex and be waiting for mu.
struct FontTables {
    std::mutex mu;
    std::map<std::string, std::chrono::steady_clock::time_point> broken;  // by trimmed path
    std::map<std::string, FontResourcePtr> resources;                     // by cleaned path
    std::map<std::string, std::weak_ptr<FontFile>> files;                 // by path
    std::map<std::string, std::weak_ptr<FontFace>> faces;                 // path|face
    // path|face|size, the most recently used last; at most sizedFaceLimit of them.
    std::map<std::string, std::pair<std::shared_ptr<SizedFace>, std::uint64_t>> sized;
    // A counter, not a time: it goes up with each use, and the sized face with the lowest number
    // is the least recently used.
    std::uint64_t useClock = 0;
    std::size_t sizedFaceLimit = kOverlaySizedFaceLimit;
};
FontTables& tables() {
    static auto* t = new FontTables;
    return *t;
}

// The clock hook runs under the shared hook lock, so it must not call one of the setters, which
// need that lock exclusively.
std::chrono::steady_clock::time_point nowTime() {
    std::shared_lock lock(hooks().mu);
    if (hooks().clock) return hooks().clock();
    return std::chrono::steady_clock::now();
}

// Decided by the extension alone, in any letter case; the file is not opened.
bool isCollection(const std::string& path) {
    std::string ext = core::toLower(std::filesystem::path(path).extension().string());
    return ext == ".ttc" || ext == ".otc";
}

// The face of a collection that suits the text's language: the face of the language named, else
// the one the text's own letters call for.
int chooseFace(const FontResource& font, const std::u32string& runes, std::string_view language) {
    // A resource that names its face is taken at its word. Otherwise a plain file has only face 0,
    // and a collection is searched by the tags in its face names.
    if (font.faceIndex >= 0) return font.faceIndex;
    if (!isCollection(font.path)) return 0;
    // Only the exact codes "ja" and "ko" ask for a face. Any other language, or a collection
    // without the asked face, is settled by the letters of the text.
    const std::string code = core::toLower(core::trim(language));
    const std::string_view tag = code == "ja" ? " JP" : code == "ko" ? " KR" : "";
    if (!tag.empty())
        if (int idx = collectionFaceWithTag(font.path, tag); idx >= 0) return idx;
    bool hangul = false, kana = false;
    // Hangul wins over kana when both occur. Text with neither, such as Latin or Han alone, goes
    // to the SC face, and to face 0 if the collection has none: a line of kana in a collection
    // without a JP face tries SC next.
    for (char32_t r : runes) {
        if ((r >= 0xAC00 && r <= 0xD7AF) || (r >= 0x1100 && r <= 0x11FF) || (r >= 0x3130 && r <= 0x318F)) hangul = true;
        if ((r >= 0x3040 && r <= 0x30FF) || (r >= 0x31F0 && r <= 0x31FF)) kana = true;
    }
    int idx = -1;
    if (hangul) idx = collectionFaceWithTag(font.path, " KR");
    else if (kana) idx = collectionFaceWithTag(font.path, " JP");
    if (idx < 0) idx = collectionFaceWithTag(font.path, " SC");
    return idx < 0 ? 0 : idx;
}

// Under the engine mutex.
core::Result<std::shared_ptr<FontFace>> fontFace(const FontResource& font, int faceIndex) {
    auto& t = tables();
    std::string key = fmt::format("{}|{}", font.path, faceIndex);
    std::shared_ptr<FontFile> file;
    {
        std::lock_guard lock(t.mu);
        if (auto it = t.faces.find(key); it != t.faces.end())
            if (auto f = it->second.lock()) return f;
        if (auto it = t.files.find(font.path); it != t.files.end()) file = it->second.lock();
    }
    if (!file) {
        auto mapped = mapFontFile(font.path);
        if (!mapped) return core::fail(fmt::format("font parse failed: {}", font.name));
        file = *mapped;
        std::lock_guard lock(t.mu);
        t.files[font.path] = file;
    }
    FT_Library lib = detail::freetypeLibrary();
    if (!lib) return core::fail("font library unavailable");
    FT_Face raw = nullptr;
    auto bytes = reinterpret_cast<const FT_Byte*>(file->data);
    auto size = static_cast<FT_Long>(file->size);
    FT_Error err = FT_New_Memory_Face(lib, bytes, size, faceIndex, &raw);
    // An index the file does not have falls back to its first face. The result is stored under the
    // index asked for, so "path|3" may hold face 0 and is found at once next time; HarfBuzz gets
    // the corrected index so that both libraries read the same face.
    if (err != 0 && faceIndex != 0) {
        faceIndex = 0;
        err = FT_New_Memory_Face(lib, bytes, size, 0, &raw);
    }
    if (err != 0 || !raw) return core::fail(fmt::format("font parse failed: {} (error {})", font.name, err));
    auto face = std::make_shared<FontFace>();
    face->file = file;
    face->ft.reset(raw);
    // The blob only points at the file's bytes and has no release function; the FontFace holds the
    // file for as long as the HarfBuzz face. The face takes its own reference to the blob, so ours
    // is dropped right after.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file->data), static_cast<unsigned>(file->size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face->hb = hb_face_create(blob, static_cast<unsigned>(faceIndex));
    hb_blob_destroy(blob);
    std::lock_guard lock(t.mu);
    t.faces[key] = face;
    // Weak entries do not vanish by themselves, so dead ones are swept out whenever a face is
    // added. The new face and its file are held here and survive the sweep.
    for (auto it = t.faces.begin(); it != t.faces.end();) it = it->second.expired() ? t.faces.erase(it) : std::next(it);
    for (auto it = t.files.begin(); it != t.files.end();) it = it->second.expired() ? t.files.erase(it) : std::next(it);
    return face;
}

// Answers from the table under its mutex alone when it can. Otherwise it builds the size under the
// engine mutex and stores it. Sizes are told apart to the hundredth: 24 and 24.001 both give
// "24.00" and share one entry.
core::Result<std::shared_ptr<SizedFace>> sizedFace(const FontResource& font, int faceIndex, float size) {
    std::string key = fmt::format("{}|{}|{:.2f}", font.path, faceIndex, size);
    auto& t = tables();
    {
        std::lock_guard lock(t.mu);
        if (auto it = t.sized.find(key); it != t.sized.end()) {
            it->second.second = ++t.useClock;
            return it->second.first;
        }
    }
    // Declared before both locks so that it is destroyed after them.
    std::vector<std::shared_ptr<SizedFace>> evicted;  // released once no table lock is held
    std::lock_guard engine(engineMutex());
    auto face = fontFace(font, faceIndex);
    if (!face) return core::fail(face.error());
    FT_Face ft = (*face)->ft.get();
    auto sized = std::make_shared<SizedFace>();
    sized->face = *face;
    if (FT_New_Size(ft, &sized->ftSize) != 0) return core::fail(fmt::format("font size failed: {}", font.name));
    // The calls below act on the face's current size, which is shared by all sizes of that face,
    // so the new one has to be made current first.
    FT_Activate_Size(sized->ftSize);
    FT_Error err = 0;
    if (FT_IS_SCALABLE(ft)) {
        // At 72 dots per inch a point is a pixel, so size 30 becomes 1920 units of 1/64 pixel. A
        // font with only fixed bitmaps cannot be scaled and uses its first size.
        err = FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72);
    } else if (ft->num_fixed_sizes > 0) {
        err = FT_Select_Size(ft, 0);
    }
    if (err != 0) return core::fail(fmt::format("font size failed: {} (error {})", font.name, err));
    sized->hb = hb_font_create((*face)->hb);
    if (!sized->hb) return core::fail("font face is nil");
    // Gives HarfBuzz the same 1/64 pixel units as FreeType, so its advances and offsets are
    // divided by 64 to get pixels.
    int scale = static_cast<int>(std::lround(size * 64));
    hb_font_set_scale(sized->hb, scale, scale);
    hb_font_set_ppem(sized->hb, static_cast<unsigned>(std::lround(size)), static_cast<unsigned>(std::lround(size)));
    // Read now, while this size is current; later ft->size may belong to another size of the face.
    sized->ascent26 = static_cast<int>(ft->size->metrics.ascender);
    sized->descent26 = static_cast<int>(ft->size->metrics.descender);
    std::lock_guard lock(t.mu);
    // Another thread may have stored the same key between the first lookup and here. Its entry is
    // then kept and returned, and the one built here is dropped, so that callers share one sized
    // face.
    auto [it, inserted] = t.sized.try_emplace(key, sized, ++t.useClock);
    // Past the limit the least recently used sizes go; lines still holding one keep it alive.
    while (t.sized.size() > t.sizedFaceLimit) {
        // The entry about to be returned is skipped in the search, so it cannot be evicted by its
        // own insertion.
        auto oldest = t.sized.end();
        for (auto e = t.sized.begin(); e != t.sized.end(); ++e)
            if (e != it && (oldest == t.sized.end() || e->second.second < oldest->second.second)) oldest = e;
        if (oldest == t.sized.end()) break;
        evicted.push_back(std::move(oldest->second.first));
        t.sized.erase(oldest);
    }
    return it->second.first;
}

// Rounds 26.6 units up to whole pixels: 64 gives 1, 65 gives 2. Negative values round towards
// zero, so -500 (-7.8 pixels) gives -7.
int ceil26(long v) { return static_cast<int>(std::floor((v + 63) / 64.0)); }

bool isNeutralScript(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// Gives each rune a definite script, so that punctuation and digits do not cut a line into
// needless pieces. In "(abc) 12" the opening bracket takes Latin from the letters after it, and
// the rest takes it from the letters before. A text of neutrals alone stays Common.
std::vector<hb_script_t> resolvedScripts(const std::u32string& runes) {
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(runes.size());
    for (std::size_t i = 0; i < runes.size(); ++i) scripts[i] = hb_unicode_script(uf, runes[i]);
    // Neutral runes (spaces, digits, punctuation, marks) join the script before them; leading
    // neutrals join the first real script.
    hb_script_t first = HB_SCRIPT_COMMON;
    for (auto s : scripts)
        if (!isNeutralScript(s)) {
            first = s;
            break;
        }
    hb_script_t current = first;
    for (auto& s : scripts) {
        if (isNeutralScript(s)) s = current;
        else current = s;
    }
    return scripts;
}

// Blanks and format controls: no font need draw them.
bool drawsNothing(char32_t r) {
    return core::isSpace(r) || r == 0x200B || r == 0x200C || r == 0x200D || r == 0x2060 || r == 0xFEFF ||
           (r >= 0xFE00 && r <= 0xFE0F);
}

// Marks, joiners and variation selectors are drawn by the face of the character they follow.
bool attachesToBase(char32_t r) {
    if (r == 0x200C || r == 0x200D || (r >= 0xFE00 && r <= 0xFE0F) || (r >= 0xE0100 && r <= 0xE01EF)) return true;
    auto cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), r);
    return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}


}  // namespace

void setToolkitMeasure(ToolkitMeasure fn) {
    std::unique_lock lock(hooks().mu);
    hooks().measure = std::move(fn);
}

void setThemeFontLookup(ThemeFontLookup fn) {
    std::unique_lock lock(hooks().mu);
    hooks().theme = std::move(fn);
}

void setOverlayClock(OverlayClockFn fn) {
    std::unique_lock lock(hooks().mu);
    hooks().clock = std::move(fn);
}

void setOverlayFaultHook(OverlayFaultHook fn) {
    std::unique_lock lock(hooks().mu);
    hooks().fault = std::move(fn);
}

// Lets the hook act at a named stage. What it throws passes to the caller, so in measuring it
// takes the same path as a real failure.
void overlayFaultPoint(std::string_view stage, const OverlayTextStyle& style) {
    OverlayFaultHook fn;
    {
        std::shared_lock lock(hooks().mu);
        fn = hooks().fault;
    }
    if (fn) fn(stage, style);
}

SizeF toolkitMeasure(std::string_view text, float size, const TextStyle& style) {
    ToolkitMeasure fn;
    {
        std::shared_lock lock(hooks().mu);
        fn = hooks().measure;
    }
    if (fn) return fn(text, size, style);
    // Without a toolkit: an estimate in proportion to the size.
    float runes = static_cast<float>(core::utf8::runeCount(text));
    return {std::ceil(runes * size * 0.6f), std::ceil(size * 1.25f)};
}

namespace {

// What of a style tells its text apart, sizes and offsets to the hundredth: two styles with the
// same fields draw the same pixels and share an id.
struct StyleFields {
    long size = 0, shadowX = 0, shadowY = 0;
    core::Rgba text, shadow;
    unsigned flags = 0;
    std::string fontPath, language;

    // Size 30.004 and size 30 both become 3000 and count as the same style.
    static long hundredths(float v) { return std::lround(static_cast<double>(v) * 100); }
    // One bit for each switch: bold is 1, italic 2, monospace 4, symbol 8 and the shadow 16, so
    // bold text with a shadow gives 17.
    static unsigned flagsOf(const OverlayTextStyle& s) {
        return unsigned{s.textStyle.bold} | unsigned{s.textStyle.italic} << 1 | unsigned{s.textStyle.monospace} << 2 |
               unsigned{s.textStyle.symbol} << 3 | unsigned{s.shadowEnabled} << 4;
    }
    static bool sameRgba(core::Rgba a, core::Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

    explicit StyleFields(const OverlayTextStyle& s)
        : size(hundredths(s.textSize)), shadowX(hundredths(s.shadowOffset.x)), shadowY(hundredths(s.shadowOffset.y)),
          text(s.textColor), shadow(s.shadowColor), flags(flagsOf(s)), fontPath(core::trim(s.fontPath)),
          language(core::trim(s.language)) {}

    // Compares a style by the same rounding and trimming as the constructor, without building a
    // StyleFields first.
    bool matches(const OverlayTextStyle& s) const {
        return size == hundredths(s.textSize) && shadowX == hundredths(s.shadowOffset.x) &&
               shadowY == hundredths(s.shadowOffset.y) && sameRgba(text, s.textColor) &&
               sameRgba(shadow, s.shadowColor) && flags == flagsOf(s) && fontPath == core::trim(s.fontPath) &&
               language == core::trim(s.language);
    }
    bool operator==(const StyleFields& o) const {
        return size == o.size && shadowX == o.shadowX && shadowY == o.shadowY && sameRgba(text, o.text) &&
               sameRgba(shadow, o.shadow) && flags == o.flags && fontPath == o.fontPath && language == o.language;
    }
};

struct StyleFieldsHash {
    std::size_t operator()(const StyleFields& f) const {
        auto rgba = [](core::Rgba c) {
            return std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 | std::uint32_t{c.b} << 8 | c.a;
        };
        std::size_t h = std::hash<std::string>{}(f.fontPath) ^ (std::hash<std::string>{}(f.language) << 1);
        // Multiplying after each value makes the order count, so swapping the two shadow offsets
        // gives a different hash. The two colours share one 64-bit value, text in the upper half.
        for (std::uint64_t v : {static_cast<std::uint64_t>(f.size), static_cast<std::uint64_t>(f.shadowX),
                                static_cast<std::uint64_t>(f.shadowY),
                                std::uint64_t{rgba(f.text)} << 32 | rgba(f.shadow), std::uint64_t{f.flags}})
            h = (h ^ std::hash<std::uint64_t>{}(v)) * 0x100000001b3ull;
        return h;
    }
};

// Ids are handed out once and never again, so an entry cached under an id whose table row was
// dropped can only go unused, never answer for another style.
struct StyleIds {
    static constexpr std::size_t kLimit = 4096;
    std::mutex mu;
    std::unordered_map<StyleFields, std::uint32_t, StyleFieldsHash> ids;
    std::uint32_t next = 1;
};

StyleIds& styleIds() {
    static StyleIds* ids = new StyleIds();
    return *ids;
}

}  // namespace

// Returns a small number that stands for the style in cache keys. One style may get a second id
// after the table is cleared, and a thread may go on using the older one; that costs a repeated
// computation but never gives a wrong answer.
std::uint32_t overlayStyleId(const OverlayTextStyle& s) {
    // A window measures its lines one piece after another in one style: the last style this
    // thread asked for answers without a lock or a hash.
    thread_local std::optional<StyleFields> lastFields;
    thread_local std::uint32_t lastId = 0;
    if (lastFields && lastFields->matches(s)) return lastId;
    StyleFields fields(s);
    auto& t = styleIds();
    std::uint32_t id;
    {
        std::lock_guard lock(t.mu);
        auto it = t.ids.find(fields);
        if (it != t.ids.end()) {
            id = it->second;
        } else {
            // The whole table is dropped at the limit, while the counter runs on: a style that had
            // id 7 comes back with a new, higher number.
            if (t.ids.size() >= StyleIds::kLimit) t.ids.clear();
            id = t.next++;
            t.ids.emplace(fields, id);
        }
    }
    lastFields = std::move(fields);
    lastId = id;
    return id;
}

// The key is the raw bytes of the id, the kind and then the text, so id, 'M' and "Hi" take 7
// bytes. The prefix has a fixed length, so no text can make two different keys look alike. Pass an
// effective style, or size 0 is keyed apart from 30.
std::string overlayStyleKeyed(const OverlayTextStyle& style, char kind, std::string_view text) {
    std::uint32_t id = overlayStyleId(style);
    std::string key;
    key.reserve(sizeof id + 1 + text.size());
    key.append(reinterpret_cast<const char*>(&id), sizeof id);
    key.push_back(kind);
    key.append(text);
    return key;
}

// A font that failed at second 10 is refused until second 13 and tried again from then on. Its
// entry is removed at that point, so a new failure starts a new wait.
bool overlayFontIsBroken(std::string_view fontPath) {
    std::string path(core::trim(fontPath));
    if (path.empty()) return false;
    // Read before the table mutex is taken, so that the clock hook never runs under it.
    auto now = nowTime();
    auto& t = tables();
    std::lock_guard lock(t.mu);
    auto it = t.broken.find(path);
    if (it == t.broken.end()) return false;
    if (now - it->second < kBrokenFontBackoff) return true;
    t.broken.erase(it);
    return false;
}

// Tries the style's own file first, then the theme, and returns null when neither gives a font.
// Only a font that is set aside sets fellBack; a file that cannot be loaded also goes to the theme
// but leaves it false, and nothing is stored for it here, so the next call tries the load again.
FontResourcePtr overlayFontResource(const OverlayTextStyle& style, bool* fellBack) {
    if (fellBack) *fellBack = false;
    std::string path(core::trim(style.fontPath));
    if (!path.empty() && overlayFontIsBroken(path)) {
        path.clear();
        if (fellBack) *fellBack = true;
    }
    if (!path.empty()) {
        std::string clean = cleanPath(path);
        auto& t = tables();
        {
            std::lock_guard lock(t.mu);
            if (auto it = t.resources.find(clean); it != t.resources.end()) return it->second;
        }
        // Loaded without the lock. Two threads may load the same file at once, and the later
        // result replaces the earlier one.
        if (auto r = loadFontResource(clean)) {
            std::lock_guard lock(t.mu);
            t.resources[clean] = r;
            return r;
        }
    }
    ThemeFontLookup theme;
    {
        std::shared_lock lock(hooks().mu);
        theme = hooks().theme;
    }
    if (theme) return theme(style.textStyle);
    return nullptr;
}

namespace detail {

// Finds a face for each rune, splits the text into direction, script and face pieces, and shapes
// them in the order they are drawn from left to right. Runs hold their sized faces, so a line can
// still be drawn after the face table has evicted them.
core::Result<ShapedLine> shapeLine(std::string_view text, const OverlayTextStyle& style, bool* fellBack) {
    FontResourcePtr font = overlayFontResource(style, fellBack);
    if (!font) return core::fail("font resource is nil");
    std::u32string runes = core::utf8::toRunes(text);
    int faceIndex = chooseFace(*font, runes, style.language);
    auto face = sizedFace(*font, faceIndex, style.textSize);
    if (!face) return core::fail(face.error());
    ShapedLine line;
    line.fontKey = fmt::format("{}|{}", font->path, faceIndex);
    line.face = *face;
    line.ascent = ceil26((*face)->ascent26);
    line.descent = -ceil26((*face)->descent26);
    // An empty text still has the ascent and descent of its font, but no runs.
    if (runes.empty()) return line;

    std::lock_guard engine(engineMutex());
    // The face of every rune: the style's font, or an installed font that has the glyph it lacks.
    std::vector<std::shared_ptr<SizedFace>> faces{*face};
    std::vector<std::string> faceKeys{line.fontKey};
    // Indexes faces and faceKeys, which grow together; 0 is the style's own font and stays the
    // choice when no fallback is found.
    std::vector<std::size_t> faceOf(runes.size(), 0);
    {
        FT_Face primary = (*face)->face->ft.get();
        const bool bold = (primary->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        for (std::size_t i = 0; i < runes.size(); ++i) {
            char32_t r = runes[i];
            if (i > 0 && attachesToBase(r)) {
                faceOf[i] = faceOf[i - 1];
                continue;
            }
            if (drawsNothing(r) || FT_Get_Char_Index(primary, static_cast<FT_ULong>(r)) != 0) continue;
            FontResourcePtr fb = fallbackFontFor(r, bold);
            if (!fb) continue;
            std::string key = fmt::format("{}|{}", fb->path, fb->faceIndex < 0 ? 0 : fb->faceIndex);
            // The fallback is the face that already lacks the glyph, so the rune stays there and
            // is counted as missing later.
            if (key == line.fontKey) continue;
            auto known = std::find(faceKeys.begin(), faceKeys.end(), key);
            if (known == faceKeys.end()) {
                auto sized = sizedFace(*fb, fb->faceIndex < 0 ? 0 : fb->faceIndex, style.textSize);
                if (!sized) continue;
                faces.push_back(*sized);
                faceKeys.push_back(key);
                known = faceKeys.end() - 1;
                // The line grows to fit its tallest face: with ascents of 28 and 33 it gets 33.
                // This happens once for each face added.
                line.ascent = std::max(line.ascent, ceil26((*sized)->ascent26));
                line.descent = std::max(line.descent, -ceil26((*sized)->descent26));
            }
            faceOf[i] = static_cast<std::size_t>(known - faceKeys.begin());
        }
    }

    bool rtlParagraph = false;
    for (char32_t r : runes)
        if (isRightToLeftRune(r)) {
            rtlParagraph = true;
            break;
        }
    std::vector<hb_script_t> scripts = resolvedScripts(runes);
    hb_buffer_t* buf = hb_buffer_create();
    for (const BidiRun& br : bidiVisualRuns(runes, rtlParagraph)) {
        // Pieces of one script and one face, in reading order; a right-to-left run draws its last
        // piece first.
        struct Piece {
            std::size_t start, length;
        };
        std::vector<Piece> pieces;
        for (std::size_t i = br.start; i < br.start + br.length; ++i) {
            // The first rune of a run always opens a piece, so i - 1 is read only inside the run.
            if (pieces.empty() || scripts[i] != scripts[i - 1] || faceOf[i] != faceOf[i - 1]) pieces.push_back({i, 0});
            ++pieces.back().length;
        }
        if (br.rtl) std::reverse(pieces.begin(), pieces.end());
        for (const Piece& piece : pieces) {
            SizedFace& sf = *faces[faceOf[piece.start]];
            hb_buffer_clear_contents(buf);
            // HarfBuzz gets the whole text and the range to shape, so that letters at a piece's
            // edge see their neighbours and Arabic joins correctly. It also makes the clusters
            // indexes into the whole text, not into the piece.
            hb_buffer_add_codepoints(buf, reinterpret_cast<const uint32_t*>(runes.data()),
                                     static_cast<int>(runes.size()), static_cast<unsigned>(piece.start),
                                     static_cast<int>(piece.length));
            hb_buffer_set_direction(buf, br.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_set_script(buf, scripts[piece.start]);
            hb_buffer_set_language(buf, hb_language_get_default());
            hb_shape(sf.hb, buf, nullptr, 0);
            unsigned n = 0;
            hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
            hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
            ShapedRun run;
            run.rightToLeft = br.rtl;
            run.fontKey = faceKeys[faceOf[piece.start]];
            run.face = faces[faceOf[piece.start]];
            run.glyphs.reserve(n);
            long advance26 = 0;
            for (unsigned i = 0; i < n; ++i) {
                // After shaping, codepoint holds a glyph number, and 0 is the font's missing-glyph
                // box. An out-of-range cluster is read as 0, which exists because the text is not
                // empty here.
                std::size_t cluster = info[i].cluster < runes.size() ? info[i].cluster : 0;
                // A missing glyph, unless it stands for a blank or a control no font need draw.
                if (info[i].codepoint == 0 && !drawsNothing(runes[cluster])) ++run.missingGlyphs;
                run.glyphs.push_back({info[i].codepoint, cluster, pos[i].x_advance / 64.0f, pos[i].x_offset / 64.0f,
                                      pos[i].y_offset / 64.0f});
                // Summed in whole units and divided once, so rounding does not add up: three
                // advances of 1000 give 3000, or 46.875 pixels.
                advance26 += pos[i].x_advance;
            }
            run.advance = advance26 / 64.0f;
            line.runs.push_back(std::move(run));
        }
    }
    hb_buffer_destroy(buf);
    return line;
}

// Walks the runs from left to right and gives each visible glyph its top-left pixel, with y
// growing downwards. The pen stays fractional and only the glyph position is rounded, so errors do
// not build up along the line.
std::vector<PlacedGlyph> placeShapedLine(const ShapedLine& line, float penX, float baselineY) {
    std::vector<PlacedGlyph> out;
    std::lock_guard engine(engineMutex());
    float pen = penX;
    for (const ShapedRun& run : line.runs) {
        auto* sf = static_cast<SizedFace*>(run.face ? run.face.get() : line.face.get());
        // Several sizes share one FreeType face, so each run makes its own size current before
        // glyphs are rasterised. If that fails, the run is not drawn, but the pen still moves past
        // it and later runs keep their places.
        if (!sf || !sf->activate()) {
            pen += run.advance;
            continue;
        }
        for (const ShapedGlyph& g : run.glyphs) {
            const RasterGlyph glyph = sf->glyph(g.glyphId);
            if (glyph.coverage) {
                // With the pen at 10.4, an offset of 0.3 and a left bearing of 1, x is 11 + 1 =
                // 12. With the baseline at 40 and a top of 22, y is 18.
                int x = static_cast<int>(std::lround(pen + g.xOffset)) + glyph.left;
                int y = static_cast<int>(std::lround(baselineY - g.yOffset)) - glyph.top;
                out.push_back({glyph.coverage, x, y});
            }
            pen += g.xAdvance;
        }
    }
    return out;
}

// Blends glyphs in one colour over the image and clips them to its edges. originX is the x that
// falls on the image's first column, so one placed line can be drawn in parts. The coverages must
// not be null, which placeShapedLine ensures.
void drawPlacedGlyphs(const std::vector<PlacedGlyph>& glyphs, core::Rgba color, RgbaImage& image, int originX) {
    if (image.width <= 0 || image.height <= 0) return;
    for (const PlacedGlyph& g : glyphs) {
        const GlyphCoverage& bm = *g.coverage;
        const int ox = g.x - originX;
        if (ox >= image.width || ox + bm.width <= 0) continue;
        // A glyph of width 10 that starts at -3 is drawn from its column 3.
        const int colFrom = std::max(0, -ox), colTo = std::min(bm.width, image.width - ox);
        for (int row = 0; row < bm.rows; ++row) {
            int y = g.y + row;
            if (y < 0 || y >= image.height) continue;
            const std::uint8_t* src = bm.cover.data() + static_cast<std::size_t>(row) * bm.width;
            for (int col = colFrom; col < colTo; ++col) {
                unsigned cov = src[col];
                if (cov == 0) continue;
                // Coverage scales the colour's alpha: 128 of 255 at full opacity gives 128.
                unsigned sa = color.a * cov / 255;
                if (sa == 0) continue;
                std::uint8_t* d = image.at(ox + col, y);
                unsigned da = d[3];
                unsigned oa = sa + da * (255 - sa) / 255;
                if (oa == 0) continue;
                // Colours are not premultiplied, so the sum is divided by the resulting alpha.
                // White at alpha 128 over opaque black gives 255 * 128 / 255 = 128; over an empty
                // pixel it stays 255 with alpha 128.
                auto mix = [&](unsigned sc, unsigned dc) {
                    return static_cast<std::uint8_t>((sc * sa + dc * da * (255 - sa) / 255) / oa);
                };
                d[0] = mix(color.r, d[0]);
                d[1] = mix(color.g, d[1]);
                d[2] = mix(color.b, d[2]);
                d[3] = static_cast<std::uint8_t>(oa);
            }
        }
    }
}

}  // namespace detail

core::Result<ShapedLine> overlayShapeLine(std::string_view text, const OverlayTextStyle& style) {
    return detail::shapeLine(text, style, nullptr);
}

namespace {
// Empty text gives zero width and height but still counts as ok, which tells it apart from a
// failure.
ShapeMetrics metricsOf(const ShapedLine& line, bool empty) {
    ShapeMetrics m;
    m.ok = true;
    if (empty) return m;
    float adv = 0;
    for (const auto& r : line.runs) adv += r.advance;
    // The small subtraction absorbs float noise, so 47.00003 gives 47 and not 48, while 46.875
    // still rounds up to 47.
    m.width = std::ceil(adv - 1e-4f);
    m.height = static_cast<float>(line.ascent + line.descent);
    m.ascent = line.ascent;
    return m;
}
}  // namespace

ShapeMetrics overlayShapeMetrics(std::string_view text, const OverlayTextStyle& style) {
    auto line = overlayShapeLine(text, style);
    if (!line) return {};
    return metricsOf(*line, text.empty());
}

// Measures through the cache, and answers with the toolkit's estimate or measure when shaping
// fails or throws. Such results are not stored, because the font may work at the next call; they
// are counted for this thread instead.
SizeF overlayMeasureText(std::string_view text, const OverlayTextStyle& style) {
    OverlayTextStyle eff = detail::effectiveStyle(style);
    std::string key = overlayStyleKeyed(eff, 'M', text);
    if (auto hit = detail::measureCache().get(key)) return *hit;
    SizeF result;
    bool cacheable = false;
    try {
        overlayFaultPoint("measure", eff);
        bool fellBack = false;
        auto line = detail::shapeLine(text, eff, &fellBack);
        if (line) {
            ShapeMetrics m = metricsOf(*line, text.empty());
            result = {m.width, m.height};
            // Empty text has no height from shaping, so the toolkit's is used and a blank line
            // still takes up room.
            if (result.height <= 0) result.height = toolkitMeasure(text, eff.textSize, eff.textStyle).height;
            // A result drawn with the stand-in of a set-aside font must not outlive the back-off.
            cacheable = !fellBack;
        } else {
            result = toolkitMeasure(text, eff.textSize, eff.textStyle);
        }
    } catch (...) {
        // Sets the font aside, so that later calls use the theme's font at once instead of failing
        // again.
        overlayMarkBrokenFont(core::currentExceptionText(), eff);
        result = toolkitMeasure(text, eff.textSize, eff.textStyle);
        cacheable = false;
    }
    if (cacheable) detail::measureCache().store(key, result);
    else ++detail::uncachedMeasurements();
    return result;
}

namespace {

// Whether the style's own font draws every character of the text, with no fallback face.
bool styleFontDrawsAll(std::string_view text, const OverlayTextStyle& style) {
    FontResourcePtr font = overlayFontResource(style);
    if (!font) return false;
    std::u32string runes = core::utf8::toRunes(text);
    auto face = sizedFace(*font, chooseFace(*font, runes, style.language), style.textSize);
    if (!face) return false;
    std::lock_guard engine(engineMutex());
    FT_Face primary = (*face)->face->ft.get();
    return std::all_of(runes.begin(), runes.end(), [&](char32_t r) {
        return drawsNothing(r) || FT_Get_Char_Index(primary, static_cast<FT_ULong>(r)) != 0;
    });
}

}  // namespace

// The tallest of the sample texts, plus 18 and any downward shadow: a height of 38 with a shadow
// offset of 2 gives 58. The first sample is measured whatever the font, so a height comes out even
// when the font draws none of the others.
float overlayTextLineHeight(const OverlayTextStyle& style) {
    OverlayTextStyle eff = detail::effectiveStyle(style);
    std::string key = overlayStyleKeyed(eff, 'H', {});
    if (auto hit = detail::lineHeightCache().get(key)) return *hit;
    static const char* const probes[] = {
        "Mg", "\u00C1g", "A\u0302g", "\u092D", "\u0E33", "\u1026", "\u1797",
        "\u0939\u0942\u0901", "\u0E01\u0E35\u0E49", "\u0936\u094D\u0930\u0940", "\u0915\u0943\u0937\u094D\u0923",
    };
    float height = 0;
    bool cacheable = !overlayFontIsBroken(eff.fontPath);
    for (const char* p : probes) {
        // A script the style's font does not draw is no measure of its lines: a fallback face of
        // another script (stacked Myanmar, say) would space every line of the window far apart.
        if (p != probes[0] && !styleFontDrawsAll(p, eff)) continue;
        height = std::max(height, overlayMeasureText(p, eff).height);
        // A measurement missing from the cache was a fallback or failed, so the height built on it
        // is not kept either.
        if (!detail::measureCache().get(overlayStyleKeyed(eff, 'M', p))) cacheable = false;
    }
    float lh = height + 18;
    if (eff.shadowOffset.y > 0) lh += eff.shadowOffset.y;
    if (cacheable) detail::lineHeightCache().store(key, lh);
    return lh;
}

// Returns -1 when the line cannot be shaped, so that 0 still means that nothing is missing.
int overlayMissingGlyphs(std::string_view text, const OverlayTextStyle& style) {
    auto line = overlayShapeLine(text, detail::effectiveStyle(style));
    if (!line) return -1;
    return shapedMissingGlyphs(*line);
}

// Gives the left edge of each rune, in text order, or -1 for a rune that starts no cluster. If
// "fi" becomes one glyph of width 20, the result is 0 and -1, and the next rune stands at 20.
std::vector<float> shapedRunePositions(const ShapedLine& line, std::size_t runeCount) {
    std::vector<float> out(runeCount, -1.0f);
    float pen = 0;
    for (const auto& run : line.runs) {
        for (const auto& g : run.glyphs) {
            // Several glyphs can belong to one cluster, such as a letter and its mark; the
            // leftmost pen position counts.
            if (g.cluster < out.size() && (out[g.cluster] < 0 || pen < out[g.cluster])) out[g.cluster] = pen;
            pen += g.xAdvance;
        }
    }
    return out;
}

int shapedMissingGlyphs(const ShapedLine& line) {
    int n = 0;
    for (const auto& r : line.runs) n += r.missingGlyphs;
    return n;
}

std::vector<float> overlayRunePositions(std::string_view text, const OverlayTextStyle& style) {
    auto line = overlayShapeLine(text, detail::effectiveStyle(style));
    if (!line) return {};
    return shapedRunePositions(*line, core::utf8::toRunes(text).size());
}

// Starts or renews the wait for the style's font file. A style without a path uses the theme's
// font, which cannot be set aside here, so nothing is recorded. The path is trimmed as in
// overlayFontIsBroken, or the entry would not be found.
void overlayMarkBrokenFont(std::string_view failure, const OverlayTextStyle& style) {
    std::string path(core::trim(style.fontPath));
    if (path.empty()) return;
    auto now = nowTime();
    {
        std::lock_guard lock(tables().mu);
        tables().broken[path] = now;
    }
    core::logf("overlay font disabled after render panic: {} ({})", path, failure);
}

// The figures are read one after another under different locks, so under load they may not belong
// to the same moment. The engine mutex is released before the table mutex is taken.
OverlayCacheStats overlayCacheStats() {
    OverlayCacheStats s;
    s.measureEntries = detail::measureCache().size();
    s.lineHeightEntries = detail::lineHeightCache().size();
    s.wrapEntries = detail::wrapCache().size();
    s.lineImageEntries = detail::lineImageCache().size();
    s.lineImageBytes = detail::lineImageCache().total();
    s.lineImageHits = detail::lineImageCache().hits();
    s.lineImageMisses = detail::lineImageCache().misses();
    {
        std::lock_guard engine(engineMutex());
        s.glyphEntries = glyphCache().order.size();
        s.glyphBytes = glyphCache().bytes;
    }
    std::lock_guard lock(tables().mu);
    s.fontFaces = tables().sized.size();
    s.fontFiles = 0;
    for (const auto& [path, file] : tables().files)
        if (!file.expired()) ++s.fontFiles;
    return s;
}

// Drops measurements, wrapped lines, images and glyphs, but keeps opened fonts and the list of
// fonts set aside.
void overlayClearTextCaches() {
    detail::measureCache().clear();
    detail::lineHeightCache().clear();
    detail::wrapCache().clear();
    detail::lineImageCache().clear();
    std::lock_guard engine(engineMutex());
    GlyphCache& glyphs = glyphCache();
    // The tables are emptied while the list still names their faces; clearing the list first would
    // leave iterators to erased nodes. A face with several glyphs is cleared more than once, which
    // does no harm.
    for (const auto& entry : glyphs.order) entry.face->glyphs.clear();
    glyphs.order.clear();
    glyphs.bytes = 0;
}

void setOverlayLineImageCacheBytes(std::size_t bytes) { detail::lineImageCache().setLimit(bytes); }

void setOverlayGlyphCacheBytes(std::size_t bytes) {
    std::lock_guard engine(engineMutex());
    glyphCache().limit = bytes;
    // A lower limit takes effect at once and not at the next new glyph.
    SizedFace::evictGlyphsOverLimit();
}

void setOverlaySizedFaceLimit(std::size_t limit) {
    // Declared before the lock, so the sized faces are destroyed after it is released; their
    // destructor waits for the engine mutex.
    std::vector<std::shared_ptr<SizedFace>> evicted;
    auto& t = tables();
    std::lock_guard lock(t.mu);
    // At least one is kept, since sizedFace does not evict the entry it is about to return.
    t.sizedFaceLimit = std::max<std::size_t>(limit, 1);
    while (t.sized.size() > t.sizedFaceLimit) {
        auto oldest = t.sized.begin();
        for (auto e = t.sized.begin(); e != t.sized.end(); ++e)
            if (e->second.second < oldest->second.second) oldest = e;
        evicted.push_back(std::move(oldest->second.first));
        t.sized.erase(oldest);
    }
}

// Lets fonts that were set aside be tried at the next call, without waiting out the back-off.
void overlayClearBrokenFonts() {
    std::lock_guard lock(tables().mu);
    tables().broken.clear();
}

// Lays src over dst with its top-left corner at dx, dy, using the same blend as drawPlacedGlyphs.
// Pixels that fall outside are skipped, so the offsets may be negative: with dx at -5 the first
// five columns are lost.
void compositeOver(RgbaImage& dst, const RgbaImage& src, int dx, int dy) {
    for (int y = 0; y < src.height; ++y) {
        int ty = y + dy;
        if (ty < 0 || ty >= dst.height) continue;
        for (int x = 0; x < src.width; ++x) {
            int tx = x + dx;
            if (tx < 0 || tx >= dst.width) continue;
            const std::uint8_t* s = src.at(x, y);
            unsigned sa = s[3];
            if (sa == 0) continue;
            std::uint8_t* d = dst.at(tx, ty);
            unsigned da = d[3];
            unsigned oa = sa + da * (255 - sa) / 255;
            if (oa == 0) continue;
            for (int c = 0; c < 3; ++c) {
                d[c] = static_cast<std::uint8_t>((s[c] * sa + d[c] * da * (255 - sa) / 255) / oa);
            }
            d[3] = static_cast<std::uint8_t>(oa);
        }
    }
}

}  // namespace orvanta::display::text
