#pragma once
// The update check: whether the server's newest release is newer than this build, how many
// published releases this build is behind, and the text that announces it.
#include <optional>
#include <string>
#include <string_view>

#include <functional>
#include <memory>

#include "billing/client.hpp"
#include "billing/protocol.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::billing {

inline constexpr std::string_view kAppVersion = "1.1.3";
// From this many newer published releases on, the update is forced.
inline constexpr int kForcedUpdateBehind = 3;

struct UpdateOffer {
    LatestVersionInfo info;
    int newerCount = 0;   // entries of recent_versions newer than this build
    bool forced = false;  // newerCount >= kForcedUpdateBehind
    std::string message;  // the dialog text, with the forced sentence when forced
};

// nullopt when there is nothing newer (or no version at all).
std::optional<UpdateOffer> decideUpdate(const LatestVersionInfo& info, std::string_view current = kAppVersion);

// "发现新版本 v%s（当前 v%s）。" with the notes appended when they are not blank.
std::string updateMessage(const LatestVersionInfo& info, std::string_view current = kAppVersion);

// Asks the server (no token) and decides; every failure is silently no offer.
std::optional<UpdateOffer> checkForUpdates(Client& client, std::string_view current = kAppVersion);

// The background task "check_for_updates": an offer is posted as the UI task "update_available".
void startUpdateCheck(std::shared_ptr<Client> client, core::TaskSink& sink, std::function<void(UpdateOffer)> show,
                      core::SafeGo go = core::safeGoFunc());

}  // namespace orvanta::billing
