// The capture panel against a real recorder over the scripted capture backend: device options,
// the meter, error texts, the snapshot throttle and the capture toggle.
#include <gtest/gtest.h>

#include <memory>

#include "audio/fake_capture_backend.hpp"
#include "audio/recorder.hpp"
#include "audio/state.hpp"
#include "console/recognition/capture_panel.hpp"
#include "console_asr/fakes.hpp"
#include "core/ui_tasks.hpp"
#include "kit/canvas.hpp"
#include "kit/widgets.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::console {
namespace {

using namespace std::chrono_literals;
using testing::FakeLabel;
using testing::waitUntil;

audio::Device device(std::string id, std::string label) {
    audio::Device d;
    d.DeviceID = std::move(id);
    d.Label = std::move(label);
    return d;
}

// Runs the panel on a real recorder and state, with the devices scripted and the time moved by
// hand. Work posted to `queues` waits there until the test thread pumps it, which lets a test look
// at the panel before and after a result arrives.
class CapturePanelTest : public ::testing::Test {
protected:
    CapturePanelTest()
        : backend(std::make_shared<audio::testing::FakeCaptureBackend>()),
          state(clock),
          recorder(state, backend, clock),
          panel({queues, core::safeGoFunc(), clock, recorder, status}) {}

    void pump() { queues.pump(); }
    // Starting and stopping capture reports back through `queues`, so waiting without pumping
    // would run into the 10 s limit.
    bool pumpUntil(const std::function<bool()>& pred) { return waitUntil(pred, 10s, [this] { pump(); }); }
    int litBars() const {
        int n = 0;
        for (const auto& b : panel.levelBars()) n += b->FillColor() == kUnlitBarColor ? 0 : 1;
        return n;
    }
    // The running flag is set because a snapshot of stopped capture darkens the meter whatever its
    // level.
    audio::Snapshot levelSnapshot(double level) {
        audio::Snapshot s;
        s.Level = level;
        s.CaptureRunning = true;
        return s;
    }

    // Members are built in this order: state needs the clock, the recorder needs state, backend
    // and clock, and the panel needs the queues, clock, recorder and status. Moving the panel up
    // would hand it objects not built yet; as the last member it is also destroyed first.
    orvanta::testing::ManualClock clock;
    core::UITaskQueues queues;
    FakeLabel status;
    std::shared_ptr<audio::testing::FakeCaptureBackend> backend;
    audio::State state;
    audio::Recorder recorder;
    CapturePanel panel;
};

TEST(CaptureDeviceOptions, NamesDuplicatesByIdPrefixAndBlankLabelsByPosition) {
    // Trimming makes the first two labels equal, so both get the first ten characters of their id:
    // abcdefghijkl is cut to abcdefghij and abcdefghzz appears whole. The third label is blank
    // once trimmed and is named by its place, counted from 1.
    const auto options = captureDeviceOptions(
        {device("abcdefghijkl", "USB Mic"), device("abcdefghzz", " USB Mic "), device("x3", "  ")});
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].first, "USB Mic (abcdefghij)");
    EXPECT_EQ(options[1].first, "USB Mic (abcdefghzz)");
    EXPECT_EQ(options[2].first, "麦克风 3");
    EXPECT_EQ(options[2].second, "x3");
    EXPECT_EQ(deviceListSignature({device("a", "A")}), "a|A|16000;");
    EXPECT_EQ(deviceListSignature({}), "");
    EXPECT_EQ(levelBarColor(0), (core::Rgba{0, 255, 64, 255}));
    EXPECT_EQ(levelBarColor(49), (core::Rgba{255, 0, 64, 255}));
}

TEST_F(CapturePanelTest, MeterRisesAtOnceAndFallsTwoHundredthsPerSnapshot) {
    // Level 0.334 over 50 bars covers 16.7 of them, so 17 light up, indices 0 to 16, while the
    // text shows 33%.
    panel.applyAudioSnapshot(levelSnapshot(0.334), "");
    EXPECT_EQ(panel.levelLabel()->GetText(), "拾音强度：33%");
    EXPECT_EQ(litBars(), 17);
    EXPECT_EQ(panel.levelBars()[16]->FillColor(), levelBarColor(16));

    panel.applyAudioSnapshot(levelSnapshot(0.8), "");
    int applied = 0;
    // The fall from 0.8 at 0.02 a snapshot takes 40 steps, which also shows that the rise from
    // 0.334 was immediate. Repeated subtraction need not land on exactly 0, hence the 1e-9, and
    // the cap of 100 ends the loop if the level stops falling.
    while (panel.displayedLevel() > 1e-9 && applied < 100) {
        panel.applyAudioSnapshot(levelSnapshot(0), "");
        ++applied;
    }
    EXPECT_EQ(applied, 40);
    EXPECT_EQ(panel.levelLabel()->GetText(), "拾音强度：0%");
    EXPECT_EQ(litBars(), 0);
}

TEST_F(CapturePanelTest, SameErrorIsShownOnceUntilAnErrorFreeSnapshot) {
    audio::Snapshot s;
    s.LastError = "no active capture device found";
    panel.applyAudioSnapshot(s, "");
    panel.applyAudioSnapshot(s, "");
    // An error-free snapshot re-arms the message: of the four snapshots the first shows it, the
    // second is a repeat, the third resets and the fourth shows it again, which makes two.
    s.LastError.clear();
    panel.applyAudioSnapshot(s, "");
    s.LastError = "no active capture device found";
    panel.applyAudioSnapshot(s, "");
    const auto h = status.history();
    const auto errors =
        std::count(h.begin(), h.end(), "状态：本地音频采集错误 - 未找到可用的麦克风输入设备，请检查设备连接");
    EXPECT_EQ(errors, 2) << "the operator reads the console's words, not the recorder's";
}

TEST_F(CapturePanelTest, TheMeterGoesDarkWhenCaptureStops) {
    panel.applyAudioSnapshot(levelSnapshot(0.92), "");
    EXPECT_EQ(panel.levelLabel()->GetText(), "拾音强度：92%");
    // The stop's snapshot still carries the last level heard; no snapshot follows it.
    audio::Snapshot stopped = levelSnapshot(0.92);
    // The flag is the sole difference from the snapshot before; with the level unchanged, the
    // meter would otherwise stay at 92%.
    stopped.CaptureRunning = false;
    panel.applyAudioSnapshot(stopped, "");
    EXPECT_EQ(panel.levelLabel()->GetText(), "拾音强度：0%");
    EXPECT_EQ(litBars(), 0);
}

TEST_F(CapturePanelTest, FirstSnapshotFillsTheSelectWithoutRunningTheChoiceHandler) {
    ASSERT_TRUE(recorder.RefreshDevices());
    panel.subscribe(state);
    panel.createCaptureButton();
    panel.showStartupStatus(core::Status{});
    EXPECT_EQ(status.text(), "状态：音频采集等待手动开启");
    EXPECT_EQ(panel.captureButton()->GetText(), "开始采集");
    ASSERT_TRUE(pumpUntil([&] { return !panel.captureDeviceSelect()->Options().empty(); }));
    const auto options = panel.captureDeviceSelect()->Options();
    EXPECT_FALSE(panel.captureDeviceSelect()->Selected().empty());
    EXPECT_EQ(panel.selectedCaptureDevice(), "") << "a selection made by the panel is not the operator's";
    // The choice handler would have written the device-switched text, so the unchanged startup
    // text shows that it did not run.
    EXPECT_EQ(status.text(), "状态：音频采集等待手动开启");

    // The operator's choice: the id reaches the recorder; the same choice again writes no text.
    ASSERT_GE(options.size(), 2u);
    panel.captureDeviceSelect()->SetSelected(options[1]);
    EXPECT_EQ(status.text(), "状态：已切换音频输入设备");
    EXPECT_EQ(recorder.SelectedDevice(), panel.selectedCaptureDevice());
    const auto before = status.history().size();
    panel.captureDeviceSelect()->SetSelected(options[1]);
    EXPECT_EQ(status.history().size(), before);
    panel.captureDeviceSelect()->SetSelected("not an option");
    EXPECT_EQ(status.history().size(), before);
    panel.unsubscribe();
}

TEST_F(CapturePanelTest, StartupStatusNamesTheDeviceListError) {
    panel.showStartupStatus(core::fail("enumerate failed: 0x80004005"));
    EXPECT_EQ(status.text(), "状态：加载音频设备失败 - enumerate failed: 0x80004005");
}

TEST_F(CapturePanelTest, LevelOnlySnapshotsWithinFortyMillisecondsAreDropped) {
    // A sink that applies each post at once, so the applied values are current for the next
    // snapshot the loop judges.
    struct Inline final : core::TaskSink {
        int posts = 0;
        // Running the task inside post keeps the test on one thread and makes the post count
        // exact.
        void post(std::string_view source, std::function<void()> fn, core::TaskKind) override {
            EXPECT_EQ(source, "audio_state");
            ++posts;
            fn();
        }
    } sink;
    CapturePanel inlinePanel({sink, core::safeGoFunc(), clock, recorder, status});
    // Closing the queue before the loop reads it lets the loop drain what is there and return, so
    // it can run on the test thread. The time and content of the last post carry over from one run
    // to the next, which the later steps rely on.
    auto run = [&](std::vector<audio::Snapshot> snapshots) {
        core::BoundedQueue<audio::Snapshot> q(16);
        for (auto& s : snapshots) ASSERT_TRUE(q.tryPut(std::move(s)));
        q.close();
        inlinePanel.audioStateLoop(q);
    };
    audio::Snapshot s;
    s.Devices = {device("a", "A")};
    s.Level = 0.1;
    s.CaptureRunning = true;
    audio::Snapshot louder = s;
    louder.Level = 0.5;
    run({s, louder});  // the second changes the level only, 0 ms later: dropped
    EXPECT_EQ(sink.posts, 1);
    EXPECT_EQ(inlinePanel.levelLabel()->GetText(), "拾音强度：10%");

    audio::Snapshot stopped = louder;
    stopped.CaptureRunning = false;
    run({stopped});  // the running flag changed: posted at once
    EXPECT_EQ(sink.posts, 2);
    EXPECT_FALSE(inlinePanel.captureRunning());
    EXPECT_EQ(inlinePanel.levelLabel()->GetText(), "拾音强度：0%");

    audio::Snapshot running = louder;
    running.Level = 0.9;
    clock.advance(41ms);
    run({running});
    EXPECT_EQ(sink.posts, 3) << "a level change after 40 ms is posted";

    // Within the 40 ms, the same devices again are dropped, and a device plugged in is posted at
    // once, in one run of the loop.
    audio::Snapshot plugged = running;
    plugged.Devices.push_back(device("b", "B"));
    run({running, plugged});
    // Four posts and not five: `running` repeats the last applied devices at 0 ms and is dropped,
    // `plugged` is posted.
    EXPECT_EQ(sink.posts, 4) << "a changed device list is posted at once";
    EXPECT_EQ(inlinePanel.captureDeviceSelect()->Options().size(), 2u);

    // A level is judged by when it came, not by when the loop read it: one that came 30 ms after
    // the last post and is read 50 ms after it is dropped; one that came 41 ms after it is applied.
    audio::Snapshot early = plugged, late = plugged;
    early.Level = 0.2;
    late.Level = 0.95;
    // Counted from the last post, the loop now reads at 50 ms: `early` came at 50 - 20 = 30,
    // within the limit of 40, and `late` at 50 - 9 = 41, past it.
    clock.advance(50ms);
    early.UpdatedAt = clock.wallNow() - 20ms;
    late.UpdatedAt = clock.wallNow() - 9ms;
    run({early});
    EXPECT_EQ(sink.posts, 4) << "came within the 40 ms";
    run({late});
    EXPECT_EQ(sink.posts, 5) << "came after the 40 ms";
    EXPECT_EQ(inlinePanel.levelLabel()->GetText(), "拾音强度：95%");
}

TEST_F(CapturePanelTest, ToggleStartsAndStopsCaptureAndIgnoresTapsWhileBusy) {
    ASSERT_TRUE(recorder.RefreshDevices());
    panel.createCaptureButton();
    panel.toggleLocalCapture();
    EXPECT_TRUE(panel.captureButton()->Disabled());
    // The call goes straight to the method, past the disabled button, so the method itself has to
    // refuse while a start is under way.
    panel.toggleLocalCapture();  // busy: ignored
    ASSERT_TRUE(pumpUntil([&] { return status.text() == "状态：本地音频采集已启动"; }));
    EXPECT_TRUE(panel.captureRunning());
    EXPECT_FALSE(panel.captureButton()->Disabled());
    EXPECT_EQ(panel.captureButton()->GetText(), "停止采集");
    EXPECT_EQ(panel.captureButton()->GetImportance(), kit::Importance::High);

    panel.toggleLocalCapture();
    ASSERT_TRUE(pumpUntil([&] { return status.text() == "状态：本地音频采集已停止"; }));
    EXPECT_FALSE(panel.captureRunning());
    EXPECT_EQ(panel.captureButton()->GetText(), "开始采集");
    const auto h = status.history();
    const auto started = std::count(h.begin(), h.end(), "状态：本地音频采集已启动");
    EXPECT_EQ(started, 1) << "the tap during the start was ignored";
}

TEST_F(CapturePanelTest, FailedStartWritesNoTextAndFreesTheButton) {
    {
        // The listing is changed under the backend's lock, since a capture start may read it from
        // another thread, and the block frees the lock before the toggle.
        std::lock_guard lock(backend->mu);
        backend->listing.devices.clear();
        backend->listing.defaultId.clear();
    }
    panel.createCaptureButton();
    panel.toggleLocalCapture();
    // A failed start is awaited through the button, as no started text will come.
    ASSERT_TRUE(pumpUntil([&] { return !panel.captureButton()->Disabled(); }));
    EXPECT_FALSE(panel.captureRunning());
    EXPECT_EQ(panel.captureButton()->GetText(), "开始采集");
    for (const auto& t : status.history()) EXPECT_NE(t, "状态：本地音频采集已启动");
}

}  // namespace
}  // namespace orvanta::console
