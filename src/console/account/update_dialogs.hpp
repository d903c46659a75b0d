#pragma once
// The dialogs of the update check: an optional offer ("去下载" / "以后再说") or, far enough behind,
// a forced one whose only button opens the download page and quits.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "billing/update_check.hpp"

namespace orvanta::kit {
class Window;
}

namespace orvanta::console {

// The URL when it is an absolute http(s) URL with a host and nothing that a URL cannot hold
// (white space, control characters); else nothing opens.
std::optional<std::string> openableURL(std::string_view url);

struct UpdateDialogSpec {
    bool forced = false;
    std::string title;    // "发现新版本" or "必须更新"
    std::string message;  // offer.message (the forced sentence is part of it)
    std::string confirm;  // "去下载" or "前往更新并退出"
    std::string dismiss;  // "以后再说"; empty for the forced dialog
};
UpdateDialogSpec updateDialogSpec(const billing::UpdateOffer& offer);

struct UpdateDialogActions {
    std::function<std::string()> downloadPageURL;  // the client's DownloadPageURL
    std::function<void(const std::string& url)> openURL;
    std::function<void()> quit;  // ends the event loop without the shutdown routine
};

// What the dialog's confirm button does: opens the page (when the URL is openable) and, for the
// forced dialog, quits even when nothing opened.
void confirmUpdate(const UpdateDialogSpec& spec, const UpdateDialogActions& actions);

// The UI task "update_available": shows the dialog over the window.
void showUpdateDialog(const std::shared_ptr<kit::Window>& window, const billing::UpdateOffer& offer,
                      UpdateDialogActions actions);

// checkForUpdates: the background task "check_for_updates" with the dialog as its UI task.
void startCheckForUpdates(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                          core::TaskSink& postUI, std::function<void()> quit, core::SafeGo go = core::safeGoFunc());

}  // namespace orvanta::console
