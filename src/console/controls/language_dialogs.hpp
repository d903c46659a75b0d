#pragma once
// The speaker-language switch, the target-language dialog (targets plus a display font per
// language), the recognition-language dialog and the selected-languages line.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/control_deps.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "kit/geometry.hpp"
#include "kit/layouts.hpp"

namespace orvanta::kit {
class Button;
class Check;
class Label;
class RadioGroup;
class RichText;
class Select;
}
namespace orvanta::display {
class WindowOpQueue;
}

namespace orvanta::console {

class DisplayFonts;
class LanguageState;

struct LanguageDialogsDeps {
    core::PreferenceStore& prefs;
    LanguageState& languages;
    DisplayFonts& fonts;
    kit::Label& status;
    display::WindowOpQueue& windowOps;
    kit::Select& speakerSelect;

    core::Slot<void()>& applySubtitleStyles;
    core::Slot<void()>& clearInput;
    core::Slot<void()>& scheduleTranslationDebounced;
    core::Slot<void()>& refreshSelectedLanguagesLine;  // filled with the member of the same name
    std::function<int()> currentLanguageCap;           // below 0: no cap
    IconSetter setIcon;                                // may be empty

    // Whether committed source, live source or the manual entry holds text.
    std::function<bool()> hasSourceText;

    // Subsystem 4.
    std::function<void(const std::string& language)> saveSpeakerWindowState;  // when the window exists
    std::function<void(const std::string& previous)> refreshSpeakerWindowTitle;
    std::function<void()> syncLanguageWindows;
    std::function<void(const std::string& language)> restoreSpeakerWindowForKey;  // when it exists
    // Puts the resolved font path into each existing language display's style and redraws it.
    std::function<void(const std::string& language, const std::string& fontPath)> restyleLanguageDisplay;

    // Dialogs over the main window.
    std::function<void(const std::string& title, const std::string& message, std::function<void(bool)>)> confirm;
    std::function<void(const std::string& title, const std::string& message)> information;
    std::function<void(const std::string& title, kit::ObjectPtr content, std::function<void(bool)>)> customConfirm;
};

// The scroll area's minimum size for rows of the given count and first-row minimum size.
kit::SizeF targetDialogScrollSize(int rowCount, int columns, kit::SizeF firstRowMin);

// The open target-language dialog: the draft, the font choices and one row per supported label.
struct TargetLanguageDraft {
    std::set<std::string, std::less<>> draft;
    std::map<std::string, std::string, std::less<>> fontChoice;
    std::vector<std::string> labels;
    std::vector<std::shared_ptr<kit::Check>> checks;
    std::vector<std::shared_ptr<kit::Select>> fontSelects;
};

class LanguageDialogs {
public:
    std::shared_ptr<kit::RichText> selectedLanguagesLine;
    std::shared_ptr<kit::Button> targetsButton;      // "多选"
    std::shared_ptr<kit::Button> recognitionButton;  // "切换识别语言"

    void applySourceLanguage(const std::string& label);
    void onSpeakerLanguageSelected(const std::string& label);
    void refreshSelectedLanguagesLine();

    // The dialog's rows and draft (also what tests drive), then its layout and the dialog.
    std::shared_ptr<TargetLanguageDraft> openTargetLanguageDraft();
    void confirmTargetLanguages(const TargetLanguageDraft& d);
    void showTargetLanguageDialog();

    // The candidates of the recognition-language dialog in offered order.
    std::vector<std::string> recognitionLanguageCandidates() const;
    void confirmRecognitionLanguage(const std::string& selection);
    void showRecognitionLanguageDialog();

    explicit LanguageDialogs(LanguageDialogsDeps deps) : m_deps(std::move(deps)) {}

private:
    friend std::shared_ptr<LanguageDialogs> buildLanguageDialogs(LanguageDialogsDeps deps);
    void onTargetChecked(TargetLanguageDraft& d, kit::Check& box, const std::string& label, bool checked);
    LanguageDialogsDeps m_deps;
};

// The start-up (Startup::createLanguageDialogs) calls this after the text pipeline is joined, with
// the speaker-language select of the language state, the window-operation queue and the slots of
// clearInput (filled by the action controls), applySubtitleStyles and scheduleTranslationDebounced. It attaches
// onSpeakerLanguageSelected to the select, creates the selected-languages line and fills its slot;
// it also creates the "多选" and "切换识别语言" buttons.
std::shared_ptr<LanguageDialogs> buildLanguageDialogs(LanguageDialogsDeps deps);

}  // namespace orvanta::console
