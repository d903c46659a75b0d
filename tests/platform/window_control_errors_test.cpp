// Failure paths of native window control that need no display: windows that are not created yet,
// absent windows and the end of GLFW.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/window_control.hpp"

namespace orvanta::platform {
namespace {

// A kit window whose native side the toolkit cannot provide: it answers every runNative with
// the given reason on the calling thread, as kit does once its loop has ended.
class UnavailableWindow final : public kit::NativeWindow {
public:
    explicit UnavailableWindow(kit::NativeUnavailable why) : m_why(why) {}
    bool nativeReady() const override { return false; }
    bool createdUndecorated() const override { return true; }
    bool transparentFramebuffer() const override { return false; }
    void runNative(std::function<void(const kit::NativeHandle&)>,
                   std::function<void(kit::NativeUnavailable)> unavailable) override {
        ++calls;
        unavailable(m_why);
    }
    kit::NativeGeometry nativeGeometry() const override { return {}; }
    void setMapHook(std::function<void(const kit::NativeHandle&)>) override {}
    void setConfigureHook(std::function<void(const kit::NativeHandle&, const kit::NativeGeometry&)>) override {}
    void setResizeEndHook(std::function<void(const kit::NativeHandle&)>) override {}

    int calls = 0;

private:
    kit::NativeUnavailable m_why;
};

// Every operation on a window, each reduced to its error (or "" on success).
std::vector<std::pair<std::string, std::function<std::string(kit::NativeWindow*)>>> operations() {
    auto text = [](const core::Status& st) { return st ? std::string() : st.error().text(); };
    auto textOf = [](const auto& r) { return r ? std::string() : r.error().text(); };
    return {
        {"SetBorderless", [=](kit::NativeWindow* w) { return text(SetBorderless(w, true)); }},
        {"SetManualChangeCallback", [=](kit::NativeWindow* w) { return text(SetManualChangeCallback(w, [] {})); }},
        {"SetAlwaysOnTop", [=](kit::NativeWindow* w) { return text(SetAlwaysOnTop(w, true)); }},
        {"SetColorKey", [=](kit::NativeWindow* w) { return text(SetColorKey(w, {1, 2, 3, 255}, true)); }},
        {"SetNoActivate", [=](kit::NativeWindow* w) { return text(SetNoActivate(w, true)); }},
        {"SetOpacity", [=](kit::NativeWindow* w) { return text(SetOpacity(w, 0.5)); }},
        {"GetPosition", [=](kit::NativeWindow* w) { return textOf(GetPosition(w)); }},
        {"GetOuterSize", [=](kit::NativeWindow* w) { return textOf(GetOuterSize(w)); }},
        {"SetPosition", [=](kit::NativeWindow* w) { return text(SetPosition(w, 10, 20)); }},
        {"SetOuterSize", [=](kit::NativeWindow* w) { return text(SetOuterSize(w, 300, 200)); }},
        {"SetOuterBounds", [=](kit::NativeWindow* w) { return text(SetOuterBounds(w, 1, 2, 300, 200)); }},
        {"BringToFront", [=](kit::NativeWindow* w) { return text(BringToFront(w)); }},
        {"SendToBack", [=](kit::NativeWindow* w) { return text(SendToBack(w)); }},
        {"VisibilityState", [=](kit::NativeWindow* w) { return textOf(VisibilityState(w)); }},
    };
}

// One test, in this order: GLFW's end is process-wide and final.
TEST(WindowControlErrors, NotReadyNilAndTerminatedWindows) {
    EXPECT_EQ(ErrWindowNotReady.text(), "字幕窗口尚未准备好，请先显示字幕端");
    EXPECT_TRUE(IsWindowNotReady(core::Error::wrap("window_options", ErrWindowNotReady)));
    EXPECT_FALSE(IsWindowNotReady(core::Error("GetPosition failed: the window is iconified")));

    UnavailableWindow notCreated(kit::NativeUnavailable::NotCreated);
    for (const auto& [name, op] : operations()) {
        EXPECT_EQ(op(&notCreated), ErrWindowNotReady.text()) << name;
    }

    for (const auto& [name, op] : operations()) {
        std::string expected = name == "BringToFront" || name == "SendToBack" ? "" : "window is nil";
        EXPECT_EQ(op(nullptr), expected) << name;
    }

    UnavailableWindow ended(kit::NativeUnavailable::Terminated);
    for (const auto& [name, op] : operations()) {
        EXPECT_EQ(op(&ended), "window handle unavailable (GLFW terminated)") << name;
    }
    // Once GLFW is known to be gone, windows that were never shown say so too, without asking.
    int before = notCreated.calls;
    EXPECT_EQ(SetOpacity(&notCreated, 1.0).error().text(), "window handle unavailable (GLFW terminated)");
    EXPECT_EQ(GetPosition(&notCreated).error().text(), "window handle unavailable (GLFW terminated)");
    EXPECT_EQ(notCreated.calls, before);
}

}  // namespace
}  // namespace orvanta::platform
