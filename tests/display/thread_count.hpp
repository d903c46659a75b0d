#pragma once
// Counts every thread the process creates (std::thread, safeGo, timers, libraries): a program
// that links thread_count.cpp takes pthread_create over and counts each call.
#include <cstdint>

namespace orvanta::testing {

std::uint64_t threadsCreated();

}  // namespace orvanta::testing
