// Linked into every test program: a crash prints the faulting thread's stack to stderr before the
// process dies, so a failure seen only once on a loaded machine still says where it happened.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

void onFatalSignal(int sig) {
    const char* name = ::strsignal(sig);
    static const char kHead[] = "\n*** fatal signal: ";
    (void)!::write(STDERR_FILENO, kHead, sizeof kHead - 1);
    if (name) (void)!::write(STDERR_FILENO, name, std::strlen(name));
    (void)!::write(STDERR_FILENO, "\n", 1);
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

struct Install {
    Install() {
        // Load the unwinder now: the first backtrace() call may allocate, which a handler must not.
        void* warm[1];
        (void)::backtrace(warm, 1);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, onFatalSignal);
    }
} g_install;

}  // namespace
