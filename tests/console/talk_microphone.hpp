#pragma once
// The speaker's microphone for a console scenario: a sound server of the test's own under its home
// and a microphone that hears what the test plays into it (a tone for the voice, noise for the
// applause of a hall), or the quiet when it plays nothing.
#include <memory>
#include <string>

#include "audio/pulse_fixture.hpp"
#include "support/sound_variables.hpp"

namespace orvanta::testing {

class TalkMicrophone {
public:
    TalkMicrophone() = default;
    TalkMicrophone(const TalkMicrophone&) = delete;
    TalkMicrophone& operator=(const TalkMicrophone&) = delete;
    ~TalkMicrophone() { stop(); }

    // The server under dir and the microphone (its source name and the description the console
    // lists); an empty text when both run, else what failed.
    std::string start(const std::string& dir, const std::string& name, const std::string& description) {
        m_daemon = std::make_unique<audio::testing::PrivateDaemon>(dir);
        if (!m_daemon->start()) return "the sound server did not start: " + m_daemon->log();
        m_mic = std::make_unique<audio::testing::ToneSource>(name, 48000, 1, description);
        if (!m_mic->ok()) return "no microphone: " + m_mic->sinkModule.error() + " " + m_mic->sourceModule.error();
        return {};
    }
    // Plays a raw 48 kHz stereo float file into the microphone, in place of what played before.
    void play(const std::string& file) { m_player = audio::testing::playRaw(m_mic->sink, file); }
    void quiet() { m_player = {}; }
    void stop() {
        m_player = {};
        m_mic.reset();
        m_daemon.reset();
    }

private:
    SoundVariablesRestored m_soundVariables;
    std::unique_ptr<audio::testing::PrivateDaemon> m_daemon;
    std::unique_ptr<audio::testing::ToneSource> m_mic;
    audio::testing::ChildProcess m_player;
};

}  // namespace orvanta::testing
