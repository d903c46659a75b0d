#pragma once
// The standard widgets. Setters are safe from any thread. User input is detected by the main
// thread, applied under the widget's lock and its callback posted to the UI thread. These setters
// run the handler synchronously on the caller's thread (call them from the UI side):
//   Select::SetSelected (whenever the value is an option), Entry::SetText (on a change),
//   Check::SetChecked and Slider::SetValue (on a change, with a handler attached).
// A handler may call setters of its own widget; the nested call runs inline and the outer call
// does not overwrite the state afterwards.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/color.hpp"
#include "kit/canvas.hpp"
#include "kit/object.hpp"
#include "kit/resource.hpp"

namespace orvanta::kit {

enum class Wrapping { Off, Word, Truncate };

class Label : public Widget {
public:
    explicit Label(std::string text = {});
    void SetText(std::string text);
    std::string GetText() const;
    // Counts SetText calls, an unchanged text included: whoever wrote last can tell whether
    // someone wrote after it (any thread).
    std::uint64_t TextRevision() const { return m_textRevision.load(); }
    // When SetText was last called (steady clock; its epoch before the first call).
    std::chrono::steady_clock::time_point TextWrittenAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_textWrittenAt.load()));
    }
    void SetWrapping(Wrapping w);
    void SetAlignment(TextAlign a);
    void SetBold(bool bold);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;
    void resized() override;

private:
    std::string m_text;
    std::atomic<std::uint64_t> m_textRevision{0};
    std::atomic<std::chrono::steady_clock::rep> m_textWrittenAt{0};
    Wrapping m_wrap = Wrapping::Off;
    TextAlign m_align = TextAlign::Leading;
    bool m_bold = false;
    float m_wrappedFor = -1;
};

enum class Importance { Medium, High, Low, Danger };

class Button : public Widget {
public:
    explicit Button(std::string text = {}, std::function<void()> onTapped = {});
    void SetText(std::string text);
    std::string GetText() const;
    // A resource icon (PNG/SVG/...) or a theme icon name resolved through the app's theme.
    void SetIcon(ResourcePtr icon);
    void SetThemeIcon(std::string name);
    void SetImportance(Importance i);
    Importance GetImportance() const;
    // The icon resource's name, or the theme icon's name; empty without an icon.
    std::string IconName() const;
    void SetOnTapped(std::function<void()> fn);
    // Runs OnTapped as a user tap would (posted to the UI thread).
    void Tap();

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::string m_text;
    ResourcePtr m_icon;
    std::string m_themeIcon;
    Importance m_importance = Importance::Medium;
    std::function<void()> m_onTapped;
};

class Link : public Widget {
public:
    Link(std::string text, std::function<void()> onTapped);
    void SetText(std::string text);
    std::string GetText() const;
    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::string m_text;
    std::function<void()> m_onTapped;
};

class Slider : public Widget {
public:
    Slider(double min, double max, double step = 1);
    // Fires OnChanged (on the caller's thread) when the value changes and a handler is attached.
    void SetValue(double v);
    double Value() const;
    void SetOnChanged(std::function<void(double)> fn);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    double snap(double v) const;
    double m_min, m_max, m_step;
    double m_value;
    std::function<void(double)> m_onChanged;
};

enum class EntryKind { SingleLine, Password, MultiLine };

class Entry : public Widget {
public:
    explicit Entry(EntryKind kind = EntryKind::SingleLine);
    // Fires OnChanged (on the caller's thread) only when text differs from the current text.
    void SetText(std::string text);
    std::string GetText() const;
    EntryKind Kind() const { return m_kind; }
    void SetPlaceholder(std::string text);
    std::string Placeholder() const;
    void SetWrapping(Wrapping w);
    void SetMinRows(int rows);
    void SetOnChanged(std::function<void(const std::string&)> fn);
    void SetOnSubmitted(std::function<void(const std::string&)> fn);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    EntryKind m_kind;
    std::string m_text, m_placeholder;
    Wrapping m_wrap = Wrapping::Off;
    int m_minRows = 3;
    std::uint64_t m_revision = 0;  // rises on every programmatic change
    std::function<void(const std::string&)> m_onChanged, m_onSubmitted;
    // Main thread only: ImGui's edit buffer and the revision it shows.
    std::string m_edit;
    std::uint64_t m_shownRevision = ~std::uint64_t{0};
    bool m_replacePending = false;
};

class Check : public Widget {
public:
    explicit Check(std::string label = {}, std::function<void(bool)> onChanged = {});
    void SetChecked(bool checked);
    bool Checked() const;
    void SetText(std::string label);
    std::string GetText() const;
    void SetOnChanged(std::function<void(bool)> fn);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::string m_label;
    bool m_checked = false;
    std::function<void(bool)> m_onChanged;
};

class RadioGroup : public Widget {
public:
    RadioGroup(std::vector<std::string> options, std::function<void(const std::string&)> onChanged = {});
    void SetSelected(std::string v);
    std::string Selected() const;
    std::vector<std::string> Options() const;
    void SetOnChanged(std::function<void(const std::string&)> fn);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::vector<std::string> m_options;
    std::string m_selected;
    std::function<void(const std::string&)> m_onChanged;
};

struct RichTextSegment {
    std::string text;
    std::string colorName = "foreground";  // a theme colour
    bool inlineSegment = true;             // false starts a new line after the segment
    std::string sizeName = "text";         // a theme size
    bool bold = false;
    bool operator==(const RichTextSegment&) const = default;
};

// Segments without wrapping; text that does not fit ends in an ellipsis.
class RichText : public Widget {
public:
    explicit RichText(std::vector<RichTextSegment> segments = {});
    void SetSegments(std::vector<RichTextSegment> segments);
    // The segments' texts joined (a line feed after each segment that ends a line).
    std::string GetText() const;
    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::vector<RichTextSegment> m_segments;
};

class Select : public Widget {
public:
    Select(std::vector<std::string> options, std::function<void(const std::string&)> onChanged = {});
    // Replaces the options; the selection is kept (even when it is no longer an option).
    void SetOptions(std::vector<std::string> options);
    std::vector<std::string> Options() const;
    // When v is an option: selects it and runs OnChanged on the caller's thread, also when v is
    // already selected. Any other v changes nothing.
    void SetSelected(const std::string& v);
    void SetSelectedIndex(int index);
    // Assigns the selection and redraws without running the handler.
    void SetSelectedSilently(const std::string& v);
    std::string Selected() const;
    int SelectedIndex() const;  // -1 when nothing (or a non-option) is selected
    void ClearSelected();
    void SetPlaceholder(std::string text);
    std::string Placeholder() const;
    void SetOnChanged(std::function<void(const std::string&)> fn);

    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    std::vector<std::string> m_options;
    std::string m_selected;
    std::string m_placeholder = "(Select one)";
    std::function<void(const std::string&)> m_onChanged;
};

enum class Orientation { Horizontal, Vertical };

class Separator : public CanvasObject {
public:
    explicit Separator(Orientation o = Orientation::Horizontal) : m_orientation(o) {}
    void drawObject(detail::DrawContext& ctx) override;

protected:
    SizeF computeMinSize() const override;

private:
    Orientation m_orientation;
};

// Takes the free space in a VBox or HBox.
class Spacer : public CanvasObject {
public:
    void drawObject(detail::DrawContext&) override {}

protected:
    SizeF computeMinSize() const override { return {}; }
};

// A transparent object of a fixed minimum size (for example n x 1).
class FixedSpacer : public CanvasObject {
public:
    FixedSpacer(float w, float h) : m_min{w, h} {}
    void drawObject(detail::DrawContext&) override {}

protected:
    SizeF computeMinSize() const override { return m_min; }

private:
    SizeF m_min;
};

}  // namespace orvanta::kit
