/*
 * Derives subtitle styles from global settings, per-language overrides and fonts, and checks what
 * reaches the speaker display and the registered language displays. A rig keeps these inputs as
 * plain members and gives the styles object callbacks that read them, so a test changes a member,
 * calls applySubtitleStyles() and reads styles back from the displays and fill colours from the
 * rectangles. Languages must be in the registry before that call to be styled by it. Two further
 * tests drive the registry alone: key trimming, first-come entries, shown flags and reads during
 * writes.
 */
#include "display/styles/subtitle_styles.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "display/windows/window_registry.hpp"
#include "kit/canvas.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::display {
namespace {

// The background expected below the opacity threshold. It differs from the default 12, 12, 12 and
// from the 40, 50, 60 configured below, so a match can't come from either of those.
constexpr core::Rgba kKey{1, 2, 3, 255};

// Member order matters: speaker is built from clock, and styles takes the address of registry, so
// both come before their users. The callbacks capture this, so a rig must stay where it was
// constructed.
struct StyleRig {
    testing::ManualClock clock;
    SubtitleStyleSettings settings;
    std::string speakerLanguage = "中文";
    // English has no entry, so its lookup gives an empty path.
    std::map<std::string, std::string> fonts{{"中文", "/fonts/cjk.ttc"}, {"日语", "/fonts/jp.otf"}};
    std::map<std::string, LanguageStyleOverride> overrides;
    std::vector<std::string> overrideLookups;
    int singleRefreshes = 0;
    WindowRegistry registry;
    // The last member is the window, null here: styling has to work on the display and rectangle
    // alone.
    SpeakerSubtitleParts speaker{SourceStreamDisplay::New(clock), std::make_shared<kit::Rectangle>(), nullptr};

    // The callbacks read the members when they are called, so a value assigned after construction
    // is still seen by the next apply.
    SubtitleStyles styles{SubtitleStyleSources{
        .settings = [this] { return settings; },
        .speakerLanguage = [this] { return speakerLanguage; },
        .languageFont =
            [this](std::string_view lang) {
                // This map can't be searched by string_view, hence the temporary string.
                auto it = fonts.find(std::string(lang));
                return it == fonts.end() ? std::string() : it->second;
            },
        .overrides =
            [this](std::string_view lang) {
                // Logged before the lookup, so a language without an override is recorded too.
                overrideLookups.emplace_back(lang);
                auto it = overrides.find(std::string(lang));
                return it == overrides.end() ? LanguageStyleOverride{} : it->second;
            },
        .speaker = [this] { return speaker; },
        .registry = &registry,
        .refreshSingleWindow = [this] { ++singleRefreshes; },
        .refreshWindow = nullptr,
    }};

    // The registry's answer is dropped, so adding a language twice is silent and the second
    // display and rectangle are discarded.
    void addLanguage(const std::string& lang) {
        registry.addLanguage(lang, SourceStreamDisplay::New(clock), std::make_shared<kit::Rectangle>());
    }
};

TEST(SubtitleStylesTest, BaseStyleTakesTheGlobalValues) {
    SubtitleStyleSettings s;
    s.committedColor = {10, 20, 30, 255};
    s.visibleLines = 0;
    auto style = baseSubtitleStyle(s);
    EXPECT_EQ(style.committedColor, s.committedColor);
    EXPECT_EQ(style.liveColor, (core::Rgba{255, 230, 140, 255}));
    EXPECT_EQ(style.backgroundColor, (core::Rgba{12, 12, 12, 255}));
    EXPECT_EQ(style.borderColor, (core::Rgba{0, 0, 0, 0}));
    EXPECT_EQ(style.textSize, 36);
    EXPECT_EQ(style.padding, 12);
    EXPECT_EQ(style.visibleLines, 1);  // never below 1
    EXPECT_TRUE(style.shadowEnabled);
    EXPECT_EQ(style.shadowColor, (core::Rgba{0, 0, 0, 180}));
    EXPECT_EQ(style.shadowOffset.x, 2);
    EXPECT_EQ(style.shadowOffset.y, 2);
    EXPECT_TRUE(style.fontPath.empty());
}

TEST(SubtitleStylesTest, TransparentModePaintsEveryBackgroundInTheColourKey) {
    struct Case {
        double opacity;
        core::Rgba want;
    };
    // The switch lies between the two middle cases: 0.998 still gives the key colour, while 0.999
    // counts as opaque and keeps 40, 50, 60.
    for (const auto& c : std::vector<Case>{{0.2, kKey}, {0.998, kKey}, {0.999, {40, 50, 60, 255}}, {1.0, {40, 50, 60, 255}}}) {
        // A fresh rig per opacity, so no colour can be left over from the previous case.
        StyleRig rig;
        rig.settings.backgroundColor = {40, 50, 60, 255};
        rig.settings.opacity = c.opacity;
        rig.addLanguage("英语");
        rig.addLanguage("日语");
        rig.styles.applySubtitleStyles();
        EXPECT_EQ(rig.speaker.display->GetStyle().backgroundColor, c.want) << c.opacity;
        EXPECT_EQ(rig.speaker.background->FillColor(), c.want) << c.opacity;
        for (const auto& e : rig.registry.entries()) {
            EXPECT_EQ(e.display->GetStyle().backgroundColor, c.want) << e.language << " " << c.opacity;
            EXPECT_EQ(e.background->FillColor(), c.want) << e.language << " " << c.opacity;
        }
        // A second way to get the same colour; it has to agree with what was pushed to the
        // rectangles.
        EXPECT_EQ(rig.styles.backgroundFill(), c.want);
    }
}

TEST(SubtitleStylesTest, LanguagesTakeTheirOverridesAndFontsWhileTheSpeakerKeepsTheGlobalValues) {
    StyleRig rig;
    rig.settings.textSize = 40;
    rig.settings.visibleLines = 3;
    // The fields are text size, then visible lines, and 0 means "use the global value": {0, 5}
    // gives 40 and 5, and {48, 0} below gives 48 and 3.
    rig.overrides["英语"] = {0, 5};
    rig.overrides["日语"] = {48, 0};
    rig.addLanguage("英语");
    rig.addLanguage("日语");
    // Japanese also has an override of 48, so a speaker text size of 40 shows that the speaker
    // takes font and language from its language but not the override.
    rig.speakerLanguage = "日语";
    rig.styles.applySubtitleStyles();

    auto speaker = rig.speaker.display->GetStyle();
    EXPECT_EQ(speaker.textSize, 40);
    EXPECT_EQ(speaker.visibleLines, 3);
    EXPECT_EQ(speaker.fontPath, "/fonts/jp.otf");  // the speaker language's font
    EXPECT_EQ(speaker.language, "ja");               // and its language, down to the text engine
    EXPECT_EQ(overlayStyleForRun(speaker, false).language, "ja");

    auto en = rig.registry.display("英语")->GetStyle();
    EXPECT_EQ(en.textSize, 40);
    EXPECT_EQ(en.visibleLines, 5);
    EXPECT_EQ(en.fontPath, "");  // no configured font: the engine's default
    auto ja = rig.registry.display("日语")->GetStyle();
    EXPECT_EQ(ja.textSize, 48);
    EXPECT_EQ(ja.visibleLines, 3);
    EXPECT_EQ(ja.fontPath, "/fonts/jp.otf");
    EXPECT_EQ(en.language, "en");
    EXPECT_EQ(ja.language, "ja");
    // The lambda copies en and changes the language alone, so no other field can make the keys
    // differ.
    EXPECT_NE(sourceStreamStyleKey(en), sourceStreamStyleKey([&] {
                  auto other = en;
                  other.language = "ja";
                  return other;
              }())) << "layouts of two languages share a cache entry";
    // Colours and the rest of the base style are shared.
    EXPECT_EQ(ja.committedColor, speaker.committedColor);
    EXPECT_EQ(ja.padding, 12);
    EXPECT_EQ(ja.shadowOffset.x, 2);
}

TEST(SubtitleStylesTest, LanguagesAreVisitedInArrivalOrderAndTheSingleWindowLast) {
    StyleRig rig;
    // This order is the reverse of the sorted order of the strings, so iterating a sorted
    // container would fail the check below.
    for (auto lang : {"韩语", "英语", "德语"}) rig.addLanguage(lang);
    rig.addLanguage("英语");  // already there: keeps its place
    rig.styles.applySubtitleStyles();
    EXPECT_EQ(rig.overrideLookups, (std::vector<std::string>{"韩语", "英语", "德语"}));
    // One refresh for the whole apply, not one for each of the three languages.
    EXPECT_EQ(rig.singleRefreshes, 1);
}

TEST(SubtitleStylesTest, WorksBeforeTheSpeakerWindowAndWithoutAnyLanguage) {
    StyleRig rig;
    rig.settings.committedColor = {1, 1, 1, 255};
    ASSERT_FALSE(rig.speaker.window);
    rig.styles.applySubtitleStyles();
    EXPECT_EQ(rig.speaker.display->GetStyle().committedColor, (core::Rgba{1, 1, 1, 255}));
    EXPECT_EQ(rig.speaker.background->FillColor(), (core::Rgba{12, 12, 12, 255}));

    // With no sources given, apply has to cope without settings, speaker or registry, and the base
    // style falls back to its defaults.
    SubtitleStyles bare{SubtitleStyleSources{}};
    bare.applySubtitleStyles();  // nothing registered, nothing to style
    EXPECT_EQ(bare.baseSubtitleStyle().textSize, 36);
}

TEST(WindowRegistryTest, SingleWindowLanguagesHaveAWidgetButNoWindow) {
    testing::ManualClock clock;
    WindowRegistry reg;
    auto d = SourceStreamDisplay::New(clock);
    auto bg = std::make_shared<kit::Rectangle>();
    // Keys are trimmed before use, so this is stored as "英语"; the next add is then a duplicate and
    // the one after it is blank, and both are refused.
    EXPECT_TRUE(reg.addLanguage(" 英语 ", d, bg));
    EXPECT_FALSE(reg.addLanguage("英语", SourceStreamDisplay::New(clock), std::make_shared<kit::Rectangle>()));
    EXPECT_FALSE(reg.addLanguage("  ", d, bg));
    EXPECT_EQ(reg.display("英语"), d);  // the first widget stays
    EXPECT_EQ(reg.background("英语 "), bg);
    EXPECT_EQ(reg.window("英语"), nullptr);
    auto e = reg.entry("英语");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->display, d);
    EXPECT_FALSE(e->window);
    EXPECT_FALSE(e->shown);
    EXPECT_FALSE(reg.entry("日语"));
    // A window for a language without a widget is not recorded.
    reg.setWindow("日语", nullptr);
    EXPECT_EQ(reg.languages(), (std::vector<std::string>{"英语"}));
}

TEST(WindowRegistryTest, ShownFlagsAndTheProjectionFlagUnderOneLock) {
    testing::ManualClock clock;
    WindowRegistry reg;
    for (auto lang : {"英语", "日语", "韩语"})
        reg.addLanguage(lang, SourceStreamDisplay::New(clock), std::make_shared<kit::Rectangle>());
    // The return value is the previous flag: false on the first call, true on the second.
    EXPECT_FALSE(reg.exchangeShown("日语", true));
    EXPECT_TRUE(reg.exchangeShown("日语", true));
    EXPECT_TRUE(reg.shown("日语"));
    EXPECT_FALSE(reg.shown("英语"));
    reg.setProjectionVisible(true);
    // The callback runs under the registry's lock, so the shown flags and the projection flag are
    // read as one consistent state.
    bool anyShownAndVisible = reg.locked([](WindowRegistry::State& s) {
        bool any = false;
        for (const auto& lang : s.projTranslationLangs) any = any || s.projTranslationShown[lang];
        return any && s.projectionVisible;
    });
    EXPECT_TRUE(anyShownAndVisible);

    // Writers from the result path and readers from the worker at once.
    std::thread writer([&] {
        // Odd steps write one language and even steps the other. Flags change but no language is
        // added, so the size stays at 3 throughout.
        for (int i = 0; i < 2000; ++i) reg.setShown(i % 2 ? "英语" : "韩语", i % 3 == 0);
    });
    // EXPECT rather than ASSERT: returning early would destroy a joinable thread, which terminates
    // the program.
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(reg.entries().size(), 3u);
    writer.join();
    EXPECT_EQ(reg.languages(), (std::vector<std::string>{"英语", "日语", "韩语"}));
}

}  // namespace
}  // namespace orvanta::display
