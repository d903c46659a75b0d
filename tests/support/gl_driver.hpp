#pragma once
// Keeps the GL driver loaded for the whole test process, as it stays for the one run of the
// program. A test process runs and ends GLFW many times, and glfwTerminate unloads the driver
// (Mesa's swrast_dri.so under Xvfb) with the display. Mesa keeps state for the life of the
// process behind its globals (the processor topology it reads once, on AMD processors), and
// once the driver is gone that state looks leaked to LeakSanitizer, every frame of it in an
// unknown module (tests/sanitizer/gl_library_unload.c). Call it once a GL context exists.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

inline void keepGlDriverLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (auto& d : drivers) dlopen(d.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace orvanta::testing
