#pragma once
// The diagnostic label of each window ("main", "speaker", "background_image", ...): the name the
// window's log lines carry. One table for the process, under a read-write lock.
#include <map>
#include <string>
#include <string_view>

namespace orvanta::kit {
class NativeWindow;
}

namespace orvanta::display {

// Registers the label of a window; ignored for no window or an empty label.
void setWindowDiagLabel(const kit::NativeWindow* window, std::string_view label);
// "nil" for no window, "unknown" when none is registered.
std::string windowDiagLabel(const kit::NativeWindow* window);
// A copy of the table.
std::map<const kit::NativeWindow*, std::string> windowDiagLabels();

}  // namespace orvanta::display
