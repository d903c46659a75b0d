#include "thread_count.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_created{0};
}  // namespace

namespace orvanta::testing {
std::uint64_t threadsCreated() { return g_created.load(); }
}  // namespace orvanta::testing

// Every caller in the process reaches this definition before the C library's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
    g_created.fetch_add(1);
    return real(thread, attr, start, arg);
}
