// A function-local static of a library built without the thread sanitizer, first used by one
// thread and then by another. The second thread finds the static initialised through the inline
// guard check, an acquire load the tool never sees, so it reports the static's construction and
// the second thread's read (a memcmp) as a data race, although the guard orders them. The second
// thread starts its read once the first has signalled through the library, which the tool does
// not see either: so the order is fixed and nothing else orders the two for the tool.
// cpp-httplib's server has such statics and its worker threads meet them the same way, hence the
// libcpp-httplib entry in tsan.supp. Built with the sanitizer, the library gives no report.
#include <cstdio>
#include <thread>

bool uninstrumentedKnownName(const char* name);
void uninstrumentedSignal();
bool uninstrumentedSignalled();

int main() {
    bool first = false, second = false;
    std::thread a([&] {
        first = uninstrumentedKnownName("nnnn");
        uninstrumentedSignal();
    });
    std::thread b([&] {
        while (!uninstrumentedSignalled()) std::this_thread::yield();
        second = uninstrumentedKnownName("nnnn");
    });
    a.join();
    b.join();
    std::printf("both found the name: %s\n", first && second ? "yes" : "no");
    std::fflush(stdout);  // the sanitizer may end the process without flushing
    return first && second ? 0 : 1;
}
