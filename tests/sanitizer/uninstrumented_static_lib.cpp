// Built without the thread sanitizer, like the Debian libraries the tests link (cpp-httplib):
// a function-local static, whose guard the compiler checks inline with a plain acquire load, and
// a flag whose release and acquire the tool does not see either.
#include <atomic>
#include <cstring>
#include <string>

bool uninstrumentedKnownName(const char* name) {
    static const std::string known = std::string(48, 'n');
    std::size_t n = std::strlen(name) < known.size() ? std::strlen(name) : known.size();
    return std::memcmp(known.data(), name, n) == 0;
}

namespace {
std::atomic<bool> g_done{false};
}

void uninstrumentedSignal() { g_done.store(true, std::memory_order_release); }
bool uninstrumentedSignalled() { return g_done.load(std::memory_order_acquire); }
