/*
 * Keeps a process-wide table from window pointer to log label; lookups share the lock and
 * registration takes it alone.
 */
#include "display/windows/window_diag_labels.hpp"

#include <mutex>
#include <shared_mutex>

namespace orvanta::display {

namespace {
std::shared_mutex g_labelsMu;
// Allocated once and kept until the process ends, so labels can still be read while other static
// objects are being destroyed.
std::map<const kit::NativeWindow*, std::string>& labels() {
    static auto* table = new std::map<const kit::NativeWindow*, std::string>();
    return *table;
}
}  // namespace

void setWindowDiagLabel(const kit::NativeWindow* window, std::string_view label) {
    if (!window || label.empty()) return;
    std::unique_lock lock(g_labelsMu);
    labels()[window] = std::string(label);
}

std::string windowDiagLabel(const kit::NativeWindow* window) {
    if (!window) return "nil";
    std::shared_lock lock(g_labelsMu);
    auto it = labels().find(window);
    return it == labels().end() ? std::string("unknown") : it->second;
}

std::map<const kit::NativeWindow*, std::string> windowDiagLabels() {
    std::shared_lock lock(g_labelsMu);
    return labels();
}

}  // namespace orvanta::display
