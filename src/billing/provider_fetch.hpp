#pragma once
// Fetching the account server's provider configurations in the background, after a login.
#include <functional>
#include <memory>
#include <vector>

#include "billing/client.hpp"
#include "billing/protocol.hpp"
#include "core/tasks.hpp"
#include "core/ui_tasks.hpp"

namespace orvanta::billing {

// Background task "fetch_remote_api_config": the rows, then "api_config_apply" posted with them.
// A failed fetch is logged and changes nothing; an empty list changes nothing either.
void fetchRemoteAPIConfig(std::shared_ptr<Client> client, core::TaskSink& sink,
                          std::function<void(std::vector<APIProviderConfig>)> apply,
                          core::SafeGo go = core::safeGoFunc());

}  // namespace orvanta::billing
