/*
 * Reads both console code pages before changing either, then switches output and input
 * independently, so a failure on one does not stop the other.
 */
#include "console/entry.hpp"

namespace orvanta::console {

void ensureConsoleEncoding(platform::ConsoleCodePages& console) {
    std::uint32_t out = console.outputCodePage();
    std::uint32_t in = console.inputCodePage();
    if (out != 0 && out != platform::kCodePageUtf8) (void)console.setOutputCodePage(platform::kCodePageUtf8);
    if (in != 0 && in != platform::kCodePageUtf8) (void)console.setInputCodePage(platform::kCodePageUtf8);
}

}  // namespace orvanta::console
