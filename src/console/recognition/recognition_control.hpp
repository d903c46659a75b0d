#pragma once
// Recognition control as the console holds it: the capture panel, the engines with their selects,
// the server-region select with the account server's provider rows applied over it, the session
// control and its start/stop button, and the hot-word and recognition settings windows. Built
// whole from the services it uses; the text pipeline and the account, which are built later and
// use recognition themselves, are joined once each.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/control_deps.hpp"
#include "console/kit_widget_sinks.hpp"
#include "console/recognition/asr_engines.hpp"
#include "console/recognition/asr_selects.hpp"
#include "console/recognition/asr_session.hpp"
#include "console/recognition/capture_panel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/prefs.hpp"
#include "core/slot.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"
#include "pipeline/display_profile.hpp"

namespace orvanta::audio {
class Recorder;
class State;
}  // namespace orvanta::audio

namespace orvanta::billing {
class Client;
class RemoteProviderCache;
}  // namespace orvanta::billing

namespace orvanta::kit {
class App;
class Button;
class Label;
class Select;
class Window;
}  // namespace orvanta::kit

namespace orvanta::pipeline {
class TextPipeline;
}  // namespace orvanta::pipeline

namespace orvanta::providers {
class ProviderConfigApplier;
}

namespace orvanta::display {
class ToggleWindowManager;
}

namespace orvanta::console {

class AsrSettingsWindows;
class HotwordWindow;
class LanguageState;
class RecognitionProviderAccess;

struct RecognitionServices {
    kit::App& app;
    std::shared_ptr<kit::Window> mainWindow;
    core::PreferenceStore& prefs;
    core::TaskSink& ui;
    core::SafeGo safeGo;
    core::Clock& clock;
    audio::Recorder& recorder;
    audio::State& audioState;
    // The recorder's first RefreshDevices, told on the status line.
    core::Status devices;
    TranslatorHolder& translator;
    LanguageState& languages;
    // The console's status line, as a sink and as its label.
    TextSink& status;
    std::shared_ptr<kit::Label> statusLine;
    // The provider rows of the account server come from this client.
    std::shared_ptr<billing::Client> accountClient;
    IconSetter setIcon;
};

// The text pipeline's side, for the session control.
struct RecognitionPipeline {
    pipeline::TextPipeline& text;
    // The display mode whose profile a Qwen session starts with.
    std::function<pipeline::DisplayMode()> displayMode;
};

class RecognitionControl {
public:
    // Builds the capture panel, the engines and selects, the region select with its applier and
    // the settings windows.
    explicit RecognitionControl(RecognitionServices services);
    ~RecognitionControl();
    RecognitionControl(const RecognitionControl&) = delete;
    RecognitionControl& operator=(const RecognitionControl&) = delete;

    // The session control over the pipeline: its slots, the chunk feed and the start/stop button.
    void connectPipeline(RecognitionPipeline pipeline);
    // The account check before a session starts and the meter's activity reports; the account
    // makes this join when it is joined to the console (Account::connectConsole).
    void connectAccount(AsrBillingHooks billing);
    // The joins not made yet, by name.
    std::vector<std::string> unjoinedHooks() const;

    // One region probe in the background, without switching: it only relabels the select.
    void startRegionProbe();
    // After a login: the account server's provider rows.
    void fetchRemoteAPIConfig();

    bool running() const { return m_session && m_session->asrRunning(); }
    void stopASR() { m_slots.stopASR(); }
    void restartASR() { m_slots.restartASR(); }
    void refreshASRStatusLine() { m_selects->refreshASRStatusLine(); }
    void onRegionSelected(const std::string& label);
    void toggleHotwordWindow();
    void toggleSettingsWindow();
    // The shutdown's part: the session's cancel, then the chunk and audio-state subscriptions.
    void shutdown();

    AsrEngines& engines() { return *m_engines; }
    AsrSelects& selects() { return *m_selects; }
    AsrSession* session() { return m_session.get(); }
    CapturePanel& capture() { return *m_capture; }

    // The widgets the console places.
    std::shared_ptr<kit::Label> asrLabel() const { return m_asrLabel; }
    std::shared_ptr<kit::Select> serverRegionSelect() const { return m_serverRegionSelect; }
    std::shared_ptr<kit::Button> toggleButton() const { return m_toggleButton; }
    std::shared_ptr<kit::Button> hotWordsButton() const { return m_hotWordsButton; }
    std::shared_ptr<kit::Button> settingsButton() const { return m_settingsButton; }

private:
    friend class RecognitionProviderAccess;
    void probeDashScopeRegions(bool autoSwitch);
    void withProviderApplier(const std::function<void(providers::ProviderConfigApplier&)>& fn);

    RecognitionServices m_s;
    // The session control's slots, filled by the session once the pipeline is joined.
    struct Slots {
        core::Slot<void()> startASR, stopASR, restartASR, refreshASRButton, translateNow;
    } m_slots;
    AsrBillingHooks m_billing;
    bool m_accountJoined = false;

    std::unique_ptr<CapturePanel> m_capture;
    std::shared_ptr<kit::Label> m_asrLabel;
    std::unique_ptr<TextSink> m_asrLabelSink;
    std::unique_ptr<AsrEngines> m_engines;
    std::unique_ptr<AsrSelects> m_selects;
    std::shared_ptr<kit::Select> m_serverRegionSelect;
    std::unique_ptr<SelectSink> m_serverRegionSink;
    std::shared_ptr<billing::RemoteProviderCache> m_regionCache;
    std::unique_ptr<RecognitionProviderAccess> m_providerAccess;
    std::unique_ptr<providers::ProviderConfigApplier> m_applier;
    std::unique_ptr<display::ToggleWindowManager> m_hotwordManager, m_settingsManager;
    std::unique_ptr<HotwordWindow> m_hotwords;
    std::unique_ptr<AsrSettingsWindows> m_settings;
    std::shared_ptr<kit::Button> m_hotWordsButton, m_settingsButton;

    std::unique_ptr<audio::SpeechGate> m_speechGate;
    std::unique_ptr<asr::SentenceRules> m_sentenceRules;
    std::unique_ptr<AsrSession> m_session;
    std::shared_ptr<kit::Button> m_toggleButton;
    std::unique_ptr<ButtonSink> m_toggleSink;
    std::function<void()> m_chunkCancel;
};

}  // namespace orvanta::console
