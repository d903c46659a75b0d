#pragma once
// Credentials handed to a recognition engine at run time (remote provider rows, region switch).
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/strings.hpp"
#include "dashscope/region.hpp"

namespace orvanta::asr {

// Takes every non-blank value, trimmed, into a settings record with BaseURL, APIKey, Model, Region
// and WorkspaceID. A workspace id that is not valid is not taken and its error is returned; the
// other values are taken all the same. The caller holds the record's lock.
template <class Config>
core::Status applyCredentials(Config& cfg, std::string_view baseURL, std::string_view apiKey, std::string_view model,
                              std::string_view region, const core::Result<std::string>& workspace) {
    auto take = [](std::string& field, std::string_view value) {
        if (!core::trim(value).empty()) field = std::string(core::trim(value));
    };
    take(cfg.BaseURL, baseURL);
    take(cfg.APIKey, apiKey);
    take(cfg.Model, model);
    take(cfg.Region, region);
    if (!workspace) return core::fail(workspace.error());
    if (!workspace->empty()) cfg.WorkspaceID = *workspace;
    return {};
}

}  // namespace orvanta::asr
