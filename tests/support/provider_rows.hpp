#pragma once
// One provider row as the account server delivers it, for the tests of the provider cache and
// of the application of the rows.
#include <cstdint>
#include <string>

#include "billing/protocol.hpp"

namespace orvanta::testing {

inline billing::APIProviderConfig providerRow(std::string kind, std::string provider, std::string region = {},
                                              std::string key = {}, std::string endpoint = {}, std::string model = {},
                                              std::int64_t timeout = 0, std::string extra = {}) {
    billing::APIProviderConfig r;
    r.kind = std::move(kind);
    r.provider = std::move(provider);
    r.region = std::move(region);
    r.api_key = std::move(key);
    r.endpoint = std::move(endpoint);
    r.model = std::move(model);
    r.timeout_ms = timeout;
    r.extra = std::move(extra);
    return r;
}

}  // namespace orvanta::testing
