/*
 * Keeps size and line overrides per language in a map that caches the preference store, and builds
 * the window that edits them. A slider move loads the language's override, saves it with one field
 * changed, updates the labels and then calls afterChange; a reset zeroes the stored values and
 * rebuilds the list. Zero means "use the global value" throughout, and the effective functions
 * replace it only for display. Both classes hold their mutex just for their own members, not while
 * calling the store, the sources or the widgets.
 */
#include "display/styles/language_styles.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/strings.hpp"
#include "kit/app.hpp"

namespace orvanta::display {
namespace {

// Halves go up: 36.5 gives 37, 36.4 gives 36.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Slider ranges, both used with a step of 1. Zero lies outside them, so a language returns to the
// global values through its reset button.
constexpr double kMinSize = 18, kMaxSize = 72;
constexpr double kMinLines = 1, kMaxLines = 8;

}  // namespace

std::string normalizedLangStyleKey(std::string_view language) { return core::toLower(core::trim(language)); }

float effectiveLangTextSize(const LangStyleOverride& o, float globalSize) {
    return o.textSize > 0 ? o.textSize : globalSize;
}

int effectiveLangVisibleLines(const LangStyleOverride& o, int globalLines) {
    return o.visibleLines >= 1 ? o.visibleLines : globalLines;
}

// Tells whether an override is set, not whether it differs: a size of 36 over a global 36 still
// counts as custom.
bool isCustomLangStyle(const LangStyleOverride& o) { return o.textSize > 0 || o.visibleLines > 0; }

std::string langStyleLabel(std::string_view language, int lines, bool custom, float size) {
    return fmt::format("{}: 字号={} 行数={} ({})", language, roundHalfUp(size), lines, custom ? "自定义" : "全局");
}

// The given overrides must be keyed by normalizedLangStyleKey, or Load won't find them; those it
// finds hide the stored values. The store is not owned, and null keeps everything in memory only.
LangStyleOverrides::LangStyleOverrides(PrefKeyFn prefKeyFn, core::PreferenceStore* preferences,
                                       std::map<std::string, LangStyleOverride> overrides)
    : m_prefKeyFn(std::move(prefKeyFn)), m_prefs(preferences), m_overrides(std::move(overrides)) {}

// Language " JA " with field "text_size" gives "lang_style_ja_text_size", which m_prefKeyFn may
// then map further. Changing this form would orphan values already stored.
std::string LangStyleOverrides::langPrefKey(std::string_view language, std::string_view field) const {
    std::string name = "lang_style_" + normalizedLangStyleKey(language) + "_" + std::string(field);
    return m_prefKeyFn ? m_prefKeyFn(name) : name;
}

// Answers from the map, and on a miss reads the store and remembers the result, zeros included. A
// later change made directly in the store is therefore not seen until Reset drops the entry.
LangStyleOverride LangStyleOverrides::Load(std::string_view language) {
    std::string key = normalizedLangStyleKey(language);
    {
        std::lock_guard lock(m_mu);
        if (auto it = m_overrides.find(key); it != m_overrides.end()) return it->second;
    }
    LangStyleOverride o;
    if (m_prefs) {
        o.textSize = static_cast<float>(m_prefs->getDouble(langPrefKey(language, "text_size"), 0));
        o.visibleLines = static_cast<int>(m_prefs->getInt(langPrefKey(language, "visible_lines"), 0));
    }
    std::lock_guard lock(m_mu);
    // A Save that raced with this read wins.
    auto [it, inserted] = m_overrides.try_emplace(key, o);
    return it->second;
}

// Always writes both fields, so a caller that changes one must pass the other as Load gave it,
// with 0 kept as 0.
void LangStyleOverrides::Save(std::string_view language, int visibleLines, float textSize) {
    {
        std::lock_guard lock(m_mu);
        // The record takes size before lines, the reverse of this method's parameters.
        m_overrides[normalizedLangStyleKey(language)] = LangStyleOverride{textSize, visibleLines};
    }
    if (!m_prefs) return;
    m_prefs->setDouble(langPrefKey(language, "text_size"), textSize);
    m_prefs->setInt(langPrefKey(language, "visible_lines"), visibleLines);
}

// The stored keys are set to 0 rather than removed, as 0 already reads as "not overridden". The
// map entry is erased, so the next Load reads the store again.
void LangStyleOverrides::Reset(std::string_view language) {
    {
        std::lock_guard lock(m_mu);
        m_overrides.erase(normalizedLangStyleKey(language));
    }
    if (!m_prefs) return;
    m_prefs->setDouble(langPrefKey(language, "text_size"), 0);
    m_prefs->setInt(langPrefKey(language, "visible_lines"), 0);
}

std::function<LanguageStyleOverride(std::string_view)> LangStyleOverrides::lookup() {
    return [this](std::string_view language) { return Load(language); };
}

// ---- the window ----

LangStyleConfigView::LangStyleConfigView(LangStyleOverrides& overrides, LangStyleWindowSources sources)
    : m_overrides(overrides), m_sources(std::move(sources)) {
    auto header1 = std::make_shared<kit::Label>("为每种翻译语言单独设置字号和显示行数");
    auto header2 = std::make_shared<kit::Label>("设为 0 或点击「恢复全局」使用全局默认值");
    auto refresh = std::make_shared<kit::Button>("刷新语言列表", [this] { rebuildList(); });
    auto top = kit::NewVBox({header1, header2, refresh});
    // Must exist before rebuildList runs. The scroll keeps this same box for good; rebuilding only
    // swaps its children.
    m_list = kit::NewVBox({});
    auto scroll = std::make_shared<kit::Scroll>(m_list);
    scroll->SetMinSize({0, 400});
    m_content = kit::NewBorder(top, nullptr, nullptr, nullptr, {scroll});
    rebuildList();
}

float LangStyleConfigView::globalSize() const { return m_sources.globalTextSize ? m_sources.globalTextSize() : 36; }
int LangStyleConfigView::globalLines() const { return m_sources.globalVisibleLines ? m_sources.globalVisibleLines() : 3; }

// Collects new widgets in local lists and publishes them at the end, so blocks() returns either
// the old set or the new one. Block copies taken earlier still point to the replaced widgets.
void LangStyleConfigView::rebuildList() {
    float gSize = globalSize();
    int gLines = globalLines();
    std::string globalText = fmt::format("全局默认：字号={}  行数={}", roundHalfUp(gSize), gLines);
    kit::Objects objects{std::make_shared<kit::Label>(globalText), std::make_shared<kit::Separator>()};
    std::vector<Block> blocks;
    std::vector<std::string> languages = m_sources.languages ? m_sources.languages() : std::vector<std::string>{};
    for (const auto& language : languages) {
        LangStyleOverride o = m_overrides.Load(language);
        // Labels and sliders show effective values, so a language without an override stands at
        // the global ones.
        float size = effectiveLangTextSize(o, gSize);
        int lines = effectiveLangVisibleLines(o, gLines);
        Block b;
        b.language = language;
        b.caption = std::make_shared<kit::Label>(langStyleLabel(language, lines, isCustomLangStyle(o), size));
        b.sizeLabel = std::make_shared<kit::Label>(fmt::format("字号：{}", roundHalfUp(size)));
        b.sizeSlider = std::make_shared<kit::Slider>(kMinSize, kMaxSize, 1);
        b.linesLabel = std::make_shared<kit::Label>(fmt::format("行数：{}", lines));
        b.linesSlider = std::make_shared<kit::Slider>(kMinLines, kMaxLines, 1);
        // Values set before the handlers are attached are not changes.
        b.sizeSlider->SetValue(size);
        b.linesSlider->SetValue(lines);
        b.sizeSlider->SetOnChanged([this, language](double x) { onSizeChanged(language, x); });
        b.linesSlider->SetOnChanged([this, language](double x) { onLinesChanged(language, x); });
        b.resetButton = std::make_shared<kit::Button>("恢复全局", [this, language] { resetLanguage(language); });
        objects.push_back(b.caption);
        objects.push_back(kit::NewGrid(2, {b.sizeLabel, b.sizeSlider}));
        objects.push_back(kit::NewGrid(2, {b.linesLabel, b.linesSlider}));
        objects.push_back(b.resetButton);
        objects.push_back(std::make_shared<kit::Separator>());
        blocks.push_back(std::move(b));
    }
    if (languages.empty()) objects.push_back(std::make_shared<kit::Label>("暂无翻译语言，请先选择目标语言"));
    {
        std::lock_guard lock(m_mu);
        m_blocks = std::move(blocks);
        m_globalLine = globalText;
    }
    m_list->SetObjects(std::move(objects));
    m_list->Refresh();
}

void LangStyleConfigView::onSizeChanged(const std::string& language, double x) {
    LangStyleOverride o = m_overrides.Load(language);
    m_overrides.Save(language, o.visibleLines, static_cast<float>(x));
    for (const auto& b : blocks())
        if (b.language == language) b.sizeLabel->SetText(fmt::format("字号：{}", roundHalfUp(x)));
    refreshCaption(language);
    // Called after the save, so that a listener reading the override gets the new size.
    if (m_sources.afterChange) m_sources.afterChange();
}

void LangStyleConfigView::onLinesChanged(const std::string& language, double x) {
    // Rounds to the nearest line, 2.6 to 3, and never gives 0, which would mean the global value.
    int n = std::max(1, static_cast<int>(x + 0.5));
    LangStyleOverride o = m_overrides.Load(language);
    m_overrides.Save(language, n, o.textSize);
    for (const auto& b : blocks())
        if (b.language == language) b.linesLabel->SetText(fmt::format("行数：{}", n));
    refreshCaption(language);
    if (m_sources.afterChange) m_sources.afterChange();
}

// The caption shows both values, so a change of either one rebuilds it from the saved override.
void LangStyleConfigView::refreshCaption(const std::string& language) {
    LangStyleOverride o = m_overrides.Load(language);
    std::string text = langStyleLabel(language, effectiveLangVisibleLines(o, globalLines()), isCustomLangStyle(o),
                                      effectiveLangTextSize(o, globalSize()));
    for (const auto& b : blocks())
        if (b.language == language) b.caption->SetText(text);
}

void LangStyleConfigView::resetLanguage(const std::string& language) {
    m_overrides.Reset(language);
    if (m_sources.afterChange) m_sources.afterChange();
    // New sliders receive the global values before their handlers are attached, so the reset is
    // not saved back as an override.
    rebuildList();
    if (m_sources.status) m_sources.status(fmt::format("状态：{} 已恢复为全局默认样式", language));
}

std::string LangStyleConfigView::globalLine() const {
    std::lock_guard lock(m_mu);
    return m_globalLine;
}

// The copy shares its widgets with the list, so callers can set texts on the visible labels
// without holding m_mu.
std::vector<LangStyleConfigView::Block> LangStyleConfigView::blocks() const {
    std::lock_guard lock(m_mu);
    return m_blocks;
}

std::vector<kit::ObjectPtr> LangStyleConfigView::listObjects() const { return m_list->GetObjects(); }

kit::WindowPtr createLangStyleConfigWindow(kit::App& app, LangStyleOverrides& overrides, std::function<float()> globalTextSize,
                                           std::function<int()> globalVisibleLines,
                                           std::function<std::vector<std::string>()> languages,
                                           std::function<void()> afterChange, std::function<void(std::string)> status) {
    // Shared, so that the closing handler below can hold the view too. The window is returned
    // without being shown here.
    auto view = std::make_shared<LangStyleConfigView>(
        overrides, LangStyleWindowSources{std::move(globalTextSize), std::move(globalVisibleLines), std::move(languages),
                                          std::move(afterChange), std::move(status)});
    auto window = app.NewWindow("语言字幕样式配置");
    window->Resize({640, 520});
    window->SetContent(view->content());
    // The widgets' handlers point into the view: it lives as long as the window does.
    window->SetOnClosed([view] {});
    return window;
}

}  // namespace orvanta::display
