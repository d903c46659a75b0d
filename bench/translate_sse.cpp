// CPU time per event of reading a 10,000-event chat-completions SSE stream from a local server:
// the HTTP client's line reader and the whole translator path, against a plain line split of the
// same bytes measured in the same run.
#include <fmt/format.h>
#include <time.h>

#include <string>

#include "net/http_client.hpp"
#include "support/chat_stub_server.hpp"
#include "translate/chat_completions.hpp"

namespace {

using namespace orvanta;

// The clock counts the CPU time of the calling thread alone, so time spent blocked or used by
// other threads is left out of the figures. Only the difference between two readings on the same
// thread means anything.
double threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

}  // namespace

int main() {
    constexpr int kEvents = 10000;
    std::string bytes;
    for (int i = 0; i < kEvents; ++i) bytes += testing::chatDelta("tok" + std::to_string(i % 10) + " ");
    bytes += "data: [DONE]\n\n";

    testing::ChatStubServer server;
    server.script({testing::ChatReply::sse({bytes})});
    constexpr int kRounds = 5;

    double splitNs = 0, readerNs = 0, translatorNs = 0;
    // Each of the three measured passes adds to this sum and the exit code depends on it, so the
    // compiler cannot drop their work as unused.
    std::size_t sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        double t0 = threadCpuNs();
        std::size_t lines = 0;
        // A missing last newline is taken as one at the end of the text, which puts pos past the
        // size and ends the loop. For an "a" followed by two newlines, pos goes 0, 2, 3 and the
        // lines are "a" and an empty one.
        for (std::size_t pos = 0; pos < bytes.size();) {
            auto nl = bytes.find('\n', pos);
            if (nl == std::string::npos) nl = bytes.size();
            std::string line = bytes.substr(pos, nl - pos);
            lines += line.starts_with("data: ") ? 1 : 0;
            pos = nl + 1;
        }
        splitNs += threadCpuNs() - t0;
        sink += lines;

        net::HttpClient client;
        net::Request req{"POST", server.endpoint(), {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
                         R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m","stream":true})"};
        // The client and the request are built before the clock starts; opening the stream is
        // timed and so spread over the events.
        t0 = threadCpuNs();
        auto stream = client.stream(core::background(), req);
        if (!stream) {
            fmt::print("stream failed: {}\n", stream.error().text());
            return 1;
        }
        for (;;) {
            auto line = (*stream)->readLine(1 << 20, std::chrono::seconds(8));
            // The first test ends the loop on a failed read, the second when there is no further
            // line. A line that is present but empty adds zero and reading goes on.
            if (!line || !*line) break;
            sink += (*line)->size();
        }
        readerNs += threadCpuNs() - t0;

        // Building the translator stays outside the timed span, which covers the Translate call
        // alone.
        auto translator = translate::NewChatCompletionsTranslator("sk-test", server.endpoint(), "m", 30000);
        t0 = threadCpuNs();
        auto out = translator->Translate(core::background(), "en", "zh", "hello");
        translatorNs += threadCpuNs() - t0;
        if (!out) {
            fmt::print("translate failed: {}\n", out.error().text());
            return 1;
        }
        sink += out->size();
    }
    // Five rounds of 10,000 events make 50,000, so a total of 5,000,000 ns prints as 100.0 ns per
    // event.
    const double per = kRounds * static_cast<double>(kEvents);
    fmt::print("events per stream: {} ({} bytes), rounds: {}\n", kEvents, bytes.size(), kRounds);
    fmt::print("plain line split:        {:8.1f} ns CPU/event (baseline)\n", splitNs / per);
    fmt::print("http client line reader: {:8.1f} ns CPU/event ({:.1f}x baseline)\n", readerNs / per, readerNs / splitNs);
    fmt::print("chat translator path:    {:8.1f} ns CPU/event ({:.1f}x baseline)\n", translatorNs / per,
               translatorNs / splitNs);
    return sink == 0 ? 1 : 0;
}
