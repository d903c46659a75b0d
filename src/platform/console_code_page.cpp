/*
 * Reports 65001 for both directions and accepts only that value when set, so asking for 437 fails
 * with invalid_argument.
 */
#include "platform/console_code_page.hpp"

namespace orvanta::platform {
namespace {
class Utf8Console final : public ConsoleCodePages {
public:
    std::uint32_t outputCodePage() override { return kCodePageUtf8; }
    std::uint32_t inputCodePage() override { return kCodePageUtf8; }
    core::Status setOutputCodePage(std::uint32_t cp) override { return check(cp); }
    core::Status setInputCodePage(std::uint32_t cp) override { return check(cp); }

private:
    static core::Status check(std::uint32_t cp) {
        if (cp == kCodePageUtf8) return {};
        return core::fail("invalid argument", core::errc::invalid_argument);
    }
};
}  // namespace

ConsoleCodePages& systemConsoleCodePages() {
    // Created on first use and not deleted, so the reference stays valid even while static objects
    // are destroyed.
    static auto* console = new Utf8Console;
    return *console;
}

}  // namespace orvanta::platform
