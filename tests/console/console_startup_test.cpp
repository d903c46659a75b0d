// Start-up pieces that need no display: the icon search and the main window's geometry limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <stb_image_write.h>

#include "console/icons.hpp"
#include "console/startup/main_window_geometry.hpp"
#include "console/startup/startup.hpp"
#include "console/ui_tasks.hpp"
#include "core/log.hpp"
#include "core/prefs.hpp"
#include "kit/resource.hpp"
#include "kit/theme.hpp"

// librsvg lays out SVG text through pango and fontconfig on glib worker threads that the
// sanitizer cannot see into.
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so.1\nrace:libglib-2.0.so.0\n"; }

namespace orvanta::console {
namespace {

namespace fs = std::filesystem;

// Each instance owns one scratch folder on disk and removes it when it goes out of scope, so a
// test declares a Tree as a local and must not use its paths after that.
class Tree {
public:
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // trees of one process apart: the first two trees of process 4711 end in 4711-0 and 4711-1.
    Tree() : m_root(fs::temp_directory_path() / ("console-icons-" + std::to_string(::getpid()) + "-" + std::to_string(s_n++))) {
        fs::create_directories(m_root);
    }
    ~Tree() {
        // The overload with an error code keeps a failed clean-up from throwing out of the
        // destructor, which would end the whole test program.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    // A folder `depth` levels below the root.
    fs::path deep(int depth) const {
        fs::path p = m_root;
        // The levels nest, so deep(2) is root/d0/d1 and a parent of deep(5); deep(0) is the root
        // itself. Searches that climb from one depth to another rely on this.
        for (int i = 0; i < depth; i++) p /= "d" + std::to_string(i);
        fs::create_directories(p);
        return p;
    }
    static void write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        // The stream is a temporary: it is closed, and its content written out, at the end of this
        // statement, before a loader opens the file. An existing file is replaced.
        std::ofstream(file, std::ios::binary) << content;
    }
    const fs::path& root() const { return m_root; }

private:
    fs::path m_root;
    static inline int s_n = 0;
};

const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>)";

// The first base folder itself and eight parents are searched. An asset at the root is reached
// from depth 8 in exactly eight steps and missed from depth 9; depths 3 and 3 need no step, 2 and
// 5 need three.
TEST(IconSearch, FindsAssetsUpToEightParentsAndTriesTheNextBase) {
    struct Case {
        int assetDepth;  // where assets/app_icon lies, below the root
        int startDepth;  // the first base folder
        bool found;
    };
    for (Case c : {Case{0, 8, true}, Case{0, 9, false}, Case{3, 3, true}, Case{2, 5, true}}) {
        SCOPED_TRACE(testing::Message() << "asset at " << c.assetDepth << ", start at " << c.startDepth);
        Tree t;
        Tree::write(t.deep(c.assetDepth) / "assets" / "app_icon" / "emoji_pin.svg", kSvg);
        // The blanks around the name are deliberate: the file on disk has none, so it is found
        // only if the name is trimmed first.
        auto res = loadEmojiButtonIconResource({t.deep(c.startDepth)}, " emoji_pin.svg ");
        EXPECT_EQ(res != nullptr, c.found);
        if (!c.found) {
            // From the second base folder, close enough, it is found.
            EXPECT_TRUE(loadEmojiButtonIconResource({t.deep(c.startDepth), t.deep(c.assetDepth + 1)}, "emoji_pin.svg"));
        }
    }
    Tree t;
    EXPECT_FALSE(loadEmojiButtonIconResource({t.root()}, "  "));
}

// Encodes a single opaque pixel in memory, so the test has a PNG that really decodes without
// keeping a binary file beside the sources.
std::string tinyPng() {
    unsigned char px[4] = {10, 20, 30, 255};
    std::string out;
    // The lambda captures nothing because the library takes a plain function pointer; the string
    // travels through the context argument instead. Appending keeps the result right however many
    // pieces the encoder delivers. The last argument is the row stride: 1 pixel of 4 bytes.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), static_cast<size_t>(size)); },
                           &out, 1, 1, 4, px, 4);
    return out;
}

TEST(IconSearch, AppIconSkipsAFolderNamedLikeTheIconAndUndecodableFiles) {
    Tree t;
    auto dir = t.root() / "assets" / "app_icon";
    // A folder with a candidate's name exists as a path but cannot be read as a picture. It stays
    // there for the whole test, so the later success shows that the search passes over it.
    fs::create_directories(dir / "translation.ico");
    // The file exists and begins like a PNG, so only an attempt to decode it tells that it is
    // unusable.
    Tree::write(dir / "translation.png", "\x89PNG broken");
    EXPECT_FALSE(loadAppIconResource({t.root()}));
    Tree::write(dir / "translation.png", tinyPng());
    auto res = loadAppIconResource({t.root()});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Name(), "translation.png");
    // No asset folder at all: no icon, and no error.
    Tree empty;
    EXPECT_FALSE(loadAppIconResource({empty.root()}));
}

TEST(IconSearch, GearWithATextElementIsReplacedAndAnEmptyGearFallsBack) {
    kit::ResourcePtr fallback = kit::Theme().Icon("settings");
    struct Case {
        // Null and the empty string are different cases: null writes no file, while the empty
        // string writes a gear.svg of zero bytes.
        const char* gear;  // null: no gear.svg
        bool emojiSettings;
        std::string wantName;  // empty: the theme icon
    };
    // The odd spelling of the text element checks that its name is matched whatever its case. The
    // second gear draws nothing but has no text element, so it is kept under its own name. An
    // empty gear file gives way to emoji_settings.svg, and without that to the theme icon.
    std::vector<Case> cases = {
        {R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><TeXt x="1">g</TeXt></svg>)", false, "gear-normalized.svg"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>", false, "gear.svg"},
        {"", true, "emoji_settings.svg"},
        {"", false, ""},
        {nullptr, false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.wantName.empty() ? "theme" : c.wantName);
        Tree t;
        auto dir = t.root() / "assets" / "app_icon";
        fs::create_directories(dir);
        if (c.gear) Tree::write(dir / "gear.svg", c.gear);
        if (c.emojiSettings) Tree::write(dir / "emoji_settings.svg", kSvg);
        auto res = settingsIconOrFallback({t.root()}, fallback);
        ASSERT_TRUE(res);
        if (c.wantName.empty()) { EXPECT_EQ(res, fallback); }
        else EXPECT_EQ(res->Name(), c.wantName);
        if (c.wantName == "gear-normalized.svg") {
            // The replacement must contain the expected character sequence and, checked next,
            // still decode as a picture.
            EXPECT_NE(res->Content().find("\xE2\x9A\x99\xEF\xB8\x8F"), std::string::npos);
            EXPECT_TRUE(kit::DecodeImage(*res, 32, 32));
        }
    }
}

TEST(IconSearch, IconOrFallbackPrefersTheFile) {
    Tree t;
    auto theme = kit::Theme().Icon("delete");
    EXPECT_EQ(iconOrFallback({t.root()}, "emoji_broom.svg", theme), theme);
    Tree::write(t.root() / "assets" / "app_icon" / "emoji_broom.svg", kSvg);
    // The same call as before the file was written, so a remembered miss would fail here.
    auto res = iconOrFallback({t.root()}, "emoji_broom.svg", theme);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Name(), "emoji_broom.svg");
}

// The pictures the console ships in assets/app_icon: every button's file is found and draws
// something, the gear is drawn with shapes (no text element to replace), and the application icon
// is its drawing, packaging/orvanta.svg, as scripts/render-app-icon renders it.
TEST(ShippedPictures, EveryButtonHasItsPictureAndTheIconIsItsDrawing) {
    const std::vector<fs::path> bases{ORVANTA_SOURCE_DIR};
    // Counts the pixels whose alpha, every fourth byte from index 3, is above 128. More than 64 *
    // 64 / 10 = 409 of the 4096 must be, which catches a picture that decodes but comes out blank
    // or nearly so.
    auto drawsSomething = [](const kit::Resource& res) {
        auto img = kit::DecodeImage(res, 64, 64);
        if (!img) return false;
        std::size_t opaque = 0;
        for (std::size_t i = 3; i < (*img)->rgba.size(); i += 4) opaque += (*img)->rgba[i] > 128;
        return opaque > 64 * 64 / 10;
    };
    // A picture is covered by this test only when its name stands in this list, so a new button's
    // file has to be added here.
    for (const char* name : {"emoji_layers.svg", "emoji_cycle_blue_button.svg", "emoji_screen.svg", "emoji_image.svg",
                             "emoji_pin.svg", "emoji_broom.svg", "emoji_palette.svg", "emoji_transparency.svg",
                             "emoji_globe_original_style.svg", "emoji_input_clear_alt.svg", "emoji_alert_red.svg",
                             "emoji_reset_loop_alt.svg", "emoji_settings.svg"}) {
        SCOPED_TRACE(name);
        auto res = loadEmojiButtonIconResource(bases, name);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->Name(), name);
        EXPECT_TRUE(drawsSomething(*res));
    }
    auto hot = loadHotwordIconResource(bases);
    ASSERT_TRUE(hot);
    EXPECT_TRUE(drawsSomething(*hot));
    // With a null fallback a missing gear shows up as null instead of being hidden by a theme
    // icon. The name checked below would be gear-normalized.svg if a text element had been
    // replaced.
    auto gear = settingsIconOrFallback(bases, nullptr);
    ASSERT_TRUE(gear);
    EXPECT_EQ(gear->Name(), "gear.svg");
    EXPECT_TRUE(drawsSomething(*gear));

    auto icon = loadAppIconResource(bases);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->Name(), "translation.png");
    auto drawing = kit::LoadResourceFromPath(fs::path(ORVANTA_SOURCE_DIR) / "packaging" / "orvanta.svg");
    ASSERT_TRUE(drawing);
    auto png = kit::DecodeImage(*icon);
    // The drawing has no fixed pixel size, so it is rendered at the 256 by 256 that the icon is
    // required to have; only then do equal indexes mean the same pixel. The double dereference
    // goes through the load result and then the resource pointer.
    auto svg = kit::DecodeImage(**drawing, 256, 256);
    ASSERT_TRUE(png && svg);
    ASSERT_EQ((*png)->width, 256);
    ASSERT_EQ((*png)->height, 256);
    // The loop below indexes both buffers by the size of the first, so unequal sizes must stop the
    // test here.
    ASSERT_EQ((*svg)->rgba.size(), (*png)->rgba.size());
    // Premultiplied, so that edge pixels of little coverage compare by what they add.
    std::size_t apart = 0;
    const auto& a = (*png)->rgba;
    const auto& b = (*svg)->rgba;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            // With alpha 10, a red of 200 becomes 200 * 10 / 255 = 7 and a red of 100 becomes 3: a
            // difference of 4, which passes, although the raw values are 100 apart. Alpha itself
            // is compared as it is.
            const int pa = c == 3 ? a[i + 3] : a[i + c] * a[i + 3] / 255;
            const int pb = c == 3 ? b[i + 3] : b[i + c] * b[i + 3] / 255;
            if (std::abs(pa - pb) > 4) {
                ++apart;
                // One differing channel is enough, and leaving the loop counts the pixel once.
                break;
            }
        }
    }
    EXPECT_EQ(apart, 0u) << "assets/app_icon/translation.png is not packaging/orvanta.svg rendered: run scripts/render-app-icon";
}

TEST(MainWindowGeometry, SizeAndPositionLimits) {
    struct Case {
        const char* name;
        // An absent value means that the key is never written, so the reader has to supply its own
        // default.
        std::optional<long long> width, height, x, y;
        std::optional<bool> posSaved;
        int wantW, wantH;
        bool wantPos;
        bool wantPosSavedAfter;
    };
    // The rows pin the width to 640 to 2200 and the height to 600 to 1400, with 900 by 820 when
    // nothing is saved. A position counts only if its saved flag is set and both coordinates are
    // within the limit: -31999 still is, -32000 is not.
    std::vector<Case> cases = {
        {"defaults", {}, {}, {}, {}, {}, 900, 820, false, false},
        {"too wide, too low", 5000, 100, {}, {}, {}, 2200, 600, false, false},
        {"too narrow, too tall", 100, 5000, {}, {}, {}, 640, 1400, false, false},
        {"inside", 1000, 700, 40, -50, true, 1000, 700, true, true},
        {"position defaults to 80", {}, {}, {}, {}, true, 900, 820, true, true},
        {"x beyond the limit", {}, {}, 40000, 10, true, 900, 820, false, false},
        {"y at the limit", {}, {}, 0, -31999, true, 900, 820, true, true},
        {"y beyond the limit", {}, {}, 0, -32000, true, 900, 820, false, false},
        {"position not saved", {}, {}, 10, 10, false, 900, 820, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::MemoryPreferenceStore prefs;
        if (c.width) prefs.setInt("main.window.width", *c.width);
        if (c.height) prefs.setInt("main.window.height", *c.height);
        if (c.x) prefs.setInt("main.window.pos_x", *c.x);
        if (c.y) prefs.setInt("main.window.pos_y", *c.y);
        if (c.posSaved) prefs.setBool("main.window.pos_saved", *c.posSaved);
        MainWindowGeometry g = readMainWindowGeometry(prefs);
        EXPECT_EQ(g.width, c.wantW);
        EXPECT_EQ(g.height, c.wantH);
        EXPECT_EQ(g.hasPosition, c.wantPos);
        if (g.hasPosition) {
            EXPECT_EQ(g.x, c.x.value_or(80));
            EXPECT_EQ(g.y, c.y.value_or(80));
        }
        // Reading can also write: a position out of range clears the flag that was set true above,
        // so the bad position is not tried again at the next start.
        EXPECT_EQ(prefs.getBool("main.window.pos_saved", false), c.wantPosSavedAfter);
    }
}

// The console's outer rectangle (a 1 px frame with a 22 px title bar and a 5 px bottom edge)
// against a work area: moved in as little as it takes, at the size it was meant to have (the
// saved one) as far as the area has room for it, whatever size the window has now.
TEST(MainWindowGeometry, FitIntoTheWorkAreaMovesAndShrinksAsLittleAsItTakes) {
    using platform::x11::Rect;
    struct Case {
        const char* name;
        // The outer rectangle is the canvas plus the frame: 2 px wider and 22 + 5 = 27 px higher,
        // so a canvas of 1227 by 693 gives 1229 by 720.
        Rect outer;
        kit::SizeF canvas;
        std::optional<kit::SizeF> wanted;  // the canvas size when not given
        Rect area;
        // No value means that the window is to be left as it is.
        std::optional<MainWindowFit> want;
    };
    const Rect small{0, 0, 1280, 720};
    const Rect projector{1280, 0, 1920, 1080};
    // In the laptop row the wanted canvas of 1300 by 900 needs 1302 by 927 outside. The projector
    // has room for that, so x moves from 700 to its left edge at 1280 and y from 500 up to 1080 -
    // 927 = 153. On the small screen the same wish is cut to 1278 by 693, which the window already
    // has, so nothing is to be done.
    for (const auto& c : std::vector<Case>{
             {"inside already", {1, 0, 1229, 720}, {1227, 693}, {}, small, std::nullopt},
             {"too low for the screen", {0, 0, 1229, 842}, {1227, 815}, {}, small, MainWindowFit{0, 0, {1227, 693}}},
             {"saved where a larger screen had room", {600, 400, 1229, 720}, {1227, 693}, {}, small,
              MainWindowFit{51, 0, {1227, 693}}},
             {"a panel at the top", {0, 0, 1229, 720}, {1227, 693}, {}, {0, 28, 1280, 692},
              MainWindowFit{0, 28, {1227, 665}}},
             {"wider than the screen as well", {-40, 10, 1602, 500}, {1600, 473}, {}, small,
              MainWindowFit{0, 10, {1278, 473}}},
             {"cut by the window manager to the laptop, saved on the projector", {700, 500, 1280, 720}, {1278, 693},
              kit::SizeF{1300, 900}, projector, MainWindowFit{1280, 153, {1300, 900}}},
             {"cut by the window manager, inside the area it is meant for", {0, 0, 1280, 720}, {1278, 693},
              kit::SizeF{1300, 900}, small, std::nullopt},
             {"inside already, smaller than wanted", {1300, 100, 1229, 720}, {1227, 693}, kit::SizeF{1300, 900},
              projector, MainWindowFit{1300, 100, {1300, 900}}},
         }) {
        SCOPED_TRACE(c.name);
        auto fit = fitMainWindowInto(c.outer, c.canvas, c.wanted.value_or(c.canvas), c.area);
        // Stops on a mismatch, so that past the next line both values exist and can be
        // dereferenced.
        ASSERT_EQ(fit.has_value(), c.want.has_value());
        if (!fit) continue;
        EXPECT_EQ(fit->x, c.want->x);
        EXPECT_EQ(fit->y, c.want->y);
        EXPECT_EQ(fit->canvas, c.want->canvas);
    }
}

TEST(RunOnUI, RunsDirectlyUntilTheHookIsSetThenPosts) {
    int direct = 0;
    runOnUI([&] { direct++; });
    EXPECT_EQ(direct, 1);
    std::vector<std::function<void()>> posted;
    // From here on the work is only queued; the counter stays at 1 until the test runs the queued
    // function itself.
    setRunOnUI([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    runOnUI([&] { direct++; });
    EXPECT_EQ(direct, 1);
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(direct, 2);
    // The hook outlives the test and refers to the local queue, so it must be removed before that
    // queue is destroyed.
    setRunOnUI(nullptr);
}

TEST(WiringCheck, NamesEveryEmptySlotAndHookAndReportsAFullWiring) {
    std::vector<std::string> lines;
    core::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    core::Slot<void()> filled, empty;
    core::Slot<bool(int)> alsoEmpty;
    filled.set([] {});
    // The hook list below reads this vector anew at each check, so clearing it later counts as
    // joining the hook.
    std::vector<std::string> unjoined{"display.clearTranslationDisplay"};
    WiringCheck check;
    check.slot("filled", filled);
    check.slot("translateNow", empty);
    check.slot("isBillableActive", alsoEmpty);
    check.hooks([&] { return unjoined; });
    // The missing names come back in the order of registration, and each also gets a log line of
    // its own; the line that reports a full wiring is not written.
    EXPECT_EQ(check.check(),
              (std::vector<std::string>{"translateNow", "isBillableActive", "display.clearTranslationDisplay"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("startup_unwired name=\"translateNow\""), std::string::npos) << lines[0];
    // Filled afterwards: the same check passes and says how many it saw.
    empty.set([] {});
    alsoEmpty.set([](int) { return true; });
    unjoined.clear();
    lines.clear();
    EXPECT_TRUE(check.check().empty());
    // The sink refers to the local lines, so it is taken away before the test ends.
    core::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // The three bindings are the three slots; a hook source that has nothing to report adds none.
    EXPECT_NE(lines[0].find("startup_wired bindings=3"), std::string::npos) << lines[0];
}

// A dependency struct as the start-up builds them: a slot filled later, callbacks, one that may be
// left empty, a nested hook struct and plain data.
struct ToyHooks {
    std::function<void()> flush;
    int level = 0;
};
struct ToyDeps {
    // A reference, so the check sees a slot that is filled after the struct was handed over.
    core::Slot<void()>& restart;
    std::function<void()> filled;
    std::function<int(int)> empty;
    std::function<void()> makeEngine;
    ToyHooks hooks;
    std::string path;
};

}  // namespace

// A specialisation cannot stand in the unnamed namespace, which does not enclose the primary
// template, so that namespace is closed above and opened again below.
template <>
struct MemberNames<ToyHooks> {
    static constexpr std::string_view type = "ToyHooks";
    static constexpr MemberName members[] = {{"flush"}, {"level"}};
};
// A list that leaves out a member, {{"restart"}, {"filled"}, {"empty"}}, does not build: the
// walk's static_assert says "the struct's name list must name each of its members".
template <>
struct MemberNames<ToyDeps> {
    static constexpr std::string_view type = "ToyDeps";
    // The entries carry no link to a member except their position, so they must follow the order
    // of declaration. The second text of makeEngine says what its being empty means and marks it
    // as allowed to be empty.
    static constexpr MemberName members[] = {{"restart"}, {"filled"}, {"empty"},
                                             {"makeEngine", "empty: the real engine"}, {"hooks"}, {"path"}};
};

namespace {

// Only direct members count: the nested hooks are one member, and the reference is one too.
static_assert(aggregate::memberCount<ToyDeps> == 6);
static_assert(aggregate::memberCount<ToyHooks> == 2);

TEST(WiringCheck, WalksEveryCallbackOfADependencyStructByName) {
    std::vector<std::string> lines;
    core::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    // Half wired: the slot, one callback and the nested hook are empty.
    core::Slot<void()> restart;
    WiringCheck half;
    // The struct is a temporary that is gone before check() runs, so the check cannot depend on
    // it; the slot it refers to is a local that lives on.
    half.callbacks(ToyDeps{.restart = restart, .filled = [] {}, .empty = {}, .makeEngine = {}, .hooks = {}, .path = "x"});
    // Nested members are reported by the path of member names, hence ToyDeps.hooks.flush and not
    // ToyHooks.flush. The empty makeEngine is left out, as are the plain data members path and
    // level.
    EXPECT_EQ(half.check(), (std::vector<std::string>{"ToyDeps.restart", "ToyDeps.empty", "ToyDeps.hooks.flush"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("startup_unwired name=\"ToyDeps.hooks.flush\""), std::string::npos) << lines[2];
    // Fully wired, the slot only after the struct was handed over; the optional maker stays empty.
    lines.clear();
    WiringCheck full;
    full.callbacks(ToyDeps{.restart = restart,
                           .filled = [] {},
                           .empty = [](int v) { return v; },
                           .makeEngine = {},
                           .hooks = {.flush = [] {}},
                           .path = {}});
    restart.set([] {});
    EXPECT_TRUE(full.check().empty());
    core::setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // The five are restart, filled, empty, makeEngine and hooks.flush: the optional callback is
    // counted even though it is empty.
    EXPECT_NE(lines[0].find("startup_wired bindings=5"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvanta::console
