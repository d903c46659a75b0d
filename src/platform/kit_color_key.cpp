#include "platform/window_control.hpp"

#include "kit/window.hpp"

namespace orvanta::platform {

std::function<void(kit::NativeWindow&, std::optional<core::Rgba>)> KitColorKeyRenderer() {
    return [](kit::NativeWindow& native, std::optional<core::Rgba> key) {
        auto* window = dynamic_cast<kit::Window*>(&native);
        if (window == nullptr) return;
        // Cleared to alpha 0 so that, with key-coloured fills also drawn as alpha 0, the
        // compositor shows the desktop wherever the key colour is painted.
        window->SetClearColor(key ? std::optional(core::Rgba{0, 0, 0, 0}) : std::nullopt);
        window->SetColorKey(key);
    };
}

}  // namespace orvanta::platform
