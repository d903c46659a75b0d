#include "console/control_deps.hpp"

#include "kit/widgets.hpp"

namespace orvanta::console {

void setStatus(kit::Label& status, std::string text) {
    status.SetText(std::move(text));
    status.Refresh();
}

std::string failureStatus(std::string_view what, std::string_view error) {
    return "状态：" + std::string(what) + " - " + std::string(error);
}

}  // namespace orvanta::console
