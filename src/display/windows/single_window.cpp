/*
 * Stacks one row per stream key in a single borderless window and keeps its size, place and
 * colours in step with the rows and the stored preferences. Rebuild, RefreshStyles, SetOrder, a
 * manual resize and showNow all lead to layout(), which shares the work area's height among the
 * rows, records the wanted size and asks the native window for it; a refused request is retried
 * through a callback. The mode must be enabled before Rebuild or Show has any effect. m_mu guards
 * the shared fields and is released before calls on the window handle; m_nativeSizeMu, taken
 * before m_mu, puts size requests in sequence.
 */
#include "display/windows/single_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/strings.hpp"
#include "display/windows/first_placement.hpp"
#include "display/windows/window_geometry.hpp"
#include "kit/app.hpp"

namespace orvanta::display {
namespace {

// These strings are the keys the values are stored under, so renaming one makes the operator's
// saved value fall back to its default.
constexpr std::string_view kPrefEnabled = "single_window_mode_enabled";
constexpr std::string_view kPrefWidth = "single_window_width";
constexpr std::string_view kPrefOpacity = "single_window_opacity";
constexpr std::string_view kPrefTransparent = "single_window_background_transparent";
constexpr std::string_view kPrefOrder = "single_window_order";
constexpr std::string_view kPrefPosX = "single_window_pos_x";
constexpr std::string_view kPrefPosY = "single_window_pos_y";

// Rejects NaN, infinity, zero, negative and huge lengths before they are cast to int, since
// casting a float that int cannot hold is undefined.
bool usableLength(float v) { return std::isfinite(v) && v > 0 && v < 100000; }

// All of the style's lines, at its padding.
SingleRowFit fullFit(const SourceStreamDisplayPtr& display, const SourceStreamStyle& style) {
    // A style asking for zero or fewer lines still gets one, so a row never collapses to bare
    // padding.
    const int lines = std::max(style.visibleLines, 1);
    const float padding = std::max(style.padding, 0.0f);
    // Three lines of 20 px at padding 4 give 20 * 3 + 2 * 4 = 68 px.
    return {lines, padding, display->model().lineHeight() * static_cast<float>(lines) + 2 * padding};
}
// Adds a half and truncates: 639.4 becomes 639 and 639.5 becomes 640. This rounds to nearest only
// for lengths that are not negative.
int roundLength(float v) { return static_cast<int>(v + 0.5f); }

// The divider bar, 60 px narrower than its cell and centred in it. The cell asks for no more than
// the window's least width: asking for the full width would forbid the operator to narrow the
// window once it was widened (the toolkit keeps windows at least as large as their content).
class CentredBarLayout : public kit::LayoutPolicy {
public:
    void Layout(const kit::Objects& objects, kit::SizeF size) override {
        // A 640 px cell gets a 580 px bar starting at x = 30. In a cell of 61 px or less the bar
        // stays 1 px wide instead of going to zero or below.
        float barWidth = std::max(1.0f, size.width - 60);
        for (const auto& o : objects) {
            o->Move({(size.width - barWidth) / 2, 0});
            o->Resize({barWidth, kSingleWindowDividerHeight});
        }
    }
    kit::SizeF MinSize(const kit::Objects&) override { return {kSingleWindowMinWidth, kSingleWindowDividerHeight}; }
};

// Adapts a toolkit window to the handle interface the manager works with, so that the environment
// can supply another implementation. The platform calls borrow the raw pointer; m_w keeps the
// window alive for them.
class KitSingleWindowHandle final : public SingleWindowHandle {
public:
    explicit KitSingleWindowHandle(kit::WindowPtr w) : m_w(std::move(w)) {}
    kit::WindowPtr kitWindow() const override { return m_w; }
    void setContent(kit::ObjectPtr content) override { m_w->SetContent(std::move(content)); }
    void setCloseIntercept(std::function<void()> fn) override { m_w->SetCloseIntercept(std::move(fn)); }
    void show() override { m_w->Show(); }
    void hide() override { m_w->Hide(); }
    // Goes through the toolkit instead of the platform layer. The manager falls back to it when
    // the native size request is refused.
    void resizeCanvas(kit::SizeF size) override { m_w->Resize(size); }
    core::Status setOuterSize(int width, int height) override {
        return platform::SetOuterSize(m_w.get(), width, height);
    }
    core::Status setOuterBounds(int x, int y, int width, int height) override {
        return platform::SetOuterBounds(m_w.get(), x, y, width, height);
    }
    core::Result<platform::x11::Point> position() override { return platform::GetPosition(m_w.get()); }
    core::Result<platform::OuterSize> outerSize() override { return platform::GetOuterSize(m_w.get()); }
    core::Status setBorderless(bool on) override { return platform::SetBorderless(m_w.get(), on); }
    core::Status setAlwaysOnTop(bool on, platform::LeaveTop leave) override {
        return platform::SetAlwaysOnTop(m_w.get(), on, leave);
    }
    core::Status setColorKey(core::Rgba colour, bool on) override {
        return platform::SetColorKey(m_w.get(), colour, on);
    }
    core::Status bringToFront() override { return platform::BringToFront(m_w.get()); }
    core::Status setPositionSmooth(int x, int y) override { return setWindowPositionSmooth(m_w.get(), x, y); }

private:
    kit::WindowPtr m_w;
};

}  // namespace

// Writes one key per line for the preference store; decodeSingleWindowOrder reads it back. A key
// must not contain a newline, because the decoder splits there.
std::string encodeSingleWindowOrder(const std::vector<std::string>& keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += '\n';
        // The source row's key is the empty string. Written as it is, it would be a blank line,
        // which the decoder skips, so a marker stands in for it.
        out += keys[i].empty() ? std::string(kSingleWindowSourceMarker) : keys[i];
    }
    return out;
}

// Blank text gives an empty order, not an order holding one empty key. The marker is compared with
// the untrimmed line, so it must match exactly.
std::vector<std::string> decodeSingleWindowOrder(std::string_view text) {
    std::vector<std::string> keys;
    if (core::trim(text).empty()) return keys;
    for (auto& line : core::split(text, "\n")) {
        if (line == kSingleWindowSourceMarker) {
            keys.emplace_back();
            continue;
        }
        // An empty line kept here would come back as the empty key and so pass for the source row.
        if (core::trim(line).empty()) continue;
        keys.push_back(std::move(line));
    }
    return keys;
}

// Keeps the stored order for keys still wanted, then appends new ones in the order they are
// wanted. Stored {de, "", fr, de} with wanted {fr, es} gives {"", fr, es}: de is dropped, "" and
// fr keep their order, and es goes last.
std::vector<std::string> reconcileSingleWindowOrder(const std::vector<std::string>& stored,
                                                    const std::vector<std::string>& wanted) {
    std::set<std::string> allowed(wanted.begin(), wanted.end());
    // The source row is allowed even when the caller does not list it, so it survives every
    // reconciliation.
    allowed.insert(std::string());
    std::vector<std::string> order;
    std::set<std::string> seen;
    // insert().second is false for a key already taken, so the first of several duplicates decides
    // the position.
    for (const auto& k : stored)
        if (allowed.contains(k) && seen.insert(k).second) order.push_back(k);
    // Only a stored order without the source row gets it placed on top; one that has it keeps the
    // operator's position for it.
    if (!seen.contains(std::string())) {
        order.insert(order.begin(), std::string());
        seen.insert(std::string());
    }
    for (const auto& k : wanted)
        if (seen.insert(k).second) order.push_back(k);
    return order;
}

// Opacity 0.7 gives alpha 178, as the product is truncated. The floor of 0.05 gives 12, so a row
// background never vanishes through opacity alone.
core::Rgba singleWindowRowBackground(double opacity) {
    // std::clamp lets NaN through, and casting NaN to an integer is undefined, so a value that is
    // not finite becomes fully opaque first.
    double o = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.05, 1.0);
    core::Rgba c = kSingleWindowRowBackground;
    c.a = static_cast<std::uint8_t>(255.0 * o);
    return c;
}

// Finds one line cap for all the rows. With 20 px lines and padding 4, rows of 3 and 1 lines need
// 68 + 28 = 96 px, dividers aside; if 80 px are left for them, a cap of 2 gives 48 + 28 = 76 and
// is taken. The result has one entry per row, in the same order.
std::vector<SingleRowFit> fitSingleWindowRows(const std::vector<SingleRowNeed>& rows, float available) {
    std::vector<SingleRowFit> out;
    // Returning here also keeps rows.size() - 1 below from wrapping around to a huge unsigned
    // number.
    if (rows.empty()) return out;
    const float dividers = kSingleWindowDividerHeight * static_cast<float>(rows.size() - 1);
    int most = 1;
    for (const auto& r : rows) most = std::max(most, std::max(r.lines, 1));
    auto heightAt = [&](int cap) {
        float total = dividers;
        for (const auto& r : rows)
            total += r.lineHeight * static_cast<float>(std::clamp(r.lines, 1, cap)) + 2 * std::max(r.padding, 0.0f);
        return total;
    };
    // Starting from the longest row's line count makes the longest rows give way first, while rows
    // already under the cap lose nothing. The negated comparison also counts a NaN total as not
    // fitting, so the loop goes down to 1 instead of stopping early.
    int cap = most;
    while (cap > 1 && !(heightAt(cap) <= available)) --cap;
    for (const auto& r : rows) {
        const int lines = std::clamp(r.lines, 1, cap);
        const float padding = std::max(r.padding, 0.0f);
        out.push_back({lines, padding, r.lineHeight * static_cast<float>(lines) + 2 * padding});
    }
    const float total = heightAt(cap);
    // Infinity means that no work area is known, so nothing has to shrink. Past this point the cap
    // has come down to 1.
    if (total <= available || !std::isfinite(available)) return out;
    // One line each is still too tall: the padding above and below the lines gives way, each row
    // by the same share of what it has. A row never gets less than one whole line (a row cut
    // below its line height would cut its glyphs); where that is still too tall, the window is
    // taller than the area. The padding beside the lines stays (fit.padding is the one above and
    // below).
    float padded = 0;
    for (const auto& f : out) padded += 2 * f.padding;
    const float over = total - available;
    // Two rows of 20 px lines with padding 4 take 56 px without the divider. If 50 px are left, 6
    // of the 16 px of padding must go: keep is 1 - 6 / 16 = 0.625, and each side gets 2.5 px.
    // Without any padding keep is 0, which also avoids dividing by zero.
    const float keep = padded > 0 ? std::clamp(1 - over / padded, 0.0f, 1.0f) : 0.0f;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& f = out[i];
        // Rounds down to half pixels, so top and bottom together add a whole number of pixels to
        // the row. The small addend keeps a product such as 4.9999 from dropping a whole step
        // through float error.
        f.padding = std::floor(f.padding * keep * 2 + 1e-3f) / 2;
        f.height = rows[i].lineHeight + 2 * f.padding;
    }
    return out;
}

RowCellLayout::RowCellLayout(float height, float lift) : m_height(height), m_lift(lift) {}

// Uses the fitted height and ignores the height offered. With a height of 25 and a lift of 1.5,
// the stream sits at y = -1.5 and is 28 px tall, so it reaches past the row equally above and
// below and its lines stay centred.
void RowCellLayout::Layout(const kit::Objects& objects, kit::SizeF size) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const float lift = i == 0 ? 0 : m_lift;  // the background first, then the stream
        objects[i]->Move({0, -lift});
        objects[i]->Resize({size.width, m_height + 2 * lift});
    }
}

// Reports the fitted height, not the stream's own least height, which may include padding the row
// has given up and would make the stack taller than the fit allows.
kit::SizeF RowCellLayout::MinSize(const kit::Objects& objects) {
    float w = 0;
    for (const auto& o : objects) w = std::max(w, o->MinSize().width);
    return {w, m_height};
}

// Puts every object at the origin, one over the other, at full width and the fixed height,
// whatever height the cell is given.
void FixedHeightLayout::Layout(const kit::Objects& objects, kit::SizeF size) {
    for (const auto& o : objects) {
        o->Move({0, 0});
        o->Resize({size.width, m_height});
    }
}

// The widest object sets the least width; the objects' own least heights are ignored.
kit::SizeF FixedHeightLayout::MinSize(const kit::Objects& objects) {
    float w = 0;
    for (const auto& o : objects) w = std::max(w, o->MinSize().width);
    return {w, m_height};
}

// A null window gives a null handle, so callers need to test only the handle.
SingleWindowHandlePtr kitSingleWindowHandle(kit::WindowPtr window) {
    if (!window) return nullptr;
    return std::make_shared<KitSingleWindowHandle>(std::move(window));
}

// The manager must be owned by a shared_ptr: its methods use shared_from_this, which throws on an
// object that no shared_ptr owns, and its callbacks rely on weak_from_this.
SingleWindowManagerPtr newSingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                                              SingleWindowCallbacks callbacks, SingleWindowEnvironment env) {
    return std::make_shared<SingleWindowManager>(app, std::move(parent), prefs, std::move(callbacks),
                                                 std::move(env));
}

// Reads the saved state once. Without a preference store the members keep their initial values,
// and later changes last only as long as this object.
SingleWindowManager::SingleWindowManager(kit::App* app, kit::WindowPtr parent, core::PreferenceStore* prefs,
                                         SingleWindowCallbacks callbacks, SingleWindowEnvironment env)
    : m_app(app), m_parent(std::move(parent)), m_prefs(prefs), m_cb(std::move(callbacks)), m_env(std::move(env)) {
    if (!m_prefs) return;
    m_enabled = m_prefs->getBool(kPrefEnabled, false);
    // A stored width below the least one is raised here, so m_width starts out usable.
    m_width = std::max(kSingleWindowMinWidth, static_cast<float>(m_prefs->getInt(kPrefWidth, 640)));
    // The default of -1 tells a stored width from an absent one, which the 640 above cannot do.
    // layout() widens the window by itself only while no width is stored.
    m_widthStored = m_prefs->getInt(kPrefWidth, -1) >= 0;
    m_opacity = m_prefs->getDouble(kPrefOpacity, 0.7);
    m_transparentBg = m_prefs->getBool(kPrefTransparent, false);
    m_order = decodeSingleWindowOrder(m_prefs->getString(kPrefOrder, ""));
}

// True means the call was posted to the UI thread and the caller must return at once. False means
// carry on here: this is the UI thread already, or the environment has no hooks to tell or to
// post.
bool SingleWindowManager::movedToUI(std::function<void()> again) {
    if (!m_env.runOnUI || !m_env.onUIThread || m_env.onUIThread()) return false;
    m_env.runOnUI(std::move(again));
    return true;
}

bool SingleWindowManager::Enabled() const {
    std::lock_guard lock(m_mu);
    return m_enabled;
}

bool SingleWindowManager::Shown() const {
    std::lock_guard lock(m_mu);
    return m_shown;
}

bool SingleWindowManager::TransparentBackground() const {
    std::lock_guard lock(m_mu);
    return m_transparentBg;
}

// Neither shows nor hides the window. The new generation cancels a Show posted earlier, which
// compares its own number when it runs.
void SingleWindowManager::SetEnabled(bool on) {
    {
        std::lock_guard lock(m_mu);
        m_enabled = on;
        ++m_showGeneration;
    }
    if (m_prefs) m_prefs->setBool(kPrefEnabled, on);
}

// The caller holds m_mu, as for the other const helper with this suffix, rowBackgroundLocked.
float SingleWindowManager::resolveWidthLocked() const { return std::max(kSingleWindowMinWidth, m_width); }

// Calls out through styleFor, so it must be called without m_mu: a callback that asks this manager
// for its state would otherwise wait on the same mutex.
SourceStreamStyle SingleWindowManager::rowStyle(const std::string& key) const {
    SourceStreamStyle style = m_cb.styleFor ? m_cb.styleFor(key) : SourceStreamStyle{};
    style.backgroundColor.a = 0;  // the row's own rectangle paints the background
    return style;
}

// The key colour used here must be the one applyTransparentBackground gives to the window, or the
// rows would not match the key.
core::Rgba SingleWindowManager::rowBackgroundLocked() const {
    return m_transparentBg ? singleWindowColorKey : singleWindowRowBackground(m_opacity);
}

void SingleWindowManager::rebuildCell(Row& row) {
    row.height = row.fit.height;
    // The stream keeps its padding beside the lines; above and below the row has fit.padding, the
    // stream lifted by what it lost there.
    const float lift = std::max(0.0f, row.style.padding - row.fit.padding);
    // The background has to come first, because RowCellLayout leaves object 0 in place and lifts
    // the others. With a style padding of 4 and a fitted padding of 2.5 the lift is 1.5; at the
    // full fit it is 0.
    row.cell = kit::NewCustom(std::make_shared<RowCellLayout>(row.height, lift), {row.bg, row.display});
}

// Only a copy of the style gets the reduced line count. row.style keeps what was asked for, so a
// later layout can give the lines back once there is room.
void SingleWindowManager::applyFit(Row& row, const SingleRowFit& fit) {
    row.fit = fit;
    SourceStreamStyle shown = row.style;
    shown.visibleLines = fit.lines;
    row.display->SetStyle(shown);
    rebuildCell(row);
}

// Runs on the UI thread without m_mu. The row starts at its full height; the layout that follows
// shrinks it if the rows together need that.
SingleWindowManager::Row SingleWindowManager::buildRow(const std::string& key, core::Rgba background) {
    kit::ExpectUIThread("SingleWindowManager::buildRow");
    Row row;
    row.key = key;
    row.display = m_env.clock ? SourceStreamDisplay::New(*m_env.clock) : SourceStreamDisplay::New();
    row.display->SetReveal(true);
    row.style = rowStyle(key);
    // Set before fullFit below measures the line height, so that the display already has its style
    // by then.
    row.display->SetStyle(row.style);
    row.bg = std::make_shared<kit::Rectangle>(background);
    applyFit(row, fullFit(row.display, row.style));
    return row;
}

kit::ObjectPtr SingleWindowManager::dividerCell() const {
    auto bar = std::make_shared<kit::Rectangle>(kSingleWindowDividerColor);
    return kit::NewCustom(std::make_shared<CentredBarLayout>(), {bar});
}

// Falls back to the general work area when there is no rectangle, no lookup hook or no monitor
// found for it. An empty result means no known limit to the callers.
std::optional<platform::x11::Rect> SingleWindowManager::workAreaAt(const std::optional<platform::x11::Rect>& at) const {
    if (at && m_env.workAreaOf)
        if (auto area = m_env.workAreaOf(*at)) return area;
    return m_env.workArea ? m_env.workArea() : std::nullopt;
}

// A pending position wins over the current one, since the window is about to move there and its
// monitor decides the fit. The size is the wanted one, at least 1 by 1, so the rectangle is not
// empty even before the first layout.
std::optional<platform::x11::Rect> SingleWindowManager::placedRect() const {
    SingleWindowHandlePtr handle;
    {
        std::lock_guard lock(m_mu);
        if (!m_shown && !m_hasPendingPos) return std::nullopt;
        handle = m_win;
        if (m_hasPendingPos)
            return platform::x11::Rect{m_pendingPosX, m_pendingPosY, std::max(1, roundLength(m_wantWidth)),
                                       std::max(1, roundLength(m_wantHeight))};
    }
    if (!handle) return std::nullopt;
    auto at = handle->position();
    if (!at) return std::nullopt;
    // Taken again because the native position call above ran without the lock.
    std::lock_guard lock(m_mu);
    return platform::x11::Rect{at->x, at->y, std::max(1, roundLength(m_wantWidth)), std::max(1, roundLength(m_wantHeight))};
}

// Works in three phases: copies the rows under m_mu, fits and restyles the copies without it, then
// takes it again to store the results. Returns false only when the native window refused the size.
bool SingleWindowManager::layout() {
    kit::ExpectUIThread("SingleWindowManager layout");
    // The work area of the monitor the window stands on (or will), else the projector's.
    const std::optional<platform::x11::Rect> area = workAreaAt(placedRect());
    kit::ContainerPtr box;
    std::vector<Row> rows;
    {
        std::lock_guard lock(m_mu);
        box = m_rowsBox;
        // Before ensureWindow has run there is nothing to lay out, and the wanted size stays
        // unset. That is why showNow creates the window first.
        if (!box) return true;
        // Keys in the order that have no row are passed over, and rows whose key is not in the
        // order are not shown.
        for (const auto& key : m_order)
            if (auto it = m_rows.find(key); it != m_rows.end()) rows.push_back(it->second);
    }
    // The rows share the work area's height rather than leave the screen.
    std::vector<SingleRowNeed> needs;
    // The needs come from the full style, not the current fit, so rows cut down earlier grow back
    // when another row leaves or the monitor is taller.
    for (const auto& row : rows)
        needs.push_back({row.display->model().lineHeight(), row.style.visibleLines, row.style.padding});
    const auto fits =
        fitSingleWindowRows(needs, area ? static_cast<float>(area->height) : std::numeric_limits<float>::infinity());
    std::vector<bool> refitted(rows.size(), false);
    // Rows whose fit is unchanged keep their cell and are not restyled.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!(rows[i].fit == fits[i])) {
            applyFit(rows[i], fits[i]);
            refitted[i] = true;
        }
    // Rows that show fewer lines than they have lose less of their text in a wider window: it
    // grows first, as wide as its first placement allows on its monitor (beside the console where
    // the console shares it), unless the operator gave it a width.
    bool fewerLines = false;
    for (std::size_t i = 0; i < rows.size(); ++i) fewerLines = fewerLines || fits[i].lines < needs[i].lines;
    std::optional<float> grownWidth;
    bool widthStored = false;
    {
        std::lock_guard lock(m_mu);
        widthStored = m_widthStored;
    }
    if (fewerLines && area && !widthStored) {
        float height = 0;
        for (const auto& f : fits) height += f.height;
        // Without the hook, or when it finds no room, grownWidth stays empty and the window keeps
        // its normal width.
        if (m_env.roomFor)
            if (const auto room = m_env.roomFor(area->width, std::max(1, roundLength(height))))
                grownWidth = static_cast<float>(std::min(room->width, area->width));
    }
    std::vector<kit::ObjectPtr> cells;
    float total = 0;
    {
        std::lock_guard lock(m_mu);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Rebuild may have dropped or replaced the row while the lock was free, so the
            // refitted copy is stored only if the same display is still there.
            auto it = m_rows.find(rows[i].key);
            // A row replaced meanwhile keeps its own cell.
            if (refitted[i] && it != m_rows.end() && it->second.display == rows[i].display) it->second = rows[i];
            cells.push_back(rows[i].cell);
            total += rows[i].height;
        }
        if (cells.size() > 1) total += kSingleWindowDividerHeight * static_cast<float>(cells.size() - 1);
        m_layoutHeight = total;
        // Only the wanted width is capped: with m_width at 1500 on a 1280 px work area the window
        // is 1280 wide, and it gets its 1500 back on a wider monitor.
        m_wantWidth = area ? std::min(resolveWidthLocked(), static_cast<float>(area->width)) : resolveWidthLocked();
        // m_widthStored is checked again because the operator's resize may have been recorded
        // since it was read. m_grown tells handleManualResize to compare against the grown width,
        // which would otherwise look like a drag.
        m_grown = grownWidth && !m_widthStored && *grownWidth > m_wantWidth;
        if (m_grown) m_wantWidth = *grownWidth;
        m_wantHeight = total;
    }
    // Must come before the size request, so that a corrected place and the new size reach the
    // native window in one call.
    keepInsideWorkArea(area);
    // A divider goes above every row except the first.
    kit::Objects objects;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) objects.push_back(dividerCell());
        objects.push_back(cells[i]);
    }
    // The new rows go in before the size is requested: the toolkit keeps a window at least as
    // large as its content, so taller old rows could hold it open.
    box->SetObjects(std::move(objects));
    box->Refresh();
    return requestNativeSize(SizeCaller::layout);
}

// Moves nothing itself; it records a pending position that the next size request carries out.
void SingleWindowManager::keepInsideWorkArea(const std::optional<platform::x11::Rect>& area) {
    if (!area) return;
    SingleWindowHandlePtr handle;
    {
        std::lock_guard lock(m_mu);
        // A hidden window with no pending place is left alone, as showNow chooses its position.
        if (!m_shown && !m_hasPendingPos) return;
        handle = m_win;
    }
    if (!handle) return;
    auto current = handle->position();
    std::lock_guard lock(m_mu);
    platform::x11::Rect r{0, 0, roundLength(m_wantWidth), roundLength(m_wantHeight)};
    if (m_hasPendingPos) {
        r.x = m_pendingPosX;
        r.y = m_pendingPosY;
    } else if (current) {
        r.x = current->x;
        r.y = current->y;
    } else {
        return;
    }
    const auto kept = keptInside(r, *area);
    // With nothing to correct, no new pending position is recorded, so the request can stay a pure
    // resize and may be skipped when the size is unchanged.
    if (kept.x == r.x && kept.y == r.y) return;
    m_pendingPosX = kept.x;
    m_pendingPosY = kept.y;
    m_hasPendingPos = true;
}

// The step the retry callback runs. Marked as a retry, so that its own failure does not start
// another one.
bool SingleWindowManager::applyNativeSize() { return requestNativeSize(SizeCaller::retry); }

// Takes m_nativeSizeMu first and m_mu inside it; a caller holding m_mu would reverse that order
// and risk a deadlock. The caller kind decides two things: "again" gets past the unchanged-size
// shortcut, and "retry" never starts a new retry.
bool SingleWindowManager::requestNativeSize(SizeCaller caller) {
    std::unique_lock sizeLock(m_nativeSizeMu);
    // Decided while the size lock is held: a retry that took the size up ends, and a layout's
    // request refused after it starts the next, so no refused request goes without a retry.
    bool startRetry = false;
    SingleWindowHandlePtr retryHandle;
    const bool ok = tryNativeSizeLocked(caller == SizeCaller::again);
    {
        std::lock_guard lock(m_mu);
        if (ok && caller == SizeCaller::retry) m_sizeRetrying = false;
        if (!ok && caller != SizeCaller::retry && !m_sizeRetrying) {
            startRetry = true;
            retryHandle = m_win;
        }
    }
    // Released before the callback is started: if it ran its step at once on this thread, that
    // step would need this same lock.
    sizeLock.unlock();
    if (startRetry) retrySizeWhenReady(retryHandle);
    return ok;
}

// At most one retry runs at a time. Without a callback or a window this does nothing, and the next
// layout asks again.
void SingleWindowManager::retrySizeWhenReady(const SingleWindowHandlePtr& handle) {
    if (!handle || !m_cb.retryLayout) return;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mu);
        if (m_sizeRetrying) return;  // the running one reads the newest layout on every attempt
        m_sizeRetrying = true;
        id = ++m_sizeRetryId;
    }
    std::weak_ptr<SingleWindowManager> weak = weak_from_this();
    // Ends with the retry (the step is dropped once it succeeded or gave up): a later refused
    // request then starts a new one.
    struct RetryEnd {
        std::weak_ptr<SingleWindowManager> manager;
        std::uint64_t id;
        ~RetryEnd() {
            auto self = manager.lock();
            if (!self) return;
            std::lock_guard lock(self->m_mu);
            // An old step may be destroyed after a newer retry has begun. If retry 1 succeeded and
            // retry 2 has started, the end of 1 finds id 2 here and leaves the flag of the running
            // retry alone.
            if (self->m_sizeRetryId == id) self->m_sizeRetrying = false;
        }
    };
    // Held through a shared_ptr, so copies of the step share one end, and its destructor runs only
    // when the last copy is gone.
    auto end = std::make_shared<RetryEnd>(weak, id);
    // A result of true ends the retry; a manager that no longer exists counts as done.
    m_cb.retryLayout(handle->kitWindow(), [weak, end] {
        auto self = weak.lock();
        return !self || self->applyNativeSize();
    });
}

// The caller holds m_nativeSizeMu but not m_mu, which is taken only around the reads and writes of
// shared fields. False means that the native window refused; having nothing to do counts as
// success.
bool SingleWindowManager::tryNativeSizeLocked(bool again) {
    SingleWindowHandlePtr win;
    float width = 0, height = 0;
    bool pending = false;
    int px = 0, py = 0;
    {
        std::lock_guard lock(m_mu);
        win = m_win;
        width = m_wantWidth;
        height = m_wantHeight;
        // No window yet, or a size from before the first layout, is not a refusal and so starts no
        // retry.
        if (!win || !usableLength(width) || !usableLength(height)) return true;
        pending = m_hasPendingPos;
        px = m_pendingPosX;
        py = m_pendingPosY;
        // Compares whole pixels, so a height going from 199.6 to 200.2 asks for nothing, as both
        // round to 200. A pending position or an "again" request always goes through.
        if (!again && !pending && m_hasAppliedSize && roundLength(width) == m_lastAppliedWidth &&
            roundLength(height) == m_lastAppliedHeight)
            return true;
    }
    const int w = roundLength(width), h = roundLength(height);
    // Place and size go in one request, so the window does not stand at the new place with its old
    // size in between.
    core::Status st = pending ? win->setOuterBounds(px, py, w, h) : win->setOuterSize(w, h);
    if (!st) {
        // The toolkit's own resize stands in until a retry succeeds. The pending position and the
        // last applied size stay as they were, so the retry repeats the whole request.
        win->resizeCanvas({width, height});
        return false;
    }
    std::lock_guard lock(m_mu);
    // Another thread may have recorded a new place during the native call; only the place that was
    // just applied is cleared.
    if (pending && m_hasPendingPos && m_pendingPosX == px && m_pendingPosY == py) m_hasPendingPos = false;
    m_lastAppliedWidth = w;
    m_lastAppliedHeight = h;
    m_hasAppliedSize = true;
    return true;
}

// Creates the window and its content once. If creation fails, m_win stays null and the next call
// tries again.
void SingleWindowManager::ensureWindow() {
    kit::ExpectUIThread("SingleWindowManager window content");
    {
        std::lock_guard lock(m_mu);
        if (m_win) return;
    }
    SingleWindowHandlePtr win;
    if (m_env.createWindow) {
        win = m_env.createWindow(std::string(kSingleWindowTitle));
    } else if (m_app) {
        win = kitSingleWindowHandle(m_app->CreateUndecoratedWindow(std::string(kSingleWindowTitle)));
    }
    if (!win) return;
    auto rowsBox = kit::NewCustom(kit::VBoxLayout(0), {});
    // The window keeps these callbacks and the manager keeps the window, so a strong pointer in
    // them would form a cycle and neither would ever be freed.
    std::weak_ptr<SingleWindowManager> weak = weak_from_this();
    auto onDragCommit = [weak] {
        if (auto self = weak.lock()) self->saveDragPosition();
    };
    win->setContent(m_env.buildRoot ? m_env.buildRoot(win->kitWindow(), rowsBox, onDragCommit) : kit::ObjectPtr(rowsBox));
    // Closing only hides the window: the rows and their text stay, and Show brings the same window
    // back.
    win->setCloseIntercept([weak] {
        if (auto self = weak.lock()) self->Hide();
    });
    (void)win->setBorderless(true);
    if (m_cb.onManualResize)
        m_cb.onManualResize(win->kitWindow(), [weak] {
            if (auto self = weak.lock()) self->handleManualResize();
        });
    // Published last and together, so other threads see no window until its content and callbacks
    // are set, and never a window without its rows box.
    std::lock_guard lock(m_mu);
    m_win = std::move(win);
    m_rowsBox = std::move(rowsBox);
}

// Repaints the existing rectangles in place, with no layout, since a colour does not change any
// height. The shared pointers keep them alive if a row is dropped after the lock is released.
void SingleWindowManager::recolourRows() {
    std::vector<std::shared_ptr<kit::Rectangle>> backgrounds;
    core::Rgba c;
    {
        std::lock_guard lock(m_mu);
        c = rowBackgroundLocked();
        for (auto& [key, row] : m_rows) backgrounds.push_back(row.bg);
    }
    for (auto& bg : backgrounds) {
        bg->SetFillColor(c);
        bg->Refresh();
    }
}

// Brings the rows in line with the given keys. Rows that stay keep their display, and with it
// their text; only missing ones are built. Does nothing while the mode is off.
void SingleWindowManager::Rebuild(const std::vector<std::string>& keys) {
    // The posted call holds a strong pointer and its own copy of the keys, so both outlive the
    // caller.
    if (movedToUI([self = shared_from_this(), keys] { self->Rebuild(keys); })) return;
    kit::ExpectUIThread("SingleWindowManager::Rebuild");
    std::vector<std::string> order, missing;
    core::Rgba background;
    {
        std::lock_guard lock(m_mu);
        if (!m_enabled) return;
        m_order = reconcileSingleWindowOrder(m_order, keys);
        order = m_order;
        std::set<std::string> wanted(m_order.begin(), m_order.end());
        std::erase_if(m_rows, [&](const auto& entry) { return !wanted.contains(entry.first); });
        for (const auto& k : m_order)
            if (!m_rows.contains(k)) missing.push_back(k);
        background = rowBackgroundLocked();
    }
    if (m_prefs) m_prefs->setString(kPrefOrder, encodeSingleWindowOrder(order));
    std::vector<Row> built;
    // Built without m_mu, because buildRow calls out for the style.
    for (const auto& k : missing) built.push_back(buildRow(k, background));
    {
        std::lock_guard lock(m_mu);
        for (auto& row : built) {
            // The order may have changed while the lock was free, so a key that has left it gets
            // no row. try_emplace likewise keeps a row that was added meanwhile.
            if (std::find(m_order.begin(), m_order.end(), row.key) == m_order.end()) continue;
            m_rows.try_emplace(row.key, std::move(row));
        }
    }
    layout();
}

// Restyles copies of the rows without the lock and stores them back. The displays themselves are
// shared with the copies, so their text carries on.
void SingleWindowManager::RefreshStyles() {
    if (movedToUI([self = shared_from_this()] { self->RefreshStyles(); })) return;
    kit::ExpectUIThread("SingleWindowManager::RefreshStyles");
    std::vector<Row> rows;
    core::Rgba bg;
    {
        std::lock_guard lock(m_mu);
        if (!m_enabled || m_rows.empty()) return;
        bg = rowBackgroundLocked();
        for (const auto& [key, row] : m_rows) rows.push_back(row);
    }
    for (auto& row : rows) {
        row.style = rowStyle(row.key);
        row.bg->SetFillColor(bg);
        row.bg->Refresh();
        // fullFit reads the line height before applyFit sets the new style; the layout() at the
        // end measures again and refits rows whose need has changed. Starting from the full fit
        // also drops any earlier cut.
        applyFit(row, fullFit(row.display, row.style));
    }
    {
        std::lock_guard lock(m_mu);
        for (auto& row : rows) {
            auto it = m_rows.find(row.key);
            // A row replaced meanwhile keeps its own cell.
            if (it != m_rows.end() && it->second.display == row.display) it->second = std::move(row);
        }
    }
    layout();
}

// Also run again by the visibility watch set up in showNow, so each step must bear repeating.
void SingleWindowManager::nativeStepsAfterShow(const SingleWindowHandlePtr& handle) {
    kit::WindowPtr kw = handle->kitWindow();
    (void)handle->setBorderless(true);
    if (m_cb.applyBorderless) m_cb.applyBorderless(kw);
    applyAlwaysOnTop();
    applyTransparentBackground();
    // The size was first requested before the window was shown, so it is tried again now. If it
    // had been accepted, the first attempt finds it unchanged and ends the retry.
    retrySizeWhenReady(handle);
    (void)handle->bringToFront();
}

// The generation is read here, before any posting, so that a later Hide or SetEnabled wins. Posted
// with 4, the show does nothing if Hide has raised the number to 5 by the time it runs.
void SingleWindowManager::Show() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mu);
        generation = m_showGeneration;
    }
    if (movedToUI([self = shared_from_this(), generation] { self->showNow(generation); })) return;
    showNow(generation);
}

void SingleWindowManager::showNow(std::uint64_t generation) {
    kit::ExpectUIThread("SingleWindowManager::Show");
    long long x = -1, y = -1;
    {
        std::lock_guard lock(m_mu);
        if (!m_enabled || generation != m_showGeneration) return;
    }
    if (m_prefs) {
        x = m_prefs->getInt(kPrefPosX, -1);
        y = m_prefs->getInt(kPrefPosY, -1);
    }
    bool saved = x >= 0 && y >= 0;
    ensureWindow();
    // A place saved on a monitor that is gone (the projector unplugged) counts as none.
    if (saved && m_env.workAreaOf) {
        platform::x11::Rect at{static_cast<int>(x), static_cast<int>(y), 1, 1};
        {
            std::lock_guard lock(m_mu);
            at.width = std::max(1, roundLength(m_wantWidth));
            at.height = std::max(1, roundLength(m_wantHeight));
        }
        saved = m_env.workAreaOf(at).has_value();
    }
    SingleWindowHandlePtr handle;
    bool place = false;
    {
        std::lock_guard lock(m_mu);
        // Places the window afresh on the first show without a saved place, or on any show whose
        // saved place was rejected above. Later shows with nothing saved leave it where it was.
        place = !saved && (!m_firstShowDone || (x >= 0 && y >= 0)) && m_env.placeFirstShow;
        m_firstShowDone = true;
        // Set before layout(), because placedRect and keepInsideWorkArea ignore a hidden window
        // that has no pending place.
        m_shown = true;
        handle = m_win;
    }
    if (!handle) return;
    layout();
    // At its saved place, or, never shown and nowhere saved, placed as the subtitle windows are on
    // their first show; inside the work area either way.
    std::optional<platform::x11::Rect> target;
    int width = 0, height = 0;
    {
        std::lock_guard lock(m_mu);
        width = roundLength(m_wantWidth);
        height = roundLength(m_wantHeight);
    }
    if (saved) {
        target = platform::x11::Rect{static_cast<int>(x), static_cast<int>(y), width, height};
    } else if (place) {
        target = m_env.placeFirstShow(width, height);
        if (target && target->width >= kSingleWindowMinWidth && target->width != width) {
            {
                std::lock_guard lock(m_mu);
                // Taken as the normal width but not marked as stored: it is not saved, and
                // layout() may still widen the window when rows are cut.
                m_width = static_cast<float>(target->width);
            }
            layout();
        }
    }
    if (target) {
        const auto area = workAreaAt(target);
        const auto at = area ? keptInside(*target, *area) : *target;
        {
            // Recorded as pending so that the request below sends place and size together, and a
            // retry still has the place if it is refused.
            std::lock_guard lock(m_mu);
            m_pendingPosX = at.x;
            m_pendingPosY = at.y;
            m_hasPendingPos = true;
        }
        (void)requestNativeSize(SizeCaller::layout);
        (void)handle->setPositionSmooth(at.x, at.y);
    }
    // Shown only after the place has been requested, so the window need not appear elsewhere first
    // and then jump.
    handle->show();
    nativeStepsAfterShow(handle);
    if (m_cb.ensureVisible) {
        std::weak_ptr<SingleWindowManager> weak = weak_from_this();
        // The first callback tells whether the window is still wanted, the second repeats the
        // native steps, and the third asks for the size once more. They hold the manager weakly,
        // so a pending watch does not keep it alive.
        m_cb.ensureVisible(
            handle->kitWindow(), "single_window_show",
            [weak] {
                auto self = weak.lock();
                return self && self->Enabled() && self->Shown();
            },
            [weak, handle] {
                if (auto self = weak.lock()) self->nativeStepsAfterShow(handle);
            },
            [weak] {
                if (auto self = weak.lock()) self->sizeAgainAfterWatch();
            });
    }
}

void SingleWindowManager::sizeAgainAfterWatch() {
    // The watch's nudge ends by putting back the outer size it read before its hold, through a
    // request of its own (no manual change is reported for it); a restyle's size asked for in
    // between would stay lost. Asked for again here, after the nudge's last request reached the
    // native window, under the size lock, so a layout's request still waiting there goes first.
    // A hidden window takes the size of its next show's layout.
    if (!Shown()) return;
    (void)requestNativeSize(SizeCaller::again);
}

// Raising the generation cancels a Show that is posted but has not run yet. The window and its
// rows are kept for the next show.
void SingleWindowManager::Hide() {
    SingleWindowHandlePtr handle;
    {
        std::lock_guard lock(m_mu);
        m_shown = false;
        ++m_showGeneration;
        handle = m_win;
    }
    if (!handle) return;
    // Read before the window is hidden, while it still stands at the place to remember. If the
    // position cannot be read, the previously saved one stays.
    if (auto pos = handle->position(); pos && m_prefs) {
        m_prefs->setInt(kPrefPosX, pos->x);
        m_prefs->setInt(kPrefPosY, pos->y);
    }
    if (m_cb.bumpVisibilityGen) m_cb.bumpVisibilityGen(handle->kitWindow());
    handle->hide();
}

void SingleWindowManager::saveDragPosition() {
    SingleWindowHandlePtr handle = window();
    if (!handle) return;
    if (auto pos = handle->position(); pos && m_prefs) {
        m_prefs->setInt(kPrefPosX, pos->x);
        m_prefs->setInt(kPrefPosY, pos->y);
    }
}

void SingleWindowManager::handleManualResize() {
    // The native layer reports the end of a move or resize on its own thread; the layout that
    // follows belongs to the UI thread.
    if (movedToUI([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->handleManualResize();
        }))
        return;
    SingleWindowHandlePtr handle = window();
    if (!handle) return;
    auto size = handle->outerSize();
    // A failed read or a width below the least one is not taken as the operator's choice.
    if (!size || size->width < kSingleWindowMinWidth) return;
    bool widthChanged = false, heightLost = false;
    {
        std::lock_guard lock(m_mu);
        // Against the width it shows: grown to the work area's, or the operator's.
        if (std::abs(static_cast<float>(size->width) - (m_grown ? m_wantWidth : m_width)) >= 1) {
            m_width = static_cast<float>(size->width);
            // From now on layout() no longer widens the window by itself; the operator's width
            // holds.
            m_widthStored = true;
            widthChanged = true;
        }
        // The height is the rows' total (a new width brings it along): one changed alone from
        // outside (the operator's drag, or the window manager putting back an older size) is
        // asked for again, once per height, as a window manager keeping the window within the
        // screen would refuse it every time. A pixel off is the toolkit rounding the least size up.
        heightLost = !widthChanged && m_hasAppliedSize && std::abs(size->height - m_lastAppliedHeight) > 1 &&
                     m_reaskedHeight != m_lastAppliedHeight;
        // If 200 was applied and the window reports 180, then 200 is asked for once more. A second
        // report of 180 is left alone, as m_reaskedHeight is already 200, while a new row total of
        // 230 may be asked for again.
        if (heightLost) {
            m_reaskedHeight = m_lastAppliedHeight;
            // Without this the request from layout() would be skipped, since the wanted size
            // equals the last one applied.
            m_hasAppliedSize = false;
        }
    }
    if (!widthChanged && !heightLost) return;
    layout();
    // Only a changed width is saved; the height follows from the rows and is not a preference.
    if (widthChanged && m_prefs) m_prefs->setInt(kPrefWidth, size->width);
}

void SingleWindowManager::applyTransparentBackground() {
    SingleWindowHandlePtr handle;
    bool on = false;
    {
        std::lock_guard lock(m_mu);
        handle = m_win;
        on = m_transparentBg;
    }
    if (!handle) return;
    (void)handle->setColorKey(singleWindowColorKey, on);
    if (m_cb.applyColorKey) m_cb.applyColorKey(handle->kitWindow(), singleWindowColorKey, on);
}

// Without the callback the window keeps whatever stacking it has.
void SingleWindowManager::applyAlwaysOnTop(platform::LeaveTop leave) {
    SingleWindowHandlePtr handle = window();
    if (!handle || !m_cb.alwaysOnTop) return;
    (void)handle->setAlwaysOnTop(m_cb.alwaysOnTop(), leave);
}

void SingleWindowManager::SetTransparentBackground(bool on) {
    if (movedToUI([self = shared_from_this(), on] { self->SetTransparentBackground(on); })) return;
    {
        std::lock_guard lock(m_mu);
        m_transparentBg = on;
    }
    // Recoloured before the key is switched, so when it is turned on the rows already have the key
    // colour.
    recolourRows();
    if (m_prefs) m_prefs->setBool(kPrefTransparent, on);
    applyTransparentBackground();
}

std::vector<std::string> SingleWindowManager::Order() const {
    std::lock_guard lock(m_mu);
    return m_order;
}

// Takes the order as given and saves it even while the mode is off. Keys without a row are skipped
// by layout(), and a row left out disappears from view until the next Rebuild puts its key back.
void SingleWindowManager::SetOrder(const std::vector<std::string>& keys) {
    if (movedToUI([self = shared_from_this(), keys] { self->SetOrder(keys); })) return;
    {
        std::lock_guard lock(m_mu);
        m_order = keys;
    }
    if (m_prefs) m_prefs->setString(kPrefOrder, encodeSingleWindowOrder(keys));
    layout();
}

// Falls back to the key itself when no label callback is set.
std::string SingleWindowManager::DisplayLabel(std::string_view key) const {
    return m_cb.displayLabel ? m_cb.displayLabel(key) : std::string(key);
}

// Returns a shared pointer taken under the lock, so the caller can update the display after the
// lock is released, even if Rebuild drops the row meanwhile. Null means there is no such row.
SourceStreamDisplayPtr SingleWindowManager::displayFor(const std::string& key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second.display;
}

// The source row is found under the empty key. Text that arrives while the row does not exist is
// dropped, not kept for later.
void SingleWindowManager::UpdateSource(const std::string& committed, const std::string& live,
                                       pipeline::JoinSpacing liveJoin) {
    if (auto d = displayFor(std::string())) d->SetStreaming(committed, live, liveJoin);
}

void SingleWindowManager::ClearSource() {
    if (auto d = displayFor(std::string())) d->SetStreaming("", "");
}

void SingleWindowManager::UpdateLang(const std::string& language, const std::vector<std::string>& cues,
                                     const std::string& live) {
    // An empty language would find the source row, whose key is the empty string, and overwrite
    // its text.
    if (language.empty()) return;
    if (auto d = displayFor(language)) d->SetStreamingLockedCues(cues, live);
}

void SingleWindowManager::ClearLang(const std::string& language) {
    if (language.empty()) return;
    if (auto d = displayFor(language)) d->SetStreamingLockedCues({}, "");
}

// The normal width, which differs from the one on screen while layout() has widened the window or
// capped it to the work area.
float SingleWindowManager::width() const {
    std::lock_guard lock(m_mu);
    return m_width;
}

double SingleWindowManager::opacity() const {
    std::lock_guard lock(m_mu);
    return m_opacity;
}

SingleWindowHandlePtr SingleWindowManager::window() const {
    std::lock_guard lock(m_mu);
    return m_win;
}

SourceStreamDisplayPtr SingleWindowManager::rowDisplay(std::string_view key) const {
    return displayFor(std::string(key));
}

// The fitted height, which may be less than the style asks for; empty when there is no such row.
std::optional<float> SingleWindowManager::rowHeight(std::string_view key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(std::string(key));
    if (it == m_rows.end()) return std::nullopt;
    return it->second.height;
}

std::optional<core::Rgba> SingleWindowManager::rowBackground(std::string_view key) const {
    std::lock_guard lock(m_mu);
    auto it = m_rows.find(std::string(key));
    if (it == m_rows.end()) return std::nullopt;
    return it->second.bg->FillColor();
}

// The box is asked for its objects after the lock is released; before the window exists the list
// is empty.
kit::Objects SingleWindowManager::rowsBoxObjects() const {
    kit::ContainerPtr box;
    {
        std::lock_guard lock(m_mu);
        box = m_rowsBox;
    }
    return box ? box->GetObjects() : kit::Objects{};
}

// The total of the rows and the dividers between them, as of the last layout that had a rows box.
float SingleWindowManager::layoutHeight() const {
    std::lock_guard lock(m_mu);
    return m_layoutHeight;
}

}  // namespace orvanta::display
