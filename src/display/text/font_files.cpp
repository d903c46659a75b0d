/*
 * Finds font files on disk and turns them into shared FontResource objects. Folder lists and
 * per-script name lists meet in firstExistingFont, which yields a path, and loadFontResource turns
 * a path into a resource. A character that the chosen font lacks goes through fallbackFontFor,
 * which asks fontconfig and remembers the answer. The system folder list, the fallback table and
 * the collection-face memo live as long as the process, so answers already given do not follow
 * later changes to the installed fonts. The table and the memo have a mutex each, while FreeType
 * work here runs under the engine mutex.
 */
#include "display/text/font_files.hpp"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/strings.hpp"
#include "display/text/freetype_handles.hpp"

namespace fs = std::filesystem;

namespace orvanta::display::text {
namespace detail {

// The static is initialised once, even with several threads arriving together. A failed start is
// kept as null and not tried again, so callers test for null. FreeType wants opening and closing
// faces of one library serialised, hence engineMutex around its use.
FT_Library freetypeLibrary() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// Recursive, so a thread that already holds it can call collectionFaceWithTag, which locks it
// again. It is allocated and not freed, so code running during static destruction can still lock
// it.
std::recursive_mutex& engineMutex() {
    static auto* mu = new std::recursive_mutex;
    return *mu;
}

}  // namespace detail

namespace {

// Lower-casing first lets names such as "LEELAWAD.TTF" pass.
bool hasFontExtension(const fs::path& p) {
    std::string ext = core::toLower(p.extension().string());
    return ext == ".otf" || ext == ".ttc" || ext == ".ttf";
}

// Judges by name and kind alone and does not open the file. The error_code overloads turn a failed
// existence check into "not usable" instead of an exception.
bool isUsableFontFile(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || fs::is_directory(p, ec)) return false;
    return hasFontExtension(p);
}

// The caller passes the same seen set for a whole list, so a folder keeps its first position and
// later spellings of it are dropped. Whether the folder exists is not checked here; a missing one
// simply yields no files later.
void addFolder(std::vector<fs::path>& out, std::set<std::string>& seen, const fs::path& p) {
    std::string s = cleanPath(p.string());
    if (s.empty() || s == ".") return;
    if (!seen.insert(s).second) return;
    out.emplace_back(s);
}

// The installed fonts offered beside the console's own display fonts: on Windows the installation
// ships its display fonts in assets/disFonts (a Chinese, Hong Kong, Japanese, Korean, Latin,
// Russian, Thai, Arabic, Devanagari, Myanmar and Khmer face); here the system's Noto faces of those
// scripts stand in for them, in both weights, and the shipped language_fonts.json names them.
const std::vector<std::string>& systemScriptFontNames() {
    // The order here has no effect on the result, because listDisplayFonts sorts the ones it
    // finds.
    static const std::vector<std::string> names = {
        "NotoSansCJK-Regular.ttc",     "NotoSansCJK-Bold.ttc",        "NotoSans-Regular.ttf",
        "NotoSans-Bold.ttf",           "NotoSansThai-Regular.ttf",    "NotoSansThai-Bold.ttf",
        "NotoSansArabic-Regular.ttf",  "NotoSansArabic-Bold.ttf",     "NotoSansDevanagari-Regular.ttf",
        "NotoSansDevanagari-Bold.ttf", "NotoSansMyanmar-Regular.ttf", "NotoSansMyanmar-Bold.ttf",
        "NotoSansKhmer-Regular.ttf",   "NotoSansKhmer-Bold.ttf",
    };
    return names;
}

}  // namespace

// Works on the text alone, so symbolic links are not resolved. "/a/b/../c/" normalises to "/a/c/",
// and the loop then strips the slash to give "/a/c"; its size test keeps the root "/" from
// becoming empty. A blank path stays empty.
std::string cleanPath(std::string_view path) {
    std::string_view t = core::trim(path);
    if (t.empty()) return {};
    std::string s = fs::path(std::string(t)).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A non-null result means that the file could be opened, not that it holds a valid font. Each call
// builds a new object, so two loads of one file compare equal by value but not by pointer.
FontResourcePtr loadFontResource(std::string_view path, int faceIndex) {
    std::string clean = cleanPath(path);
    if (clean.empty()) return nullptr;
    std::error_code ec;
    if (!fs::is_regular_file(clean, ec)) return nullptr;
    std::ifstream in(clean, std::ios::binary);
    if (!in) return nullptr;
    // Reading four bytes catches files that open but cannot be read, and files shorter than that.
    // The bytes themselves are not examined.
    char probe[4];
    if (!in.read(probe, sizeof probe)) return nullptr;
    auto r = std::make_shared<FontResource>();
    r->name = fs::path(clean).filename().string();
    r->path = clean;
    r->faceIndex = faceIndex;
    return r;
}

// Relies on the Linux /proc link. The callers treat an empty result as "no such folder" and go on
// with the working folder.
fs::path executableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path();
}

// If fontconfig cannot load its configuration, the empty list is what every later call gets too.
// The configuration is a private one, destroyed once addFolder has copied the folder names out of
// it.
const std::vector<fs::path>& systemFontDirs() {
    static const std::vector<fs::path> dirs = [] {
        std::vector<fs::path> out;
        std::set<std::string> seen;
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return out;
        FcStrList* list = FcConfigGetFontDirs(config);
        if (list) {
            while (FcChar8* dir = FcStrListNext(list)) addFolder(out, seen, reinterpret_cast<const char*>(dir));
            FcStrListDone(list);
        }
        FcConfigDestroy(config);
        return out;
    }();
    return dirs;
}

// One seen set spans all groups: when the working folder is also the executable's folder, its two
// font folders appear once, and a system folder already listed for the application is left out of
// the system group. The system group is added last even when it is empty, so it is searched only
// after the application's folders.
std::vector<FontFolderGroup> candidateDirs() {
    std::vector<FontFolderGroup> groups;
    std::vector<fs::path> app;
    std::set<std::string> seen;
    fs::path exe = executableDir();
    if (!exe.empty()) {
        addFolder(app, seen, exe / "assets" / "fonts");
        addFolder(app, seen, exe / "configs" / "fonts");
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) {
        addFolder(app, seen, cwd / "assets" / "fonts");
        addFolder(app, seen, cwd / "configs" / "fonts");
    }
    for (auto& f : app) groups.push_back({FontFolderGroup::Kind::Application, {f}});
    FontFolderGroup sys{FontFolderGroup::Kind::System, {}};
    for (const auto& d : systemFontDirs()) {
        // These paths were cleaned when systemFontDirs built them, so they can be compared
        // directly with the set.
        if (seen.insert(d.string()).second) sys.folders.push_back(d);
    }
    groups.push_back(std::move(sys));
    return groups;
}

// The order matters: listDisplayFonts lets the earlier folder win when both hold a file of the
// same name.
std::vector<fs::path> displayFontDirs() {
    std::vector<fs::path> out;
    std::set<std::string> seen;
    fs::path exe = executableDir();
    if (!exe.empty()) addFolder(out, seen, exe / "assets" / "disFonts");
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) addFolder(out, seen, cwd / "assets" / "disFonts");
    return out;
}

// The group kind decides which loop is outermost. Take names x, y and folders A, B, where A holds
// only y and B only x: an Application group returns A/y, because the folder counts first, while a
// System group returns B/x, because the name counts first. An earlier group beats a later one in
// either case, and nothing found gives an empty string.
std::string firstExistingFont(const std::vector<FontFolderGroup>& groups, const std::vector<std::string>& names) {
    for (const auto& g : groups) {
        if (g.kind == FontFolderGroup::Kind::Application) {
            for (const auto& folder : g.folders) {
                for (const auto& name : names) {
                    if (core::trim(name).empty()) continue;
                    fs::path p = folder / name;
                    if (isUsableFontFile(p)) return p.string();
                }
            }
        } else {
            for (const auto& name : names) {
                if (core::trim(name).empty()) continue;
                for (const auto& folder : g.folders) {
                    fs::path p = folder / name;
                    if (isUsableFontFile(p)) return p.string();
                }
            }
        }
    }
    return {};
}

// Position is preference, so inserting a name high in the list can change the font on machines
// that have several of them. The bold collection stands last and serves only when none of the
// others is found.
const std::vector<std::string>& chineseFontNames() {
    static const std::vector<std::string> names = {
        "NotoSansCJKsc-Regular.otf", "NotoSansCJKsc-Regular.ttf", "NotoSansJP-Regular.ttf",
        "NotoSansKR-Regular.ttf", "NotoSansCJK-Regular.otf", "NotoSansCJK-Regular.ttf",
        "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC (TrueType).otf", "Noto Sans SC (TrueType).otf",
        "Noto Sans SC Medium (TrueType).otf", "PingFang.ttc", "Hiragino Sans GB.ttc", "STHeiti Light.ttc",
        "Microsoft YaHei UI.ttf", "Microsoft YaHei UI Bold.ttf", "msyh.ttc", "msyhbd.ttc", "msyhl.ttc",
        "simhei.ttf", "simsunb.ttf", "SimSunExtG.ttf", "NotoSansCJK-Bold.ttc",
    };
    return names;
}

const std::vector<std::string>& latinFontNames() {
    static const std::vector<std::string> names = {
        "NotoSans-Regular.ttf", "NotoSans-VariableFont_wdth,wght.ttf", "NotoSansArabic-VariableFont_wdth.ttf",
        "NotoSansMultilingual-Regular.ttf", "Noto Sans Multilingual.ttf", "Arial Unicode.ttf", "DejaVuSans.ttf",
        "tahoma.ttf", "Arial.ttf",
    };
    return names;
}

const std::vector<std::string>& arabicFontNames() {
    static const std::vector<std::string> names = {
        "NotoSansArabic-VariableFont_wdth.ttf", "NotoSansArabic-Regular.ttf", "NotoSansArabic-VariableFont_wght.ttf",
        "Noto Sans Arabic.ttf", "Arial Unicode.ttf", "tahoma.ttf",
    };
    return names;
}

// Some of these are collections; when one is found, FontTheme looks in it for the face whose
// family name ends in " KR".
const std::vector<std::string>& koreanFontNames() {
    static const std::vector<std::string> names = {
        "NotoSansKR-Regular.ttf", "NotoSansJP-Regular.ttf", "NotoSansCJKsc-Regular.ttf", "NotoSansCJK-Regular.otf",
        "NotoSansCJK-Regular.ttf", "Noto Sans CJK KR (TrueType).otf", "NotoSansKR-Regular.ttf",
        "AppleSDGothicNeo.ttc", "malgun.ttf", "malgunbd.ttf", "NotoSansCJK-Regular.ttc",
    };
    return names;
}

const std::vector<std::string>& thaiFontNames() {
    static const std::vector<std::string> names = {
        "BrevantSansThaiUI-Bold.ttf", "BrevantSansThaiUI-Light.ttf", "tahoma.ttf", "tahomabd.ttf", "LeelawUI.ttf",
        "LeelaUIb.ttf", "LEELAWAD.TTF", "LEELAWDB.TTF", "NotoSansThai-Regular.ttf", "Noto Sans Thai.ttf",
    };
    return names;
}

std::vector<DisplayFontOption> listDisplayFonts(const std::vector<fs::path>& folders,
                                                const std::vector<fs::path>& systemFolders) {
    auto byName = [](const DisplayFontOption& a, const DisplayFontOption& b) {
        return core::toLower(a.Name) < core::toLower(b.Name);
    };
    // The console's own display-font folders, in their order: a file hides a same-named one of a
    // later folder.
    std::vector<DisplayFontOption> out;
    // Holds full file names, extension included and case kept: "A.ttf" in a second folder is
    // hidden by the first, but "A.otf" and "A.ttf" are both listed, each with the Name "A".
    std::set<std::string> names;
    for (const auto& folder : folders) {
        std::error_code ec;
        // A missing or unreadable folder sets ec and is skipped, which is the normal case for an
        // installation without that folder.
        fs::directory_iterator it(folder, ec), end;
        if (ec) continue;
        std::vector<fs::path> entries;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            // A separate error code, so that a failed check of one entry does not end the walk
            // through the folder.
            std::error_code e2;
            if (it->is_directory(e2)) continue;
            entries.push_back(it->path());
        }
        // Directory iteration has no defined order; sorting makes the outcome repeatable,
        // including which file wins when two names become equal after trimming.
        std::sort(entries.begin(), entries.end());
        for (const auto& p : entries) {
            // The trimmed name serves for comparing and showing. The stored path uses the
            // untrimmed file name, since that is the one that can be opened.
            std::string name(core::trim(p.filename().string()));
            if (!hasFontExtension(fs::path(name))) continue;
            if (!names.insert(name).second) continue;
            out.push_back({fs::path(name).stem().string(), (folder / p.filename()).string()});
        }
    }
    std::stable_sort(out.begin(), out.end(), byName);
    // Then the installed stand-ins that no file of the console's own hides.
    if (!systemFolders.empty()) {
        FontFolderGroup sys{FontFolderGroup::Kind::System, systemFolders};
        std::vector<DisplayFontOption> standIns;
        for (const auto& name : systemScriptFontNames()) {
            if (names.contains(name)) continue;
            std::string found = firstExistingFont({sys}, {name});
            if (found.empty()) continue;
            names.insert(name);
            standIns.push_back({fs::path(name).stem().string(), found});
        }
        std::stable_sort(standIns.begin(), standIns.end(), byName);
        out.insert(out.end(), standIns.begin(), standIns.end());
    }
    return out;
}

// The display folders are worked out and read again on each call, while the system folder list
// comes from the cache.
std::vector<DisplayFontOption> listDisplayFonts() { return listDisplayFonts(displayFontDirs(), systemFontDirs()); }

// For "NotoSans-Regular.ttf", the texts "notosans-regular" and "NOTOSANS-REGULAR.TTF" both match.
// When two options share a Name, the earlier one is returned, so the file name or path is needed
// to reach the other.
std::optional<DisplayFontOption> resolveDisplayFont(const std::vector<DisplayFontOption>& options, std::string_view text) {
    std::string t = core::toLower(core::trim(text));
    if (t.empty()) return std::nullopt;
    for (const auto& o : options) {
        if (core::toLower(o.Name) == t || core::toLower(fs::path(o.Path).filename().string()) == t ||
            core::toLower(o.Path) == t) {
            return o;
        }
    }
    return std::nullopt;
}

namespace {

// Gives back one reference, the counterpart of the FcCharSetCopy in queryFallback.
struct CharSetCloser {
    void operator()(FcCharSet* c) const noexcept {
        if (c) FcCharSetDestroy(c);
    }
};

struct FallbackFont {
    FontResourcePtr font;
    std::unique_ptr<FcCharSet, CharSetCloser> coverage;
};

// The mutex guards both members. found keeps the fonts in the order they were discovered, and
// byRune records the answer for each rune asked, including a null one. Nothing is removed from
// either.
struct FallbackTable {
    std::mutex mu;
    std::vector<FallbackFont> found[2];  // by weight: regular, bold
    std::map<char32_t, FontResourcePtr> byRune[2];
};

// Not freed, so that text drawn during static destruction still finds a live table and mutex.
FallbackTable& fallbackTable() {
    static auto* t = new FallbackTable;
    return *t;
}

// Under the table's mutex.
std::optional<FallbackFont> queryFallback(char32_t rune, bool bold) {
    // Initialisation is tried once; after a failure each query ends here without a font.
    static const bool ready = FcInit() == FcTrue;
    if (!ready) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* want = FcCharSetCreate();
    FcCharSetAddChar(want, static_cast<FcChar32>(rune));
    FcPatternAddCharSet(pattern, FC_CHARSET, want);
    // The pattern holds its own reference to the set, so ours can be dropped at once.
    FcCharSetDestroy(want);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Fontconfig expects the configuration's rules and then the defaults to be applied before
    // matching; without them the sort would work on an incomplete pattern.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!set) return std::nullopt;
    std::optional<FallbackFont> out;
    // The set is ordered from best to worst match, but the pattern only states wishes. Each
    // candidate is therefore checked for the rune, for colour, for outlines and for a known
    // extension, and the first that passes and loads is taken.
    for (int i = 0; i < set->nfont && !out; ++i) {
        FcPattern* f = set->fonts[i];
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, rune)) continue;
        FcBool flag = FcFalse;
        // A font that does not state the property is kept, here as in the outline test below: only
        // an explicit colour font or an explicit non-outline font is passed over.
        if (FcPatternGetBool(f, FC_COLOR, 0, &flag) == FcResultMatch && flag) continue;
        if (FcPatternGetBool(f, FC_OUTLINE, 0, &flag) == FcResultMatch && !flag) continue;
        FcChar8* file = nullptr;
        if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (!hasFontExtension(fs::path(reinterpret_cast<const char*>(file)))) continue;
        int index = 0;
        FcPatternGetInteger(f, FC_INDEX, 0, &index);
        auto font = loadFontResource(reinterpret_cast<const char*>(file), index);
        if (!font) continue;
        // The character set belongs to the font set destroyed below, so a reference of our own is
        // taken to keep the coverage valid.
        out = FallbackFont{std::move(font), std::unique_ptr<FcCharSet, CharSetCloser>(FcCharSetCopy(has))};
    }
    FcFontSetDestroy(set);
    return out;
}

}  // namespace

// Tries the remembered answer for the rune, then the fonts already found, then fontconfig. If
// U+0E01 brings in a Thai font, U+0E02 is served from that font's coverage without another query.
// The lock is held throughout, so two threads cannot query for the same rune at once and add one
// font twice.
FontResourcePtr fallbackFontFor(char32_t rune, bool bold) {
    auto& t = fallbackTable();
    const int w = bold ? 1 : 0;
    std::lock_guard lock(t.mu);
    if (auto it = t.byRune[w].find(rune); it != t.byRune[w].end()) return it->second;
    FontResourcePtr font;
    for (const auto& f : t.found[w]) {
        if (FcCharSetHasChar(f.coverage.get(), static_cast<FcChar32>(rune))) {
            font = f.font;
            break;
        }
    }
    if (!font) {
        if (auto q = queryFallback(rune, bold)) {
            font = q->font;
            t.found[w].push_back(std::move(*q));
        }
    }
    // A null is stored as well, which spares a rune that no font covers from being searched for
    // again.
    t.byRune[w][rune] = font;
    return font;
}

// Results are remembered per path and tag, -1 included. The memo's lock is released during the
// scan, so it is not held while waiting for the engine mutex; two threads may then scan the same
// file, and the later one overwrites the entry.
int collectionFaceWithTag(const std::string& path, std::string_view tag) {
    static std::mutex mu;
    static std::map<std::string, int> memo;
    std::string key = path + "|" + std::string(tag);
    {
        std::lock_guard lock(mu);
        if (auto it = memo.find(key); it != memo.end()) return it->second;
    }
    int found = -1;
    {
        std::lock_guard lock(detail::engineMutex());
        FT_Library lib = detail::freetypeLibrary();
        FT_Face probe = nullptr;
        // Face index -1 makes FreeType open the file just to report how many faces it holds.
        if (lib && FT_New_Face(lib, path.c_str(), -1, &probe) == 0) {
            long count = probe->num_faces;
            FT_Done_Face(probe);
            // Stops at the first match and skips faces that do not open. With the tag " SC", the
            // 16 characters of "Noto Sans CJK SC" are compared from position 13, where " SC"
            // begins.
            for (long i = 0; i < count && found < 0; ++i) {
                FT_Face f = nullptr;
                if (FT_New_Face(lib, path.c_str(), i, &f) != 0) continue;
                // Copied, because the name belongs to the face closed on the next line.
                std::string family = f->family_name ? f->family_name : "";
                FT_Done_Face(f);
                // "Noto Sans CJK SC" but not "Noto Sans Mono CJK SC".
                if (family.size() >= tag.size() && family.compare(family.size() - tag.size(), tag.size(), tag) == 0 &&
                    family.find("Mono") == std::string::npos) {
                    found = static_cast<int>(i);
                }
            }
        }
    }
    std::lock_guard lock(mu);
    memo[key] = found;
    return found;
}

}  // namespace orvanta::display::text
