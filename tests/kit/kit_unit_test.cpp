// Toolkit behaviour that needs no display: widget setters and their handlers, layouts, the
// persisted preference store and resource decoding.
#include <mutex>
#include <gtest/gtest.h>

#include <cerrno>
#include <malloc.h>
#include <stb_image_write.h>
#include <unistd.h>
#include <webp/encode.h>

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "kit/canvas.hpp"
#include "kit/detail/core.hpp"
#include "kit/layouts.hpp"
#include "kit/preferences.hpp"
#include "kit/resource.hpp"
#include "kit/theme.hpp"
#include "kit/widgets.hpp"

namespace orvanta::kit {
namespace {

// Three calls name an option and so reach the handler: two SetSelected and SetSelectedIndex(0).
// The silent set changes the selection without telling anyone, which is why seen never holds 英语.
TEST(Select, FiresOnEveryProgrammaticSetOfAnOptionButNotOnSilentOrForeignValues) {
    std::vector<std::string> seen;
    // Handler attached at construction, before any window exists.
    Select s({"中文", "英语"}, [&](const std::string& v) { seen.push_back(v); });
    s.SetSelected("中文");
    s.SetSelected("中文");  // same value fires again
    s.SetSelected("法语");  // not an option: nothing
    s.SetSelectedSilently("英语");
    EXPECT_EQ(s.Selected(), "英语");
    s.SetSelectedIndex(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"中文", "中文", "中文"}));
    // The new options no longer contain 中文. The selected text stays all the same and only its
    // index turns to -1, so a caller must not take a non-empty Selected() as proof of a valid
    // index.
    s.SetOptions({"英语", "日语"});
    EXPECT_EQ(s.Selected(), "中文") << "SetOptions keeps the selection";
    EXPECT_EQ(s.SelectedIndex(), -1);
    s.ClearSelected();
    EXPECT_EQ(s.Selected(), "");
}

// The handler calls the setter it was called from. Choosing b records b, then the nested call
// records a and finds nothing more to revert, so the recursion ends there. The outer call must not
// write b back afterwards.
TEST(Select, HandlerMayRevertItsOwnSelection) {
    Select s({"a", "b"});
    std::vector<std::string> seen;
    s.SetOnChanged([&](const std::string& v) {
        seen.push_back(v);
        if (v == "b") s.SetSelected("a");
    });
    s.SetSelected("b");
    EXPECT_EQ(s.Selected(), "a");
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
}

// Of three calls two change the text, from empty to 你好 and from 你好 to empty. The repeated 你好 in
// between is not told, unlike Select, where setting the same option again fires.
TEST(Entry, SetTextFiresOnlyOnChange) {
    Entry e;
    int calls = 0;
    std::string last;
    e.SetOnChanged([&](const std::string& t) {
        calls++;
        last = t;
    });
    e.SetText("你好");
    e.SetText("你好");
    e.SetText("");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last, "");
    EXPECT_EQ(e.GetText(), "");
}

// Setting true calls the handler, which sets false before the outer SetChecked returns. The nested
// change is told too, giving true then false, and the outer call must leave the inner value
// standing.
TEST(Check, UncheckingInsideItsOwnHandlerEndsUnchecked) {
    Check c("置顶");
    std::vector<bool> seen;
    c.SetOnChanged([&](bool on) {
        seen.push_back(on);
        if (on) c.SetChecked(false);
    });
    c.SetChecked(true);
    EXPECT_FALSE(c.Checked());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    c.SetChecked(false);  // no change: nothing
    EXPECT_EQ(seen.size(), 2u);
}

// The value set before a handler exists is stored and not replayed when one is attached, so
// setting 40 again counts as no change. 200 lies above the maximum of 96 and is still stored and
// told unclamped.
TEST(Slider, SetValueFiresOnlyWithAHandlerAndOnAChange) {
    Slider s(18, 96, 1);
    s.SetValue(40);  // no handler yet
    std::vector<double> seen;
    s.SetOnChanged([&](double v) { seen.push_back(v); });
    s.SetValue(40);
    s.SetValue(200);  // kept; drawn clamped
    EXPECT_EQ(seen, (std::vector<double>{200}));
    EXPECT_EQ(s.Value(), 200);
}

// A rectangle with a fixed minimum size serves as a layout child whose expected place can be
// worked out by hand.
std::shared_ptr<Rectangle> box(float w, float h) {
    auto r = std::make_shared<Rectangle>();
    r->SetMinSize({w, h});
    return r;
}

// Each case states the minimum size of the container and then every child's place once it is
// resized. The expected numbers all follow from a gap of 4 between neighbours.
TEST(Layouts, PlaceChildrenByTheirMinimumSizes) {
    struct Case {
        const char* name;
        ContainerPtr container;
        SizeF size;
        std::vector<std::shared_ptr<Rectangle>> children;
        std::vector<std::pair<PointF, SizeF>> want;
        SizeF wantMin;
    };
    // Each case gets rectangles of its own, because laying out a container writes position and
    // size into its children.
    auto a = box(10, 20), b = box(30, 10);
    auto c = box(10, 20), d = box(30, 10);
    auto top = box(5, 8), bottom = box(5, 6), left = box(7, 5), centre = box(20, 20);
    auto cap = box(50, 10), field = box(20, 30);
    auto h1 = box(10, 10), h2 = box(20, 10);
    auto spacer = std::make_shared<Spacer>();
    std::vector<Case> cases;
    // The minimum height is 20 + 4 + 10 = 34 and the minimum width is the wider child's 30. When
    // laid out, both children stretch to the full width of 100 but keep their own heights, so the
    // second starts at 24.
    cases.push_back({"vbox", NewVBox({a, b}), {100, 100}, {a, b}, {{{0, 0}, {100, 20}}, {{0, 24}, {100, 10}}}, {30, 34}});
    // The spacer counts as a child with no width of its own, so there are two gaps: 10 + 4 + 0 + 4
    // + 20 = 38. At width 100 it takes up the slack and pushes the last box to 100 - 20 = 80.
    cases.push_back({"hbox with spacer", NewHBox({h1, spacer, h2}), {100, 30}, {h1, h2},
                     {{{0, 0}, {10, 30}}, {{80, 0}, {20, 30}}}, {38, 10}});
    // The centre gets what the edges leave. Its height is 100 - 8 - 6 less two gaps, 78, and it
    // starts at 7 + 4 = 11 with width 89. The minimum is 7 + 4 + 20 = 31 by 8 + 4 + 20 + 4 + 6 =
    // 42. The missing right side costs no gap.
    cases.push_back({"border", NewBorder(top, bottom, left, nullptr, {centre}), {100, 100}, {top, bottom, left, centre},
                     {{{0, 0}, {100, 8}}, {{0, 94}, {100, 6}}, {{0, 12}, {7, 78}}, {{11, 12}, {89, 78}}}, {31, 42}});
    // Columns share the width equally, (104 - 4) / 2 = 50 each, and the minimum takes the widest
    // child for both columns: 30 + 4 + 30 = 64. The row keeps the height of its tallest child, 20,
    // though the container is 50 high.
    cases.push_back({"grid", NewGrid(2, {c, d}), {104, 50}, {c, d}, {{{0, 0}, {50, 20}}, {{54, 0}, {50, 20}}}, {64, 20}});
    auto form = std::make_shared<Container>(FormLayout(), Objects{cap, field});
    // The caption column keeps its minimum width of 50 and the field takes the rest, 200 - 50 - 4
    // = 146. Both cells get the row height of 30, set by the taller field.
    cases.push_back({"form", form, {200, 50}, {cap, field}, {{{0, 0}, {50, 30}}, {{54, 0}, {146, 30}}}, {74, 30}});
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(tc.container->MinSize(), tc.wantMin);
        tc.container->Resize(tc.size);
        // The layout is run by hand here, as no window is there to draw a frame.
        tc.container->layoutChildren();
        for (size_t i = 0; i < tc.children.size(); i++) {
            EXPECT_EQ(tc.children[i]->Position(), tc.want[i].first) << "child " << i;
            EXPECT_EQ(tc.children[i]->Size(), tc.want[i].second) << "child " << i;
        }
    }
}

// A hidden child must give up its gap as well as its size: with the first box hidden the minimum
// is 10 by 10, not 10 by 14, and the second box moves up to the top.
TEST(Layouts, HiddenChildrenTakeNoSpaceAndReplacementRelayouts) {
    auto a = box(10, 20), b = box(10, 10);
    auto v = NewVBox({a, b});
    a->Hide();
    EXPECT_EQ(v->MinSize(), (SizeF{10, 10}));
    v->Resize({50, 50});
    v->layoutChildren();
    EXPECT_EQ(b->Position(), (PointF{0, 0}));
    auto c = box(10, 40);
    // Replacing the children must take effect in the next MinSize call, so a size worked out for
    // the old ones may not be kept.
    v->SetObjects({c});
    EXPECT_EQ(v->MinSize(), (SizeF{10, 40}));
}

// A fresh folder for one test, removed with its contents at the end of the scope. Declare it
// before any store that writes into it, so that the store's last flush still finds the folder.
class TempDir {
public:
    // The process id keeps test programs running side by side apart, and the counter keeps folders
    // within one process apart.
    TempDir() : m_path(std::filesystem::temp_directory_path() / ("kit-unit-" + std::to_string(::getpid()) + "-" + std::to_string(s_n++))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The overload taking an error code is used so that a failed removal cannot throw out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    static inline int s_n = 0;
};

TEST(FilePreferenceStore, KeepsTypedValuesAcrossRunsAndWritesSoonAfterAChange) {
    TempDir dir;
    // The folder between the temporary directory and the file does not exist yet; the store has to
    // create it when it first writes.
    auto file = dir.path() / "com.orvanta" / "preferences.json";
    {
        FilePreferenceStore prefs(file);
        prefs.setString("ui.source_lang", "中文");
        prefs.setBool("ui.translate_enabled", false);
        prefs.setInt("main.window.width", 2200);
        prefs.setDouble("ui.overlay_opacity", 0.75);
        prefs.setString("gone", "x");
        prefs.remove("gone");
        // Written by the writer thread without a flush.
        for (int i = 0; i < 500 && !std::filesystem::exists(file); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(std::filesystem::exists(file));
        // Only the owner may read or write the file, mode 0600. The mask drops bits such as
        // set-user-id before the comparison.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        prefs.setInt("main.window.height", 600);  // the destructor's flush must not lose it
    }
    // The first store has been destroyed by now, so what this one returns can only come from the
    // file. Each default passed below differs from the stored value, which makes a lost key show
    // up as a failure.
    FilePreferenceStore again(file);
    EXPECT_EQ(again.getString("ui.source_lang", "?"), "中文");
    EXPECT_FALSE(again.getBool("ui.translate_enabled", true));
    EXPECT_EQ(again.getInt("main.window.width", 0), 2200);
    EXPECT_EQ(again.getInt("main.window.height", 0), 600);
    EXPECT_DOUBLE_EQ(again.getDouble("ui.overlay_opacity", 0), 0.75);
    EXPECT_FALSE(again.contains("gone"));
    EXPECT_EQ(again.getInt("absent", 7), 7);
}

// A write that cannot succeed (here the settings folder is a plain file) is told at every change
// while writes keep failing, with the preferences file (not the temporary one) and the system's
// error number; once writes succeed again nothing is told.
TEST(FilePreferenceStore, EveryFailedWriteIsToldWithTheFileAndTheSystemsReason) {
    TempDir dir;
    const auto folder = dir.path() / "com.orvanta";
    std::filesystem::create_directories(dir.path());
    // Declared before the store: its destructor's last flush fails too and tells the handler.
    std::mutex mu;
    std::vector<std::pair<std::filesystem::path, core::Error>> told;
    // The store is opened while the folder does not exist. Only afterwards does a plain file take
    // the folder's name, so loading goes through normally and it is the writes that fail, with
    // ENOTDIR.
    FilePreferenceStore prefs(folder / "preferences.json");
    std::ofstream(folder) << "not a folder";
    // The handler may be called on a thread other than the test's, so told is touched only with
    // the mutex held.
    prefs.SetWriteFailureHandler([&](const std::filesystem::path& file, const core::Error& why) {
        std::lock_guard lock(mu);
        told.emplace_back(file, why);
    });
    auto toldCount = [&] {
        std::lock_guard lock(mu);
        return told.size();
    };
    prefs.setString("ui.background_color", "#112233");
    // Flush returns after the write has been tried and its failure told, so the count can be
    // checked straight away. Each round sets a different value, which gives the store a real
    // change to write.
    prefs.Flush();
    prefs.setString("ui.background_color", "#445566");
    prefs.Flush();
    {
        std::lock_guard lock(mu);
        // Exactly two: the second failure is told although it is the same as the first, and no
        // single change is told twice.
        ASSERT_EQ(told.size(), 2u) << "a failure left untold while writes keep failing";
        for (const auto& [file, why] : told) {
            EXPECT_EQ(file, folder / "preferences.json");
            EXPECT_EQ(why.systemCode(), ENOTDIR) << why.text();
        }
    }
    // With a real folder in place the next write succeeds and the count stays at two. Putting the
    // plain file back makes writing fail again and brings it to three.
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    prefs.setString("ui.background_color", "#778899");
    prefs.Flush();
    EXPECT_TRUE(std::filesystem::exists(folder / "preferences.json"));
    EXPECT_EQ(toldCount(), 2u) << "a write that succeeded was told as failed";
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    prefs.setString("ui.background_color", "#000000");
    prefs.Flush();
    EXPECT_EQ(toldCount(), 3u) << "a new failure after a success is told";
}

// The damaged text still shows a readable key and value before the break. The store must not use
// such a part: it answers with the default and keeps the whole text in a file of its own.
TEST(FilePreferenceStore, DamagedFileIsKeptAsideAndNotOverwrittenUnseen) {
    TempDir dir;
    auto file = dir.path() / "preferences.json";
    { std::ofstream(file) << "{\"ui.source_lang\": \"英语\", broken"; }
    {
        FilePreferenceStore prefs(file);
        EXPECT_EQ(prefs.getString("ui.source_lang", "default"), "default");
        // While this scope lives, changes count as the operator's. Without it the store would
        // leave the damaged file in place and write nothing over it.
        detail::OperatorActionScope operatorAction;  // the operator picks a language
        prefs.setString("ui.source_lang", "日语");
        prefs.Flush();
    }
    auto aside = core::readFile(dir.path() / "preferences.json.damaged");
    ASSERT_TRUE(aside);
    EXPECT_NE(aside->find("英语"), std::string::npos);
    FilePreferenceStore again(file);
    EXPECT_EQ(again.getString("ui.source_lang", ""), "日语");
}

// What a path is on disk: its kind, mode and contents (a folder's entries, a link's target).
std::string onDisk(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link itself is examined and not its target. Following it would fail on a loop of links,
    // and that form could then not be told from a missing file.
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return "missing";
    std::string out = std::to_string(static_cast<int>(st.type())) + " " + std::to_string(static_cast<int>(st.permissions())) + " ";
    if (fs::is_symlink(st)) return out + fs::read_symlink(p, ec).string();
    if (fs::is_directory(st)) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(p, ec)) names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted to make two snapshots of the
        // same folder equal.
        std::sort(names.begin(), names.end());
        for (auto& n : names) out += n + ";";
        return out;
    }
    // Only regular files are opened, since opening a named pipe for reading would wait for a
    // writer. A pipe is compared by kind and mode alone, and so is a file that cannot be opened,
    // as its contents read as empty.
    if (fs::is_regular_file(st)) {
        std::ifstream in(p, std::ios::binary);
        return out + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // The sink holds a pointer to this object, so the destructor has to detach it before the
        // text and the mutex go away. The mutex allows lines from one thread while text() reads on
        // another.
        core::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_mu);
            m_text += line;
        });
    }
    ~LogCapture() { core::setLogSink(nullptr); }
    std::string text() const {
        std::lock_guard lock(m_mu);
        return m_text;
    }

private:
    mutable std::mutex m_mu;
    std::string m_text;
};

// A preferences file that does not load is logged, the defaults are used, and the program's own
// writes leave it as it is; the operator's first change keeps it aside and writes a new one.
TEST(FilePreferenceStore, DamagedFormsAreKeptUntilTheOperatorChangesSomething) {
    namespace fs = std::filesystem;
    auto write = [](const fs::path& f, const std::string& bytes) {
        std::ofstream out(f, std::ios::binary);
        out << bytes;
    };
    // Valid entries placed at the front of most of the forms. A loader that kept what it had read
    // up to the damage would return these values, and the default expected below would not come
    // back.
    const std::string saved = "\"ui.target_langs\": \"英语,日语\", \"ui.dashscope_region\": \"cn-beijing\"";
    struct Form {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    std::vector<Form> forms = {
        {"empty", [&](const fs::path& f) { write(f, ""); }},
        {"truncated", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.proj_window_vis"); }},
        {"a value of a kind the store cannot hold", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.x\": [1, 2]}"); }},
        {"a number out of range", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.x\": 1e400}"); }},
        {"an array", [&](const fs::path& f) { write(f, "[{" + saved + "}]"); }},
        {"NUL bytes", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.x\": \"a" + std::string(1, '\0') + "b\"}"); }},
        {"invalid UTF-8", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.x\": \"\xff\xfe\"}"); }},
        {"50 MB", [&](const fs::path& f) { write(f, "{" + saved + ", \"ui.x\": \"" + std::string(50u << 20, 'a') + "\"}"); }},
        {"a folder", [&](const fs::path& f) {
             // Something inside the folder shows that it is moved aside with its contents and not
             // replaced by an empty one.
             fs::create_directory(f);
             write(f / "inside", "kept");
         }},
        {"a named pipe", [&](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a loop of links", [&](const fs::path& f) { fs::create_symlink(f.filename(), f); }},
    };
    if (::geteuid() != 0)  // the superuser reads any file
        forms.push_back({"unreadable", [&](const fs::path& f) {
                             write(f, "{" + saved + "}");
                             fs::permissions(f, fs::perms::none);
                         }});
    // Each form goes through three stores: one that only sees the program's own changes, one that
    // sees a change by the operator, and one that loads the result.
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        TempDir dir;
        auto file = dir.path() / "preferences.json";
        form.make(file);
        // Taken before any store opens the path, so that a change made by merely loading it would
        // show too.
        const std::string before = onDisk(file);
        {
            LogCapture log;
            FilePreferenceStore prefs(file);
            EXPECT_TRUE(prefs.KeepingDamagedFile());
            // The key stands intact in several of the forms. Getting the default shows that a file
            // which does not load contributes no values at all.
            EXPECT_EQ(prefs.getString("ui.target_langs", "default"), "default");
            // The program's own writes, such as the window geometry at close.
            prefs.setInt("main.window.width", 1227);
            prefs.setBool("main.window.pos_saved", true);
            prefs.Flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the writer's delay
            std::string text = log.text();
            EXPECT_NE(text.find("preferences: " + file.string() + " did not load ("), std::string::npos) << text;
            // The file holds the user's settings, so the message gives its path and a reason but
            // none of its contents.
            EXPECT_EQ(text.find("英语"), std::string::npos) << "the log quotes the file: " << text;
        }
        // Checked after the scope has closed, so the flush in the store's destructor is covered as
        // well as the explicit one. The folder listing then shows that no copy or temporary file
        // was made either.
        EXPECT_EQ(onDisk(file), before) << "the file changed without the operator";
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"preferences.json"});
        {
            // A new store finds the same damage again, since nothing on disk changed. This time
            // one change by the operator is enough to move the file aside and write a new one.
            FilePreferenceStore prefs(file);
            detail::OperatorActionScope operatorAction;
            prefs.setString("ui.target_langs", "韩语");
            prefs.Flush();
        }
        // Kind, mode and contents must all match, which a rename preserves even for a file nobody
        // may read. The looping link points at a relative name, so its stored target reads the
        // same after the move.
        EXPECT_EQ(onDisk(dir.path() / "preferences.json.damaged"), before) << "the damaged file was not kept aside whole";
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"preferences.json", "preferences.json.damaged"}));
        FilePreferenceStore again(file);
        EXPECT_FALSE(again.KeepingDamagedFile());
        EXPECT_EQ(again.getString("ui.target_langs", ""), "韩语");
    }
}

// A second damaged file never replaces the first one kept aside.
TEST(FilePreferenceStore, AnEarlierDamagedCopyIsNeverOverwritten) {
    TempDir dir;
    auto file = dir.path() / "preferences.json";
    // Each round overwrites the preferences file with damaged text, including the valid one
    // written by the round before. The second copy has to find the first name taken and go to the
    // one ending in .2.
    for (std::string damaged : {"{first", "{second"}) {
        { std::ofstream(file) << damaged; }
        FilePreferenceStore prefs(file);
        detail::OperatorActionScope operatorAction;
        prefs.setBool("ui.shadow_enabled", true);
        prefs.Flush();
    }
    EXPECT_EQ(*core::readFile(dir.path() / "preferences.json.damaged"), "{first");
    EXPECT_EQ(*core::readFile(dir.path() / "preferences.json.damaged.2"), "{second");
}

// The process may end at any moment after a change, the writer thread idle, waiting out its delay
// or midway through a write: through core::exitProcess, or right after a Flush (the end of the
// event loop). The change is in the file and no temporary file is left.
TEST(FilePreferenceStoreDeathTest, EveryChangeBeforeTheProcessEndsReachesTheFile) {
    TempDir dir;
    auto file = dir.path() / "preferences.json";
    enum class End { ExitProcess, FlushThenExit };
    struct Case {
        End end;
        std::chrono::milliseconds delay;
    };
    std::vector<Case> cases;
    // Steps of 7 ms from 0 to 161 ms end the process before, around and after the moment the
    // writer starts.
    for (int i = 0; i < 24; i++) cases.push_back({End::ExitProcess, std::chrono::milliseconds(i * 7)});  // across the 100 ms delay
    // Steps of 1 ms from 96 to 119 ms aim the flush at the write itself, which starts about 100 ms
    // after the first change.
    for (int i = 0; i < 24; i++) cases.push_back({End::FlushThenExit, std::chrono::milliseconds(96 + i)});  // while the writer writes
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.end == End::ExitProcess ? "exitProcess after " : "Flush and _exit after ") +
                     std::to_string(c.delay.count()) + " ms");
        // Every case uses the same file, so the expected values carry the case number. Values left
        // by an earlier case would not match and cannot hide a lost write.
        const long long run = static_cast<long long>(i);
        // The block runs in a child process. There it sets 50 values of 2000 characters, about 100
        // kB, so that writing takes long enough to be caught midway. The parent's folder and
        // variables are untouched by the child's end.
        EXPECT_EXIT(
            {
                FilePreferenceStore prefs(file);
                prefs.setInt("run", run);
                for (int k = 0; k < 50; k++) prefs.setString("ui.key" + std::to_string(k), std::string(2000, 'x'));
                if (c.end == End::ExitProcess) {
                    std::this_thread::sleep_for(c.delay);
                    // This change comes after the sleep, immediately before the exit. It has had
                    // no time to reach the file by the writer's delay, so exitProcess has to see
                    // it written.
                    prefs.setInt("main.window.width", 1000 + run);
                    core::exitProcess(0);
                }
                // The last change before the writer takes it: the flush meets the write midway.
                prefs.setInt("main.window.width", 1000 + run);
                std::this_thread::sleep_for(c.delay);
                prefs.Flush();
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // The parent opens the file only after the child has ended. Loading the last change proves
        // that the file is whole, and the listing proves that no temporary file was left.
        FilePreferenceStore after(file);
        EXPECT_EQ(after.getInt("run", -1), run);
        EXPECT_EQ(after.getInt("main.window.width", -1), 1000 + run);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"preferences.json"});
    }
}

// Four threads set 200 keys each, all different, so no write legitimately replaces another and
// each key must be there at the end.
TEST(FilePreferenceStore, ConcurrentWritersLoseNothing) {
    TempDir dir;
    auto file = dir.path() / "preferences.json";
    {
        FilePreferenceStore prefs(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; i++) prefs.setInt("k" + std::to_string(t) + "." + std::to_string(i), i);
            });
        // The threads are joined inside the scope because they use the store by reference. Its
        // destructor then writes the final state, which the checks sample at every 37th key: 0,
        // 37, 74 and so on up to 185.
        for (auto& t : threads) t.join();
    }
    FilePreferenceStore again(file);
    for (int t = 0; t < 4; t++)
        for (int i = 0; i < 200; i += 37) EXPECT_EQ(again.getInt("k" + std::to_string(t) + "." + std::to_string(i), -1), i);
}

// A PNG of one colour, with green and blue fixed at 2 and 3. These differ from the red values
// used, so swapped channels would show in the red check.
std::string pngOf(int w, int h, std::uint8_t r, std::uint8_t a) {
    std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = 2;
        px[i + 2] = 3;
        px[i + 3] = a;
    }
    std::string out;
    // The encoder hands over its output through a callback, possibly in pieces, so each piece is
    // appended. The lambda captures nothing, as a C function pointer needs, and gets the string
    // through ctx.
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), static_cast<size_t>(size)); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

// Wraps one image, a PNG or a DIB, as an icon file with a single entry: a 6-byte header and a
// 16-byte directory entry, then the image data. Sizes below 256 fit the one-byte width and height
// fields as they are.
std::string icoWith(const std::string& entry, int size) {
    std::string ico(6 + 16, '\0');
    ico[2] = 1;
    ico[4] = 1;
    ico[6] = static_cast<char>(size);
    ico[7] = static_cast<char>(size);
    // Numbers are stored lowest byte first whatever the host's byte order; 22, for instance,
    // becomes 22, 0, 0, 0.
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) ico[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 255);
    };
    ico[10] = 1;
    ico[12] = 32;
    put32(14, static_cast<std::uint32_t>(entry.size()));
    // The image starts right after header and entry, at 6 + 16 = 22.
    put32(18, 22);
    return ico + entry;
}

// A bitmap as icons hold it: the 40-byte info header without a file header, then the pixels, then
// a one-bit mask. All pixels are alike, so the bottom-up row order makes no difference.
std::string dib32(int w, int h, std::uint8_t r, std::uint8_t a) {
    std::string d(40, '\0');
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) d[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 255);
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(w));
    // Inside an icon the height field covers the colour rows and the mask rows together, hence
    // twice the image's height.
    put32(8, static_cast<std::uint32_t>(h * 2));
    d[12] = 1;
    d[14] = 32;
    // Bytes go in the order blue, green, red, alpha, so the red value comes third.
    for (int i = 0; i < w * h; i++) d += std::string{3, 2, static_cast<char>(r), static_cast<char>(a)};
    // Mask rows are padded to whole 32-bit units. For a width of 2 that is ((2 + 31) / 32) * 4 = 4
    // bytes a row. All bits are zero, so the mask hides nothing and transparency comes from the
    // alpha byte.
    d += std::string(static_cast<size_t>(((w + 31) / 32) * 4 * h), '\0');
    return d;
}

// An uncompressed little-endian RGBA TIFF (unassociated alpha) of one colour.
std::string tiffOf(int w, int h, std::uint8_t r, std::uint8_t a) {
    std::string d;
    auto put16 = [&](std::uint32_t v) {
        for (int i = 0; i < 2; i++) d += static_cast<char>((v >> (8 * i)) & 255);
    };
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; i++) d += static_cast<char>((v >> (8 * i)) & 255);
    };
    // Offsets are fixed in advance: an 8-byte header, a 2-byte count, 11 entries of 12 bytes and a
    // 4-byte link end at 146. The four sample depths go there and the pixels at 154. The count
    // must match the number of entry calls below, or every later offset is wrong.
    const std::uint32_t entries = 11, ifdEnd = 8 + 2 + entries * 12 + 4, bitsAt = ifdEnd, dataAt = bitsAt + 8;
    const auto pixels = static_cast<std::uint32_t>(w * h);
    d += "II";
    put16(42);
    put32(8);
    put16(entries);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        // One 16-bit value sits in the first half of the 4-byte field and the rest is padding.
        // Values that do not fit into four bytes are stored elsewhere and the field holds their
        // offset.
        if (type == 3 && count == 1) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    // TIFF wants the entries in ascending order of tag, so a new one has to go into its place in
    // the sequence.
    entry(256, 3, 1, static_cast<std::uint32_t>(w));
    entry(257, 3, 1, static_cast<std::uint32_t>(h));
    // Four 16-bit depths take 8 bytes, too many for the field, so it points to the block written
    // after the directory.
    entry(258, 3, 4, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 4);
    // One strip holds all the rows, so a single offset and a single byte count describe the pixel
    // data.
    entry(278, 3, 1, static_cast<std::uint32_t>(h));
    entry(279, 4, 1, pixels * 4);
    entry(284, 3, 1, 1);
    entry(338, 3, 1, 2);
    // A zero link ends the list of directories: the file has one image.
    put32(0);
    for (int i = 0; i < 4; i++) put16(8);
    for (std::uint32_t i = 0; i < pixels; i++) d += std::string{static_cast<char>(r), 5, 6, static_cast<char>(a)};
    return d;
}

TEST(Resources, DecodeEveryImageKindAndReportBrokenOnesAsNotFound) {
    std::uint8_t* webpOut = nullptr;
    std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    size_t webpSize = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &webpOut);
    // The encoded bytes are copied into a string first, as the encoder's buffer has to be released
    // with WebPFree.
    std::string webp(reinterpret_cast<char*>(webpOut), webpSize);
    WebPFree(webpOut);
    struct Case {
        const char* name;
        std::string bytes;
        int w, h;
        std::uint8_t r, a;
    };
    std::vector<Case> cases = {
        {"a.png", pngOf(3, 2, 250, 128), 3, 2, 250, 128},
        {"b.ico", icoWith(pngOf(16, 16, 9, 255), 16), 16, 16, 9, 255},
        {"c.ico", icoWith(dib32(2, 2, 77, 100), 2), 2, 2, 77, 100},
        {"d.webp", webp, 4, 4, 200, 200},
        {"f.tif", tiffOf(3, 2, 77, 255), 3, 2, 77, 255},
        {"g.tiff", tiffOf(2, 2, 250, 128), 2, 2, 250, 128},
        {"e.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="5"><rect width="10" height="5" fill="#ff0000"/></svg>)", 20, 10, 255, 255},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bitmap kinds are asked for at their own size. The SVG is 10 by 5 and is asked for at
        // 20 by 10, which shows that it is drawn at the requested size.
        auto img = DecodeImage(Resource(c.name, c.bytes), c.w, c.h);
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_EQ((*img)->width, c.w);
        EXPECT_EQ((*img)->height, c.h);
        // Straight alpha: a half-transparent TIFF pixel keeps its colour within rounding.
        EXPECT_NEAR((*img)->rgba[0], c.r, 2);
        EXPECT_EQ((*img)->rgba[3], c.a);
    }
    // The header and directory are complete and promise 64 * 64 * 4 = 16384 bytes of pixels, but
    // only 200 - 154 = 46 of them follow. The damage shows only when the pixels are read.
    std::string cutTiff = tiffOf(64, 64, 1, 255).substr(0, 200);
    // A valid one-pixel file whose size fields are then raised to their 16-bit maximum. At 65535
    // by 65535 the pixels would need about 17 GB, while the file has 4 bytes of them.
    std::string hugeTiff = tiffOf(1, 1, 1, 255);
    hugeTiff[8 + 2 + 8] = hugeTiff[8 + 2 + 9] = '\xff';  // width 65535
    hugeTiff[8 + 2 + 12 + 8] = hugeTiff[8 + 2 + 12 + 9] = '\xff';  // height 65535
    // The explicit length of 11 keeps the zero byte in the TIFF sample; without it the string
    // would end after three characters.
    for (const std::string& broken : {std::string("\x89PNG\r\n\x1a\nbroken"), std::string("<svg"), std::string("plain text"),
                                      std::string("II*\0garbage", 11), cutTiff, hugeTiff}) {
        // The name has no extension, so the decoder has only the bytes to judge by. All these
        // failures give the same error code, whichever kind of image was tried.
        auto img = DecodeImage(Resource("x", broken));
        ASSERT_FALSE(img);
        EXPECT_TRUE(img.error().is(core::errc::not_found));
    }
}

TEST(Resources, LoadFromPathRejectsFoldersAndUndecodableFiles) {
    TempDir dir;
    // A folder may carry an image's name, so the extension alone must not make a path acceptable.
    std::filesystem::create_directories(dir.path() / "translation.ico");
    EXPECT_FALSE(LoadResourceFromPath(dir.path() / "translation.ico"));
    { std::ofstream(dir.path() / "bad.png") << "not a png"; }
    EXPECT_FALSE(LoadResourceFromPath(dir.path() / "bad.png"));
    { std::ofstream(dir.path() / "good.png", std::ios::binary) << pngOf(2, 2, 1, 255); }
    auto ok = LoadResourceFromPath(dir.path() / "good.png");
    ASSERT_TRUE(ok);
    // The resource is named by the last part of the path, without its folder.
    EXPECT_EQ((*ok)->Name(), "good.png");
}

TEST(Theme, NamesEveryIconTheConsoleUsesAndTheyRasterise) {
    Theme theme;
    for (const char* name : {"account", "content-add", "content-remove", "view-refresh", "visibility", "visibility-off",
                             "file-image", "media-record", "colour-chromatic", "mail-send", "mail-compose", "delete",
                             "warning", "settings", "login", "confirm", "arrowDropDown", "arrowDropUp"}) {
        SCOPED_TRACE(name);
        auto icon = theme.Icon(name);
        ASSERT_TRUE(icon);
        // Finding an icon by name is not enough: a resource that cannot be drawn would pass the
        // first check and fail here.
        auto img = DecodeImage(*icon, 20, 20);
        ASSERT_TRUE(img) << img.error().text();
        EXPECT_EQ((*img)->width, 20);
    }
    EXPECT_FALSE(theme.Icon("no-such-icon"));
    EXPECT_EQ(theme.Size("text"), 14);
    EXPECT_EQ(theme.Size("subHeadingText"), 18);
}

// Needs a machine with a CJK font that fontconfig can find; without one the first assertion ends
// the test.
TEST(Theme, FindsACjkFontThroughFontconfig) {
    DefaultTheme theme;
    auto font = theme.Font({});
    ASSERT_TRUE(font);
    EXPECT_EQ(resourceKind(*font), ResourceKind::Font);
    TextStyle slot;
    // A style selects a registered font through its tabWidth: values from kFontSlotBase up name
    // slots.
    slot.tabWidth = kFontSlotBase + 3;
    // The same bytes in a new resource give a usable font that can still be told apart by pointer,
    // which is what the comparisons below do.
    auto custom = std::make_shared<Resource>("x.ttf", font->Content());
    theme.RegisterFontSlot(kFontSlotBase + 3, custom);
    EXPECT_EQ(theme.Font(slot), custom);
    theme.RemoveFontSlot(kFontSlotBase + 3);
    // After removal the slot's style must fall back to another font and not go on returning the
    // removed one.
    EXPECT_NE(theme.Font(slot), custom);
}

// The shared atlas is rebuilt only for characters it has not seen: an empty entry, noted on every
// frame it is drawn, must not rebuild it each time.
TEST(Fonts, OnlyNewCharactersMakeTheAtlasStale) {
    DefaultTheme theme;
    detail::Fonts fonts;
    ASSERT_TRUE(fonts.rebuildIfStale(theme));
    ASSERT_FALSE(fonts.stale());
    struct Case {
        std::string_view text;
        bool stale;
    } cases[] = {{"", false}, {"plain ASCII", false}, {"中文", true}, {"中文", false}, {"", false}, {"英语", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        fonts.noteText(c.text);
        EXPECT_EQ(fonts.stale(), c.stale);
        if (fonts.stale()) { EXPECT_TRUE(fonts.rebuildIfStale(theme)); }
    }
}


// A text bringing new characters costs their glyphs, not the whole atlas: they go into the band
// kept free, where they read exactly as a whole build gives them, and every glyph already there
// keeps its place (the texts drawn with it are not damaged). A full band gives a whole build.
TEST(Fonts, NewCharactersGoIntoTheFreeBandAndTheOthersStayWhereTheyAre) {
    DefaultTheme theme;
    detail::Fonts grown;
    grown.noteText("状态：识别中");
    ASSERT_TRUE(grown.rebuildIfStale(theme));
    ImFontAtlas& atlas = *grown.atlas();
    const int width = atlas.TexWidth, height = atlas.TexHeight;
    ASSERT_GT(atlas.Fonts.Size, 0);
    // The glyph is copied by value: adding characters can reallocate the font's glyph array, and a
    // pointer taken now would then dangle.
    const ImFontGlyph kept = *atlas.Fonts[0]->FindGlyphNoFallback(u'状');
    grown.textureStale = false;  // as after its upload

    grown.noteText("投屏字幕");
    ASSERT_TRUE(grown.rebuildIfStale(theme));
    // The flag was cleared above, so it would be set again only by a whole build. Growth into the
    // band reports its changes through texelsAdded instead.
    EXPECT_FALSE(grown.textureStale) << "a whole build for four characters";
    EXPECT_FALSE(grown.texelsAdded.empty());
    EXPECT_EQ(atlas.TexWidth, width);
    EXPECT_EQ(atlas.TexHeight, height);
    const ImFontGlyph* still = atlas.Fonts[0]->FindGlyphNoFallback(u'状');
    ASSERT_NE(still, nullptr);
    // Texture coordinates are fractions of the atlas size. Together with the unchanged width and
    // height, equal values mean that the glyph still lies on the same pixels.
    EXPECT_EQ(still->U0, kept.U0);
    EXPECT_EQ(still->V0, kept.V0);
    EXPECT_EQ(still->U1, kept.U1);

    // A second set of fonts gets all the characters in one build and serves as the reference for
    // how the added glyphs must look.
    detail::Fonts whole;
    whole.noteText("状态：识别中投屏字幕");
    ASSERT_TRUE(whole.rebuildIfStale(theme));
    ImFontAtlas& reference = *whole.atlas();
    ASSERT_EQ(reference.Fonts.Size, atlas.Fonts.Size);
    // The two atlases may pack a glyph at different places, so the pixels under it are compared
    // and not its coordinates. Rows are copied one by one, 4 bytes a pixel, because the glyph is
    // narrower than the atlas.
    auto texels = [](ImFontAtlas& a, const ImFontGlyph& g) {
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        a.GetTexDataAsRGBA32(&px, &w, &h);
        // Coordinates are floats, so a product meant to be 17 can come out as 16.9999. Rounding
        // finds the right pixel where a plain cast would start one too early.
        const int x0 = static_cast<int>(std::lround(g.U0 * w)), y0 = static_cast<int>(std::lround(g.V0 * h));
        const int x1 = static_cast<int>(std::lround(g.U1 * w)), y1 = static_cast<int>(std::lround(g.V1 * h));
        std::vector<unsigned char> out;
        for (int y = y0; y < y1; ++y) out.insert(out.end(), px + (static_cast<size_t>(y) * w + x0) * 4, px + (static_cast<size_t>(y) * w + x1) * 4);
        return out;
    };
    for (int i = 0; i < atlas.Fonts.Size; ++i) {
        for (ImWchar c : {u'投', u'屏', u'字', u'幕'}) {
            SCOPED_TRACE(std::string(atlas.Fonts[i]->GetDebugName()) + " U+" + std::to_string(c));
            const ImFontGlyph* g = atlas.Fonts[i]->FindGlyphNoFallback(c);
            const ImFontGlyph* r = reference.Fonts[i]->FindGlyphNoFallback(c);
            ASSERT_NE(g, nullptr);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(g->X0, r->X0);
            EXPECT_EQ(g->Y0, r->Y0);
            EXPECT_EQ(g->X1, r->X1);
            EXPECT_EQ(g->Y1, r->Y1);
            EXPECT_EQ(g->AdvanceX, r->AdvanceX);
            EXPECT_EQ(texels(atlas, *g), texels(reference, *r));
            // Equal widths for the whole text show that the lookup used for measuring knows the
            // added characters too, not just the glyph list.
            EXPECT_EQ(atlas.Fonts[i]->CalcTextSizeA(atlas.Fonts[i]->FontSize, FLT_MAX, 0, "投屏字幕").x,
                      reference.Fonts[i]->CalcTextSizeA(reference.Fonts[i]->FontSize, FLT_MAX, 0, "投屏字幕").x);
        }
    }

    // Twenty new characters at a time until the band has filled more than once.
    int wholeBuilds = 0, batches = 0;
    std::u32string all;
    // 600 characters in steps of 20 make 30 batches.
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 600; cp += 20, ++batches) {
        std::u32string batch;
        for (char32_t c = cp; c < cp + 20; ++c) batch += c;
        all += batch;
        grown.noteText(core::utf8::fromRunes(batch));
        ASSERT_TRUE(grown.rebuildIfStale(theme));
        // textureStale tells the two kinds of rebuild apart. It is cleared after each batch, so
        // that one whole build is not counted again for the next.
        if (grown.textureStale) ++wholeBuilds;
        grown.textureStale = false;
    }
    EXPECT_GE(wholeBuilds, 1) << "the band never filled";
    // With 30 batches at most 9 may be whole builds.
    EXPECT_LT(wholeBuilds * 3, batches) << "most batches should have gone into the band";
    // A whole build must take in every character noted so far, not only those of the batch that
    // filled the band, so the early ones and the very first text are checked last.
    for (char32_t c : all) EXPECT_TRUE(grown.hasGlyph(c)) << "U+" << static_cast<unsigned>(c);
    EXPECT_TRUE(grown.hasGlyph(U'状'));
    EXPECT_TRUE(grown.hasGlyph(U'幕'));
}

// The console's set-up names one CJK font file for the regular and monospace faces: the atlas keeps
// no copy of it per face or size, and frees nothing it does not own when it is rebuilt.
TEST(Fonts, EveryFaceAndSizeReadsTheOneBufferOfItsFontFile) {
    DefaultTheme theme;
    std::string cjk = theme.RegularFontPath();
    ASSERT_FALSE(cjk.empty());
    theme.SetRegularFont(cjk);
    theme.SetMonospaceFont(cjk);
    TextStyle bold, mono;
    bold.bold = true;
    mono.monospace = true;
    std::vector<ResourcePtr> files = {theme.Font({}), theme.Font(bold), theme.Font(mono)};
    ASSERT_TRUE(files[0] && files[1] && files[2]);
    // Equal pointers, not just equal contents: the two styles name the same path and must share
    // one loaded file. The bold face is left out, as it may come from another file.
    ASSERT_EQ(files[0], files[2]) << "one resource per file";
    std::size_t fileBytes = files[0]->Content().size();
    // glibc counts blocks from the heap and blocks mapped directly from the system separately. A
    // copy of a large font file would normally be mapped, so both figures are added.
    auto heap = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    detail::Fonts fonts;
    std::size_t before = heap();
    ASSERT_TRUE(fonts.rebuildIfStale(theme));
    // Taking the smaller of the two figures away keeps the unsigned result from wrapping when
    // memory has shrunk: from 100 to 80 the growth is 80 - 80 = 0.
    std::size_t grown = heap() - std::min(before, heap());
    // Even one copy would add the full size of the file. Half of it leaves room for the texture
    // and the glyph tables, which the atlas does need.
    EXPECT_LT(grown, fileBytes / 2) << "the atlas holds copies of the font data";
    ImFontAtlas& atlas = *fonts.atlas();
    ASSERT_GE(atlas.ConfigData.Size, 3);
    for (const ImFontConfig& cfg : atlas.ConfigData) {
        // The address is compared, so a copy with the same bytes would fail.
        bool shared = std::any_of(files.begin(), files.end(), [&](const ResourcePtr& f) { return cfg.FontData == f->Content().data(); });
        EXPECT_TRUE(shared) << cfg.Name;
        // If the atlas owned the data, Dear ImGui would free it when the fonts are cleared,
        // although the buffer belongs to the resource.
        EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
    }
    // New characters and a new theme with the same files rebuild over the same buffers.
    fonts.noteText("投屏翻译");
    ASSERT_TRUE(fonts.rebuildIfStale(theme));
    fonts.themeChanged();
    ASSERT_TRUE(fonts.rebuildIfStale(theme));
    // The resource is still held here, so its buffer must have outlived both rebuilds with its
    // size unchanged.
    EXPECT_EQ(files[0]->Content().size(), fileBytes);
    for (const ImFontConfig& cfg : atlas.ConfigData) EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
    EXPECT_TRUE(fonts.hasGlyph(U'投'));
}

}  // namespace
}  // namespace orvanta::kit
