/*
 * Covers the console's switch to UTF-8 code pages, the building of UI preference keys, and colours
 * kept as hex text in a preference store. The code page cases run against a fake that records
 * which setters are called. The colour cases put raw text into a memory store and read it back
 * directly or through a legacy key, whose value is copied to the current one. Writing a colour
 * drops its alpha, so what is read after a write can differ from what was passed in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/entry.hpp"
#include "console/preference_keys.hpp"
#include "core/preference_keys.hpp"

namespace orvanta::console {
namespace {

// Stands in for the console and lists the setter calls in the order they come. The output setter
// takes the new page; the input setter fails and leaves its page as it was.
class FakeConsole : public platform::ConsoleCodePages {
public:
    FakeConsole(std::uint32_t out, std::uint32_t in) : m_out(out), m_in(in) {}
    std::uint32_t outputCodePage() override { return m_out; }
    std::uint32_t inputCodePage() override { return m_in; }
    core::Status setOutputCodePage(std::uint32_t cp) override {
        sets.push_back("out");
        m_out = cp;
        return {};
    }
    core::Status setInputCodePage(std::uint32_t) override {
        sets.push_back("in");
        return core::fail("invalid argument");  // ignored
    }
    std::vector<std::string> sets;

private:
    std::uint32_t m_out, m_in;
};

TEST(ConsoleEncoding, SwitchesOnlyPagesThatAreNotUtf8) {
    // Each side is judged by itself, output before input. A page of 0 is left alone just like
    // 65001, the UTF-8 page.
    struct Case {
        std::uint32_t out, in;
        std::vector<std::string> sets;
    } cases[] = {
        {936, 65001, {"out"}},
        {65001, 936, {"in"}},
        {936, 437, {"out", "in"}},
        {0, 0, {}},
        {65001, 65001, {}},
    };
    for (const auto& c : cases) {
        FakeConsole console(c.out, c.in);
        ensureConsoleEncoding(console);
        EXPECT_EQ(console.sets, c.sets) << c.out << "/" << c.in;
    }
}

TEST(PreferenceKeys, UiKeysAreNotTrimmed) {
    EXPECT_EQ(core::prefkeys::uiKey("shadow_color"), core::prefkeys::kShadowColor);
    EXPECT_EQ(core::prefkeys::uiKey(" x"), "ui. x");
}

TEST(PreferenceKeys, ColourReadsFallBackOnAnythingUnparsable) {
    // The alpha of 180 tells this default from a parsed six-digit colour, whose alpha is 255.
    const core::Rgba def{1, 2, 3, 180};
    // Blanks around the value, a missing # and lower case are accepted. Eight digits carry alpha
    // last, so 80 gives 128, but the three-digit form is not parsed.
    struct Case {
        std::optional<std::string> stored;
        core::Rgba want;
    } cases[] = {
        {" #ffe68c ", {255, 230, 140, 255}},
        {"FFE68C", {255, 230, 140, 255}},
        {"#FFE68C80", {255, 230, 140, 128}},
        {"#FFF", def},
        {"", def},
        {"yellow", def},
        {"#XXXXXX", def},
        {std::nullopt, def},
    };
    for (const auto& c : cases) {
        core::MemoryPreferenceStore prefs;
        // An absent key is left unset, so it is tested apart from a key holding empty text.
        if (c.stored) prefs.setString("ui.proj_text_color", *c.stored);
        EXPECT_EQ(colorPrefRead(prefs, "ui.proj_text_color", def), c.want) << c.stored.value_or("(absent)");
    }
}

TEST(PreferenceKeys, LegacyColourMigratesOnce) {
    core::MemoryPreferenceStore prefs;
    prefs.setString("ui.text_color", "#0A141E");
    // The bytes 0A, 14 and 1E are 10, 20 and 30. The read also copies the value to the current key
    // and leaves the legacy key in place.
    EXPECT_EQ(colorPrefReadLegacy(prefs, "ui.proj_text_color", "ui.text_color", {}), (core::Rgba{10, 20, 30, 255}));
    EXPECT_EQ(prefs.getString("ui.proj_text_color"), "#0A141E");
    EXPECT_EQ(prefs.getString("ui.text_color"), "#0A141E");
    // An unparsable current value counts as absent and is overwritten from the legacy key.
    prefs.setString("ui.proj_bg_color", "garbage");
    prefs.setString("ui.background_color", "#010203");
    EXPECT_EQ(colorPrefReadLegacy(prefs, "ui.proj_bg_color", "ui.background_color", {}), (core::Rgba{1, 2, 3, 255}));
    EXPECT_EQ(prefs.getString("ui.proj_bg_color"), "#010203");
    // Neither key: the default, nothing written.
    core::MemoryPreferenceStore empty;
    EXPECT_EQ(colorPrefReadLegacy(empty, "ui.a", "ui.b", {9, 9, 9, 9}), (core::Rgba{9, 9, 9, 9}));
    EXPECT_FALSE(empty.contains("ui.a"));
}

TEST(PreferenceKeys, WrittenColoursDropAlpha) {
    core::MemoryPreferenceStore prefs;
    colorPrefWrite(prefs, "ui.shadow_color", {0, 0, 0, 180});
    EXPECT_EQ(prefs.getString("ui.shadow_color"), "#000000");
    // The alpha of 180 was not stored, so the colour reads back as opaque.
    EXPECT_EQ(colorPrefRead(prefs, "ui.shadow_color", {}), (core::Rgba{0, 0, 0, 255}));
    // A legacy value with alpha migrates in the stored form; the read returns it as parsed.
    prefs.setString("ui.text_color", "#FFE68C80");
    EXPECT_EQ(colorPrefReadLegacy(prefs, "ui.proj_text_color", "ui.text_color", {}), (core::Rgba{255, 230, 140, 128}));
    // The current key answers from here on, so a later read gives alpha 255 where this first one
    // gave 128.
    EXPECT_EQ(prefs.getString("ui.proj_text_color"), "#FFE68C");
    EXPECT_EQ(prefs.getString("ui.text_color"), "#FFE68C80");
    colorPrefWrite(prefs, "ui.proj_text_color", {255, 230, 140, 255});
    EXPECT_EQ(prefs.getString("ui.proj_text_color"), "#FFE68C");
}

}  // namespace
}  // namespace orvanta::console
