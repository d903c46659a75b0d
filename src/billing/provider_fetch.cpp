/*
 * Fetches the provider rows on a background task and hands them to apply from a second task posted
 * to the sink. The sink is captured by reference, so it must outlive the background task.
 */
#include "billing/provider_fetch.hpp"

#include "core/log.hpp"

namespace orvanta::billing {

void fetchRemoteAPIConfig(std::shared_ptr<Client> client, core::TaskSink& sink,
                          std::function<void(std::vector<APIProviderConfig>)> apply, core::SafeGo go) {
    go("fetch_remote_api_config", [client = std::move(client), &sink, apply = std::move(apply)] {
        auto rows = client->GetAPIConfig();
        if (!rows) {
            core::logf("[api-config] 拉取远程接口配置失败，继续使用本地配置: {}", rows.error().text());
            return;
        }
        if (rows->empty()) return;
        sink.post("api_config_apply", [apply, rows = std::move(*rows)] { apply(rows); });
    });
}

}  // namespace orvanta::billing
