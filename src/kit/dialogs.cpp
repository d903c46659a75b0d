/*
 * Shows modal dialogs and pop-ups over a window's content with ImGui. Each one is a shared state
 * object that showing puts into its window's list; layoutDialogs then measures and places it, and
 * drawDialogs or drawPopups paints it every frame from a copy of the list. A click, Esc or Hide
 * leads through closeDialog, which takes the state out of the list and posts the callbacks to the
 * UI thread. The functions that build message, confirm, file and colour dialogs differ only in the
 * state they fill in, and must fill it before Show makes it reachable for drawing. Each state's
 * mutex guards the geometry and flags that layout and drawing exchange.
 */
#include "kit/dialogs.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "kit/detail/core.hpp"
#include "kit/widgets.hpp"

namespace orvanta::kit {

// Held both by the Dialog and, while shown, by the window's list, so an open dialog goes on
// working after its creator has dropped the handle.
struct Dialog::State {
    // Weak, so an open dialog does not keep its window alive. Once the window is gone, Show and
    // closeDialog return without doing anything, callbacks included.
    std::weak_ptr<Window> parent;
    std::string title, message;
    ObjectPtr content;
    std::vector<std::string> buttons;       // shown left to right
    // Runs parallel to buttons, index for index. A result of 1 also gives its button the primary
    // colour.
    std::vector<int> results;               // what each button reports
    std::function<void(int)> onResult;      // UI thread; -1 = dismissed by Esc or close
    std::function<void()> onClosed;
    // Governs Esc alone; buttons and Hide close the dialog whatever its value.
    bool dismissable = true;
    // A lower bound set by Resize, not an exact size: a dialog that measures 600 by 150 and is
    // resized to 400 by 200 becomes 600 by 200, before the clamp to the window.
    std::optional<SizeF> fixedSize;
    std::function<void(State&, detail::DrawContext&, ImVec2 bodyMin, ImVec2 bodyMax)> drawBody;  // main thread
    // The least room drawBody needs. Layout cannot measure what drawBody paints, so its user has
    // to state it here.
    SizeF bodySize{0, 0};
    // Laid out on the UI thread, read by the main thread.
    std::mutex mu;
    // A zero size means not laid out yet. Show resets it, so that a reopened dialog is not drawn
    // with the geometry of its last showing.
    ImVec2 pos{0, 0}, size{0, 0};
    float titleH = 0, bodyH = 0, buttonsH = 0;
    // focusPending is taken and cleared by the first frame that reads it, so the dialog asks for
    // focus once per showing and not on every frame.
    bool shown = false, focusPending = true;
    // Main thread.
    std::filesystem::path dir;
    // Lower case and with the leading dot, as std::filesystem's extension() gives it; an empty
    // list lets every file through.
    std::vector<std::string> extensions;
    std::string chosen;
    float color[4] = {1, 1, 1, 1};
};

// A pop-up has no result and no buttons. Its size is its content's own size, so only the position
// is kept here.
struct PopUp::State {
    std::weak_ptr<Window> parent;
    ObjectPtr content;
    std::mutex mu;
    PointF pos;
    bool visible = false;
    int openedFrame = 0;
};

namespace detail {
namespace {
constexpr float kDialogPad = 16;

// Removal from the window's list decides who closes: whoever finds the state there goes on, and a
// second close, such as Hide after a button press, returns early. The callbacks therefore run at
// most once per showing.
void closeDialog(const std::shared_ptr<Dialog::State>& st, int result, bool runResult) {
    auto w = st->parent.lock();
    if (!w) return;
    {
        std::lock_guard lock(w->core().mu);
        auto& list = w->core().dialogs;
        auto it = std::find(list.begin(), list.end(), st);
        if (it == list.end()) return;
        list.erase(it);
    }
    {
        std::lock_guard lock(st->mu);
        st->shown = false;
    }
    // Show sets the owner again, so the same content can be shown another time.
    if (st->content) st->content->setOwner(nullptr);
    w->core().markDirty();
    // The callbacks are copied into the posted task, which then does not need the state to be
    // alive when it runs.
    auto fn = runResult ? st->onResult : nullptr;
    auto closed = st->onClosed;
    // An answer comes from the operator; a dialog hidden by code runs no result.
    postUI([fn, closed, result, runResult] {
        // The scope has to outlive the if statement, hence the optional: it covers both the result
        // callback and onClosed, and stays empty when code hid the dialog.
        std::optional<OperatorActionScope> operatorAction;
        if (runResult) operatorAction.emplace();
        if (fn) fn(result);
        if (closed) closed();
    });
}
}  // namespace

// Lists dialogs first and then the visible pop-ups, each in the order they were shown. The lists
// are copied under the window's lock, and each pop-up's own lock is taken only after that one is
// released.
std::vector<OpenLayer> openLayers(WindowCore& w) {
    std::vector<std::shared_ptr<Dialog::State>> ds;
    std::vector<std::shared_ptr<PopUp::State>> ps;
    {
        std::lock_guard lock(w.mu);
        ds = w.dialogs;
        ps = w.popups;
    }
    std::vector<OpenLayer> out;
    for (auto& d : ds) out.push_back({"dialog", d->title, d->content});
    for (auto& p : ps) {
        std::lock_guard lock(p->mu);
        if (p->visible) out.push_back({"popup", "", p->content});
    }
    return out;
}

// Measures without holding a dialog's lock and takes it only to publish the finished numbers, so a
// frame being drawn waits for a few assignments and not for text measurement.
void layoutDialogs(WindowCore& w, SizeF canvas) {
    std::vector<std::shared_ptr<Dialog::State>> ds;
    std::vector<std::shared_ptr<PopUp::State>> ps;
    {
        std::lock_guard lock(w.mu);
        ds = w.dialogs;
        ps = w.popups;
    }
    auto theme = detail::theme();
    float text = theme->Size("text");
    for (auto& d : ds) {
        float titleH = d->title.empty() ? 0 : MeasureText(d->title, theme->Size("subHeadingText"), {true}).height + 8;
        SizeF body{0, 0};
        if (!d->message.empty()) {
            // The wrap width is 480 at most and 200 at least. A canvas 400 wide gives 400 - 64 =
            // 336; one 240 wide would give 176 and is raised to 200.
            float maxW = std::min(480.f, std::max(200.f, canvas.width - 4 * kDialogPad));
            SizeF one = MeasureText(d->message, text);
            auto app = currentApp();
            SizeF wrapped = app ? measure(app->fonts, d->message, FontFace::Regular, text, maxW) : one;
            // A short message keeps its one-line width, so the dialog does not grow to the wrap
            // width: 300 stays 300, while 900 becomes 480 and several lines high.
            body = {std::min(one.width, maxW), wrapped.height};
        }
        if (d->content) {
            // The content sits below the message, so widths take the larger value and heights add
            // up.
            SizeF m = d->content->MinSize();
            body.width = std::max(body.width, m.width);
            body.height += m.height;
        }
        body.width = std::max(body.width, d->bodySize.width);
        body.height = std::max(body.height, d->bodySize.height);
        float buttonsW = 0;
        // Must match the width drawDialogs gives each button: label, padding on both sides and 8
        // more. The 8 added here covers the gap it leaves after a button.
        for (auto& b : d->buttons) buttonsW += MeasureText(b, text).width + 2 * theme->Size("innerPadding") + 8;
        // The last 8 is a margin of 4 above and 4 below the buttons. With text 20 and padding 4
        // the row is 27 + 8 + 8 = 43 and a button is drawn 35 high.
        float buttonsH = d->buttons.empty() ? 0 : text * 1.35f + 2 * theme->Size("innerPadding") + 8;
        float w0 = std::max({body.width, buttonsW, titleH > 0 ? MeasureText(d->title, theme->Size("subHeadingText"), {true}).width : 0.f, 160.f}) + 2 * kDialogPad;
        float h0 = kDialogPad + titleH + body.height + (buttonsH > 0 ? buttonsH + 8 : 0) + kDialogPad;
        if (d->fixedSize) {
            w0 = std::max(w0, d->fixedSize->width);
            h0 = std::max(h0, d->fixedSize->height);
        }
        // The clamp comes after the requested size, so the window wins: on a canvas 500 wide a
        // dialog asking for 552 gets 484. The floors of 120 and 80 keep the size positive on a
        // tiny canvas.
        w0 = std::min(w0, std::max(120.f, canvas.width - 16));
        h0 = std::min(h0, std::max(80.f, canvas.height - 16));
        // Worked back from the clamped height, so a dialog that was cut down loses body height
        // while its title and button row keep theirs.
        float bodyH = std::max(0.f, h0 - 2 * kDialogPad - titleH - (buttonsH > 0 ? buttonsH + 8 : 0));
        // Rounded down to whole units so that text and edges do not start at a fraction: (801 -
        // 552) / 2 = 124.5 becomes 124.
        ImVec2 pos(std::floor((canvas.width - w0) / 2), std::floor((canvas.height - h0) / 2));
        if (d->content) {
            float msgH = 0;
            if (!d->message.empty()) {
                auto app = currentApp();
                // Measured again at the final inner width, which wide buttons or a requested size
                // may have made larger than the wrap width used above; the message may then need
                // fewer lines and leave more height to the content.
                msgH = app ? measure(app->fonts, d->message, FontFace::Regular, text, w0 - 2 * kDialogPad).height : text;
            }
            d->content->Move({0, 0});
            d->content->Resize({w0 - 2 * kDialogPad, std::max(0.f, bodyH - msgH)});
            relayout(*d->content);
        }
        std::lock_guard lock(d->mu);
        d->pos = pos;
        d->size = ImVec2(w0, h0);
        d->titleH = titleH;
        d->bodyH = bodyH;
        d->buttonsH = buttonsH;
    }
    for (auto& p : ps) {
        if (!p->content) continue;
        // A pop-up is not clamped to the canvas. Resizing its content here also gives it the width
        // without which drawPopups skips it.
        SizeF m = p->content->MinSize();
        p->content->Move({0, 0});
        p->content->Resize(m);
        relayout(*p->content);
    }
}

// Dialogs and kit pop-ups stay above the window's content, but not above an open ImGui pop-up
// (a select's list): that one opened in front of the dialog that holds it and must stay there to
// be seen and to take the pointer.
namespace {
// Call it between Begin and End, because it raises the current window. Called in drawing order, it
// leaves each blocker below its own dialog and above the dialogs shown earlier.
void keepInFront() {
    // With these two flags ImGui ignores the id and asks whether any pop-up is open at any level.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}
}  // namespace

// Works on a copy of the list, which keeps every state alive through the frame and lets
// closeDialog erase from the real list inside the loop.
void drawDialogs(WindowCore& w, DrawContext& base) {
    std::vector<std::shared_ptr<Dialog::State>> ds;
    {
        std::lock_guard lock(w.mu);
        ds = w.dialogs;
    }
    ImGuiIO& io = ImGui::GetIO();
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;
    for (size_t i = 0; i < ds.size(); i++) {
        auto& d = ds[i];
        ImVec2 pos, size;
        float titleH, bodyH, buttonsH;
        bool focus;
        {
            std::lock_guard lock(d->mu);
            pos = d->pos;
            size = d->size;
            titleH = d->titleH;
            bodyH = d->bodyH;
            buttonsH = d->buttonsH;
            focus = d->focusPending;
            d->focusPending = false;
        }
        if (size.x <= 0) continue;  // not laid out yet
        // The blocker takes every click around the dialog and dims the window.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, imColorF(base.color("shadow")));
        std::string bid = "##dialog-blocker" + std::to_string(i);
        // Without NoFocusOnAppearing the blocker would take the keyboard focus when it first
        // appears.
        ImGui::Begin(bid.c_str(), nullptr, kFlags | ImGuiWindowFlags_NoFocusOnAppearing);
        keepInFront();
        ImGui::End();
        ImGui::PopStyleColor();

        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        if (focus) ImGui::SetNextWindowFocus();
        ImGui::PushStyleColor(ImGuiCol_WindowBg, imColorF(base.color("overlayBackground")));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
        // The address keeps the ImGui id, and with it focus and widget state, tied to this dialog
        // when an earlier one closes and the indices shift.
        std::string id = "##dialog" + std::to_string(reinterpret_cast<std::uintptr_t>(d.get()));
        ImGui::Begin(id.c_str(), nullptr, kFlags);
        keepInFront();
        // Each dialog gets its own context, since draw list, origin and layer differ, while the
        // targets and the recorder stay those of the window's frame.
        DrawContext ctx{w, base.app, base.theme};
        ctx.dl = ImGui::GetWindowDrawList();
        ctx.colorKey = base.colorKey;
        ctx.targets = base.targets;
        ctx.record = base.record;
        if (ctx.record) ctx.layer = ctx.record->addLayer("dialog", d->title);
        float x = pos.x + kDialogPad, y = pos.y + kDialogPad;
        if (!d->title.empty()) {
            ctx.text(ImVec2(x, y), d->title, ctx.color("foreground"), FontFace::Bold, ctx.size("subHeadingText"));
            SizeF ts = measure(base.app.fonts, d->title, FontFace::Bold, ctx.size("subHeadingText"));
            ctx.recordItem("title", d->title, ImVec2(x, y), ImVec2(x + ts.width, y + ts.height));
        }
        y += titleH;
        float innerW = size.x - 2 * kDialogPad;
        if (!d->message.empty()) {
            ctx.text(ImVec2(x, y), d->message, ctx.color("foreground"), FontFace::Regular, ctx.size("text"), innerW);
            float msgH = measure(base.app.fonts, d->message, FontFace::Regular, ctx.size("text"), innerW).height;
            ctx.recordItem("label", d->message, ImVec2(x, y), ImVec2(x + innerW, y + msgH));
            y += msgH;
        }
        if (d->content) {
            ctx.origin = ImVec2(x, y);
            ctx.drawChild(*d->content);
        }
        // Starts below the message and ends at the bottom of the body area, so the button row
        // stays free. It runs inside the dialog's ImGui window and may place widgets directly.
        if (d->drawBody) d->drawBody(*d, ctx, ImVec2(x, y), ImVec2(x + innerW, pos.y + kDialogPad + titleH + bodyH));
        // -2 stands for no answer in this frame, because -1 (Esc), 0 and 1 are real results.
        int clicked = -2;
        if (!d->buttons.empty()) {
            float bx = pos.x + size.x - kDialogPad;
            float by = pos.y + size.y - kDialogPad - buttonsH + 4;
            float h = buttonsH - 8;
            // Goes from the last button to the first, as the row is anchored at the right edge.
            // The decrement inside the condition keeps the unsigned index from being used after it
            // passes zero.
            for (size_t b = d->buttons.size(); b-- > 0;) {
                const std::string& label = d->buttons[b];
                float bw = measure(base.app.fonts, label, FontFace::Regular, ctx.size("text")).width + 2 * ctx.size("innerPadding") + 8;
                bx -= bw;
                ImGui::SetCursorScreenPos(ImVec2(bx, by));
                bool primary = d->results[b] == 1;
                if (primary) {
                    ImGui::PushStyleColor(ImGuiCol_Button, imColorF(ctx.color("primary")));
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
                }
                // The index keeps two buttons with the same label apart for ImGui.
                ImGui::PushID(static_cast<int>(b));
                if (ImGui::Button(label.c_str(), ImVec2(bw, h))) clicked = d->results[b];
                ctx.recordItem("button", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                ImGui::PopID();
                if (primary) ImGui::PopStyleColor(2);
                bx -= 8;
            }
        }
        // Only the dialog shown last hears Esc, so one key press does not close a whole stack.
        bool topmost = i + 1 == ds.size();
        if (topmost && d->dismissable && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) clicked = -1;
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        // Waits until the window and the pushed styles are closed, so that Begin and End stay
        // paired. The state's lock must not be held here, because closeDialog takes it and
        // std::mutex is not recursive.
        if (clicked != -2) closeDialog(d, clicked, true);
    }
}

// Pop-ups have no blocker. A press outside closes them and is not swallowed here.
void drawPopups(WindowCore& w, DrawContext& base) {
    std::vector<std::shared_ptr<PopUp::State>> ps;
    {
        std::lock_guard lock(w.mu);
        ps = w.popups;
    }
    for (auto& p : ps) {
        PointF pos;
        {
            std::lock_guard lock(p->mu);
            if (!p->visible) continue;
            pos = p->pos;
        }
        if (!p->content) continue;
        SizeF s = p->content->Size();
        if (s.width <= 0) continue;
        ImGui::SetNextWindowPos(ImVec2(pos.x, pos.y));
        ImGui::SetNextWindowSize(ImVec2(s.width, s.height));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, imColorF(base.color("menuBackground")));
        std::string id = "##popup" + std::to_string(reinterpret_cast<std::uintptr_t>(p.get()));
        ImGui::Begin(id.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        keepInFront();
        DrawContext ctx{w, base.app, base.theme};
        ctx.dl = ImGui::GetWindowDrawList();
        ctx.origin = ImVec2(pos.x, pos.y);
        ctx.targets = base.targets;
        ctx.record = base.record;
        if (ctx.record) ctx.layer = ctx.record->addLayer("popup");
        ctx.drawChild(*p->content);
        // Outside means where the press happened: a press on one of the pop-up's own widgets
        // makes that widget the active item, and the pop-up must stay open for its release.
        ImVec2 at = ImGui::GetIO().MouseClickedPos[0];
        // The right and bottom edges count as outside: at x 100 and width 50, 149 is inside and
        // 150 is not.
        bool inside = at.x >= pos.x && at.y >= pos.y && at.x < pos.x + s.width && at.y < pos.y + s.height;
        bool outside = ImGui::IsMouseClicked(0) && !inside;
        ImGui::End();
        ImGui::PopStyleColor();
        if (outside) {
            {
                std::lock_guard lock(p->mu);
                p->visible = false;
            }
            std::lock_guard lock(w.mu);
            std::erase(w.popups, p);
        }
    }
}

}  // namespace detail

// ---- Dialog ----

Dialog::Dialog() : m_state(std::make_shared<State>()) {}

// A second call while the dialog is open does nothing. After a close it can be shown again, and is
// then measured and focused afresh.
void Dialog::Show() {
    auto w = m_state->parent.lock();
    if (!w) return;
    {
        std::lock_guard lock(m_state->mu);
        if (m_state->shown) return;
        m_state->shown = true;
        m_state->focusPending = true;
        m_state->size = ImVec2(0, 0);
    }
    if (m_state->content) {
        // The content is the root of its own tree here, so it must not keep a parent from an
        // earlier place.
        m_state->content->setParent(nullptr);
        m_state->content->setOwner(&w->core());
    }
    {
        std::lock_guard lock(w->core().mu);
        w->core().dialogs.push_back(m_state);
    }
    w->core().requestLayout();
}

// Runs onClosed but not onResult; the -1 is therefore never delivered.
void Dialog::Hide() { detail::closeDialog(m_state, -1, false); }

void Dialog::Resize(SizeF size) {
    // Stays in force for later showings. If the dialog is not open, it takes effect when Show
    // requests a layout.
    m_state->fixedSize = size;
    if (auto w = m_state->parent.lock()) w->core().requestLayout();
}

// Runs after the result callback, in the same posted task, whichever way the dialog was closed.
// One function is held, so a second call replaces the first.
void Dialog::SetOnClosed(std::function<void()> fn) { m_state->onClosed = std::move(fn); }

namespace {
class BasicDialog final : public Dialog {
public:
    BasicDialog(const WindowPtr& parent, std::string title, std::string message) {
        m_state->parent = parent;
        // Has to precede the moves below, after which the parameters no longer hold the text.
        detail::noteText(title);
        detail::noteText(message);
        m_state->title = std::move(title);
        m_state->message = std::move(message);
    }
    // Lets the builders below fill the state. drawDialogs reads title, message, content and
    // buttons without a lock, so they have to be complete before Show.
    State& st() { return *m_state; }
};

// Appends label and result together, which keeps the two vectors the same length.
void setButtons(Dialog::State& st, std::vector<std::pair<std::string, int>> buttons) {
    for (auto& [label, result] : buttons) {
        detail::noteText(label);
        st.buttons.push_back(label);
        st.results.push_back(result);
    }
}
}  // namespace

// Sets no result callback: the button and Esc both just close it. The result 1 serves to draw the
// button in the primary colour.
DialogPtr ShowInformation(std::string title, std::string message, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), std::move(message));
    setButtons(d->st(), {{"确定", 1}});
    d->Show();
    return d;
}

DialogPtr ShowConfirmWithLabels(std::string title, std::string message, std::string confirm, std::string dismiss,
                                std::function<void(bool)> callback, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), std::move(message));
    setButtons(d->st(), {{std::move(dismiss), 0}, {std::move(confirm), 1}});
    // The caller gets a plain yes or no: the dismiss button (0) and Esc (-1) both arrive as false.
    d->st().onResult = [callback](int r) {
        if (callback) callback(r == 1);
    };
    d->Show();
    return d;
}

DialogPtr ShowConfirm(std::string title, std::string message, std::function<void(bool)> callback, const WindowPtr& parent) {
    return ShowConfirmWithLabels(std::move(title), std::move(message), "是", "否", std::move(callback), parent);
}

DialogPtr ShowCustomConfirm(std::string title, std::string confirm, std::string dismiss, ObjectPtr content,
                            std::function<void(bool)> callback, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), "");
    d->st().content = std::move(content);
    setButtons(d->st(), {{std::move(dismiss), 0}, {std::move(confirm), 1}});
    d->st().onResult = [callback](int r) {
        if (callback) callback(r == 1);
    };
    d->Show();
    return d;
}

DialogPtr ShowCustom(std::string title, std::string dismiss, ObjectPtr content, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), "");
    d->st().content = std::move(content);
    setButtons(d->st(), {{std::move(dismiss), 0}});
    d->Show();
    return d;
}

DialogPtr ShowCustomWithoutButtons(std::string title, ObjectPtr content, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), "");
    d->st().content = std::move(content);
    // With no buttons and Esc switched off, the operator has no way to close it; the caller has to
    // keep the returned dialog and call Hide.
    d->st().dismissable = false;
    d->Show();
    return d;
}

// ---- file open ----

FileReader::FileReader(std::filesystem::path path) : m_path(std::move(path)) {}
FileReader::~FileReader() { Close(); }

// The reader holds a path and no open file, so every call reads from the start again, and a file
// removed after the choice shows up as an error here.
core::Result<std::string> FileReader::ReadAll() {
    if (m_closed) return core::fail("read " + m_path.string() + ": file already closed", core::errc::closed);
    return core::readFile(m_path, core::kAssetReadLimit);
}

// Only sets the flag that makes later reads fail, so closing twice does no harm.
void FileReader::Close() { m_closed = true; }

DialogPtr ShowFileOpen(std::function<void(std::shared_ptr<FileReader>, std::optional<core::Error>)> callback,
                       std::vector<std::string> extensions, const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, "打开文件", "");
    auto& st = d->st();
    for (auto& e : extensions) e = core::toLower(e);
    st.extensions = std::move(extensions);
    std::error_code ec;
    st.dir = HomeFolder();
    // The error code overload does not throw; on failure the path is simply empty.
    if (st.dir.empty()) st.dir = std::filesystem::current_path(ec);
    st.bodySize = {520, 320};
    setButtons(st, {{"取消", 0}, {"打开", 1}});
    // The callback is stored in the state itself, so a shared pointer captured in it would form a
    // cycle and the state would never be freed.
    std::weak_ptr<Dialog::State> weak = d->state();
    st.onResult = [callback, weak](int r) {
        auto s = weak.lock();
        if (!callback) return;
        // Cancel, Esc and confirming with nothing selected all give a null reader and no error; a
        // null reader with an error means the chosen file was gone.
        if (r != 1 || !s || s->chosen.empty()) {
            callback(nullptr, std::nullopt);
            return;
        }
        std::filesystem::path p = s->chosen;
        std::error_code ec2;
        if (!std::filesystem::is_regular_file(p, ec2)) {
            callback(nullptr, core::Error("open " + p.string() + ": no such file", core::errc::not_found));
            return;
        }
        callback(std::make_shared<FileReader>(p), std::nullopt);
    };
    // Lists the folder anew on every frame, so files that come and go show up while the dialog is
    // open.
    st.drawBody = [](Dialog::State& s, detail::DrawContext& ctx, ImVec2 a, ImVec2 b) {
        ImGui::SetCursorScreenPos(a);
        std::string dirText = s.dir.string();
        ImGui::TextUnformatted(dirText.c_str());
        ImGui::SetCursorScreenPos(ImVec2(a.x, a.y + ctx.size("text") * 1.6f));
        ImGui::BeginChild("##files", ImVec2(b.x - a.x, std::max(40.f, b.y - a.y - ctx.size("text") * 1.6f)), true);
        std::vector<std::pair<std::string, bool>> entries;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(s.dir, std::filesystem::directory_options::skip_permission_denied, ec)) {
            std::string name = e.path().filename().string();
            if (name.starts_with(".")) continue;
            bool isDir = e.is_directory(ec);
            if (!isDir && !s.extensions.empty()) {
                // Lower-casing both sides makes the filter ignore case: photo.PNG yields .png and
                // passes a filter holding .png or .PNG.
                std::string ext = core::toLower(e.path().extension().string());
                if (std::find(s.extensions.begin(), s.extensions.end(), ext) == s.extensions.end()) continue;
            }
            entries.emplace_back(name, isDir);
        }
        // Folders come first, then names in plain byte order, so upper-case ASCII letters sort
        // before lower-case ones.
        std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) {
            if (x.second != y.second) return x.second;
            return x.first < y.first;
        });
        // Inserted after sorting so that it stays on top. The root needs its own test because its
        // parent path is itself and not empty.
        if (s.dir.has_parent_path() && s.dir != s.dir.root_path()) entries.insert(entries.begin(), {"..", true});
        std::filesystem::path next;
        for (auto& [name, isDir] : entries) {
            ctx.app.fonts.noteText(name);
            std::string label = (isDir ? "[" + name + "]" : name);
            std::filesystem::path full = name == ".." ? s.dir.parent_path() : s.dir / name;
            if (ImGui::Selectable(label.c_str(), s.chosen == full.string(), ImGuiSelectableFlags_AllowDoubleClick)) {
                // The move is put off until the loop has ended: changing the folder here would
                // join the remaining rows to the wrong one.
                if (isDir) next = full;
                else s.chosen = full.string();
            }
        }
        ImGui::EndChild();
        if (!next.empty()) {
            s.dir = next;
            // A selection from the folder just left would otherwise still be opened by the confirm
            // button, though no row shows it.
            s.chosen.clear();
        }
    };
    d->Show();
    return d;
}

DialogPtr ShowColorPicker(std::string title, core::Rgba initial, std::function<void(core::Rgba)> callback,
                          const WindowPtr& parent) {
    return ShowColorPickerWithLabels(std::move(title), "", initial, "确定", "取消", std::move(callback), parent);
}

DialogPtr ShowColorPickerWithLabels(std::string title, std::string message, core::Rgba initial, std::string confirm,
                                    std::string dismiss, std::function<void(core::Rgba)> callback,
                                    const WindowPtr& parent) {
    auto d = std::make_shared<BasicDialog>(parent, std::move(title), std::move(message));
    auto& st = d->st();
    st.color[0] = initial.r / 255.f;
    st.color[1] = initial.g / 255.f;
    st.color[2] = initial.b / 255.f;
    st.color[3] = initial.a / 255.f;
    st.bodySize = {300, 300};
    setButtons(st, {{std::move(dismiss), 0}, {std::move(confirm), 1}});
    std::weak_ptr<Dialog::State> weak = d->state();
    // The colour lives on the main thread; it is copied into the result when OK is pressed.
    auto picked = std::make_shared<std::atomic<std::uint32_t>>(
        (initial.r << 24) | (initial.g << 16) | (initial.b << 8) | initial.a);
    // Unlike the confirm dialogs, a dismissal reports nothing: the callback runs only with a
    // confirmed colour.
    st.onResult = [callback, picked](int r) {
        if (r != 1 || !callback) return;
        std::uint32_t v = picked->load();
        // One byte per channel, red on top. For 0xFF8000FF the shift by 16 leaves 0xFF80, and the
        // cast keeps 0x80, so green is 128.
        callback(core::Rgba{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    };
    st.drawBody = [picked](Dialog::State& s, detail::DrawContext&, ImVec2 a, ImVec2 b) {
        ImGui::SetCursorScreenPos(a);
        // The picker's height follows its width, so the smaller side of the body is used to keep
        // it inside.
        ImGui::SetNextItemWidth(std::min(b.x - a.x, b.y - a.y));
        ImGui::ColorPicker4("##picker", s.color,
                            ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_PickerHueBar |
                                ImGuiColorEditFlags_AlphaPreviewHalf | ImGuiColorEditFlags_DisplayRGB |
                                ImGuiColorEditFlags_NoSidePreview);
        // Rounds to nearest so that an untouched colour comes back unchanged: 128 / 255 is about
        // 0.502, and times 255 it rounds to 128 again, where truncation could give 127.
        auto c = [](float f) { return static_cast<std::uint32_t>(std::lround(std::clamp(f, 0.f, 1.f) * 255)); };
        // Stored whole in one atomic on every frame, so the UI thread never sees channels of two
        // different colours.
        picked->store((c(s.color[0]) << 24) | (c(s.color[1]) << 16) | (c(s.color[2]) << 8) | c(s.color[3]));
    };
    d->Show();
    return d;
}

// ---- PopUp ----

PopUp::PopUp(ObjectPtr content, const WindowPtr& parent) : m_state(std::make_shared<State>()) {
    m_state->parent = parent;
    m_state->content = std::move(content);
}

void PopUp::ShowAtPosition(PointF pos) {
    auto w = m_state->parent.lock();
    if (!w) return;
    {
        std::lock_guard lock(m_state->mu);
        m_state->pos = pos;
        // An open pop-up only moves. Adding it again would put it in the window's list twice and
        // draw it twice.
        if (m_state->visible) {
            w->core().markDirty();
            return;
        }
        m_state->visible = true;
    }
    if (m_state->content) {
        m_state->content->setParent(nullptr);
        m_state->content->setOwner(&w->core());
    }
    {
        std::lock_guard lock(w->core().mu);
        w->core().popups.push_back(m_state);
    }
    w->core().requestLayout();
}

namespace {
// Clears the flag even when the window is gone, so Visible stays right. Hiding one that is already
// hidden finds nothing to erase.
void hidePopUp(const std::shared_ptr<PopUp::State>& st) {
    auto w = st->parent.lock();
    {
        std::lock_guard lock(st->mu);
        st->visible = false;
    }
    if (!w) return;
    {
        std::lock_guard lock(w->core().mu);
        std::erase(w->core().popups, st);
    }
    w->core().markDirty();
}
}  // namespace

void PopUp::Hide() { hidePopUp(m_state); }

std::function<void()> PopUp::Hider() const {
    // Holds the pop-up weakly, so a widget inside it can keep this function without keeping the
    // pop-up alive; once it is gone the call does nothing.
    return [weak = std::weak_ptr<State>(m_state)] {
        if (auto st = weak.lock()) hidePopUp(st);
    };
}

bool PopUp::Visible() const {
    std::lock_guard lock(m_state->mu);
    return m_state->visible;
}

}  // namespace orvanta::kit
