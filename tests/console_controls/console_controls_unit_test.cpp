// The console's style, window, background, action and language controls driven without a
// window: widget setters and handlers run on the test thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "console/control_deps.hpp"
#include "console/controls/action_controls.hpp"
#include "console/controls/background_controls.hpp"
#include "console/controls/display_fonts.hpp"
#include "console/controls/language_dialogs.hpp"
#include "console/controls/language_state.hpp"
#include "console/controls/style_controls.hpp"
#include "console/controls/window_controls.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/ui_tasks.hpp"
#include "display/small_widgets.hpp"
#include "display/windows/window_op_queue.hpp"
#include "kit/dialogs.hpp"
#include "kit/widgets.hpp"
#include "pipeline/text_pipeline.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/pipeline_deps.hpp"

namespace orvanta::console {
namespace {

namespace fs = std::filesystem;
using display::text::DisplayFontOption;

// A scratch folder for one test, made in the constructor and removed with its contents in the
// destructor. A fixture that holds one as a member gives each of its tests a new empty folder.
struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps parallel runs of the test program apart and the counter keeps
        // folders within one run apart, so a config file written by one test is not found by
        // another.
        path = fs::temp_directory_path() / ("ctrl_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload taking an error code reports a failed removal through ec instead of
        // throwing, since an exception leaving a destructor would end the program.
        fs::remove_all(path, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// The console's text pipeline over a status line: what its resets set off (the state
// announcements of the cancelled translation) is posted as UI tasks, as in the console, and
// drain() runs them as the console's loop does before anyone looks at the line.
struct ConsolePipeline {
    // The status label is held by reference in the callbacks below, so it must outlive this
    // object. The fixtures that use this type therefore declare their label before their pipeline.
    explicit ConsolePipeline(kit::Label& status) {
        pipeline::PipelineDeps deps = testing::barePipelineDeps(
            sink, clock,
            [this](std::string, std::function<void()> fn) {
                // Work the pipeline starts runs on a real thread. The list of threads shares the
                // sink's mutex, so two starts at once cannot corrupt the vector.
                std::lock_guard lock(sink.mu);
                threads.emplace_back(std::move(fn));
            },
            rules, words);
        deps.labels.setStatus = [&status](std::string t) { status.SetText(std::move(t)); };
        // The pipeline gets the label's revision as well as its setter, both from the same label,
        // so text written by the controls counts in the revision the pipeline reads.
        deps.labels.statusRevision = [&status] { return status.TextRevision(); };
        text = std::make_unique<pipeline::TextPipeline>(std::move(deps));
    }
    ~ConsolePipeline() {
        // The body of a destructor runs before the members are destroyed, so the pipeline and the
        // sink still exist while the threads finish. A std::thread destroyed without a join would
        // terminate the program.
        for (auto& t : threads) t.join();
    }

    // Runs the posted tasks, and those they post, until none is left; how many of them came
    // from the source.
    int drain(std::string_view source) {
        // A pumped task may post another, so one pass may not empty the queues. The limit of 100
        // passes turns tasks that repost themselves endlessly into a failed expectation below
        // rather than a hung test.
        for (int pass = 0; pass < 100 && sink.queues.depth() > 0; ++pass) sink.queues.pump();
        EXPECT_EQ(sink.queues.depth(), 0u) << "posted tasks keep coming";
        // The lock is taken after pumping, not around it: a task that posts while it runs enters
        // Sink::post, which takes the same non-recursive mutex and would deadlock.
        std::lock_guard lock(sink.mu);
        int n = static_cast<int>(std::count(sink.posted.begin(), sink.posted.end(), source));
        // Forgetting the recorded names makes each drain count just the posts since the previous
        // one. A test can therefore drain once to discard old announcements and then measure a
        // single action.
        sink.posted.clear();
        return n;
    }

    // Records the source name of each posted task and passes the task on to real UI queues.
    // Nothing runs at the time of posting; the tasks wait until drain() pumps them.
    struct Sink final : core::TaskSink {
        void post(std::string_view source, std::function<void()> fn, core::TaskKind kind) override {
            {
                // The inner block ends the lock before the task is handed on, so the recording
                // mutex is not held during the call into the queues.
                std::lock_guard lock(mu);
                posted.emplace_back(source);
            }
            queues.post(source, std::move(fn), kind);
        }
        std::mutex mu;
        std::vector<std::string> posted;
        core::UITaskQueues queues;
    };
    // The clock, sink, rules and words are declared before the pipeline that is built over them.
    // Members are destroyed in reverse order, so the pipeline goes first and what it was given
    // goes after it.
    testing::ManualClock clock;
    Sink sink;
    pipeline::SharedReplacementRules rules;
    pipeline::SharedSensitiveWords words;
    std::vector<std::thread> threads;
    std::unique_ptr<pipeline::TextPipeline> text;
};

// ---- style controls ----

struct StyleFixture : ::testing::Test {
    core::MemoryPreferenceStore prefs;
    kit::Label status;
    core::Slot<void()> apply, refreshSource;
    int applied = 0, sourceRefreshed = 0;
    std::string pickedTitle;
    // Stands in for the colour dialog's answer: the picker passed in build() opens nothing and
    // keeps the callback here, and a test calls it with the colour the operator would have chosen.
    std::function<void(core::Rgba)> pickCallback;

    // Preferences are read at this call, so a test sets its stored values first. The two counting
    // slots are filled before the controls are built, so an apply set off by the building itself
    // would show in the counters.
    std::shared_ptr<StyleControls> build() {
        apply.set([this] { ++applied; });
        refreshSource.set([this] { ++sourceRefreshed; });
        auto values = std::make_shared<StyleValues>(readStyleValues(prefs));
        return buildStyleControls(StyleControlsDeps{
            prefs, values, status, apply, refreshSource,
            [this](const std::string& title, const std::string&, core::Rgba, std::function<void(core::Rgba)> cb) {
                pickedTitle = title;
                pickCallback = std::move(cb);
            },
            {}});
    }
};

TEST_F(StyleFixture, ReadsLegacyKeysClampsLinesAndBuildingStoresNothing) {
    // The text colour is stored here under its older key. Reading it must both return the colour
    // and leave it under ui.proj_text_color, the key checked below.
    prefs.setString("ui.text_color", "#102030");
    // Text that does not parse as a colour gives the default, which for the background is 12, 12,
    // 12 at full opacity. The shadow colour is not stored at all and takes its own default, with
    // alpha 180.
    prefs.setString("ui.background_color", "not a colour");
    prefs.setDouble("ui.proj_text_size", 10);
    // Zero lines would show nothing, so the value read is raised to 1.
    prefs.setInt("ui.proj_visible_lines", 0);

    StyleValues v = readStyleValues(prefs);
    EXPECT_EQ(v.textColor, (core::Rgba{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(prefs.getString("ui.proj_text_color"), "#102030") << "legacy value moved under the new key";
    EXPECT_EQ(v.backgroundColor, (core::Rgba{12, 12, 12, 255}));
    EXPECT_EQ(v.shadowColor, (core::Rgba{0, 0, 0, 180}));
    EXPECT_EQ(v.visibleLines, 1);
    EXPECT_FLOAT_EQ(v.textSize, 10);

    // The snapshot is taken after the read because the read itself changes the store by moving the
    // legacy colour. What is compared is then the effect of building alone, including its second
    // read, which must find nothing left to move.
    auto snapshotAfterRead = prefs.snapshot();
    auto c = build();
    EXPECT_EQ(prefs.snapshot(), snapshotAfterRead) << "sliders get their values before their handlers";
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(c->textSizeLabel->GetText(), "字号：10");
    // A stored size of 10 stands at 18 on the slider while the label and the preference keep 10.
    // If the slider's handler were already attached when its value is set, 18 would be written
    // over the stored 10, and the snapshot comparison above would fail.
    EXPECT_EQ(c->textSizeSlider->Value(), 18);
    EXPECT_EQ(c->visibleLinesLabel->GetText(), "显示行数：1");
    EXPECT_EQ(c->textColorLabel->GetText(), "定稿文字色：#102030");

}

TEST_F(StyleFixture, SliderAndColourChangesStoreApplyAndReport) {
    auto c = build();
    c->textSizeSlider->SetValue(40);
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.proj_text_size"), 40);
    EXPECT_EQ(c->textSizeLabel->GetText(), "字号：40");
    EXPECT_EQ(status.GetText(), "状态：字号已调整到 40");
    c->visibleLinesSlider->SetValue(5);
    EXPECT_EQ(prefs.getInt("ui.proj_visible_lines"), 5);
    EXPECT_EQ(status.GetText(), "状态：显示行数已调整到 5");
    // One apply for the text size and one for the visible lines: a change of a slider applies the
    // style once, without a separate confirmation.
    EXPECT_EQ(applied, 2);

    // A preset swatch frames exactly itself; a picked non-preset colour frames none.
    ASSERT_EQ(c->liveSwatches.size(), 10u);
    // The colour set is the fourth swatch's own value, so the selection is found by comparing
    // colours, not by a click on the swatch. Index 3 alone must be framed.
    c->setLiveColor(c->liveSwatches[3]->value());
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(c->liveSwatches[i]->selected(), i == 3) << i;
    EXPECT_EQ(prefs.getString("ui.proj_live_color"), "#42A560");
    c->pickLiveColor();
    EXPECT_EQ(pickedTitle, "进行中文字颜色");
    // The colour 1, 2, 3 with alpha 128 becomes #010203: each channel is padded to two hex digits
    // and the alpha is left out. It matches no preset, so the frame set above must go away.
    pickCallback(core::Rgba{1, 2, 3, 128});
    EXPECT_EQ(c->liveColorLabel->GetText(), "进行中文字色：#010203") << "six digits whatever the alpha";
    EXPECT_EQ(status.GetText(), "状态：进行中文字颜色已更新");
    for (const auto& s : c->liveSwatches) EXPECT_FALSE(s->selected());
}

TEST_F(StyleFixture, ShadowToggleAndColourRefreshTheSpeakerText) {
    auto c = build();
    EXPECT_EQ(c->shadowButton->GetText(), "阴影：开");
    c->toggleShadow();
    // The fallback of true makes this fail if the toggle stored nothing, since a missing key would
    // then read as true.
    EXPECT_FALSE(prefs.getBool("ui.shadow_enabled", true));
    EXPECT_EQ(c->shadowButton->GetText(), "阴影：关");
    EXPECT_EQ(c->shadowButton->GetImportance(), kit::Importance::Medium);
    EXPECT_EQ(status.GetText(), "状态：字幕阴影已关闭");
    c->toggleShadow();
    EXPECT_EQ(status.GetText(), "状态：字幕阴影已开启");
    // Two toggles give two redraws of the speaker text and four applies, so each toggle applies
    // both before and after its redraw.
    EXPECT_EQ(sourceRefreshed, 2);
    EXPECT_EQ(applied, 4) << "apply, redraw the speaker text, apply again";
    // Switching the shadow on and off must not write a shadow colour. The key first appears after
    // a colour is picked, so an untouched colour stays on its default.
    EXPECT_FALSE(prefs.contains("ui.shadow_color"));
    c->pickShadowColor();
    pickCallback(core::Rgba{9, 8, 7, 100});
    EXPECT_EQ(prefs.getString("ui.shadow_color"), "#090807") << "stored without alpha";
    EXPECT_EQ(status.GetText(), "状态：字幕阴影颜色已更新");
}

// ---- display fonts ----

struct FontFixture : ::testing::Test {
    TempDir dir;
    std::vector<DisplayFontOption> options{{"Alpha", "/fonts/Alpha.ttf"}, {"Noto Thai", "/fonts/NotoThai.otf"}};
    // The font path last registered with the theme for each language's font id. Its size tells how
    // many languages were registered.
    std::map<int, std::string> registered;
    core::Slot<void()> apply;
    int applied = 0;

    // Builds the fonts without starting them up, so a test can write its config file before
    // startUp() reads it. With withTheme false the register callback stays empty. The object keeps
    // a pointer to the fixture's apply slot, so it must not outlive the fixture.
    std::unique_ptr<DisplayFonts> make(bool withTheme = true) {
        apply.set([this] { ++applied; });
        DisplayFonts::Deps deps;
        deps.listFonts = [this] { return options; };
        deps.configPath = (dir.path / "language_fonts.json").string();
        if (withTheme) deps.registerThemeFont = [this](int id, const std::string& p) { registered[id] = p; };
        deps.applySubtitleStyles = &apply;
        return std::make_unique<DisplayFonts>(deps);
    }
    void writeConfig(const std::string& json) { std::ofstream(dir.path / "language_fonts.json") << json; }
};

TEST_F(FontFixture, LabelsIdsAndMissingFiles) {
    // The file keys its entries by language code, while the calls below use the display names. The
    // th entry differs from the listed NotoThai.otf in letter case and must still match; the my
    // entry names a file that is not in the list.
    writeConfig(R"({"version":1,"languages":{"th":"notothai.OTF","my":"Gone.ttf"}})");
    auto f = make();
    LanguageState ls;
    f->startUp(ls.supportedTargetOrder());
    EXPECT_EQ(f->names(), (std::vector<std::string>{"默认", "Alpha", "Noto Thai"}));
    EXPECT_EQ(f->languageFontId("中文"), 1000);
    // The two names of one language must give the same id, or a font registered under one would
    // not be found under the other. A blank name gives 0, which lies apart from the ids of real
    // languages such as 1000.
    EXPECT_EQ(f->languageFontId("英语"), f->languageFontId("English"));
    EXPECT_EQ(f->languageFontId("  "), 0);
    // All 21 supported languages are registered at start-up, including those without an entry of
    // their own.
    EXPECT_EQ(registered.size(), 21u);
    EXPECT_EQ(f->languageFontLabel("泰语"), "Noto Thai");
    EXPECT_EQ(f->resolveLanguageFont("泰语"), "/fonts/NotoThai.otf");
    // An entry whose file is not found keeps its name in the label, marked as not found, but
    // resolves to an empty path. The operator sees what was configured although no such font can
    // be loaded.
    EXPECT_EQ(f->languageFontLabel("缅甸语"), "Gone.ttf (未找到)");
    EXPECT_EQ(f->resolveLanguageFont("缅甸语"), "");
    EXPECT_EQ(f->languageFontLabel("英语"), "默认");

    // The missing entry leaves the configuration unchanged; "默认" removes the entry.
    f->setLanguageFont("缅甸语", "Gone.ttf (未找到)");
    EXPECT_EQ(f->config().get("缅甸语"), "Gone.ttf");
    EXPECT_EQ(applied, 0);
    f->setLanguageFont("泰语", "默认");
    EXPECT_EQ(f->config().get("泰语"), "");
    f->setLanguageFont("英语", "Alpha");
    // The two real changes apply the styles once each. The earlier choice of the missing entry
    // left the count at 0, because the label with its mark is recognised as the present entry and
    // not taken as a new file name.
    EXPECT_EQ(applied, 2);
    auto saved = core::readFile((dir.path / "language_fonts.json").string());
    ASSERT_TRUE(saved);
    // Choosing the default must remove the entry from the file, not store an empty name or keep
    // the old one, so the saved text is searched for the name as it was first written.
    EXPECT_EQ(saved->find("notothai"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("Alpha.ttf"), std::string::npos) << *saved;
}

TEST_F(FontFixture, ADamagedFileIsNeverOverwritten) {
    const std::string damaged = R"({"version":1,"languages":{"th":"NotoThai.otf")";  // cut short
    writeConfig(damaged);
    auto f = make();
    LanguageState ls;
    f->startUp(ls.supportedTargetOrder());
    // The load error is remembered after start-up, and it is what makes later saves fail instead
    // of replacing the unreadable file.
    ASSERT_TRUE(f->loadError());
    // The choice holds for the run; the file keeps what the operator had.
    auto st = f->setLanguageFont("英语", "Alpha");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("language_fonts.json"), std::string::npos) << st.error().text();
    EXPECT_EQ(f->resolveLanguageFont("英语"), "/fonts/Alpha.ttf");
    EXPECT_TRUE(f->setLanguageFont("英语", "Alpha")) << "an unchanged choice is no save";
    EXPECT_EQ(core::readFile((dir.path / "language_fonts.json").string()).value_or(""), damaged);

    // Repaired on disk and read again: choices are saved again.
    writeConfig(R"({"version":1,"languages":{}})");
    // Repairing the file is not enough by itself: the remembered error goes when the file is read
    // again, and from then on a choice is written.
    f->reloadLanguageFontConfig();
    EXPECT_FALSE(f->loadError());
    EXPECT_TRUE(f->setLanguageFont("泰语", "Noto Thai"));
    EXPECT_NE(core::readFile((dir.path / "language_fonts.json").string()).value_or("").find("NotoThai.otf"),
              std::string::npos);
}

TEST_F(FontFixture, WithoutThemeNothingIsRegisteredAndAFreshFileIsWritten) {
    auto f = make(false);
    LanguageState ls;
    f->startUp(ls.supportedTargetOrder());
    EXPECT_TRUE(registered.empty());
    // This file is at a path given explicitly, and a missing one there is created at start-up. The
    // next test covers a missing file beside the executable, where nothing is created.
    EXPECT_TRUE(fs::exists(dir.path / "language_fonts.json"));
    f->applyLanguageFont("英语");
    EXPECT_TRUE(registered.empty());
}

// Without ORVANTA_CONFIG_DIR and without configs/language_fonts.json in the working folder, the
// file is the one beside the executable: in the program's installation. One missing there is told
// in the log and not written, and every language draws in the default font; a font picked then
// holds for the run, and the operator is told it was not saved.
TEST_F(FontFixture, AFileMissingBesideTheProgramIsToldAndNotWritten) {
    const fs::path beside = display::text::executableDir() / "configs";
    // This check must come before the guard below is built. The guard deletes the folder at the
    // end, so going on with a folder that was already there would delete something the test did
    // not make.
    ASSERT_FALSE(fs::exists(beside)) << "the test program's folder already holds " << beside;
    // Puts the working folder and the environment variable back and removes the folder if one was
    // made. As a destructor it also runs when an ASSERT returns early. Its defaults read the
    // present state, so it must be constructed before either is changed.
    struct Restore {
        fs::path cwd = fs::current_path();
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once the environment is changed.
        std::optional<std::string> env = std::getenv("ORVANTA_CONFIG_DIR") ? std::optional<std::string>(std::getenv("ORVANTA_CONFIG_DIR"))
                                                                           : std::nullopt;
        fs::path made;
        ~Restore() {
            fs::current_path(cwd);
            if (env) ::setenv("ORVANTA_CONFIG_DIR", env->c_str(), 1);
            std::error_code ec;
            fs::remove_all(made, ec);  // what a console that writes there left
        }
    } restore{.made = beside};
    ::unsetenv("ORVANTA_CONFIG_DIR");
    // The temporary folder holds no configs folder, which rules out the file in the working
    // folder. The guard leaves it again before the fixture removes it, as locals of the test are
    // destroyed before the fixture's members.
    fs::current_path(dir.path);
    testing::LogCapture log;
    DisplayFonts::Deps deps;
    deps.listFonts = [this] { return options; };
    deps.registerThemeFont = [this](int id, const std::string& p) { registered[id] = p; };
    // No configPath is set in these dependencies, so the object has to look for the file itself.
    // That search is what this test is about.
    DisplayFonts f(deps);
    LanguageState ls;
    f.startUp(ls.supportedTargetOrder());
    EXPECT_FALSE(fs::exists(beside)) << "the console wrote into its program's folder";
    EXPECT_TRUE(log.contains("[lang-font-config] init failed: " + (beside / "language_fonts.json").string() +
                             " is missing from the program's folder"))
        << log.all();
    EXPECT_EQ(f.languageFontLabel("泰语"), "默认");
    EXPECT_EQ(registered.size(), 21u);
    // A font the operator picks holds for the run and is not saved there either.
    auto st = f.setLanguageFont("泰语", "Noto Thai");
    // Saving fails, yet the choice must work: the error goes to the operator while the font
    // resolves to its path for the rest of the run.
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("程序目录"), std::string::npos) << st.error().text();
    EXPECT_EQ(f.resolveLanguageFont("泰语"), "/fonts/NotoThai.otf");
    EXPECT_FALSE(fs::exists(beside)) << "the console wrote into its program's folder";
}

// ---- window controls ----

struct WindowFixture : ::testing::Test {
    TempDir dir;
    core::MemoryPreferenceStore prefs;
    WindowControlState state;
    kit::Label status;
    display::WindowOpQueue ops;
    core::Slot<void()> apply, refreshProjection;
    std::unique_ptr<DisplayFonts> fonts;
    // When set, applying the window options fails with this error, as a refused native call would.
    // Tests set and reset it between toggles.
    std::optional<core::Error> nativeError;
    std::vector<std::string> calls;
    bool single = false, projection = false;

    // The controls take a reference to the fonts, so the fonts are made first. The callbacks note
    // their names in calls, which lets the tests check the order of window operations without any
    // window.
    std::shared_ptr<WindowControls> build() {
        DisplayFonts::Deps fd;
        fd.listFonts = [] { return std::vector<DisplayFontOption>{{"Alpha", "/fonts/Alpha.ttf"}}; };
        fd.configPath = (dir.path / "lf.json").string();
        fonts = std::make_unique<DisplayFonts>(fd);
        apply.set([this] { calls.push_back("apply"); });
        WindowControlsDeps d{prefs, state, status, ops, apply, refreshProjection, *fonts, {}};
        d.projectionVisible = [this] { return projection; };
        d.setProjectionVisible = [this](bool on) { projection = on; };
        d.prepareProjectionWindows = [this](bool singleMode) { calls.push_back(singleMode ? "prepare:single" : "prepare"); };
        d.singleWindowEnabled = [this] { return single; };
        d.setSingleWindowEnabled = [this](bool on) {
            single = on;
            calls.push_back(on ? "single:on" : "single:off");
        };
        d.hideSingleWindow = [this] { calls.push_back("hide-single"); };
        d.hideSpeakerAndLanguageWindows = [this](bool logs) { calls.push_back(logs ? "hide-all:log" : "hide-all"); };
        d.showProjectionWindows = [this](const std::string& reason) {
            calls.push_back("show:" + reason);
            projection = true;
        };
        d.applyWindowOptionsToAll = [this]() -> core::Status {
            calls.push_back("options");
            if (nativeError) return std::unexpected(*nativeError);
            return {};
        };
        d.raiseMainWindowAfterDialog = [this] { calls.push_back("raise"); };
        d.refreshBackgroundWindowContent = [this] { calls.push_back("bg"); };
        d.installDisplayFont = [this](const std::string& p) { calls.push_back("font:" + p); };
        // The capture returns a function, and "bounds" is noted when that function is called, not
        // at the capture. Its presence in calls shows that the captured bounds were used.
        d.captureBackgroundBounds = [this]() -> std::function<void()> {
            return [this] { calls.push_back("bounds"); };
        };
        d.applyDisplayModeProfile = [this](pipeline::DisplayMode m) {
            calls.push_back(std::string("profile:") + std::string(pipeline::DisplayModeText(m)));
        };
        auto c = buildWindowControls(std::move(d));
        // This slot can be filled only after building, because its handler needs the finished
        // controls. The handler holds a shared pointer, which keeps them alive as long as the slot
        // has it.
        refreshProjection.set([c] { c->refreshProjectionButton(); });
        return c;
    }
};

TEST_F(WindowFixture, FailedNativeToggleRestoresThePreviousValueAndShowsTheError) {
    auto c = build();
    nativeError = core::Error("no compositor");
    c->toggleTopMost();
    EXPECT_FALSE(state.topMostEnabled.load());
    // The failed top-most toggle leaves no key in the preferences. The transparency toggle also
    // goes back to its old value, but there the old value of 1.0 ends up stored.
    EXPECT_FALSE(prefs.contains("ui.overlay_top_most"));
    EXPECT_EQ(c->topMostButton->GetText(), "窗口置顶：关闭");
    EXPECT_EQ(status.GetText(), "状态：窗口置顶切换失败 - no compositor");

    c->toggleTransparency();
    EXPECT_DOUBLE_EQ(state.windowOpacity.load(), 1.0);
    EXPECT_DOUBLE_EQ(prefs.getDouble("ui.overlay_opacity"), 1.0) << "the old value is stored again";
    EXPECT_EQ(c->transparencyButton->GetText(), "窗口透明：关闭");
    EXPECT_EQ(status.GetText(), "状态：窗口透明切换失败 - no compositor");

    nativeError.reset();
    calls.clear();
    c->toggleTopMost();
    EXPECT_TRUE(prefs.getBool("ui.overlay_top_most"));
    EXPECT_EQ(c->topMostButton->GetText(), "窗口置顶：开启");
    EXPECT_EQ(status.GetText(), "状态：窗口置顶已开启");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "raise"), 0);
    c->toggleTopMost();
    EXPECT_EQ(status.GetText(), "状态：窗口置顶已关闭");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "raise"), 1) << "turning it off raises the console";

    // Starting from 0.5 shows that the toggle judges by the threshold and not by equality with its
    // own value: 0.5 goes to 1.0, and the next toggle goes to 0.2, not back to 0.5.
    state.windowOpacity = 0.5;  // any stored value below 0.999 counts as transparent
    c->toggleTransparency();
    EXPECT_DOUBLE_EQ(state.windowOpacity.load(), 1.0);
    EXPECT_EQ(status.GetText(), "状态：窗口透明已关闭");
    c->toggleTransparency();
    EXPECT_DOUBLE_EQ(state.windowOpacity.load(), 0.2);
    EXPECT_EQ(status.GetText(), "状态：窗口透明已开启");
    EXPECT_EQ(c->transparencyButton->GetText(), "窗口透明：开启");
}

TEST_F(WindowFixture, ProjectionAndSingleWindowTogglesRunOnTheQueue) {
    auto c = build();
    EXPECT_EQ(c->projectionButton->GetText(), "投屏窗口：隐藏");
    c->toggleProjectionWindows();
    EXPECT_TRUE(prefs.getBool("ui.proj_window_visible"));
    EXPECT_EQ(c->projectionButton->GetText(), "投屏窗口：显示");
    // The windows are visible here, so a mode change has to replace them: the single window is
    // prepared, the others are hidden, the mode is switched, and the windows are shown again.
    // Switching before hiding would mix the windows of the two modes.
    c->toggleSingleWindowMode();
    // The windows of the mode about to be shown are prepared on the UI side before each operation.
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "show:toggle", "prepare:single", "hide-all", "single:on",
                                               "show:single_window_mode_toggle"}));
    EXPECT_EQ(c->singleWindowButton->GetText(), "单窗口模式：开启");
    calls.clear();
    c->toggleProjectionWindows();
    // In single window mode hiding touches the single window alone; the speaker and language
    // windows were hidden when the mode was entered. Nothing is prepared for a hide.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide-single"}));
    EXPECT_FALSE(prefs.getBool("ui.proj_window_visible", true));
    calls.clear();
    c->toggleSingleWindowMode();  // hidden: only the mode changes
    EXPECT_EQ(calls, (std::vector<std::string>{"single:off"}));
    EXPECT_FALSE(projection);
}

TEST_F(WindowFixture, InitialSelectionsRunTheirHandlers) {
    prefs.setString("ui.display_font", "missing.ttf");
    auto c = build();
    status.SetText("状态：音频采集等待手动开启");
    selectInitialDisplayFont(*c);
    // The stored font is not in the list, so the selection falls to the default and the stored
    // name is emptied. The fallback "x" tells a key holding an empty string from a key that is
    // missing.
    EXPECT_EQ(prefs.getString("ui.display_font", "x"), "");
    // The start-up's own selection keeps the text before it; the operator's selection tells.
    EXPECT_EQ(status.GetText(), "状态：音频采集等待手动开启");
    // The selection already stands on the default after start-up. Going to Alpha first makes the
    // return to the default a change, and that change writes the status text.
    c->displayFontSelect->SetSelected("Alpha");
    c->displayFontSelect->SetSelected("默认");
    EXPECT_EQ(status.GetText(), "状态：翻译框显示字体已恢复默认");
    c->displayFontSelect->SetSelected("Alpha");
    EXPECT_EQ(prefs.getString("ui.display_font"), "Alpha.ttf");
    EXPECT_EQ(status.GetText(), "状态：翻译框显示字体已切换为 Alpha");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bounds"), calls.end());

    std::vector<std::string> logs;
    // The sink is global and writes into a local vector, so it is taken off again below before the
    // vector goes out of scope.
    core::setLogSink([&](std::string_view l) { logs.emplace_back(l); });
    selectInitialDisplayMode(*c);
    // With nothing stored the initial mode is follow_read. A label that names no known mode falls
    // back to projection, and that result is stored too.
    c->onDisplayModeSelected("something else");
    core::setLogSink({});
    EXPECT_EQ(prefs.getString("ui.display_mode"), "projection");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(logs[0].find("[display_mode] switched to follow_read"), std::string::npos) << logs[0];
    EXPECT_NE(logs[1].find("switched to projection"), std::string::npos) << logs[1];
}

// ---- background controls ----

TEST(BackgroundControls, TogglePictureAndModeFollowTheStoredState) {
    core::MemoryPreferenceStore prefs;
    // The display's background-window state, as the display keeps it.
    struct {
        std::string path, mode = "平铺";
        bool visible = false;
    } state;
    kit::Label status;
    core::Slot<void()> refreshButton;
    std::vector<std::string> calls;
    std::optional<core::Error> showError;
    BackgroundControlsDeps d{prefs, status, refreshButton, {}, {}};
    d.imagePath = [&] { return state.path; };
    d.mode = [&] { return state.mode; };
    d.windowVisible = [&] { return state.visible; };
    // Takes the part of the display, which keeps the visible flag and its preference together. The
    // controls go through this callback, so a toggle that stops early leaves both untouched.
    d.setWindowVisible = [&](bool on) {
        state.visible = on;
        prefs.setBool("ui.background_image_window_visible", on);
    };
    d.setMode = [&](const std::string& m) { state.mode = m; };
    d.saveWindowState = [&] { calls.push_back("save"); };
    d.hideWindow = [&] { calls.push_back("hide"); };
    d.showWindow = [&]() -> core::Status {
        calls.push_back("show");
        if (showError) return std::unexpected(*showError);
        return {};
    };
    d.rebuildContent = [&] { calls.push_back("rebuild"); };
    d.loadBackgroundImage = [&](const std::string& p) {
        state.path = p;
        calls.push_back("load:" + p);
    };
    status.SetText("状态：音频采集等待手动开启");
    auto c = buildBackgroundControls(d);
    // The button refresh needs the finished controls, so its slot is filled after they are built.
    refreshButton.set([&] { c->refreshBackgroundWindowButton(); });
    EXPECT_EQ(c->modeSelect->Selected(), "平铺");
    EXPECT_EQ(status.GetText(), "状态：音频采集等待手动开启") << "the start-up's own selection writes no text";

    // No picture is set, so the toggle ends with a hint before it reaches setWindowVisible. That
    // is why the preference key must still be missing.
    c->toggleBackgroundWindow();
    EXPECT_EQ(status.GetText(), "状态：请先选择背景图窗口图片");
    EXPECT_EQ(c->toggleButton->GetText(), "背景图窗口：隐藏");
    EXPECT_FALSE(prefs.contains("ui.background_image_window_visible"));

    // The file dialog has three outcomes here: an error, a null file without an error for a
    // cancel, and a file. An error is told in the status line; a cancel leaves even that alone.
    c->onImageChosen(nullptr, core::Error("denied"));
    EXPECT_EQ(status.GetText(), "状态：读取背景图失败 - denied");
    status.SetText("");
    c->onImageChosen(nullptr, std::nullopt);
    EXPECT_EQ(status.GetText(), "") << "cancel changes nothing";
    // The blanks around the path are removed before it is stored and shown. Checking the
    // preference and the picture line together shows that both use the trimmed path.
    c->onImageChosen(std::make_shared<kit::FileReader>(" /pics/a.png "), std::nullopt);
    EXPECT_EQ(prefs.getString("ui.background_image_window_path"), "/pics/a.png");
    EXPECT_EQ(c->pictureLine->GetText(), "背景图窗口图片：/pics/a.png");
    EXPECT_EQ(status.GetText(), "状态：背景图窗口图片已更新");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 0) << "a hidden window stays hidden";

    showError = core::Error("bad handle");
    c->toggleBackgroundWindow();
    // A failed show does not undo the toggle, unlike the top-most switch: the window counts as
    // visible, the preference says so, and only the status text tells of the error.
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(prefs.getBool("ui.background_image_window_visible"));
    EXPECT_EQ(status.GetText(), "状态：背景图窗口选项应用失败 - bad handle");
    EXPECT_EQ(c->toggleButton->GetText(), "背景图窗口：显示");

    c->clearBackgroundImage();
    EXPECT_TRUE(state.visible) << "clearing keeps the window shown";
    EXPECT_EQ(c->pictureLine->GetText(), "背景图窗口图片：未设置");
    c->toggleBackgroundWindow();
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(calls.back(), "hide");
}

// ---- action controls ----

struct ActionFixture : ::testing::Test {
    core::MemoryPreferenceStore prefs;
    std::atomic<bool> translateEnabled{true}, asrRunning{false};
    kit::Label status;
    display::WindowOpQueue ops;
    core::Slot<bool()> billable;
    core::Slot<void(bool)> notify, restart;
    core::Slot<void(std::function<void()>)> preflight;
    core::Slot<void()> debounce, apply, clearSlot;
    std::vector<std::string> calls;
    // Holds what should happen once the account check passes. The check in build() answers nothing
    // by itself, so a test can look at the state in between and then let it pass by calling this.
    std::function<void()> pendingContinuation;
    kit::Entry entry;
    ConsolePipeline live{status};

    std::shared_ptr<ActionControls> build() {
        billable.set([this] { return asrRunning.load(); });
        notify.set([this](bool before) { calls.push_back(before ? "notify:true" : "notify:false"); });
        restart.set([this](bool r) { calls.push_back(r ? "restart:true" : "restart:false"); });
        preflight.set([this](std::function<void()> next) { pendingContinuation = std::move(next); });
        debounce.set([this] { calls.push_back("debounce"); });
        apply.set([this] { calls.push_back("apply"); });
        ActionControlsDeps d{prefs,
                             [this] { return translateEnabled.load(); },
                             [this](bool on) { translateEnabled = on; },
                             [this] { return asrRunning.load(); },
                             status, ops, {}, billable, notify, preflight, debounce, restart, apply, clearSlot};
        d.languageDisplayOrder = [] { return std::vector<std::string>{"英语", "泰语"}; };
        d.showTranslationImmediate = [this](const std::string& l, const std::string& t) { calls.push_back(l + t); };
        // The pipeline's own operations, each noted as it is called.
        bindPipeline(d, *live.text);
        // Wraps an operation so that its name is recorded before the real one runs. The function
        // bound by bindPipeline is copied into the wrapper, so binding must come first; binding
        // afterwards would replace the wrappers and lose the record.
        auto noted = [this](const char* name, std::function<void()> real) {
            return [this, name, real] {
                calls.push_back(name);
                real();
            };
        };
        d.cancelTranslationPipelineDisabled = noted("cancel", d.cancelTranslationPipelineDisabled);
        d.forceClearTranslation = noted("forceClear", d.forceClearTranslation);
        d.resetSourceTexts = noted("resetSource", d.resetSourceTexts);
        d.resetASRUIState = noted("resetASRUI", d.resetASRUIState);
        d.resetWindowGeometry = [this] { calls.push_back("geometry"); };
        d.syncLanguageWindows = [this] { calls.push_back("sync"); };
        d.manualEntry = &entry;
        return buildActionControls(std::move(d));
    }
};

TEST_F(ActionFixture, TranslationToggleOffAndOnThroughTheAccountCheck) {
    auto c = build();
    EXPECT_EQ(c->translateButton->GetText(), "翻译：开启");
    asrRunning = true;
    c->toggleTranslation();
    EXPECT_FALSE(translateEnabled.load());
    EXPECT_FALSE(prefs.getBool("ui.translate_enabled", true));
    EXPECT_EQ(c->translateButton->GetText(), "翻译：关闭");
    EXPECT_EQ(c->translateButton->GetImportance(), kit::Importance::Medium);
    // Each target language gets its notice before the translation is cancelled, in display order.
    // The notification carries true when translation goes off and false when it comes on below,
    // although recognition is running both times.
    EXPECT_EQ(calls, (std::vector<std::string>{"英语(翻译已关闭)", "泰语(翻译已关闭)", "cancel", "notify:true"}));

    calls.clear();
    c->toggleTranslation();
    EXPECT_FALSE(translateEnabled.load()) << "off until the account check passes";
    EXPECT_EQ(c->translateButton->GetText(), "翻译：关闭");
    ASSERT_TRUE(pendingContinuation);
    pendingContinuation();
    EXPECT_TRUE(translateEnabled.load());
    EXPECT_TRUE(prefs.getBool("ui.translate_enabled"));
    EXPECT_EQ(c->translateButton->GetText(), "翻译：开启");
    EXPECT_EQ(calls, (std::vector<std::string>{"debounce", "notify:false"}));
}

TEST_F(ActionFixture, ClearInputThroughItsSlotAndResetOnTheQueue) {
    auto c = build();
    entry.SetText("manual");
    asrRunning = true;
    // The fixture never fills this slot itself; the call works because building the controls
    // installs the clear there. Other parts of the console can thus clear the input without
    // holding the controls.
    clearSlot();
    EXPECT_EQ(entry.GetText(), "");
    EXPECT_EQ(calls, (std::vector<std::string>{"forceClear", "resetSource", "restart:true"}));
    // The cancelled translation announces its states afterwards; the clear's text stands.
    EXPECT_GT(live.drain("translation_state"), 0) << "the clear cancelled no translation";
    // This is checked after draining, because the cancelled translation's tasks run during the
    // drain and could still overwrite the status line. With recognition running the clear restarts
    // it and the text speaks of waiting for speech; without it the recognition display is reset
    // instead.
    EXPECT_EQ(status.GetText(), "状态：已清空历史录入，等待新的语音输入");
    calls.clear();
    asrRunning = false;
    c->clearInput();
    EXPECT_EQ(calls, (std::vector<std::string>{"forceClear", "resetSource", "resetASRUI"}));
    EXPECT_GT(live.drain("translation_state"), 0) << "the clear cancelled no translation";
    EXPECT_EQ(status.GetText(), "状态：已清空历史录入");

    calls.clear();
    c->resetOverlayWindows();
    // The geometry is reset before the styles are applied and the language windows synchronised,
    // so both later steps work with the restored sizes.
    EXPECT_EQ(calls, (std::vector<std::string>{"geometry", "apply", "sync"}));
    EXPECT_EQ(status.GetText(), "状态：翻译窗口已恢复默认大小和位置");
}

// ---- language dialogs ----

struct LanguageFixture : ::testing::Test {
    TempDir dir;
    core::MemoryPreferenceStore prefs;
    LanguageState ls;
    std::unique_ptr<DisplayFonts> fonts;
    kit::Label status;
    display::WindowOpQueue ops;
    std::shared_ptr<kit::Select> speakerSelect;
    core::Slot<void()> apply, clear, debounce, refreshLine;
    // The account's limit on target languages, read through a callback so that a test can change
    // it while a draft is open. A value of -1 means no limit and 0 allows none.
    int cap = -1;
    bool hasText = false;
    std::vector<std::string> calls, infos;
    std::function<void(bool)> confirmCallback;
    ConsolePipeline live{status};

    std::shared_ptr<LanguageDialogs> build() {
        DisplayFonts::Deps fd;
        fd.listFonts = [] { return std::vector<DisplayFontOption>{{"Alpha", "/fonts/Alpha.ttf"}}; };
        fd.configPath = (dir.path / "lf.json").string();
        fonts = std::make_unique<DisplayFonts>(fd);
        // The speaker's language is put into the target set first. The speaker list and the fonts
        // are also made before the dialogs, which keep references to them.
        ls.syncSourceIntoTargets();
        speakerSelect = std::make_shared<kit::Select>(ls.sourceLanguageLabels());
        // The clear of the console cancels the translation in the text pipeline.
        clear.set([this] {
            calls.push_back("clear");
            live.text->reset().forceClearTranslation();
        });
        debounce.set([this] { calls.push_back("debounce"); });
        LanguageDialogsDeps d{prefs, ls, *fonts, status, ops, *speakerSelect, apply, clear, debounce, refreshLine};
        d.currentLanguageCap = [this] { return cap; };
        d.hasSourceText = [this] { return hasText; };
        d.syncLanguageWindows = [this] { calls.push_back("sync"); };
        d.confirm = [this](const std::string& title, const std::string&, std::function<void(bool)> cb) {
            calls.push_back("confirm:" + title);
            // The answer is kept, not given, so a test can decide later whether the operator
            // agrees. An untouched callback shows that no question was asked.
            confirmCallback = std::move(cb);
        };
        d.information = [this](const std::string& title, const std::string& msg) { infos.push_back(title + "|" + msg); };
        return buildLanguageDialogs(std::move(d));
    }
    // Finds the row of a language in the draft; checks and fontSelects use the same index. The
    // label must be in the list, as an unknown one would give an index past the last row.
    static int indexOf(const TargetLanguageDraft& d, const std::string& label) {
        return static_cast<int>(std::find(d.labels.begin(), d.labels.end(), label) - d.labels.begin());
    }
};

TEST_F(LanguageFixture, TargetDialogRespectsTheAccountsLanguageCap) {
    auto dlg = build();
    cap = 2;
    auto d = dlg->openTargetLanguageDraft();
    ASSERT_EQ(d->labels.size(), 21u);
    EXPECT_TRUE(d->checks[indexOf(*d, "英语")]->Checked());
    EXPECT_TRUE(d->checks[indexOf(*d, "中文")]->Checked());
    auto& japanese = *d->checks[indexOf(*d, "日语")];
    // The targets at the start are 英语 and 泰语, besides the speaker's 中文, so a limit of 2 is already
    // reached. The third choice must be refused in the checkbox and in the draft alike, or the
    // dialog would show something other than what it saves.
    japanese.SetChecked(true);
    EXPECT_FALSE(japanese.Checked());
    EXPECT_FALSE(d->draft.contains("日语"));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "已达等级上限|您当前等级最多可选 2 个翻译语言，如需更多请联系管理员升级账户权限。");
    // The speaker's own row never counts against the allowance.
    d->checks[indexOf(*d, "中文")]->SetChecked(false);
    // Two other languages are still chosen at this point, so the limit is full. Checking the
    // speaker's row again succeeds, which it could not if that row were counted.
    d->checks[indexOf(*d, "中文")]->SetChecked(true);
    EXPECT_TRUE(d->draft.contains("中文"));
    // With no allowance even a language that was chosen before cannot be taken back once it is
    // unchecked. The limit is looked up at each check, not fixed when the draft was opened.
    cap = 0;
    d->checks[indexOf(*d, "英语")]->SetChecked(false);
    d->checks[indexOf(*d, "英语")]->SetChecked(true);
    EXPECT_FALSE(d->draft.contains("英语"));
    cap = -1;
    d->checks[indexOf(*d, "日语")]->SetChecked(true);
    d->checks[indexOf(*d, "英语")]->SetChecked(true);
    EXPECT_TRUE(d->draft.contains("日语"));

    d->fontSelects[indexOf(*d, "日语")]->SetSelected("Alpha");
    dlg->confirmTargetLanguages(*d);
    EXPECT_EQ(ls.selectedTargets(), (std::vector<std::string>{"中文", "英语", "泰语", "日语"}));
    // The targets are stored as one string, joined by line breaks, in the same order as the
    // selected list.
    EXPECT_EQ(prefs.getString("ui.target_langs"), "中文\n英语\n泰语\n日语");
    EXPECT_EQ(fonts->languageFontLabel("日语"), "Alpha");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sync"), calls.end());
    EXPECT_EQ(calls.back(), "debounce");
}

TEST_F(LanguageFixture, SpeakerSwitchConfirmationAndRecognitionCandidates) {
    auto dlg = build();
    hasText = true;
    speakerSelect->SetSelected("英语");
    ASSERT_TRUE(confirmCallback);
    // With source text present the switch waits for an answer. Declining must also set the
    // selection back to 中文, since the list had already moved to 英语 when the question came up.
    confirmCallback(false);
    EXPECT_EQ(ls.currentSourceLang(), "中文");
    EXPECT_EQ(speakerSelect->Selected(), "中文");

    hasText = false;
    speakerSelect->SetSelected("英语");
    EXPECT_EQ(ls.currentSourceLang(), "英语");
    EXPECT_EQ(prefs.getString("ui.source_lang"), "英语");
    EXPECT_EQ(ls.selectedTargets(), (std::vector<std::string>{"中文", "英语", "泰语"})) << "old speaker stays a target";
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clear"), calls.end());

    // Earlier speaker languages are offered first.
    EXPECT_EQ(dlg->recognitionLanguageCandidates(), (std::vector<std::string>{"中文", "泰语"}));
    (void)live.drain("translation_state");
    // The speaker has gone from 中文 to 英语 and now to 泰语. The candidates leave out the current
    // speaker and put the latest earlier one first, so the list checked at the end is 英语, then 中文.
    dlg->confirmRecognitionLanguage("泰语");
    EXPECT_EQ(ls.currentSourceLang(), "泰语");
    // The switch's clear cancelled the translation, which announces its states afterwards.
    EXPECT_GT(live.drain("translation_state"), 0) << "the switch cleared nothing";
    EXPECT_EQ(status.GetText(), "状态：识别语言已切换为 泰语");
    EXPECT_EQ(dlg->recognitionLanguageCandidates(), (std::vector<std::string>{"英语", "中文"}));
}

TEST_F(LanguageFixture, OnlySpeakerSelectedLeavesNoTargetAndNoRecognitionDialog) {
    auto dlg = build();
    // The target set holds just the speaker's own language. That leaves nothing to switch to, so
    // the recognition dialog ends with a status text.
    ls.replaceTargetSet({"中文"}, "中文");
    dlg->showRecognitionLanguageDialog();
    EXPECT_EQ(status.GetText(), "状态：没有可切换的目标语言，请先在目标语言中勾选");
    dlg->applySourceLanguage("英语");
    EXPECT_EQ(ls.selectedLanguagesLine(), "目前选择翻译语言：未选择");
    // The set now holds the new speaker alone. 中文 was there as the speaker's own row and does not
    // stay, unlike in the test above, where other targets were chosen. The line shown to the
    // operator leaves the speaker out and so reads as not selected.
    EXPECT_EQ(prefs.getString("ui.target_langs"), "英语");
    speakerSelect->SetSelected("英语");  // the current speaker: nothing happens
    // The single clear comes from applySourceLanguage above. Selecting the language that is
    // already current must not add another, as that would wipe the text for no change.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear"), 1);
}

TEST(LanguageDialogLayout, ScrollSizeFollowsRowsAndBounds) {
    // With two columns, 21 languages need 11 rows, held at 10. A row is 40 + 6 = 46 high and a
    // column 300 + 12 = 312 wide, so the area is 660 by 484.
    EXPECT_EQ(targetDialogScrollSize(21, 2, {300, 40}), (kit::SizeF{2 * 312 + 12 + 24, 46 * 10 + 24}));
    // No languages still get the height of four rows, and an empty cell size falls back to columns
    // of 320 and rows of 46, giving 676 by 208.
    EXPECT_EQ(targetDialogScrollSize(0, 2, {}), (kit::SizeF{2 * 320 + 12 + 24, 46 * 4 + 24}));
    // Four languages fill two rows, but the minimum of four holds: 26 * 4 + 24 = 128. The width
    // would be 2 * 112 + 12 + 24 = 260 and is raised.
    EXPECT_EQ(targetDialogScrollSize(4, 2, {100, 20}), (kit::SizeF{660, 26 * 4 + 24})) << "narrow columns widen to 660";
    // Three columns of 380 with two gaps of 12 and the margin of 24 would come to 1188, which is
    // cut to 1120. Thirty languages in three columns fill exactly ten rows.
    EXPECT_EQ(targetDialogScrollSize(30, 3, {500, 0}), (kit::SizeF{1120, 46 * 10 + 24})) << "columns held at 380, total at 1120";
}

}  // namespace
}  // namespace orvanta::console

namespace orvanta::console {
namespace {

// Why a file was not written, in the console's words, from the system's error number; and the
// texts of what was not kept, where a settings failure says while it holds that the login was not
// kept either.
TEST(UnsavedFiles, CausesAndTheLoginNotKept) {
    // The message text is the same for every code, so the causes below can come only from the
    // system error number.
    auto err = [](int code) { return core::Error("open /x/preferences.json.tmp-AbC123: system text").withSystemCode(code); };
    // A full disk and a used-up quota share one text, as the operator can do the same about both.
    // Code 0 means no number is known and gives the plain text; a number without a text of its own
    // is shown as it is, here EXDEV, which is 18 on Linux.
    const struct {
        int code;
        const char* cause;
    } causes[] = {{ENOSPC, "磁盘空间已满"},          {EDQUOT, "磁盘空间已满"},         {EACCES, "没有写入权限"},
                  {EROFS, "所在磁盘为只读"},        {ENOTDIR, "所在文件夹的位置被一个文件占用"}, {EIO, "磁盘读写出错"},
                  {0, "写入失败"},                  {EXDEV, "写入失败（系统错误 18）"}};
    for (const auto& c : causes) EXPECT_EQ(writeFailureCause(err(c.code)), c.cause) << c.code;
    // A wrapped error keeps its cause's number.
    EXPECT_EQ(writeFailureCause(core::Error::wrap("billing_session.json", err(ENOSPC))), "磁盘空间已满");

    // The notice keeps state between calls, so the order of the steps below matters: the same
    // settings failure is reported three times and reads differently depending on what was last
    // told about the login.
    UnsavedFilesNotice notice;
    const std::filesystem::path prefs = "/h/.config/com.orvanta/preferences.json", login = "/h/.orvanta/billing_session.json";
    // The texts name the file without its folder, which keeps the status line short. No login
    // failure is known yet, so the settings are all it speaks of.
    EXPECT_EQ(notice.settingsNotSaved(prefs, err(ENOSPC)), "状态：设置未能保存到 preferences.json - 磁盘空间已满");
    EXPECT_EQ(notice.loginSaved(login, core::fail(err(ENOSPC))),
              "状态：登录信息未能保存到 billing_session.json，下次启动需重新输入 - 磁盘空间已满");
    // The call is the same as the first one, but the failed login in between is remembered and
    // added after the cause. One line then covers both losses, where the later text would
    // otherwise replace the earlier.
    EXPECT_EQ(notice.settingsNotSaved(prefs, err(ENOSPC)),
              "状态：设置未能保存到 preferences.json - 磁盘空间已满；登录信息也未能保存，下次启动需重新输入");
    // A later login that is kept tells nothing, and the settings text no longer speaks of it.
    EXPECT_EQ(notice.loginSaved(login, core::Status{}), std::nullopt);
    // The successful login has cleared the remembered failure, so the added part is gone. The new
    // error number also shows that the cause is worked out again at each call.
    EXPECT_EQ(notice.settingsNotSaved(prefs, err(EROFS)), "状态：设置未能保存到 preferences.json - 所在磁盘为只读");
}

}  // namespace
}  // namespace orvanta::console
