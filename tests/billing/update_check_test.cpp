/*
 * Checks when a newer version is offered, when the update is forced and what the message says.
 * decideUpdate judges the published version information alone; checkForUpdates asks the server for
 * it first and treats each failure as no offer; startUpdateCheck runs that check through a
 * launcher and posts an offer as a task.
 */
#include "billing/update_check.hpp"

#include <gtest/gtest.h>

#include "billing/net_transport.hpp"
#include "support/account_server.hpp"

namespace orvanta::billing {
namespace {

TEST(UpdateDecision, Table) {
    struct Case {
        LatestVersionInfo info;
        bool offered;
        int newer;
        bool forced;
    };
    // The running version is 1.1.3, and newer counts the listed versions above it: 1.2.0 and 1.1.4
    // count but 1.1.3 does not, giving 2. Two is still optional and three is forced. The list's
    // order does not matter, and an empty list gives 0 without blocking the offer.
    const Case cases[] = {
        {{"1.1.3", "", "", {}}, false, 0, false},
        {{"", "", "", {"9.0"}}, false, 0, false},
        {{"1.1.2", "", "", {"1.1.2"}}, false, 0, false},
        {{"1.2.0", "", "", {"1.2.0", "1.1.4", "1.1.3"}}, true, 2, false},
        {{"1.3.0", "", "", {"1.3.0", "1.2.1", "1.2.0", "1.1.9"}}, true, 4, true},
        {{"2.0", "", "", {}}, true, 0, false},
        {{"1.1.6", "", "", {"1.1.4", "1.1.5", "1.1.6"}}, true, 3, true},
    };
    for (const auto& c : cases) {
        auto offer = decideUpdate(c.info);
        ASSERT_EQ(offer.has_value(), c.offered) << c.info.version;
        // An empty optional must not be dereferenced below.
        if (!offer) continue;
        EXPECT_EQ(offer->newerCount, c.newer) << c.info.version;
        EXPECT_EQ(offer->forced, c.forced) << c.info.version;
    }
}

TEST(UpdateDecision, MessageTexts) {
    LatestVersionInfo info{"1.3.0", "  修复若干问题\n", "", {"1.3.0", "1.2.1", "1.2.0", "1.1.9"}};
    auto forced = decideUpdate(info);
    ASSERT_TRUE(forced);
    // The notes go in untrimmed, so their own line feed comes before the two that open the forced
    // notice.
    EXPECT_EQ(forced->message,
              "发现新版本 v1.3.0（当前 v1.1.3）。\n\n更新内容：\n  修复若干问题\n"
              "\n\n您已经落后 4 个版本没有更新，必须更新后才能继续使用。");
    // Notes of white space alone drop their whole section, and without a list nothing counts as
    // missed, so the forced notice goes too.
    info.notes = " \n\t";
    info.recent_versions = {};
    auto optional = decideUpdate(info);
    ASSERT_TRUE(optional);
    EXPECT_EQ(optional->message, "发现新版本 v1.3.0（当前 v1.1.3）。");
}

TEST(UpdateCheck, AsksTheServerAndStaysSilentOnFailure) {
    testing::AccountServer server;
    auto client = NewClientWithFailover({server.baseURL()});
    EXPECT_FALSE(checkForUpdates(*client)) << "the server publishes this version";
    server.setLatestVersion({{"version", "1.2.0"}, {"notes", "x"}, {"recent_versions", {"1.2.0", "1.1.4", "1.1.3"}}});
    auto offer = checkForUpdates(*client);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->newerCount, 2);
    EXPECT_FALSE(offer->forced);
    EXPECT_EQ(client->DownloadPageURL(), server.baseURL() + "/download");
    // The server still publishes 1.2.0, so an empty result here comes from the failed answer and
    // not from the version.
    server.injectReply("/api/v1/latest-version", 503, R"({"error":"maintenance"})");
    EXPECT_FALSE(checkForUpdates(*client));
    // Valid JSON with a version that is not text is handled like a failed request.
    server.injectReply("/api/v1/latest-version", 200, R"({"version": 12})");
    EXPECT_FALSE(checkForUpdates(*client));
    auto dead = NewClientWithFailover({testing::AccountServer::deadBaseURL()});
    EXPECT_FALSE(checkForUpdates(*dead));
}

// Keeps posted tasks unrun. The unnamed namespace lets other test sources define a type of the
// same name.
struct CapturingSink final : core::TaskSink {
    std::vector<std::pair<std::string, std::function<void()>>> tasks;
    void post(std::string_view source, std::function<void()> fn, core::TaskKind) override {
        tasks.emplace_back(std::string(source), std::move(fn));
    }
};

TEST(UpdateCheck, TheTaskPostsAnOfferOnlyWhenThereIsOne) {
    testing::AccountServer server;
    auto client = NewClientWithFailover({server.baseURL()});
    CapturingSink sink;
    std::string taskName;
    auto go = [&](std::string name, std::function<void()> fn) {
        taskName = name;
        fn();
    };
    std::optional<UpdateOffer> shown;
    startUpdateCheck(
        client, sink, [&](UpdateOffer o) { shown = o; }, go);
    EXPECT_EQ(taskName, "check_for_updates");
    // The task name shows that the check did run, so the empty sink means there was nothing to
    // offer.
    EXPECT_TRUE(sink.tasks.empty());
    server.setLatestVersion({{"version", "2.0"}});
    startUpdateCheck(
        client, sink, [&](UpdateOffer o) { shown = o; }, go);
    ASSERT_EQ(sink.tasks.size(), 1u);
    EXPECT_EQ(sink.tasks[0].first, "update_available");
    // The callback sets shown only when the posted task runs.
    sink.tasks[0].second();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->info.version, "2.0");
    EXPECT_EQ(shown->newerCount, 0);
}

}  // namespace
}  // namespace orvanta::billing
