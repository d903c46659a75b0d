/*
 * Turns an update offer into a dialog and carries out the user's answer. startCheckForUpdates
 * hands the billing check a callback that builds the dialog's texts from the offer and shows it
 * over the window; the confirm button leads to confirmUpdate. The actions are copied into the
 * button callbacks, so they outlive the call that showed the dialog.
 */
#include "console/account/update_dialogs.hpp"

#include "kit/app.hpp"
#include "kit/dialogs.hpp"
#include "kit/layouts.hpp"
#include "kit/widgets.hpp"
#include "kit/window.hpp"

namespace orvanta::console {

std::optional<std::string> openableURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    // The unsigned type matters: bytes from 0x80 up pass, while as negative signed values they
    // would count as below 0x20.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    auto hostEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, hostEnd);
    // Everything up to the last '@' is user information: "a@b:80" becomes "b:80", and the host is
    // then "b".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A bracketed host keeps its colons: "[::1]:80" gives "[::1]". Without a closing ']' find
    // returns npos, npos + 1 wraps to 0, and the empty host refuses the URL.
    auto host = authority.substr(0, authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':'));
    if (host.empty()) return std::nullopt;
    return std::string(url);
}

UpdateDialogSpec updateDialogSpec(const billing::UpdateOffer& offer) {
    UpdateDialogSpec spec;
    spec.forced = offer.forced;
    spec.message = offer.message;
    if (offer.forced) {
        spec.title = "必须更新";
        spec.confirm = "前往更新并退出";
    } else {
        spec.title = "发现新版本";
        spec.confirm = "去下载";
        spec.dismiss = "以后再说";
    }
    return spec;
}

void confirmUpdate(const UpdateDialogSpec& spec, const UpdateDialogActions& actions) {
    // The address is asked for at the click, not when the dialog is built.
    if (actions.downloadPageURL && actions.openURL) {
        if (auto url = openableURL(actions.downloadPageURL())) actions.openURL(*url);
    }
    if (spec.forced && actions.quit) actions.quit();
}

void showUpdateDialog(const std::shared_ptr<kit::Window>& window, const billing::UpdateOffer& offer,
                      UpdateDialogActions actions) {
    auto spec = updateDialogSpec(offer);
    if (!spec.forced) {
        kit::ShowConfirmWithLabels(spec.title, spec.message, spec.confirm, spec.dismiss,
                                   [spec, actions](bool ok) {
                                       if (ok) confirmUpdate(spec, actions);
                                   },
                                   window);
        return;
    }
    auto text = std::make_shared<kit::Label>(spec.message);
    text->SetWrapping(kit::Wrapping::Word);
    auto button = std::make_shared<kit::Button>(spec.confirm, [spec, actions] { confirmUpdate(spec, actions); });
    button->SetImportance(kit::Importance::High);
    kit::ShowCustomWithoutButtons(spec.title, kit::NewVBox({text, button}), window);
}

void startCheckForUpdates(const std::shared_ptr<kit::Window>& window, std::shared_ptr<billing::Client> client,
                          core::TaskSink& postUI, std::function<void()> quit, core::SafeGo go) {
    UpdateDialogActions actions;
    actions.downloadPageURL = [client] { return client->DownloadPageURL(); };
    actions.openURL = [](const std::string& url) { (void)kit::OpenURL(url); };
    actions.quit = std::move(quit);
    // The check may finish after the window is gone; the offer is then dropped, and the callback
    // does not keep the window alive.
    std::weak_ptr<kit::Window> weak = window;
    billing::startUpdateCheck(
        client, postUI,
        [weak, actions](billing::UpdateOffer offer) {
            if (auto w = weak.lock()) showUpdateDialog(w, offer, actions);
        },
        std::move(go));
}

}  // namespace orvanta::console
