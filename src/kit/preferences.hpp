#pragma once
// The persisted preference store of one application id: JSON in
// $XDG_CONFIG_HOME (else ~/.config)/<id>/preferences.json, written atomically shortly after every
// change by a writer thread, flushed when the event loop ends and again when the process ends
// through core::exitProcess. Safe from any thread; never reports errors to callers (failures are
// logged, and told to the write-failure handler when one is set).
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/prefs.hpp"

namespace orvanta::kit {

namespace detail {
// Marks a UI callback the toolkit runs for the operator's own input: a click, typing, a pick from
// a list, a dialog answer, a drag. Preferences set while one runs on this thread are changes made
// on purpose.
class OperatorActionScope {
public:
    OperatorActionScope();
    ~OperatorActionScope();
    OperatorActionScope(const OperatorActionScope&) = delete;
    OperatorActionScope& operator=(const OperatorActionScope&) = delete;
};
bool inOperatorAction();
}  // namespace detail

class FilePreferenceStore final : public core::MemoryPreferenceStore {
public:
    // Loads the file. A file that exists but does not load (unreadable, not a regular file, too
    // large, not a JSON object of plain values) is logged, the defaults are used, and the file is
    // left as it is until the operator changes a preference on purpose; that first write keeps
    // it aside as "<name>.damaged" (or "<name>.damaged.<n>" when that exists).
    explicit FilePreferenceStore(std::filesystem::path file);
    ~FilePreferenceStore() override;

    // Writes pending changes now (the caller's thread), after a write in progress has finished.
    void Flush();
    const std::filesystem::path& File() const { return m_file; }
    // True while a file that did not load is kept as it is.
    bool KeepingDamagedFile() const;
    // Told, on the writer's thread, whenever a write fails (the disk full, the folder read-only),
    // with the preferences file and the reason (whose systemCode() is the system's error number).
    using WriteFailureHandler = std::function<void(const std::filesystem::path& file, const core::Error& why)>;
    void SetWriteFailureHandler(WriteFailureHandler handler);

    // The file used for an application id.
    static std::filesystem::path fileFor(const std::string& appId);

protected:
    void changed() override;

private:
    void writerLoop();
    void writeNow();
    // The last flush, from core::exitProcess: after it no write starts, so none is cut off.
    void flushAndSeal();
    bool keepDamagedAside();

    std::filesystem::path m_file;
    std::mutex m_writeMu;  // serialises writes
    mutable std::mutex m_mu;  // guards the flags below
    std::condition_variable m_cv;
    bool m_dirty = false, m_stop = false, m_failed = false, m_sealed = false;
    bool m_held = false;        // the file did not load: not written over yet
    bool m_deliberate = false;  // the operator changed a preference since
    std::optional<core::ExitHook> m_exitHook;
    WriteFailureHandler m_onWriteFailure;  // guarded by m_mu
    std::thread m_writer;
};

}  // namespace orvanta::kit
