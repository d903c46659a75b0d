#pragma once
// Per-language overrides of the console's global subtitle text size and visible lines, kept in
// memory and in the preference store, and the window "语言字幕样式配置" that edits them.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/prefs.hpp"
#include "display/styles/subtitle_styles.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::kit {
class App;
}

namespace orvanta::display {

// TextSize 0 and VisibleLines 0 keep the global values.
using LangStyleOverride = LanguageStyleOverride;

// The style key of a language: lower-cased and trimmed.
std::string normalizedLangStyleKey(std::string_view language);
float effectiveLangTextSize(const LangStyleOverride& o, float globalSize);
int effectiveLangVisibleLines(const LangStyleOverride& o, int globalLines);
bool isCustomLangStyle(const LangStyleOverride& o);
// "%s: 字号=%d 行数=%d (自定义)" or "... (全局)" with the effective size rounded.
std::string langStyleLabel(std::string_view language, int lines, bool custom, float size);

class LangStyleOverrides {
public:
    using PrefKeyFn = std::function<std::string(std::string_view name)>;

    // prefKeyFn turns "lang_style_..." into the stored key (the console passes uiPrefKey); null
    // keeps the name as it is.
    LangStyleOverrides(PrefKeyFn prefKeyFn, core::PreferenceStore* preferences,
                       std::map<std::string, LangStyleOverride> overrides = {});

    // The override (0 for what is not overridden); read from the preferences on first use.
    LangStyleOverride Load(std::string_view language);
    void Save(std::string_view language, int visibleLines, float textSize);
    void Reset(std::string_view language);
    std::string langPrefKey(std::string_view language, std::string_view field) const;

    // What the subtitle styles read per language; valid while this object lives.
    std::function<LanguageStyleOverride(std::string_view language)> lookup();

private:
    PrefKeyFn m_prefKeyFn;
    core::PreferenceStore* m_prefs;
    // Load runs on the window-operation worker as well as on the UI side.
    std::mutex m_mu;
    std::map<std::string, LangStyleOverride> m_overrides;
};

struct LangStyleWindowSources {
    std::function<float()> globalTextSize;
    std::function<int()> globalVisibleLines;
    // The speaker language followed by every language that has a subtitle widget.
    std::function<std::vector<std::string>()> languages;
    std::function<void()> afterChange;
    // Receives status lines; may be null.
    std::function<void(std::string)> status;
};

// The content of "语言字幕样式配置": rebuilt at opening, on "刷新语言列表" and after a reset.
class LangStyleConfigView {
public:
    struct Block {
        std::string language;
        std::shared_ptr<kit::Label> caption;
        std::shared_ptr<kit::Label> sizeLabel;
        std::shared_ptr<kit::Slider> sizeSlider;
        std::shared_ptr<kit::Label> linesLabel;
        std::shared_ptr<kit::Slider> linesSlider;
        std::shared_ptr<kit::Button> resetButton;
    };

    LangStyleConfigView(LangStyleOverrides& overrides, LangStyleWindowSources sources);

    kit::ObjectPtr content() const { return m_content; }
    void rebuildList();
    // "恢复全局" of a language.
    void resetLanguage(const std::string& language);

    // For the window's owner and tests: the list as last built.
    std::string globalLine() const;
    std::vector<Block> blocks() const;
    std::vector<kit::ObjectPtr> listObjects() const;

private:
    void onSizeChanged(const std::string& language, double x);
    void onLinesChanged(const std::string& language, double x);
    void refreshCaption(const std::string& language);
    float globalSize() const;
    int globalLines() const;

    LangStyleOverrides& m_overrides;
    LangStyleWindowSources m_sources;
    kit::ContainerPtr m_list;
    kit::ObjectPtr m_content;
    mutable std::mutex m_mu;  // m_blocks, m_globalLine
    std::vector<Block> m_blocks;
    std::string m_globalLine;
};

// The window "语言字幕样式配置" of 640 x 520; overrides must outlive it.
kit::WindowPtr createLangStyleConfigWindow(kit::App& app, LangStyleOverrides& overrides, std::function<float()> globalTextSize,
                                           std::function<int()> globalVisibleLines,
                                           std::function<std::vector<std::string>()> languages,
                                           std::function<void()> afterChange, std::function<void(std::string)> status);

}  // namespace orvanta::display
