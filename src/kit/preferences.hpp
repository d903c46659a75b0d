#pragma once
// The persisted preference store of one application id: JSON in
// $XDG_CONFIG_HOME (else ~/.config)/<id>/preferences.json, written atomically shortly after every
// change by a writer thread, and flushed when the event loop ends. Safe from any thread; never
// reports errors to callers (failures are logged).
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/prefs.hpp"

namespace orvanta::kit {

class FilePreferenceStore final : public core::MemoryPreferenceStore {
public:
    // Loads the file; a damaged file is logged and kept aside as "<name>.damaged", so nothing
    // saved in it is overwritten.
    explicit FilePreferenceStore(std::filesystem::path file);
    ~FilePreferenceStore() override;

    // Writes pending changes now (the caller's thread).
    void Flush();
    const std::filesystem::path& File() const { return m_file; }

    // The file used for an application id.
    static std::filesystem::path fileFor(const std::string& appId);

protected:
    void changed() override;

private:
    void writerLoop();
    void writeNow();

    std::filesystem::path m_file;
    std::mutex m_writeMu;  // serialises writes
    std::mutex m_mu;       // guards the flags below
    std::condition_variable m_cv;
    bool m_dirty = false, m_stop = false, m_failed = false;
    std::uint64_t m_generation = 0, m_written = 0;
    std::thread m_writer;
};

}  // namespace orvanta::kit
