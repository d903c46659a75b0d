// The console font atlas: built through imgui_freetype from a CJK font with exactly the characters
// in use (ImGui 1.86 cannot load glyphs on demand). New characters go into a band kept free at
// each whole build; the atlas is built whole again only when the band is full or the faces change.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "kit/detail/core.hpp"

namespace orvanta::kit {

std::atomic<std::uint64_t> g_measureEpoch{1};

FontFile findFont(const std::string& pattern) {
    FontFile out;
    if (!FcInit()) return out;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!pat) return out;
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            out.path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.index = index;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return out;
}

namespace detail {
namespace {
constexpr float kSizes[] = {11, 14, 18, 24};
// The free band: about a hundred characters in every face and size before a whole build.
constexpr int kBandSide = 512;
constexpr int kBandPadding = 1;

// "path#index" names a face of a collection.
std::pair<std::string, int> splitFace(const std::string& name) {
    auto hash = name.rfind('#');
    if (hash == std::string::npos) return {name, 0};
    try {
        return {name.substr(0, hash), std::stoi(name.substr(hash + 1))};
    } catch (...) {
        return {name, 0};
    }
}
}  // namespace

Fonts::~Fonts() {
    if (m_emojiFace) FT_Done_Face(static_cast<FT_Face>(m_emojiFace));
    if (m_ftLibrary) FT_Done_FreeType(static_cast<FT_Library>(m_ftLibrary));
}

void Fonts::noteCodepoint(unsigned cp) {
    if (cp < 0x100 || cp >= 0x110000) return;  // ASCII and Latin-1 are always in the atlas
    std::lock_guard lock(m_noteMu);
    if (cp > 0xFFFF && !m_pua.contains(cp) && m_nextPua < 0xF8FF) {
        m_pua[cp] = m_nextPua++;
        m_stale = true;
    }
    if (m_noted.empty()) m_noted.assign(0x110000 / 64, 0);
    std::uint64_t bit = std::uint64_t{1} << (cp % 64);
    if (m_noted[cp / 64] & bit) return;
    m_noted[cp / 64] |= bit;
    m_newPoints.push_back(cp);
    m_stale = true;
}

void Fonts::noteText(std::string_view text) {
    // An empty text brings no characters: nothing to rebuild (an empty entry is noted every frame).
    if (text.empty()) return;
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    if (ascii) return;
    for (char32_t cp : core::utf8::toRunes(text)) noteCodepoint(static_cast<unsigned>(cp));
}

std::string Fonts::mapText(std::string_view text) {
    bool wide = false;
    for (unsigned char c : text)
        if (c >= 0xF0) wide = true;
    if (!wide) return std::string(text);
    std::u32string runes = core::utf8::toRunes(text);
    for (char32_t& r : runes) {
        if (r <= 0xFFFF) continue;
        noteCodepoint(static_cast<unsigned>(r));
        std::lock_guard lock(m_noteMu);
        auto it = m_pua.find(static_cast<unsigned>(r));
        if (it != m_pua.end()) r = it->second;
    }
    return core::utf8::fromRunes(runes);
}

void Fonts::addEmojiRects() {
    if (!m_emojiTried) {
        m_emojiTried = true;
        FontFile f = findFont("Noto Color Emoji");
        FT_Library lib = nullptr;
        FT_Face face = nullptr;
        if (!f.path.empty() && FT_Init_FreeType(&lib) == 0) {
            if (FT_New_Face(lib, f.path.c_str(), f.index, &face) == 0 && face->num_fixed_sizes > 0) {
                FT_Select_Size(face, 0);
                m_ftLibrary = lib;
                m_emojiFace = face;
            } else {
                if (face) FT_Done_Face(face);
                FT_Done_FreeType(lib);
            }
        }
    }
    auto* face = static_cast<FT_Face>(m_emojiFace);
    if (!face) return;
    std::map<unsigned, ImWchar> pua;
    {
        std::lock_guard lock(m_noteMu);
        pua = m_pua;
    }
    for (auto& [cp, code] : pua) {
        if (FT_Get_Char_Index(face, cp) == 0) continue;
        for (const Slot& s : m_slots) {
            bool have = false;
            for (auto& r : m_emojiRects)
                if (r.font == s.font && r.pua == code) have = true;
            if (have) continue;
            int px = static_cast<int>(std::lround(s.size * 1.1f));
            int rect = m_atlas.AddCustomRectFontGlyph(s.font, code, px, px, static_cast<float>(px + 1), ImVec2(0, 0));
            m_emojiRects.push_back({s.font, code, cp, rect});
        }
    }
}

void Fonts::paintEmoji() {
    auto* face = static_cast<FT_Face>(m_emojiFace);
    if (!face || m_emojiRects.empty()) return;
    unsigned char* tex = nullptr;
    int tw = 0, th = 0;
    m_atlas.GetTexDataAsRGBA32(&tex, &tw, &th);
    std::map<unsigned, ImageData> bitmaps;
    for (auto& r : m_emojiRects) {
        const ImFontAtlasCustomRect* rect = m_atlas.GetCustomRectByIndex(r.rect);
        if (!rect || !rect->IsPacked()) continue;
        if (!bitmaps.contains(r.cp)) {
            ImageData img;
            if (FT_Load_Char(face, r.cp, FT_LOAD_COLOR) == 0 && face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const FT_Bitmap& bm = face->glyph->bitmap;
                img.width = static_cast<int>(bm.width);
                img.height = static_cast<int>(bm.rows);
                img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
                for (int y = 0; y < img.height; y++)
                    for (int x = 0; x < img.width; x++) {
                        const unsigned char* p = bm.buffer + y * bm.pitch + x * 4;
                        unsigned a = p[3];
                        unsigned char* d = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
                        d[0] = static_cast<unsigned char>(a ? std::min(255u, p[2] * 255u / a) : 0);
                        d[1] = static_cast<unsigned char>(a ? std::min(255u, p[1] * 255u / a) : 0);
                        d[2] = static_cast<unsigned char>(a ? std::min(255u, p[0] * 255u / a) : 0);
                        d[3] = static_cast<unsigned char>(a);
                    }
            }
            bitmaps[r.cp] = std::move(img);
        }
        const ImageData& src = bitmaps[r.cp];
        if (src.width <= 0) continue;
        int w = rect->Width, h = rect->Height;
        std::vector<unsigned char> scaled(static_cast<size_t>(w) * h * 4);
        stbir_resize_uint8(src.rgba.data(), src.width, src.height, 0, scaled.data(), w, h, 0, 4);
        for (int y = 0; y < h; y++)
            std::memcpy(tex + ((static_cast<size_t>(rect->Y) + y) * tw + rect->X) * 4, scaled.data() + static_cast<size_t>(y) * w * 4,
                        static_cast<size_t>(w) * 4);
        // Centre the glyph on the line and keep its colours untinted.
        if (auto* g = const_cast<ImFontGlyph*>(r.font->FindGlyphNoFallback(r.pua))) {
            float line = r.font->Ascent - r.font->Descent;
            float top = std::floor((line - static_cast<float>(h)) / 2);
            g->Y0 = top;
            g->Y1 = top + static_cast<float>(h);
            g->Colored = 1;
        }
    }
}

bool Fonts::hasGlyph(unsigned cp) const {
    std::shared_lock lock(m_atlasMu);
    if (m_slots.empty()) return false;
    const ImFontGlyph* g = m_slots[0].font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    return g != nullptr;
}

// Builds only the new characters, in a small atlas of their own with the same faces, sizes and
// builder (so their metrics are exactly what a whole build gives them), and copies them into the
// band. Existing glyphs keep their texels and coordinates: the texts already drawn are not
// damaged, and the texture is updated in place. False when a whole build is needed: the band is
// full or missing, the theme changed, or colour emoji came in.
bool Fonts::addToBand() {
    if (!m_built || m_slots.empty() || m_bandRect < 0 || m_themeChanged.load()) return false;
    std::vector<ImWchar> fresh;
    std::size_t seen = 0;
    {
        std::lock_guard lock(m_noteMu);
        if (m_pua.size() != m_puaInAtlas) return false;
        seen = m_newPoints.size();
        for (std::size_t i = m_pointsInAtlas; i < seen; ++i)
            if (m_newPoints[i] <= 0xFFFF) fresh.push_back(static_cast<ImWchar>(m_newPoints[i]));
    }
    if (fresh.empty()) return false;
    const ImFontAtlasCustomRect* band = m_atlas.GetCustomRectByIndex(m_bandRect);
    if (!band || !band->IsPacked()) return false;

    // '?' as well, so that no font of the small atlas is left without a glyph (ImGui needs one
    // for its fallback) when the file has none of the new characters; it is not copied.
    std::vector<ImWchar> ranges{'?', '?'};
    for (ImWchar c : fresh) ranges.insert(ranges.end(), {c, c});
    ranges.push_back(0);
    ImFontAtlas small;
    small.Flags = m_atlas.Flags | ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
    small.TexGlyphPadding = m_atlas.TexGlyphPadding;
    small.FontBuilderIO = m_atlas.FontBuilderIO;
    small.FontBuilderFlags = m_atlas.FontBuilderFlags;
    for (const Slot& slot : m_slots) {
        ImFontConfig cfg = *slot.font->ConfigData;
        cfg.DstFont = nullptr;
        cfg.MergeMode = false;
        cfg.GlyphRanges = ranges.data();
        // The font file's buffer is shared, as in the whole build: added as owned (no copy) and
        // marked not owned right after, so the small atlas frees nothing of it.
        cfg.FontDataOwnedByAtlas = true;
        small.AddFont(&cfg);
        small.ConfigData.back().FontDataOwnedByAtlas = false;
    }
    if (!small.Build()) return false;
    unsigned char* from = nullptr;
    int fw = 0, fh = 0;
    small.GetTexDataAsRGBA32(&from, &fw, &fh);

    struct Placed {
        ImFont* font;
        const ImFontGlyph* glyph;
        int sx, sy, w, h, x, y;
    };
    std::vector<Placed> placed;
    int shelfX = m_shelfX, shelfY = m_shelfY, shelfHeight = m_shelfHeight;
    for (std::size_t i = 0; i < m_slots.size() && i < static_cast<std::size_t>(small.Fonts.Size); ++i) {
        for (ImWchar c : fresh) {
            const ImFontGlyph* g = small.Fonts[static_cast<int>(i)]->FindGlyphNoFallback(c);
            if (!g) continue;  // not in this font file: drawn with the fallback, as after a whole build
            Placed p{m_slots[i].font, g, static_cast<int>(std::lround(g->U0 * fw)), static_cast<int>(std::lround(g->V0 * fh)),
                     static_cast<int>(std::lround((g->U1 - g->U0) * fw)), static_cast<int>(std::lround((g->V1 - g->V0) * fh)), 0, 0};
            if (p.w > 0 && p.h > 0) {
                if (p.w + kBandPadding > band->Width) return false;
                if (shelfX + p.w + kBandPadding > band->Width) {
                    shelfX = 0;
                    shelfY += shelfHeight;
                    shelfHeight = 0;
                }
                if (shelfY + p.h + kBandPadding > band->Height) return false;
                p.x = band->X + shelfX;
                p.y = band->Y + shelfY;
                shelfX += p.w + kBandPadding;
                shelfHeight = std::max(shelfHeight, p.h + kBandPadding);
            }
            placed.push_back(p);
        }
    }

    std::unique_lock lock(m_atlasMu);
    unsigned char* to = nullptr;
    int tw = 0, th = 0;
    m_atlas.GetTexDataAsRGBA32(&to, &tw, &th);
    if (!to || tw <= 0 || th <= 0) return false;
    TexelRect added = texelsAdded;
    std::vector<ImFont*> touched;
    for (const Placed& p : placed) {
        for (int row = 0; row < p.h; ++row)
            std::memcpy(to + (static_cast<std::size_t>(p.y + row) * tw + p.x) * 4,
                        from + (static_cast<std::size_t>(p.sy + row) * fw + p.sx) * 4, static_cast<std::size_t>(p.w) * 4);
        if (p.w > 0 && p.h > 0) {
            added = added.empty() ? TexelRect{p.x, p.y, p.x + p.w, p.y + p.h}
                                  : TexelRect{std::min(added.x0, p.x), std::min(added.y0, p.y), std::max(added.x1, p.x + p.w),
                                              std::max(added.y1, p.y + p.h)};
        }
        const float u = 1.f / static_cast<float>(tw), v = 1.f / static_cast<float>(th);
        // The trailing tab glyph that the lookup table build adds goes, so that it is added once
        // again after the new glyphs rather than piling up.
        if (std::find(touched.begin(), touched.end(), p.font) == touched.end()) {
            touched.push_back(p.font);
            if (!p.font->Glyphs.empty() && p.font->Glyphs.back().Codepoint == '\t') p.font->Glyphs.pop_back();
        }
        const ImFontGlyph& g = *p.glyph;
        p.font->AddGlyph(nullptr, static_cast<ImWchar>(g.Codepoint), g.X0, g.Y0, g.X1, g.Y1, static_cast<float>(p.x) * u,
                         static_cast<float>(p.y) * v, static_cast<float>(p.x + p.w) * u, static_cast<float>(p.y + p.h) * v, g.AdvanceX);
    }
    for (ImFont* f : touched) f->BuildLookupTable();
    m_shelfX = shelfX;
    m_shelfY = shelfY;
    m_shelfHeight = shelfHeight;
    m_pointsInAtlas = seen;
    texelsAdded = added;
    g_measureEpoch++;
    return true;
}

bool Fonts::rebuildIfStale(const Theme& theme) {
    if (!m_stale.exchange(false)) return false;
    if (addToBand()) return true;
    ImFontGlyphRangesBuilder builder;
    std::size_t pointsInBuild = 0;
    builder.AddRanges(m_atlas.GetGlyphRangesDefault());
    // Punctuation the console texts use; everything else is added as texts bring it in.
    static const ImWchar kBase[] = {0x2010, 0x2027, 0x3000, 0x3011, 0xFF01, 0xFF1F, 0};
    builder.AddRanges(kBase);
    {
        std::lock_guard lock(m_noteMu);
        for (unsigned cp : m_newPoints) {
            if (cp <= 0xFFFF) builder.AddChar(static_cast<ImWchar>(cp));
        }
        pointsInBuild = m_newPoints.size();
        m_puaInAtlas = m_pua.size();
        // m_newPoints keeps every noted point: the ranges are rebuilt from all of them each time.
    }
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    // A new theme with other font files needs the faces loaded again.
    bool reload = !m_built || m_slots.empty();
    if (m_themeChanged.exchange(false) && m_built) {
        TextStyle bold, mono;
        bold.bold = true;
        mono.monospace = true;
        std::vector<ResourcePtr> now = {theme.Font({}), theme.Font(bold), theme.Font(mono)};
        std::erase(now, nullptr);
        auto same = [](const ResourcePtr& a, const ResourcePtr& b) {
            return a == b || (a && b && a->Name() == b->Name() && a->Content().size() == b->Content().size());
        };
        reload = now.size() != m_fontData.size() || !std::equal(now.begin(), now.end(), m_fontData.begin(), same);
    }
    std::unique_lock lock(m_atlasMu);
    m_ranges.assign(ranges.begin(), ranges.end());
    if (reload) {
        m_atlas.Clear();
        m_slots.clear();
        m_emojiRects.clear();
        m_bandRect = -1;
        m_fontData.clear();
        struct FaceFile {
            FontFace face;
            TextStyle style;
        };
        TextStyle regular, bold, mono;
        bold.bold = true;
        mono.monospace = true;
        FaceFile faces[] = {{FontFace::Regular, regular}, {FontFace::Bold, bold}, {FontFace::Mono, mono}};
        for (auto& f : faces) {
            ResourcePtr res = theme.Font(f.style);
            if (!res || res->Content().empty()) {
                core::logf("kit: no font for the console text");
                continue;
            }
            m_fontData.push_back(res);
            auto* data = &res->Content();
            int index = splitFace(res->Name()).second;
            std::vector<float> sizes;
            for (float size : kSizes) {
                if (f.face == FontFace::Bold && size != 14 && size != 18) continue;
                if (f.face == FontFace::Mono && size != 14) continue;
                sizes.push_back(size);
                // Each size again in whole pixels at the content scale, for the windows that follow it.
                if (m_pixelScale != 1) sizes.push_back(std::round(size * m_pixelScale));
            }
            for (float size : sizes) {
                ImFontConfig cfg;
                // Every face and size reads the one buffer of the resource, which m_fontData keeps
                // alive. ImGui 1.86 copies the data of a font it does not own when adding it, so
                // the font goes in as owned (no copy) and is marked not owned right after, so
                // that clearing the atlas never frees the resource's buffer.
                cfg.FontDataOwnedByAtlas = true;
                cfg.FontNo = index;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.PixelSnapH = true;
                std::snprintf(cfg.Name, sizeof cfg.Name, "kit-%d-%g", static_cast<int>(f.face), size);
                ImFont* font = m_atlas.AddFontFromMemoryTTF(const_cast<char*>(data->data()), static_cast<int>(data->size()), size, &cfg,
                                                            m_ranges.data());
                if (!m_atlas.ConfigData.empty() && m_atlas.ConfigData.back().FontData == data->data())
                    m_atlas.ConfigData.back().FontDataOwnedByAtlas = false;
                if (font) m_slots.push_back({f.face, size, font});
            }
        }
        if (m_slots.empty()) {
            // No font at all: ImGui's built-in one keeps the windows usable.
            ImFont* font = m_atlas.AddFontDefault();
            m_slots.push_back({FontFace::Regular, 13, font});
        }
    } else {
        for (auto& cfg : m_atlas.ConfigData) cfg.GlyphRanges = m_ranges.data();
    }
    m_atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    // The texture is as tall as what it holds: a power-of-two height would double it whenever
    // the free band tipped it over.
    m_atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    m_atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    addEmojiRects();
    // The band holds as many characters at the content scale as at a scale of 1.
    const int bandSide = static_cast<int>(std::ceil(kBandSide * m_pixelScale));
    if (m_bandRect < 0) m_bandRect = m_atlas.AddCustomRectRegular(bandSide, bandSide);
    m_atlas.ClearTexData();
    if (!m_atlas.Build()) core::logf("kit: font atlas build failed");
    paintEmoji();
    m_shelfX = m_shelfY = m_shelfHeight = 0;
    m_pointsInAtlas = pointsInBuild;
    m_built = true;
    textureStale = true;
    texelsAdded = {};
    g_measureEpoch++;
    return true;
}

ImFont* Fonts::font(FontFace face, float size) const {
    ImFont* best = nullptr;
    float bestSize = 0;
    for (const Slot& s : m_slots) {
        if (s.face != face) continue;
        // The smallest slot at least as large, else the largest.
        if (!best || (s.size >= size && (bestSize < size || s.size < bestSize)) || (bestSize < size && s.size > bestSize)) {
            best = s.font;
            bestSize = s.size;
        }
    }
    if (!best && face != FontFace::Regular) return font(FontFace::Regular, size);
    if (!best && !m_slots.empty()) best = m_slots[0].font;
    return best;
}

SizeF measure(Fonts& fonts, std::string_view text, FontFace face, float size, float wrapWidth) {
    std::shared_lock lock(fonts.mutex());
    // With the faces the windows that follow the content scale draw the text with.
    ImFont* f = fonts.built() ? fonts.font(face, size * fonts.pixelScale()) : nullptr;
    if (!f || !f->IsLoaded()) {
        // Before the atlas exists: an estimate that the first rebuild replaces.
        float w = 0;
        for (char32_t cp : core::utf8::toRunes(text)) w += cp < 0x1100 ? size * 0.55f : size;
        return {std::ceil(w), std::ceil(size * 1.35f)};
    }
    std::string mapped = fonts.mapText(text);
    ImVec2 s = f->CalcTextSizeA(size, FLT_MAX, wrapWidth > 0 ? wrapWidth : 0.f, mapped.data(), mapped.data() + mapped.size());
    return {std::ceil(s.x), std::ceil(std::max(s.y, size * 1.2f))};
}

}  // namespace detail

SizeF MeasureText(std::string_view text, float size, TextStyle style) {
    auto app = detail::currentApp();
    if (!app) {
        float w = 0;
        for (char32_t cp : core::utf8::toRunes(text)) w += cp < 0x1100 ? size * 0.55f : size;
        return {w, size * 1.35f};
    }
    detail::noteText(text);
    return detail::measure(app->fonts, text,
                           style.monospace ? detail::FontFace::Mono : style.bold ? detail::FontFace::Bold
                                                                                  : detail::FontFace::Regular,
                           size);
}

// ---- default theme fonts ----

namespace {
ResourcePtr loadFontFile(const std::string& path, int index) {
    auto bytes = core::readFile(path, core::kAssetReadLimit);
    if (!bytes || bytes->empty()) return nullptr;
    std::string name = std::filesystem::path(path).filename().string();
    if (index != 0) name += "#" + std::to_string(index);
    return std::make_shared<Resource>(name, std::move(*bytes));
}

FontFile cjkFont(bool bold, bool mono, const std::string& folder) {
    if (!folder.empty()) {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(folder, ec)) {
            std::string n = e.path().filename().string();
            std::string lower;
            for (char c : n) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool isFont = lower.ends_with(".ttf") || lower.ends_with(".otf") || lower.ends_with(".ttc");
            bool cjk = lower.find("cjk") != std::string::npos || lower.find("sc") != std::string::npos ||
                       lower.find("hei") != std::string::npos || lower.find("song") != std::string::npos;
            if (isFont && cjk && (lower.find("bold") != std::string::npos) == bold) return {e.path().string(), 0};
        }
    }
    std::string pattern = mono ? "Noto Sans Mono CJK SC" : "Noto Sans CJK SC";
    pattern += bold ? ":weight=bold" : ":weight=regular";
    pattern += ":lang=zh-cn";
    FontFile f = findFont(pattern);
    if (f.path.empty()) f = findFont(std::string("sans-serif:lang=zh-cn") + (bold ? ":weight=bold" : ""));
    return f;
}
}  // namespace

ResourcePtr DefaultTheme::Font(TextStyle style) const {
    std::string regular, mono, symbol, folder;
    ResourcePtr slot;
    {
        std::lock_guard lock(m_mu);
        regular = m_regular;
        mono = m_mono;
        symbol = m_symbol;
        folder = m_folder;
        if (style.tabWidth >= kFontSlotBase) {
            auto it = m_slots.find(style.tabWidth);
            if (it != m_slots.end()) slot = it->second;
        }
    }
    if (slot) return slot;
    std::string key;
    FontFile file;
    if (style.monospace && !mono.empty()) file = {mono, 0};
    else if (style.symbol && !symbol.empty()) file = {symbol, 0};
    else if (!style.monospace && !style.symbol && !regular.empty() && !style.bold) file = {regular, 0};
    else file = cjkFont(style.bold, style.monospace, folder);
    if (file.path.empty()) return nullptr;
    key = file.path + "#" + std::to_string(file.index);
    {
        std::lock_guard lock(m_mu);
        auto it = m_loaded.find(key);
        if (it != m_loaded.end()) return it->second;
    }
    ResourcePtr res = loadFontFile(file.path, file.index);
    std::lock_guard lock(m_mu);
    if (res) m_loaded[key] = res;
    return res;
}

void DefaultTheme::SetRegularFont(std::string path) {
    std::lock_guard lock(m_mu);
    m_regular = std::move(path);
}
void DefaultTheme::SetMonospaceFont(std::string path) {
    std::lock_guard lock(m_mu);
    m_mono = std::move(path);
}
void DefaultTheme::SetSymbolFont(std::string path) {
    std::lock_guard lock(m_mu);
    m_symbol = std::move(path);
}
void DefaultTheme::SetFontFolder(std::string path) {
    std::lock_guard lock(m_mu);
    m_folder = std::move(path);
}
void DefaultTheme::RegisterFontSlot(int id, ResourcePtr font) {
    std::lock_guard lock(m_mu);
    m_slots[id] = std::move(font);
}
void DefaultTheme::RemoveFontSlot(int id) {
    std::lock_guard lock(m_mu);
    m_slots.erase(id);
}
std::string DefaultTheme::RegularFontPath() const {
    std::lock_guard lock(m_mu);
    if (!m_regular.empty()) return m_regular;
    return cjkFont(false, false, m_folder).path;
}
std::string DefaultTheme::BoldFontPath() const {
    std::lock_guard lock(m_mu);
    return cjkFont(true, false, m_folder).path;
}
std::string DefaultTheme::MonospaceFontPath() const {
    std::lock_guard lock(m_mu);
    if (!m_mono.empty()) return m_mono;
    return cjkFont(false, true, m_folder).path;
}

}  // namespace orvanta::kit
