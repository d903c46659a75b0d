/*
 * Checks how a service region is named, turned into URLs, recognised from a URL and chosen by
 * measured latency. The first tests are plain calls with fixed expectations. The probe test sends
 * real HTTP requests to a local server that answers by path with success, a refused key, a missing
 * page or a held reply. Its handlers run on the server's threads and share the recorded headers
 * and the release flag with the test under one mutex, and the server's destructor frees held
 * replies before it joins.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dashscope/latency.hpp"
#include "dashscope/region.hpp"

namespace orvanta::dashscope {
namespace {

using namespace std::chrono_literals;

TEST(Region, NormalizeLabelAndURLs) {
    EXPECT_EQ(NormalizeRegion("  BEIJING "), "beijing");
    // Whatever is not a known name becomes singapore, so "cn-beijing" does too, although it looks
    // like the other region.
    for (const char* r : {"", "cn-beijing", "Singapore", "shanghai"}) EXPECT_EQ(NormalizeRegion(r), "singapore");
    EXPECT_EQ(Label("beijing"), "北京");
    EXPECT_EQ(Label("mars"), "新加坡");
    EXPECT_EQ(regionByLabel().at("北京"), "beijing");

    // A blank workspace selects the shared host; a valid one is trimmed and becomes the first
    // label of a regional host.
    EXPECT_EQ(ASRBaseURLForWorkspace("beijing", "   "), "wss://dashscope.aliyuncs.com/api-ws/v1/realtime");
    EXPECT_EQ(ASRBaseURLForWorkspace("beijing", " ws1 "), "wss://ws1.cn-beijing.maas.aliyuncs.com/api-ws/v1/realtime");
    EXPECT_EQ(InferenceBaseURLForWorkspace("mars", ""), "wss://dashscope-intl.aliyuncs.com/api-ws/v1/inference");
    EXPECT_EQ(LLMEndpointForWorkspace("singapore", "w-2"),
              "https://w-2.ap-southeast-1.maas.aliyuncs.com/compatible-mode/v1/chat/completions");
    // A workspace that is not a DNS label never picks the host: the built-in one is used.
    for (const char* bad : {"evil.com/x?", "a.b", "-ws", "ws-", "w s", "x@y"}) {
        // A bad name differs from a blank one: it leads to the built-in workspace's host, not to
        // the shared host.
        EXPECT_EQ(ASRBaseURLForWorkspace("beijing", bad),
                  "wss://" + builtInWorkspaceID("beijing") + ".cn-beijing.maas.aliyuncs.com/api-ws/v1/realtime")
            << bad;
        EXPECT_FALSE(checkWorkspaceID(bad)) << bad;
    }
    EXPECT_EQ(checkWorkspaceID(" ok-1 ").value(), "ok-1");
    // A space becomes %20, not a plus sign.
    EXPECT_EQ(queryEscape("qwen3 asr+flash/x&y=z"), "qwen3%20asr%2Bflash%2Fx%26y%3Dz");
}

TEST(Region, Detection) {
    EXPECT_EQ(DetectRegionFromASRURL("WSS://DASHSCOPE.ALIYUNCS.COM/API-WS/V1/REALTIME"), "beijing");
    // A workspace host does not contain the shared Beijing host name, so detection falls back to
    // singapore: the region cannot be read back from such a URL.
    EXPECT_EQ(DetectRegionFromASRURL(ASRBaseURLForWorkspace("beijing", "ws1")), "singapore");
    // With both shared hosts in the text, the result is singapore.
    EXPECT_EQ(DetectRegionFromASRURL("dashscope.aliyuncs.com dashscope-intl.aliyuncs.com"), "singapore");
    EXPECT_EQ(DetectRegionFromASRURL(""), "singapore");
    EXPECT_EQ(DetectRegionFromLLMEndpoint(LLMEndpoint("beijing")), "beijing");
}

// A probe that was answered and whose key was accepted: reachable, not unauthorized, no error.
ProbeResult usable(const char* region, int ms) { return {region, std::chrono::milliseconds(ms), true, false, {}}; }

TEST(Region, LabelsAndSwitchDecisions) {
    ProbeResult bj{"beijing", 231ms, true, true, {}};
    EXPECT_EQ(bj.Label(), "北京 (231ms·密钥无效)");
    EXPECT_EQ((ProbeResult{"singapore", 5ms, false, false, core::Error("refused")}).Label(), "新加坡 (不可用)");
    // The latency is cut to whole milliseconds, not rounded: 1,999,999 ns shows as 1ms.
    EXPECT_EQ((ProbeResult{"singapore", std::chrono::nanoseconds(1'999'999), true, false, {}}).Label(), "新加坡 (1ms)");

    struct Case {
        std::string current;
        std::vector<ProbeResult> results;
        bool doSwitch;
        std::string target, reason;
    };
    ProbeResult sgBad{"singapore", 10ms, true, true, {}};
    ProbeResult bjDown{"beijing", 0ms, false, false, core::Error("x")};
    // The gain must reach the margin of 80 ms passed below: 300 to 230 saves 70 and stays, 300 to
    // 220 saves exactly 80 and switches. If the current region is unusable the margin does not
    // apply, so even 900 ms wins, but an unusable region is never the target. The current name is
    // compared as written: "Beijing" matches no result and is treated as a failed region.
    const Case cases[] = {
        {"singapore", {usable("singapore", 300), usable("beijing", 230)}, false, "", ""},
        {"singapore", {usable("singapore", 300), usable("beijing", 220)}, true, "beijing", "延迟由 300ms 降至 220ms"},
        {"singapore", {sgBad, usable("beijing", 900)}, true, "beijing", "当前区域探测失败或密钥无效"},
        {"singapore", {usable("singapore", 900), bjDown}, false, "", ""},
        {"singapore", {sgBad, bjDown}, false, "", ""},
        {"Beijing", {usable("singapore", 100), usable("beijing", 50)}, true, "beijing", "当前区域探测失败或密钥无效"},
    };
    for (const Case& c : cases) {
        auto d = ShouldAutoSwitchRegion(c.current, c.results, 80);
        EXPECT_EQ(d.doSwitch, c.doSwitch) << c.reason;
        EXPECT_EQ(d.target, c.target);
        EXPECT_EQ(d.reason, c.reason);
    }
}

constexpr auto kAnswered = std::chrono::seconds(60);

// The model-list stand-in: answers by path, records the Authorization header.
struct ProbeStandin {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards auths and release, which the server's threads and the test both use.
    std::mutex mu;
    std::vector<std::string> auths;
    std::condition_variable released;
    bool release = false;
    void releaseHeld() {
        {
            // Set under the mutex, so a handler that has just found the flag false cannot miss the
            // notification before it starts to wait.
            std::lock_guard lock(mu);
            release = true;
        }
        released.notify_all();
    }
    ProbeStandin() {
        auto handle = [this](int status, bool hold) {
            return [this, status, hold](const httplib::Request& req, httplib::Response& res) {
                {
                    // The block ends the lock before the wait below takes the same mutex again;
                    // without it a held request would block itself.
                    std::lock_guard lock(mu);
                    auths.push_back(req.get_header_value("Authorization"));
                }
                if (hold) {
                    std::unique_lock lock(mu);
                    // Waiting gives up the mutex, so other requests can still record their header
                    // meanwhile.
                    released.wait(lock, [this] { return release; });
                }
                res.status = status;
                res.set_content("{}", "application/json");
            };
        };
        server.Get("/ok/compatible-mode/v1/models", handle(200, false));
        server.Get("/denied/compatible-mode/v1/models", handle(401, false));
        server.Get("/missing/compatible-mode/v1/models", handle(404, false));
        // Answers only once released: whatever time-out the caller set passes first.
        server.Get("/slow/compatible-mode/v1/models", handle(200, true));
        // The port is known before the thread starts, so at() can build URLs as soon as the
        // constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~ProbeStandin() {
        // First of all, since a handler still held would keep the server's thread from ending and
        // the join would never return.
        releaseHeld();
        server.stop();
        thread.join();
    }
    ProbeTarget at(std::map<Region, std::string> paths) {
        return [this, paths](const Region& r) {
            return "http://127.0.0.1:" + std::to_string(port) + "/" + paths.at(r) + "/compatible-mode/v1/models";
        };
    }
};

TEST(Probe, ReachableUnauthorizedAndTimedOut) {
    ProbeStandin standin;
    // Answers that come are waited for; the limit only ends a test whose stand-in never answered.
    auto results = ProbeAllRegions(core::background(), {{"singapore", " sk-1 "}},
                                   kAnswered, standin.at({{"singapore", "ok"}, {"beijing", "denied"}}));
    // Both regions are probed although a key was given for just one.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Region, "singapore");
    EXPECT_TRUE(results[0].Usable());
    EXPECT_EQ(results[1].Region, "beijing");
    EXPECT_TRUE(results[1].Reachable);
    EXPECT_TRUE(results[1].Unauthorized);
    {
        std::lock_guard lock(standin.mu);
        // Sorted because the two requests may arrive in either order. The key was sent without its
        // blanks, and the region without a key sent a bare "Bearer".
        std::sort(standin.auths.begin(), standin.auths.end());
        EXPECT_EQ(standin.auths, (std::vector<std::string>{"Bearer", "Bearer sk-1"}));
    }

    auto missing = ProbeRegion(core::background(), "singapore", "k", kAnswered, standin.at({{"singapore", "missing"}}));
    // A 404 still counts as usable: the host answered and did not refuse the key.
    EXPECT_TRUE(missing.Usable());

    // The time-out is the caller's: a slow answer past it is a failure, not reachable.
    auto slow = ProbeRegion(core::background(), "singapore", "k", 200ms, standin.at({{"singapore", "slow"}}));
    EXPECT_FALSE(slow.Reachable);
    ASSERT_TRUE(slow.Err.has_value());
    EXPECT_EQ(slow.Label(), "新加坡 (不可用)");

    // A host that refuses the connection (no network) is unreachable too.
    auto refused = ProbeRegion(core::background(), "singapore", "k", kAnswered,
                               [](const Region&) { return std::string("http://127.0.0.1:9/compatible-mode/v1/models"); });
    EXPECT_FALSE(refused.Reachable);
    EXPECT_EQ(refused.Label(), "新加坡 (不可用)");
}

}  // namespace
}  // namespace orvanta::dashscope
