#pragma once
// Writes into a pipe whose reader is gone (a sidecar that exited) must fail with EPIPE, not end
// the process: the entry calls this once before starting any background work.
namespace orvanta::asr {

void ignoreBrokenPipeSignal();

}  // namespace orvanta::asr
