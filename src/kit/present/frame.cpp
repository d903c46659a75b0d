// A window's frame: the widget tree built and drawn into ImGui's draw lists, then handed to the
// present, and the frame records the test driver reads. After damage.cpp, before the drawing
// (draw_cpu.cpp, detail/render_gl.cpp) and present.cpp.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/detail/core.hpp"

// Xlib's macros (Status, None, Bool) must not reach the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace orvanta::kit::detail {
void drawDialogs(WindowCore& w, DrawContext& ctx);
void drawPopups(WindowCore& w, DrawContext& ctx);
void dispatchPointer(WindowCore& w, ImGuiIO& io);

void WindowCore::publishFrame() {
    auto frame = std::make_shared<FrameRecord>(std::move(recording));
    recording = FrameRecord{};
    {
        std::lock_guard lock(drawnMu);
        drawn = std::move(frame);
    }
    countFrame();
}

void WindowCore::countFrame() {
    {
        std::lock_guard lock(app.frameWaitMu);
        framesDrawn++;
    }
    app.frameWaitCv.notify_all();
}

void WindowCore::dropFrame() {
    std::lock_guard lock(drawnMu);
    drawn.reset();
}

void WindowCore::frame() {
    if (!glfw || !ctx) return;
    if (layoutGeneration.load() == 0) return;  // nothing laid out yet: keep the first frame whole
    // A change of the content is one frame; ImGui's late hover is settled after the frame
    // (settleSignature) only where the frame moved what hover is computed from.
    dirty = false;
    heldSince = {};
    framesBuilt++;
    // A frame the CPU draws needs no GL context of its own: no switch, no round trip to X.
    const bool cpu = cpuDrawsNext();
    if (!cpu) app.makeCurrent(glfw);
    ImGui::SetCurrentContext(ctx);
    applyMinSize();
    ImGuiIO& io = ImGui::GetIO();
    // The size to draw at, without a round trip to X in most frames. The GL driver sizes its back
    // buffer after the drawable when it first draws after a swap, asking X for the size; a partial
    // frame copies rectangles of that buffer, and one drawn at another size could copy from outside
    // it (an X error). So the first frame after a swap (or a show) asks X for the size too; other
    // frames keep the last frame's size, unless a configure event told of a new one: then the
    // driver is made to learn it first (a swap of the last frame, which shows what is shown), the
    // size is asked of X, and the frame, at a new size, is drawn whole. On X the window and its
    // framebuffer have the same size.
    // A frame the CPU draws is drawn at the size the last configure event gave, and a GL frame
    // after it asks X again.
    const bool sizeTold = configuredWidth > 0 && configuredHeight > 0 &&
                          (configuredWidth != drawnWidth || configuredHeight != drawnHeight);
    configuredWidth = configuredHeight = 0;
    if (cpu) {
        drawnWidth = nativeWidth;
        drawnHeight = nativeHeight;
        askDrawableSize = true;
    } else {
        if (!askDrawableSize && sizeTold && drawnWidth > 0 && drawnHeight > 0) {
            glfwSwapBuffers(glfw);
            askDrawableSize = true;
        }
        if (askDrawableSize || drawnWidth <= 0 || drawnHeight <= 0) {
            glfwGetFramebufferSize(glfw, &drawnWidth, &drawnHeight);
            askDrawableSize = false;
        }
    }
    const int fbw = drawnWidth, fbh = drawnHeight;
    const int w = fbw, h = fbh;
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    io.DisplayFramebufferScale = ImVec2(w > 0 ? static_cast<float>(fbw) / w : 1.f, h > 0 ? static_cast<float>(fbh) / h : 1.f);
    Clock::time_point now = Clock::now();
    float dt = lastFrame.time_since_epoch().count() == 0 ? 1.f / 60 : std::chrono::duration<float>(now - lastFrame).count();
    io.DeltaTime = std::max(dt, 1e-4f);
    lastFrame = now;
    // A region frame only while the atlas keeps its texels: new ones may change any text.
    std::optional<Region> region = regionOfRepaints(fbw, fbh);
    if (app.fonts.textureStale || !app.fonts.textureId || !app.fonts.texelsAdded.empty() || cpu) region.reset();
    // Button changes reach ImGui one per frame and button, each where it happened: a press at the
    // pointer position of the press, a release at that of the release, even when the pointer has
    // moved on (or left the window) since; the movement shows in the next frame. A press and a
    // release between two frames take two frames, so a press and release inside a button is a
    // click whatever the pointer does next. A press that arrived after a release ImGui has not
    // seen yet waits one frame, so that the release registers and the press counts as a new one.
    ImVec2 pointerNow = io.MousePos;
    std::optional<ImVec2> seenAt;
    bool carryPress[5] = {};
    for (int i = 0; i < 5; i++) {
        if (releaseSeen[i]) releasePending[i] = true;
        bool imguiDown = io.MouseDownDuration[i] >= 0;
        if (releasePending[i] && imguiDown) {
            io.MouseDown[i] = false;
            releasePending[i] = false;
            carryPress[i] = pressLatch[i];
            if (i < 3 && !seenAt) seenAt = releasePos[i];
            continue;
        }
        // A release of a press ImGui never saw (an edge resize took it) is nothing to deliver.
        if (!pressLatch[i]) releasePending[i] = false;
        if (pressLatch[i]) {
            io.MouseDown[i] = true;
            if (i < 3 && !seenAt) seenAt = pressPos[i];
            continue;
        }
        io.MouseDown[i] = buttonHeld[i];
    }
    bool pressMoved = seenAt && (seenAt->x != pointerNow.x || seenAt->y != pointerNow.y);
    if (seenAt) io.MousePos = *seenAt;
    std::vector<int> latched, carried;
    for (int k : keyLatch) {
        bool released = std::find(keyReleaseSeen.begin(), keyReleaseSeen.end(), k) != keyReleaseSeen.end();
        if (io.KeysDownDuration[k] >= 0 && released) {
            io.KeysDown[k] = false;
            carried.push_back(k);
            continue;
        }
        io.KeysDown[k] = true;
        latched.push_back(k);
    }
    keyLatch = carried;
    keyReleaseSeen.clear();
    for (int i = 0; i < 5; i++) releaseSeen[i] = false;
    if (undecorated) handleEdges(io, w, h);
    for (int i = 0; i < 5; i++) pressLatch[i] = carryPress[i];
    auto any = [](const bool(&flags)[5]) { return std::any_of(std::begin(flags), std::end(flags), [](bool b) { return b; }); };
    if (!carried.empty() || any(carryPress) || any(releasePending)) extraFrames = std::max(extraFrames, 2);
    if (io.Fonts->Fonts.Size == 0) return;
    if (app.fonts.textureStale || !app.fonts.textureId || !app.fonts.texelsAdded.empty()) app.makeAnyCurrent();
    if (app.fonts.textureStale || !app.fonts.textureId) {
        unsigned char* px = nullptr;
        int tw = 0, th = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
        if (app.fonts.textureId) deleteTexture(app.fonts.textureId);
        ImageData img;
        img.width = tw;
        img.height = th;
        img.rgba.assign(px, px + static_cast<size_t>(tw) * th * 4);
        app.fonts.textureId = uploadTexture(img);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(app.fonts.textureId)));
        app.fonts.textureStale = false;
        app.fonts.texelsAdded = {};
    } else if (!app.fonts.texelsAdded.empty()) {
        unsigned char* px = nullptr;
        int tw = 0, th = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
        const auto& r = app.fonts.texelsAdded;
        updateTexels(app.fonts.textureId, px, tw, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
        app.fonts.texelsAdded = {};
    }
    auto theme = app.currentTheme();
    ImGui::NewFrame();
    ImGui::PushFont(app.fonts.font(FontFace::Regular, theme->Size("text")));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    constexpr ImGuiWindowFlags kRoot = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoNavFocus;
    ObjectPtr c;
    std::vector<ObjectPtr> ov;
    std::optional<core::Rgba> clear, key;
    {
        std::lock_guard lock(mu);
        c = content;
        ov = overlays;
        clear = clearColor;
        key = colorKey;
    }
    // A region frame keeps the pointer targets and the test driver's record of the last whole
    // one: nothing moved since.
    std::vector<ImVec4> regionArea;
    if (region) {
        const ImVec2 scale = io.DisplayFramebufferScale;
        for (const PixelRect& r : region->drawn)
            regionArea.emplace_back(r.x / scale.x, r.y / scale.y, (r.x + r.w) / scale.x, (r.y + r.h) / scale.y);
    } else {
        targets.clear();
    }
    updatedAreas.clear();
    const bool recordingFrames = app.recordFrames.load();
    FrameRecord* rec = nullptr;
    if (recordingFrames && !region) {
        recording = FrameRecord{};
        rec = &recording;
    }
    // Images drawn in a frame the CPU draws are read from memory, not uploaded.
    app.textures.cpuFrame = cpu;
    ImGui::Begin("##root", nullptr, kRoot);
    DrawContext dc{*this, app, *theme};
    dc.dl = ImGui::GetWindowDrawList();
    dc.colorKey = key;
    dc.targets = region ? nullptr : &targets;
    dc.record = rec;
    dc.region = region ? &regionArea : nullptr;
    if (rec) dc.layer = rec->addLayer("content");
    if (c) dc.drawChild(*c);
    ImGui::End();
    for (size_t i = 0; i < ov.size(); i++) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        std::string id = "##overlay" + std::to_string(i);
        ImGui::Begin(id.c_str(), nullptr, kRoot & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        DrawContext oc{*this, app, *theme};
        oc.dl = ImGui::GetWindowDrawList();
        oc.colorKey = key;
        oc.targets = &targets;
        oc.record = rec;
        if (rec) oc.layer = rec->addLayer("overlay");
        oc.drawChild(*ov[i]);
        ImGui::End();
    }
    DrawContext top{*this, app, *theme};
    top.colorKey = key;
    top.targets = region ? nullptr : &targets;
    top.record = rec;
    drawDialogs(*this, top);
    drawPopups(*this, top);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (!region) dispatchPointer(*this, io);
    app.textures.cpuFrame = false;
    ImGui::Render();
    for (int k : latched)
        if (!keyHeld[k]) io.KeysDown[k] = false;
    for (int i = 0; i < 5; i++)
        if (!buttonHeld[i]) io.MouseDown[i] = false;
    if (pressMoved && resizeEdges == 0) {
        io.MousePos = pointerNow;
        extraFrames = std::max(extraFrames, 2);
    }

    core::Rgba bg = clear.value_or(theme->Color("background", ThemeVariant::Light));
    if (!transparent.load()) bg.a = 255;
    opaqueClear = bg.a == 255 ? std::optional<ImU32>(IM_COL32(bg.r, bg.g, bg.b, 255)) : std::nullopt;
    // Creating a window or a context on this pass may have left Xlib's default handler in place.
    keepXErrorHandler();
    const std::uint64_t backgroundKey = (std::uint64_t{bg.r} << 24) | (bg.g << 16) | (bg.b << 8) | bg.a;
    // Premultiplied clear: a transparent framebuffer composites as premultiplied alpha.
    const std::uint32_t premultiplied = (std::uint32_t{bg.a} << 24) | ((bg.r * bg.a + 127) / 255 << 16) |
                                        ((bg.g * bg.a + 127) / 255 << 8) | ((bg.b * bg.a + 127) / 255);
    const bool drawnByCpu = cpu && presentByCpu(ImGui::GetDrawData(), fbw, fbh, backgroundKey, premultiplied);
    if (cpu) cpuRefusals = drawnByCpu ? 0 : std::min(cpuRefusals + 1, 6);
    if (cpu && !drawnByCpu) {
        // GL draws this frame whole: its back buffer does not hold what the CPU put. The CPU
        // tries again after a while, longer each time in a row it could not.
        cpuRefusedUntil = Clock::now() + std::chrono::milliseconds(250) * (1 << cpuRefusals);
        damage.invalidate();
        app.makeCurrent(glfw);
        glfwGetFramebufferSize(glfw, &drawnWidth, &drawnHeight);
        askDrawableSize = false;
    }
    if (!drawnByCpu) {
        // What GL draws is not in the pixels the CPU keeps: its next frame is drawn whole.
        cpuPixelsCurrent = false;
        glViewport(0, 0, fbw, fbh);
        float a = bg.a / 255.f;
        glClearColor(bg.r / 255.f * a, bg.g / 255.f * a, bg.b / 255.f * a, a);
    }
    if (drawnByCpu) {
        // Drawn and put to the window (presentByCpu).
    } else if (region) {
        const std::vector<PixelRect> changed = regionPixels(*region, fbw, fbh);
        if (!changed.empty()) {
            // Pixels kept from earlier frames stand in for GL where they all are (PresentCache);
            // else GL draws the rectangles, and what it drew is kept for the frames to come.
            std::vector<PresentCache::Piece> pieces;
            if (!putKeptPixels(ImGui::GetDrawData(), fbw, fbh, changed, pieces)) {
                presentRects(ImGui::GetDrawData(), fbw, fbh, changed);
                if (!pieces.empty()) kept.keep(pieces, fbh);
            }
            regionFrames++;
        }
        damage.forget(changed);
        // A picture updated in place outside the rectangles (none should be: a picture that
        // changes is repainted) is shown by a whole frame next.
        const ImVec2 scale = io.DisplayFramebufferScale;
        for (const ImVec4& u : updatedAreas) {
            const bool inside = std::any_of(changed.begin(), changed.end(), [&](const PixelRect& r) {
                return u.x * scale.x >= r.x && u.y * scale.y >= r.y && u.z * scale.x <= r.x + r.w && u.w * scale.y <= r.y + r.h;
            });
            if (inside) continue;
            damage.invalidate();
            markDirty();
            break;
        }
        updatedAreas.clear();
    } else {
        present(ImGui::GetDrawData(), fbw, fbh, backgroundKey);
    }
    if (rec) publishFrame();
    else if (recordingFrames && region) countFrame();
    // ImGui picks the hovered window at the start of a frame from the windows of the frame
    // before, and widgets see the hovered and active item of the frame before: when this frame
    // opened, closed or moved a layer or changed those items, one more frame settles them.
    // Otherwise (a meter's bar, a label's text) the frame already shows what the next would.
    if (std::uint64_t settle = region ? lastSettleSignature : settleSignature(); settle != lastSettleSignature) {
        lastSettleSignature = settle;
        extraFrames = std::max(extraFrames, 2);
    }
    if (extraFrames > 0) extraFrames--;
    // ImGui settles hover and activation one frame late: keep drawing while a pop-up or drag is
    // in progress.
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
        if (extraFrames < 1) extraFrames = 1;
    }
    if (drawnLayoutGeneration != layoutGeneration.load()) {
        drawnLayoutGeneration = layoutGeneration.load();
    }
}

}  // namespace orvanta::kit::detail
