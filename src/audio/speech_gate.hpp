#pragma once
// Decides which captured chunks reach the recognition engine: quiet chunks are held back as a
// short preroll while nobody speaks, and passed for a tail period after speech.
#include <deque>
#include <vector>

#include "audio/pcm_chunk.hpp"
#include "core/clock.hpp"

namespace orvanta::audio {

inline constexpr double kSpeechThreshold = 0.008;

class SpeechGate {
public:
    SpeechGate(int prerollChunks, int tailChunks);

    // The chunks to forward now, in order; empty when nothing is to be forwarded.
    std::vector<PCMChunk> Filter(const PCMChunk& chunk);
    void Reset();

    double threshold() const { return m_threshold; }
    int prerollChunks() const { return m_prerollChunks; }
    int tailChunks() const { return m_tailChunks; }
    bool isOpen() const { return m_open; }

private:
    double m_threshold = kSpeechThreshold;
    int m_prerollChunks;
    int m_tailChunks;
    bool m_open = false;
    int m_silentCount = 0;
    std::deque<PCMChunk> m_preroll;
};

// A closed, empty gate for chunks of the given duration (80 ms when not positive) and a tail of the
// given duration (900 ms when not positive).
SpeechGate NewSpeechGate(core::Duration chunkDuration, core::Duration tailDuration);

// Plain RMS of the chunk's samples (each / 32768); 0 with fewer than 2 bytes.
double chunkRms(const PCMChunk& chunk);

// True for chunks that pass unchanged and reset the gate: those without audio and every chunk
// after the first of an open device, so the engines receive the stream's silences whole.
bool bypassesLevelTest(const PCMChunk& chunk);

}  // namespace orvanta::audio
