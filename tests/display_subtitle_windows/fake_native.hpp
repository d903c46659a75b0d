/*
 * Calls that change a window become text lines in calls, and reads are answered from a per-window
 * state that the test sets by hand. The changing calls share rec(), which logs the line, settles
 * the result and then runs the test's hook, while position, outerSize and visibility return the
 * state and leave no line. The geometry view forwards its reads and its outer bounds to the same
 * fake, so both interfaces see one window. A recorded call does not alter the snapshot: after a
 * hide or a new bounds the reads still give what the test put there.
 */
#pragma once
// A recording stand-in for native window control and a geometry view over it, so the window
// options and the visibility repair run without a display, on a manual clock.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "display/windows/window_geometry.hpp"
#include "display/windows/window_options.hpp"
#include "support/manual_clock.hpp"

namespace orvanta::display::testing {

struct FakeNativeState {
    // While false, the reads and the recorded calls for this window fail with ErrWindowNotReady.
    bool ready = true;
    platform::VisibilitySnapshot snap{.visible = true, .x = 100, .y = 100, .width = 720, .height = 96};
    bool topMost = false;
};

class FakeNativeOps : public NativeOps {
public:
    std::mutex mu;
    std::vector<std::string> calls;  // "op:window-name:args"
    // Filled on first use through operator[], so a window never named still answers as ready, at
    // 100,100 and 720x96.
    std::map<kit::NativeWindow*, FakeNativeState> state;
    std::map<kit::NativeWindow*, std::string> names;
    // Looked up by operation and window name joined with a colon, such as "top:en", so a failure
    // hits one window only.
    std::map<std::string, core::Error> failures;  // op name -> error returned
    // Called with the recorded line, on the thread that made the call.
    std::function<void(const std::string&)> onCall;

    void name(kit::NativeWindow* w, std::string n) {
        std::lock_guard lock(mu);
        names[w] = std::move(n);
        state[w];
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        // A moved-from vector has no promised content, so it is cleared: the next take() returns
        // only later calls.
        auto out = std::move(calls);
        calls.clear();
        return out;
    }
    // Hands out the entry without taking mu. Map entries do not move, so the reference stays valid
    // when other windows are added.
    FakeNativeState& of(kit::NativeWindow* w) { return state[w]; }

    core::Status setBorderless(kit::NativeWindow* w, bool on) override { return rec("borderless", w, on ? "on" : "off"); }
    core::Status setManualChangeCallback(kit::NativeWindow* w, std::function<void()>) override {
        return rec("manual", w, "");
    }
    core::Status setAlwaysOnTop(kit::NativeWindow* w, bool on, platform::LeaveTop leave) override {
        auto st = rec("top", w, std::string(on ? "on" : "off") + (leave == platform::LeaveTop::keepStacking ? "/keep" : "/bottom"));
        // rec() has released mu by now; the mutex is not recursive, so it cannot be held across
        // that call. topMost keeps the last requested value even when the call reported an error.
        std::lock_guard lock(mu);
        state[w].topMost = on;
        return st;
    }
    core::Status setColorKey(kit::NativeWindow* w, core::Rgba c, bool on) override {
        return rec("key", w, core::formatHexColor(c) + (on ? "/on" : "/off"));
    }
    core::Status setNoActivate(kit::NativeWindow* w, bool on) override { return rec("noactivate", w, on ? "on" : "off"); }
    // to_string gives six decimals and three characters are kept: 0.2 is logged as "0.2", and 0.85
    // is cut to "0.8".
    core::Status setOpacity(kit::NativeWindow* w, double o) override { return rec("opacity", w, std::to_string(o).substr(0, 3)); }
    core::Status sendToBack(kit::NativeWindow* w) override { return rec("back", w, ""); }
    core::Status bringToFront(kit::NativeWindow* w) override { return rec("front", w, ""); }
    core::Status raiseWithoutFocus(kit::NativeWindow* w) override { return rec("raise", w, ""); }
    core::Result<platform::x11::Point> position(kit::NativeWindow* w) override {
        std::lock_guard lock(mu);
        auto& s = state[w];
        if (!s.ready) return std::unexpected(platform::ErrWindowNotReady);
        return platform::x11::Point{s.snap.x, s.snap.y};
    }
    core::Result<platform::OuterSize> outerSize(kit::NativeWindow* w) override {
        std::lock_guard lock(mu);
        auto& s = state[w];
        if (!s.ready) return std::unexpected(platform::ErrWindowNotReady);
        return platform::OuterSize{s.snap.width, s.snap.height};
    }
    core::Status setOuterBounds(kit::NativeWindow* w, int x, int y, int width, int height) override {
        return rec("bounds", w, std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
    core::Result<platform::VisibilitySnapshot> visibility(kit::NativeWindow* w) override {
        std::lock_guard lock(mu);
        auto& s = state[w];
        if (!s.ready) return std::unexpected(platform::ErrWindowNotReady);
        return s.snap;
    }
    // The interface returns nothing here, so a planned failure has no effect on show or hide; the
    // line is still recorded.
    void show(kit::NativeWindow* w) override { (void)rec("show", w, ""); }
    void hide(kit::NativeWindow* w) override { (void)rec("hide", w, ""); }

private:
    core::Status rec(const std::string& op, kit::NativeWindow* w, const std::string& arg) {
        std::string line;
        std::function<void(const std::string&)> hook;
        core::Status result;
        {
            std::lock_guard lock(mu);
            line = op + ":" + (names.count(w) ? names[w] : std::string("?")) + (arg.empty() ? "" : ":" + arg);
            calls.push_back(line);
            if (auto it = failures.find(op + ":" + names[w]); it != failures.end()) result = std::unexpected(it->second);
            // Checked after the planned failures, so a window that is not ready reports that error
            // even when another was planned.
            if (!state[w].ready) result = std::unexpected(platform::ErrWindowNotReady);
            // Copied under the lock and called after it, so the hook may call back into the fake
            // without a deadlock. The result is already settled: a state changed by the hook
            // counts from the next call.
            hook = onCall;
        }
        if (hook) hook(line);
        return result;
    }
};

// The geometry view of a window over the fake: ready while the fake says so.
class FakeGeometryWindow : public GeometryWindow {
public:
    // Keeps a reference, so the fake must outlive this view.
    FakeGeometryWindow(FakeNativeOps& ops, kit::NativeWindow* w) : m_ops(ops), m_w(w) {}
    bool hasCanvas() const override { return true; }
    kit::SizeF canvasSize() const override { return {720, 96}; }
    void resizeCanvas(kit::SizeF) override {}
    core::Result<platform::x11::Point> nativePosition() override { return m_ops.position(m_w); }
    core::Result<platform::OuterSize> nativeOuterSize() override { return m_ops.outerSize(m_w); }
    // Succeeds without a record; of the moves on this view, only setNativeOuterBounds leaves a
    // line.
    core::Status setNativePosition(int, int) override { return {}; }
    core::Status setNativeOuterBounds(int x, int y, int w, int h) override { return m_ops.setOuterBounds(m_w, x, y, w, h); }
    core::Status setPositionSmooth(int, int) override { return {}; }

private:
    FakeNativeOps& m_ops;
    kit::NativeWindow* m_w;
};

}  // namespace orvanta::display::testing
