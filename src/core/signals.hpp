#pragma once
// The process's signal policy, set once by the entry before any background work starts.
namespace orvanta::core {

// A write into a pipe or socket whose reader is gone (a sidecar that exited, a peer that closed)
// fails with EPIPE instead of ending the process.
void ignoreBrokenPipeSignal();

}  // namespace orvanta::core
