#include "console/control_deps.hpp"

#include "core/log.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

void setStatus(kit::Label& status, std::string text) {
    status.SetText(std::move(text));
    status.Refresh();
}

std::string operatorErrorText(std::string_view error) {
    struct Known {
        std::string_view technical, told;
    };
    // The lower layers' failures that reach the operator, in the console's language; the log
    // keeps the technical text.
    static constexpr Known kKnown[] = {
        {"no active capture device found", "未找到可用的麦克风输入设备，请检查设备连接"},
        {"no compositing manager is running", "桌面未运行窗口合成器，无法显示透明窗口"},
        {"no transparent framebuffer", "该窗口不支持透明显示"},
        {"no colour key renderer is configured", "透明显示尚未就绪"},
    };
    for (const Known& k : kKnown) {
        if (error.find(k.technical) == std::string_view::npos) continue;
        core::logf("[status] {} ({})", k.told, error);
        return std::string(k.told);
    }
    return std::string(error);
}

std::string failureStatus(std::string_view what, std::string_view error) {
    return "状态：" + std::string(what) + " - " + operatorErrorText(error);
}

}  // namespace orvanta::console
