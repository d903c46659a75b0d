/*
 * Turns each captured chunk into none, one or several chunks to forward, depending on its
 * loudness. A closed gate stores quiet chunks in a bounded preroll; the first loud one opens it
 * and releases them ahead of itself. An open gate passes chunks until a run of quiet ones outlasts
 * the tail. This state carries over between calls, so chunks must arrive in stream order.
 */
#include "audio/speech_gate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvanta::audio {

SpeechGate::SpeechGate(int prerollChunks, int tailChunks)
    : m_prerollChunks(std::max(1, prerollChunks)), m_tailChunks(std::max(4, tailChunks)) {}

SpeechGate NewSpeechGate(core::Duration chunkDuration, core::Duration tailDuration) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    long long chunkMs = duration_cast<milliseconds>(chunkDuration).count();
    if (chunkDuration <= core::Duration::zero()) chunkMs = 80;
    chunkMs = std::max<long long>(20, chunkMs);
    long long tailMs = duration_cast<milliseconds>(tailDuration).count();
    if (tailDuration <= core::Duration::zero()) tailMs = 900;
    // Both divisions round down: 80 ms chunks give 160 / 80 = 2 preroll chunks and 900 / 80 = 11
    // tail chunks.
    const int preroll = static_cast<int>(std::max<long long>(1, 160 / chunkMs));
    const int tail = static_cast<int>(std::max<long long>(4, tailMs / chunkMs));
    return SpeechGate(preroll, tail);
}

double chunkRms(const PCMChunk& chunk) {
    auto b = chunk.bytes();
    if (b.size() < 2) return 0;
    const std::size_t n = b.size() / 2;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Joins two bytes, low byte first, into a signed sample; an odd last byte is left out.
        double v = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8)) / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

bool bypassesLevelTest(const PCMChunk& chunk) {
    return chunk.empty() || chunk.Status != ChunkStatus::First;
}

std::vector<PCMChunk> SpeechGate::Filter(const PCMChunk& chunk) {
    if (bypassesLevelTest(chunk)) {
        Reset();
        return {chunk};
    }
    const bool loud = chunkRms(chunk) >= m_threshold;
    if (loud) {
        m_silentCount = 0;
        if (m_open) return {chunk};
        m_open = true;
        std::vector<PCMChunk> out(std::make_move_iterator(m_preroll.begin()), std::make_move_iterator(m_preroll.end()));
        m_preroll.clear();
        out.push_back(chunk);
        return out;
    }
    if (!m_open) {
        m_preroll.push_back(chunk);
        while (static_cast<int>(m_preroll.size()) > m_prerollChunks) m_preroll.pop_front();
        return {};
    }
    ++m_silentCount;
    // With a tail of 11, quiet chunks 1 to 11 still pass and the 12th closes the gate.
    if (m_silentCount > m_tailChunks) {
        m_open = false;
        m_preroll.clear();
        return {};
    }
    return {chunk};
}

void SpeechGate::Reset() {
    m_open = false;
    m_silentCount = 0;
    m_preroll.clear();
}

}  // namespace orvanta::audio
