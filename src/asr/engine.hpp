#pragma once
// A recognition engine as the session control and the session runner see it: sessions started one
// at a time, each delivering results and errors on its own output, and audio fed to the current one.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "asr/result.hpp"
#include "asr/session_output.hpp"
#include "core/context.hpp"

namespace orvanta::asr {

// The output of one engine session, whichever engine runs it.
using RecognitionOutput = SessionOutput<QwenRealtimeResult>;

// Room for results that wait while the consumer is busy, and for errors that are kept until it
// looks: bursts fit, a consumer that stopped reading cannot grow them.
inline constexpr std::size_t kSessionResultCapacity = 64;
inline constexpr std::size_t kSessionErrorCapacity = 8;

class RecognitionEngine {
public:
    virtual ~RecognitionEngine() = default;
    // Starts one engine session and returns at once; the output closes when the session has
    // ended, and the context's end ends it.
    virtual std::shared_ptr<RecognitionOutput> Start(const core::ContextPtr& ctx, std::string sourceLang) = 0;
    // The raw 16-bit little-endian mono samples of one gated chunk; false when nothing was sent.
    virtual bool Feed(std::string_view pcm) = 0;
    // The operator's stop, made before the session's context ends: an engine that runs a task on
    // the server asks it to finish; the others have nothing to do.
    virtual void Stop() {}
};

}  // namespace orvanta::asr
