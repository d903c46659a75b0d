/*
 * Loads a settings document through ReadFileOrEmbedded and a decode callback, and keeps one
 * mutex-guarded list per process of files whose last load failed. loadSettingsDocument passes its
 * outcome to noteSettingsLoad, which adds, replaces or removes an entry; settingsFilesNotLoaded
 * returns a copy, so callers read it without the lock.
 */
#include "configs/settings_files.hpp"

#include <algorithm>
#include <mutex>

#include "core/log.hpp"

namespace orvanta::configs {
namespace {

struct Record {
    std::mutex mu;
    std::vector<SettingsFileFault> faults;
};

Record& record() {
    static Record r;
    return r;
}

}  // namespace

std::vector<SettingsFileFault> settingsFilesNotLoaded() {
    std::lock_guard lock(record().mu);
    return record().faults;
}

void noteSettingsLoad(const std::filesystem::path& path, std::optional<core::Error> notLoaded) {
    // Entries are keyed by base name alone: a/x.json and b/x.json would share one entry.
    std::string file = path.filename().string();
    std::lock_guard lock(record().mu);
    auto& faults = record().faults;
    auto it = std::find_if(faults.begin(), faults.end(), [&](const auto& f) { return f.file == file; });
    if (!notLoaded) {
        if (it != faults.end()) faults.erase(it);
    } else if (it != faults.end()) {
        // Replaced in place, so a file that keeps failing keeps its position in the list.
        it->why = std::move(*notLoaded);
    } else {
        faults.push_back({std::move(file), std::move(*notLoaded)});
    }
}

namespace detail {

core::Status loadSettingsDocument(const std::filesystem::path& path, std::string_view tag,
                                  const std::function<core::Status(const ConfigDocument&)>& decode,
                                  const EmbeddedReader& embedded) {
    auto doc = ReadFileOrEmbedded(path.string(), embedded);
    if (!doc) {
        noteSettingsLoad(path, doc.error().is(core::errc::not_found) ? std::nullopt
                                                                     : std::optional<core::Error>(doc.error()));
        return std::unexpected(doc.error());
    }
    if (doc->fileError)
        core::logf("{} {} 读取失败，本次使用内置默认设置，文件保持原样: {}", tag, path.string(), doc->fileError->text());
    auto st = decode(*doc);
    // With the embedded text, the record tells what happened to the file; the result of decode
    // goes only to the caller.
    if (doc->fromFile)
        noteSettingsLoad(path, st ? std::nullopt : std::optional<core::Error>(st.error()));
    else
        noteSettingsLoad(path, doc->fileError);
    return st;
}

}  // namespace detail
}  // namespace orvanta::configs
