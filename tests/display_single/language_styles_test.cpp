/*
 * Checks the per-language subtitle overrides from the preference store up to the window that edits
 * them. An override holds a text size and a line count, and 0 in either means that the global
 * value applies. Saved values go through a key function into the store, from which lookups,
 * captions and sliders take them again. The view tests drive the sliders directly and watch the
 * store, the captions and the callbacks.
 */
#include "display/styles/language_styles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prefs.hpp"

namespace orvanta::display {
namespace {

// Puts the prefix before the name the overrides ask for, so "lang_style_thai_text_size" is stored
// as "ui.lang_style_thai_text_size".
std::string uiKey(std::string_view name) { return "ui." + std::string(name); }

TEST(LangStyleOverridesTest, SavedOverridesAreReadBackByANewInstanceAndApplied) {
    core::MemoryPreferenceStore prefs;
    {
        // Lives only in this block, so the later reads through another instance must get their
        // values from the store.
        LangStyleOverrides overrides(uiKey, &prefs);
        EXPECT_EQ(overrides.Load("日语").textSize, 0);
        // Save takes the line count before the text size, the reverse of the order in
        // LangStyleOverride: this sets size 48 and leaves the lines global.
        overrides.Save("日语", 0, 48);
        overrides.Save(" English ", 2, 0);
    }
    // The default of -1 tells a missing key from a stored 0.
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.lang_style_日语_text_size", -1), 48);
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 0);
    EXPECT_EQ(prefs.getInt("ui.lang_style_english_visible_lines", -1), 2);

    // After a restart the store alone gives the overrides back; case and blanks do not matter.
    LangStyleOverrides again(uiKey, &prefs);
    EXPECT_FLOAT_EQ(again.Load("日语").textSize, 48);
    EXPECT_EQ(again.Load("english").visibleLines, 2);
    EXPECT_EQ(again.Load("ENGLISH ").visibleLines, 2);

    // The subtitle style of a language takes its own size and keeps the global lines.
    SubtitleStyleSettings settings;
    settings.textSize = 36;
    settings.visibleLines = 3;
    auto lookup = again.lookup();
    // Each field falls back by itself: Japanese takes its 48 but the global 3 lines, English its 2
    // lines but the global 36.
    SourceStreamStyle ja = languageSubtitleStyle(baseSubtitleStyle(settings), settings, lookup("日语"), "");
    EXPECT_FLOAT_EQ(ja.textSize, 48);
    EXPECT_EQ(ja.visibleLines, 3);
    SourceStreamStyle en = languageSubtitleStyle(baseSubtitleStyle(settings), settings, lookup("English"), "");
    EXPECT_FLOAT_EQ(en.textSize, 36);
    EXPECT_EQ(en.visibleLines, 2);

    again.Reset("日语");
    // Reset stores 0 under both keys and does not remove them, otherwise -1 would come back.
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.lang_style_日语_text_size", -1), 0);
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 0);
    EXPECT_FLOAT_EQ(again.Load("日语").textSize, 0);
    EXPECT_EQ(again.langPrefKey("Thai", "text_size"), "ui.lang_style_thai_text_size");
}

TEST(LangStyleOverridesTest, CaptionsAndEffectiveValues) {
    struct Case {
        LangStyleOverride o;
        std::string caption;
    };
    // Size comes first, then lines. One value other than 0 makes the style custom, and the caption
    // rounds the size, 40.5 to 41.
    const Case cases[] = {
        {{0, 0}, "泰语: 字号=36 行数=3 (全局)"},
        {{48, 0}, "泰语: 字号=48 行数=3 (自定义)"},
        {{0, 5}, "泰语: 字号=36 行数=5 (自定义)"},
        {{40.5f, 2}, "泰语: 字号=41 行数=2 (自定义)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(langStyleLabel("泰语", effectiveLangVisibleLines(c.o, 3), isCustomLangStyle(c.o),
                                 effectiveLangTextSize(c.o, 36)),
                  c.caption);
    }
}

struct ViewFixture : ::testing::Test {
    // Declared before overrides, which keeps a pointer to it, so the store is built first and
    // destroyed last.
    core::MemoryPreferenceStore prefs;
    LangStyleOverrides overrides{uiKey, &prefs};
    float globalSize = 36;
    int globalLines = 3;
    std::vector<std::string> languages{"英语", "日语"};
    int changes = 0;
    std::vector<std::string> statuses;

    LangStyleWindowSources sources() {
        // The callbacks read the fixture when called, so a test can change the global values or
        // the languages after the view is built.
        return {[this] { return globalSize; }, [this] { return globalLines; }, [this] { return languages; },
                [this] { ++changes; }, [this](std::string s) { statuses.push_back(std::move(s)); }};
    }
    // Returns a reference into the given vector, which the caller must keep alive. A missing
    // language throws, so the test fails with its name.
    static const LangStyleConfigView::Block& block(const std::vector<LangStyleConfigView::Block>& blocks,
                                                   const std::string& language) {
        for (const auto& b : blocks)
            if (b.language == language) return b;
        throw std::runtime_error("no block " + language);
    }
};

TEST_F(ViewFixture, SlidersOverrideOneValueEachAndResetReturnsToGlobal) {
    LangStyleConfigView view(overrides, sources());
    EXPECT_EQ(changes, 0);  // the sliders' starting values are no changes
    EXPECT_EQ(view.globalLine(), "全局默认：字号=36  行数=3");
    auto blocks = view.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(block(blocks, "日语").caption->GetText(), "日语: 字号=36 行数=3 (全局)");
    EXPECT_DOUBLE_EQ(block(blocks, "日语").sizeSlider->Value(), 36);
    // Showing the global size on a slider must not store it, or the language would stop following
    // the global value.
    EXPECT_FALSE(prefs.contains("ui.lang_style_日语_text_size"));

    block(blocks, "日语").sizeSlider->SetValue(48);
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.lang_style_日语_text_size", -1), 48);
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 0);
    EXPECT_EQ(block(blocks, "日语").caption->GetText(), "日语: 字号=48 行数=3 (自定义)");
    EXPECT_EQ(block(blocks, "日语").sizeLabel->GetText(), "字号：48");
    EXPECT_EQ(changes, 1);

    // The global lines still follow the console.
    globalLines = 4;
    // A stored 0 would mean "use the global lines", so the lowest value a slider may save is 1.
    block(blocks, "日语").linesSlider->SetValue(0.2);  // rounds below 1: stored as 1
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 1);
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.lang_style_日语_text_size", -1), 48);
    EXPECT_EQ(block(blocks, "日语").linesLabel->GetText(), "行数：1");
    block(blocks, "日语").linesSlider->SetValue(5.4);
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 5);
    // One change for the size and one for each of the two line moves.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(block(blocks, "英语").caption->GetText(), "英语: 字号=36 行数=3 (全局)");  // built before

    view.resetLanguage("日语");
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.lang_style_日语_text_size", -1), 0);
    EXPECT_EQ(prefs.getInt("ui.lang_style_日语_visible_lines", -1), 0);
    // The reset clears two values but reports a single change.
    EXPECT_EQ(changes, 4);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], "状态：日语 已恢复为全局默认样式");
    // The blocks are fetched again because the earlier ones keep their old captions; the new
    // caption shows the 4 global lines.
    auto rebuilt = view.blocks();
    EXPECT_EQ(block(rebuilt, "日语").caption->GetText(), "日语: 字号=36 行数=4 (全局)");
    EXPECT_EQ(view.globalLine(), "全局默认：字号=36  行数=4");
}

TEST_F(ViewFixture, EmptyLanguageListShowsTheHint) {
    languages.clear();
    LangStyleConfigView view(overrides, sources());
    EXPECT_TRUE(view.blocks().empty());
    auto objects = view.listObjects();
    ASSERT_EQ(objects.size(), 3u);  // global line, separator, hint
    auto* hint = dynamic_cast<kit::Label*>(objects[2].get());
    // The cast gives null if the third object is not a label, so this must stop the test before
    // the text is read.
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->GetText(), "暂无翻译语言，请先选择目标语言");

    // "刷新语言列表" picks up the languages of this moment.
    languages = {"英语"};
    view.rebuildList();
    EXPECT_EQ(view.blocks().size(), 1u);
    // The global line and separator stay, the hint is gone, and the one language adds five
    // objects.
    EXPECT_EQ(view.listObjects().size(), 2u + 5u);
}

}  // namespace
}  // namespace orvanta::display
