/*
 * Decides whether a release is worth announcing and builds its text. startUpdateCheck runs
 * checkForUpdates in the background, which passes the server's answer to decideUpdate, and an
 * offer is shown through the sink. The sink is captured by reference and must outlive that task.
 */
#include "billing/update_check.hpp"

#include <fmt/format.h>

#include "billing/version_compare.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

std::string updateMessage(const LatestVersionInfo& info, std::string_view current) {
    std::string msg = fmt::format("发现新版本 v{}（当前 v{}）。", info.version, current);
    if (!core::trim(info.notes).empty()) msg += "\n\n更新内容：\n" + info.notes;
    return msg;
}

std::optional<UpdateOffer> decideUpdate(const LatestVersionInfo& info, std::string_view current) {
    // The empty check is needed on its own, since Compare would read an empty version as 0.
    if (info.version.empty() || Compare(info.version, current) <= 0) return std::nullopt;
    UpdateOffer offer;
    offer.info = info;
    for (const auto& v : info.recent_versions) {
        // With 1.1.3 running, a list of 1.1.5, 1.1.4 and 1.1.3 counts 2 and stays optional; adding
        // 1.2.0 makes it 3 and forces the update.
        if (Compare(v, current) > 0) ++offer.newerCount;
    }
    offer.forced = offer.newerCount >= kForcedUpdateBehind;
    offer.message = updateMessage(info, current);
    if (offer.forced)
        offer.message += fmt::format("\n\n您已经落后 {} 个版本没有更新，必须更新后才能继续使用。", offer.newerCount);
    return offer;
}

std::optional<UpdateOffer> checkForUpdates(Client& client, std::string_view current) {
    auto info = client.GetLatestVersion();
    if (!info) return std::nullopt;
    return decideUpdate(*info, current);
}

void startUpdateCheck(std::shared_ptr<Client> client, core::TaskSink& sink, std::function<void(UpdateOffer)> show,
                      core::SafeGo go) {
    go("check_for_updates", [client = std::move(client), &sink, show = std::move(show)] {
        auto offer = checkForUpdates(*client);
        if (!offer) return;
        sink.post("update_available", [show, offer = std::move(*offer)] { show(offer); });
    });
}

}  // namespace orvanta::billing
