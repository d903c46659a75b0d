#pragma once
// The console's input and output code pages. Linux terminals are UTF-8 already, so the layer
// reports 65001 and has nothing to switch; the switching rule stays testable with a fake.
#include <cstdint>

#include "core/error.hpp"

namespace orvanta::platform {

inline constexpr std::uint32_t kCodePageUtf8 = 65001;

class ConsoleCodePages {
public:
    virtual ~ConsoleCodePages() = default;
    virtual std::uint32_t outputCodePage() = 0;  // 0 without a console
    virtual std::uint32_t inputCodePage() = 0;
    virtual core::Status setOutputCodePage(std::uint32_t cp) = 0;
    virtual core::Status setInputCodePage(std::uint32_t cp) = 0;
};

// The process's console: UTF-8 on both sides.
ConsoleCodePages& systemConsoleCodePages();

}  // namespace orvanta::platform
