#include "kit/preferences.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orvanta::kit {
namespace {
constexpr auto kWriteDelay = std::chrono::milliseconds(100);
}

std::filesystem::path FilePreferenceStore::fileFor(const std::string& appId) {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::filesystem::path(h) / ".config";
    else base = ".config";
    return base / appId / "preferences.json";
}

FilePreferenceStore::FilePreferenceStore(std::filesystem::path file) : m_file(std::move(file)) {
    auto bytes = core::readFile(m_file);
    if (bytes) {
        std::map<std::string, Value, std::less<>> values;
        bool damaged = false;
        try {
            auto doc = nlohmann::json::parse(*bytes);
            if (!doc.is_object()) throw std::runtime_error("not an object");
            for (auto& [k, v] : doc.items()) {
                if (v.is_boolean()) values[k] = v.get<bool>();
                else if (v.is_number_integer()) values[k] = v.get<long long>();
                else if (v.is_number_float()) values[k] = v.get<double>();
                else if (v.is_string()) values[k] = v.get<std::string>();
            }
        } catch (const std::exception& e) {
            damaged = true;
            // Keep the damaged file aside: the next write must not lose what it held.
            std::filesystem::path aside = m_file;
            aside += ".damaged";
            std::error_code ec;
            std::filesystem::copy_file(m_file, aside, std::filesystem::copy_options::overwrite_existing, ec);
            core::logf("preferences: {} is damaged ({}); kept as {}", m_file.string(), e.what(), aside.string());
        }
        if (!damaged) replaceAll(std::move(values));
    } else if (!bytes.error().is(core::errc::not_found)) {
        core::logf("preferences: cannot read {}: {}", m_file.string(), bytes.error().text());
    }
    m_writer = std::thread([this] { writerLoop(); });
}

FilePreferenceStore::~FilePreferenceStore() {
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_writer.joinable()) m_writer.join();
    Flush();
}

void FilePreferenceStore::changed() {
    {
        std::lock_guard lock(m_mu);
        m_dirty = true;
        m_generation++;
    }
    m_cv.notify_all();
}

void FilePreferenceStore::writerLoop() {
    std::unique_lock lock(m_mu);
    for (;;) {
        m_cv.wait(lock, [&] { return m_stop || m_dirty; });
        if (m_stop) return;
        // Let a burst of changes settle into one write.
        m_cv.wait_for(lock, kWriteDelay, [&] { return m_stop; });
        if (m_stop) return;
        lock.unlock();
        writeNow();
        lock.lock();
    }
}

void FilePreferenceStore::Flush() {
    {
        std::lock_guard lock(m_mu);
        if (!m_dirty && !m_failed) return;
        m_dirty = true;
    }
    writeNow();
}

void FilePreferenceStore::writeNow() {
    std::lock_guard write(m_writeMu);
    std::uint64_t gen;
    {
        std::lock_guard lock(m_mu);
        if (!m_dirty) return;
        m_dirty = false;
        gen = m_generation;
    }
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : snapshot()) {
        std::visit([&](const auto& x) { doc[k] = x; }, v);
    }
    auto st = core::writeFileAtomic(m_file, doc.dump(2) + "\n");
    std::lock_guard lock(m_mu);
    if (!st) {
        core::logf("preferences: cannot write {}: {}", m_file.string(), st.error().text());
        m_failed = true;  // the flush at the end tries once more
        return;
    }
    m_failed = false;
    m_written = gen;
}

}  // namespace orvanta::kit
