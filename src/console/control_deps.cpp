/*
 * Turns failures into the console's status texts. Device, sound and display errors are matched by
 * their wording in operatorErrorText, while file write errors are matched by system error number
 * in writeFailureCause. failureStatus builds on the first, UnsavedFilesNotice on the second, and
 * the notice also remembers whether the last login save failed.
 */
#include "console/control_deps.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "core/log.hpp"
#include "kit/widgets.hpp"

namespace orvanta::console {

void setStatus(kit::Label& status, std::string text) {
    status.SetText(std::move(text));
    status.Refresh();
}

std::string operatorErrorText(std::string_view error) {
    struct Known {
        std::string_view technical, told;
    };
    // The lower layers' failures that reach the operator, in the console's language; the log
    // keeps the technical text.
    static constexpr Known kKnown[] = {
        {"no active capture device found", "未找到可用的麦克风输入设备，请检查设备连接"},
        // The sound server's calls of the capture ("<call> failed: 0x<code>").
        {"pa_mainloop_new failed", "无法连接系统声音服务，请确认声音服务正在运行"},
        {"pa_context_new failed", "无法连接系统声音服务，请确认声音服务正在运行"},
        {"pa_context_connect failed", "无法连接系统声音服务，请确认声音服务正在运行"},
        {"pa_context_get_server_info failed", "系统声音服务没有应答，请确认声音服务正在运行"},
        {"pa_context_get_source_info_list failed", "无法读取麦克风列表，请确认声音服务正在运行"},
        {"pa_context_get_source_info_by_name failed", "所选的麦克风不可用，请重新选择输入设备"},
        {"pa_stream_", "麦克风音频流中断，请检查设备连接"},
        {"mix format", "麦克风的音频格式不受支持"},
        {"wave format", "麦克风的音频格式不受支持"},
        {"no compositing manager is running", "桌面未运行窗口合成器，无法显示透明窗口"},
        {"no transparent framebuffer", "该窗口不支持透明显示"},
        {"no colour key renderer is configured", "透明显示尚未就绪"},
    };
    // Matching is by substring and the first entry in table order wins, so a narrower text must
    // stand above a broader one. For example, "pa_stream_peek failed: 0x1" matches the
    // "pa_stream_" entry and reads as an interrupted microphone stream.
    for (const Known& k : kKnown) {
        if (error.find(k.technical) == std::string_view::npos) continue;
        // The returned text drops the technical wording, so it is logged here together with its
        // replacement.
        core::logf("[status] {} ({})", k.told, error);
        return std::string(k.told);
    }
    // An unknown error is shown word for word and is not logged here.
    return std::string(error);
}

std::string writeFailureCause(const core::Error& why) {
    switch (why.systemCode()) {
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间已满";
        case EACCES:
        case EPERM:
            return "没有写入权限";
        case EROFS:
            return "所在磁盘为只读";
        case ENOENT:
            return "所在文件夹不存在";
        // Here a parent in the path is a file; in the EISDIR case below the target itself is a
        // folder.
        case ENOTDIR:
            return "所在文件夹的位置被一个文件占用";
        case EISDIR:
            return "同名的文件夹占用了该文件的位置";
        case EIO:
            return "磁盘读写出错";
        case EMFILE:
        case ENFILE:
            return "打开的文件过多";
        case ENAMETOOLONG:
            return "路径过长";
        // Zero means the error carries no system number, so there is no cause to name.
        case 0:
            return "写入失败";
        default:
            // Keeps the number visible for unlisted causes: EBUSY, 16 on Linux, gives "写入失败（系统错误
            // 16）".
            return fmt::format("写入失败（系统错误 {}）", why.systemCode());
    }
}

std::optional<std::string> UnsavedFilesNotice::loginSaved(const std::filesystem::path& file, const core::Status& saved) {
    // Set on success as well as failure, so a later good save withdraws the addition in
    // settingsNotSaved.
    m_loginNotKept = !saved;
    if (saved) return std::nullopt;
    core::logf("login: the saved login was not written to {}: {}", file.string(), saved.error().text());
    return "状态：登录信息未能保存到 " + file.filename().string() + "，下次启动需重新输入 - " +
           writeFailureCause(saved.error());
}

// (The preferences log the file's whole path at each failed write.)
std::string UnsavedFilesNotice::settingsNotSaved(const std::filesystem::path& file, const core::Error& why) const {
    std::string text = "状态：设置未能保存到 " + file.filename().string() + " - " + writeFailureCause(why);
    if (m_loginNotKept) text += "；登录信息也未能保存，下次启动需重新输入";
    return text;
}

std::string failureStatus(std::string_view what, std::string_view error) {
    // With "读取背景图失败" and an error containing "mix format", the result is "状态：读取背景图失败 -
    // 麦克风的音频格式不受支持". A known error is also logged on the way.
    return "状态：" + std::string(what) + " - " + operatorErrorText(error);
}

}  // namespace orvanta::console
