// A bare toolkit window: one window with a background and a button, nothing else, so that
// console_talk can time how long the toolkit alone takes from exec to its first frame on the
// screen (the button's accent colour, found the same way as the console's login button). Runs
// until its window is closed.
//
//   kit_bare_window
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"

using namespace orvanta;

int main() {
    if (!std::getenv("DISPLAY")) {
        std::puts("kit_bare_window: DISPLAY is not set; run under Xvfb");
        return 2;
    }
    auto app = kit::App::New("com.orvanta.bench.bare");
    auto window = app->NewWindow("kit bare window");
    auto button = std::make_shared<kit::Button>("Log in");
    button->SetImportance(kit::Importance::High);
    window->SetContent(kit::NewStack({std::make_shared<kit::Rectangle>(core::Rgba{250, 250, 250, 255}), kit::NewCenter(button)}));
    window->Resize({640, 480});
    window->Show();
    auto st = app->Run();
    if (!st) {
        std::printf("kit_bare_window: %s\n", st.error().text().c_str());
        return 1;
    }
    return 0;
}
