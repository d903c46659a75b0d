/*
 * Exercises LanguageState, which holds the speaker's language, the set of selected languages and a
 * short history of earlier speakers. A saved or passed name may be a code, an English name or a
 * Chinese label; it is matched to one supported entry, and the target lists give that entry's
 * Chinese label. The speaker belongs to the selected set, so selectedTargets includes it while
 * targetsExceptSource and the display line leave it out. Loading comes first and
 * syncSourceIntoTargets after it or after a change of speaker. The last case reads the state from
 * several threads while another thread rewrites it.
 */
#include "console/controls/language_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/prefs.hpp"

namespace orvanta::console {
namespace {

using Labels = std::vector<std::string>;

// A state as the start-up routine leaves it: preferences read, then the speaker synced in.
class LanguageStateTest : public ::testing::Test {
protected:
    void start() {
        state.loadPreferences(prefs);
        state.syncSourceIntoTargets();
    }
    core::MemoryPreferenceStore prefs;
    LanguageState state;
};

TEST_F(LanguageStateTest, DefaultsWithoutSavedPreferences) {
    start();
    EXPECT_EQ(state.currentSourceLang(), "中文");
    EXPECT_EQ(state.selectedTargets(), (Labels{"中文", "英语", "泰语"}));
    EXPECT_EQ(state.targetsExceptSource("中文"), (Labels{"英语", "泰语"}));
    // The line joins the targets with a slash and leaves the speaker out, so 中文 is selected but
    // not shown.
    EXPECT_EQ(state.selectedLanguagesLine(), "目前选择翻译语言：英语/泰语");
    EXPECT_TRUE(state.previousSourceLangs().empty());
}

TEST_F(LanguageStateTest, SavedTargetsAreMatchedAgainstSupportedLabels) {
    struct Case {
        std::string saved;
        Labels want;
    };
    // Saved text holds one entry per line. Blanks around an entry are trimmed, and empty, unknown
    // and repeated entries drop out. The result follows a fixed order, not the saved one: Spanish,
    // Korean, zh-TW comes back as 中文, 韩语, 西班牙语. If no entry matches, the default set is used, but
    // a lone 中文 is a valid match and stays alone. 中文 joins the other rows because it is the
    // default speaker.
    const std::vector<Case> cases = {
        {"English\n\n日语\nxx", {"中文", "英语", "日语"}},
        {"xx\nKlingon\n", {"中文", "英语", "泰语"}},
        {"   ", {"中文", "英语", "泰语"}},
        {"西班牙语\r\n Korean \r\nzh-TW", {"中文", "韩语", "西班牙语"}},
        {"菲律宾语\ntl\nfil", {"中文", "菲律宾语"}},
        {"中文", {"中文"}},
    };
    for (const auto& c : cases) {
        core::MemoryPreferenceStore p;
        p.setString("ui.target_langs", c.saved);
        LanguageState s;
        s.loadPreferences(p);
        s.syncSourceIntoTargets();
        EXPECT_EQ(s.selectedTargets(), c.want) << "saved=" << c.saved;
    }
}

TEST_F(LanguageStateTest, SavedSourceMustBeASpeakerLabel) {
    struct Case {
        std::string saved;
        std::string want;
    };
    // Fewer languages are allowed for the speaker than for the targets: 西班牙语 is accepted as a
    // saved target above, yet as a speaker it falls back to 中文, under either of its names.
    const std::vector<Case> cases = {
        {"English", "英语"}, {" 粤语 ", "粤语"}, {"西班牙语", "中文"}, {"Spanish", "中文"},
        {"   ", "中文"},     {"Klingon", "中文"},
    };
    for (const auto& c : cases) {
        core::MemoryPreferenceStore p;
        p.setString("ui.source_lang", c.saved);
        LanguageState s;
        s.loadPreferences(p);
        EXPECT_EQ(s.currentSourceLang(), c.want) << "saved=" << c.saved;
    }
}

TEST_F(LanguageStateTest, SavedTargetsAreRebuiltForTheSavedSpeaker) {
    prefs.setString("ui.source_lang", "English");
    prefs.setString("ui.target_langs", "日语");
    state.loadPreferences(prefs);
    // The speaker's entry joins the set while loading, before any sync.
    EXPECT_EQ(state.selectedTargets(), (Labels{"英语", "日语"}));
    EXPECT_EQ(state.targetsExceptSource(state.currentSourceLang()), (Labels{"日语"}));
}

TEST_F(LanguageStateTest, TargetsExceptSource) {
    start();
    // A blank source names no entry, so nothing is taken out and even 中文 remains.
    EXPECT_EQ(state.targetsExceptSource(""), (Labels{"中文", "英语", "泰语"}));
    EXPECT_EQ(state.targetsExceptSource("  "), (Labels{"中文", "英语", "泰语"}));
    // The source is matched like a saved entry, so 汉语 removes 中文. 粤语 is an entry of its own that
    // is not selected here, so it removes nothing.
    EXPECT_EQ(state.targetsExceptSource("English"), (Labels{"中文", "泰语"}));
    EXPECT_EQ(state.targetsExceptSource("汉语"), (Labels{"英语", "泰语"}));
    EXPECT_EQ(state.targetsExceptSource("粤语"), (Labels{"中文", "英语", "泰语"}));

    // A language is a target only if it is selected and is not the source itself: zh resolves to
    // the source 中文, 日语 is not selected, and an empty name matches nothing.
    EXPECT_TRUE(state.isTargetOfSource("中文", "English"));
    EXPECT_TRUE(state.isTargetOfSource("中文", "th"));
    EXPECT_FALSE(state.isTargetOfSource("中文", "zh"));
    EXPECT_FALSE(state.isTargetOfSource("中文", "日语"));
    EXPECT_FALSE(state.isTargetOfSource("中文", ""));
}

TEST_F(LanguageStateTest, OnlyTheSpeakerSelected) {
    start();
    // An empty selection still gets the speaker added, so the set holds one entry while the list
    // of targets is empty.
    state.replaceTargetSet({}, "中文");
    EXPECT_EQ(state.selectedTargets(), (Labels{"中文"}));
    EXPECT_TRUE(state.targetsExceptSource("中文").empty());
    EXPECT_EQ(state.selectedLanguagesLine(), "目前选择翻译语言：未选择");
}

TEST_F(LanguageStateTest, RebuildKeepsCantoneseAndChineseApart) {
    // The speaker does not move to the front here: 中文 precedes 粤语 in the fixed order, whichever of
    // them speaks.
    state.replaceTargetSet({"中文"}, "粤语");
    EXPECT_EQ(state.selectedSet(), (Labels{"中文", "粤语"}));
    EXPECT_EQ(state.targetsExceptSource("粤语"), (Labels{"中文"}));
}

TEST_F(LanguageStateTest, RebuildDropsUnsupportedEntriesButKeepsAnUnknownSpeaker) {
    // 英语 and en resolve to the same entry and leave one copy. Klingon is kept only because it is
    // also passed as the speaker.
    state.replaceTargetSet({"英语", "Klingon", "en"}, "Klingon");
    // The speaker's own label stays in the set, yet no target list ever shows it.
    EXPECT_EQ(state.selectedSet(), (Labels{"Klingon", "英语"}));
    EXPECT_EQ(state.selectedTargets(), (Labels{"英语"}));

    state.setSourceLang("Klingon");
    state.syncSourceIntoTargets();
    EXPECT_EQ(state.selectedTargets(), (Labels{"英语"}));
    EXPECT_EQ(state.targetsExceptSource("klingon"), (Labels{"英语"}));
    EXPECT_EQ(state.selectedLanguagesLine(), "目前选择翻译语言：英语");
}

TEST_F(LanguageStateTest, RememberPreviousSource) {
    // The history runs newest first. A blank name is ignored, blanks around a name are trimmed,
    // and a name remembered again moves to the front without leaving a second copy.
    state.rememberPreviousSource("  ");
    EXPECT_TRUE(state.previousSourceLangs().empty());
    state.rememberPreviousSource("英语");
    state.rememberPreviousSource(" 日语 ");
    EXPECT_EQ(state.previousSourceLangs(), (Labels{"日语", "英语"}));
    state.rememberPreviousSource("英语");
    EXPECT_EQ(state.previousSourceLangs(), (Labels{"英语", "日语"}));
    // The history keeps the name as it was given, without turning it into 日语. The 日语 entry goes,
    // and 英语 moves to second place.
    state.rememberPreviousSource("Japanese");
    EXPECT_EQ(state.previousSourceLangs(), (Labels{"Japanese", "英语"}));
}

TEST_F(LanguageStateTest, SpeakerSwitchPrimitives) {
    start();
    // With other targets the old speaker stays selected and becomes a target.
    state.setSourceLang("英语");
    state.syncSourceIntoTargets();
    EXPECT_EQ(state.targetsExceptSource(state.currentSourceLang()), (Labels{"中文", "泰语"}));

    // With none, the old speaker is deselected and nothing is left to translate into.
    state.replaceTargetSet({}, "英语");
    state.setSourceLang("日语");
    state.syncSourceIntoTargets();
    // The sync added 日语 beside 英语, so the old speaker would now count as a target. This call takes
    // it out by its English name and leaves the new speaker alone.
    state.deselectLanguage("English");
    EXPECT_EQ(state.selectedTargets(), (Labels{"日语"}));
    EXPECT_EQ(state.selectedLanguagesLine(), "目前选择翻译语言：未选择");
}

TEST_F(LanguageStateTest, SavingAndReadingBackRestoresTheSelection) {
    struct Case {
        std::string source;
        Labels targets;
    };
    // The targets are listed without the speaker, which replaceTargetSet adds. The last row has no
    // target at all and must come back as 马来语 alone, not as the default set.
    const std::vector<Case> cases = {
        {"中文", {"英语", "泰语"}},
        {"英语", {"日语", "西班牙语", "菲律宾语"}},
        {"粤语", {"中文"}},
        {"马来语", {}},
    };
    for (const auto& c : cases) {
        core::MemoryPreferenceStore p;
        LanguageState s;
        s.setSourceLang(c.source);
        s.replaceTargetSet(c.targets, c.source);
        s.syncSourceIntoTargets();
        LanguageState::saveSourceLang(p, c.source);
        s.saveTargetLangs(p);

        std::string saved = p.getString("ui.target_langs");
        // The speaker must be part of the saved text. A selection of only the speaker would
        // otherwise be saved blank, and blank text loads as the default set.
        EXPECT_NE(saved.find(c.source), std::string::npos) << saved;
        EXPECT_EQ(saved, s.targetLangsPreference());

        LanguageState back;
        back.loadPreferences(p);
        back.syncSourceIntoTargets();
        EXPECT_EQ(back.currentSourceLang(), c.source);
        EXPECT_EQ(back.selectedTargets(), s.selectedTargets()) << "saved=" << saved;
    }
    // A state that never loaded preferences already has the default selection, saved with a
    // newline between labels and none at the end.
    core::MemoryPreferenceStore p;
    LanguageState s;
    s.syncSourceIntoTargets();
    s.saveTargetLangs(p);
    EXPECT_EQ(p.getString("ui.target_langs"), "中文\n英语\n泰语");
}

TEST_F(LanguageStateTest, ReadersNeverSeeTheSpeakerMissing) {
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                auto targets = state.selectedTargets();
                if (targets.empty() || targets.front() != "中文") ++missing;
                (void)state.selectedLanguagesLine();
                (void)state.isTargetOfSource(state.currentSourceLang(), "英语");
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Neither list names 中文, so replaceTargetSet has to add it within the same update. If only
        // the sync below added it, a reader running between the two calls would count it as
        // missing.
        state.replaceTargetSet(i % 2 ? Labels{"日语"} : Labels{"英语", "泰语"}, "中文");
        state.syncSourceIntoTargets();
        state.rememberPreviousSource(i % 2 ? "英语" : "日语");
    }
    // The readers loop until they see this flag, so it must be set before the joins.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(missing.load(), 0);
}

}  // namespace
}  // namespace orvanta::console
