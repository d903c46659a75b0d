/*
 * Keeps preferences in memory and mirrors them to a JSON file. A change only sets flags under m_mu
 * and wakes the writer thread, which waits briefly and then calls writeNow; Flush calls the same
 * function on its caller's thread. Writes are serialised by m_writeMu, taken before m_mu wherever
 * both are needed. A file that failed to load sets m_held, which blocks writing until a change
 * made inside an OperatorActionScope arrives.
 */
#include "kit/preferences.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orvanta::kit {
namespace {
// Counted from when the writer notices a change; later changes do not extend it. Changes at 0, 30
// and 80 ms share one write at about 100 ms, and a steady stream still reaches the disk.
constexpr auto kWriteDelay = std::chrono::milliseconds(100);
// A count rather than a flag, so that leaving an inner scope does not end the outer one.
thread_local int t_operatorActions = 0;

// Parses a preferences document: a JSON object whose values are booleans, numbers or strings.
// Anything else is damage, reported by kind and position, never by content.
core::Result<std::map<std::string, core::MemoryPreferenceStore::Value, std::less<>>> parsePreferences(const std::string& bytes) {
    std::map<std::string, core::MemoryPreferenceStore::Value, std::less<>> values;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        return core::fail("not valid JSON at byte " + std::to_string(e.byte));
    } catch (const nlohmann::json::out_of_range&) {
        // A literal such as 1e999 is well-formed but overflows a double, so it arrives here and
        // not as a parse error.
        return core::fail("a number out of range");
    } catch (const nlohmann::json::exception& e) {
        return core::fail("not readable as JSON (error " + std::to_string(e.id) + ")");
    }
    if (!doc.is_object()) return core::fail("not a JSON object");
    // Keys come in sorted order, not file order, and so does the position reported: {"b": null,
    // "a": 1} fails at key number 2.
    for (auto& [k, v] : doc.items()) {
        if (v.is_boolean()) values[k] = v.get<bool>();
        else if (v.is_number_integer()) values[k] = v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                                        ? core::MemoryPreferenceStore::Value(v.get<double>())
                                                        : core::MemoryPreferenceStore::Value(v.get<long long>());
        else if (v.is_number_float()) values[k] = v.get<double>();
        else if (v.is_string()) values[k] = v.get<std::string>();
        else return core::fail("the value of key number " + std::to_string(values.size() + 1) + " is not a boolean, number or string");
    }
    return values;
}
}  // namespace

namespace detail {
OperatorActionScope::OperatorActionScope() { t_operatorActions++; }
OperatorActionScope::~OperatorActionScope() { t_operatorActions--; }
bool inOperatorAction() { return t_operatorActions > 0; }
}  // namespace detail

std::filesystem::path FilePreferenceStore::fileFor(const std::string& appId) {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset. With neither variable the path is relative
    // to the working directory.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::filesystem::path(h) / ".config";
    else base = ".config";
    return base / appId / "preferences.json";
}

FilePreferenceStore::FilePreferenceStore(std::filesystem::path file) : m_file(std::move(file)) {
    auto bytes = core::readFile(m_file);
    std::optional<std::string> damage;
    if (bytes) {
        auto values = parsePreferences(*bytes);
        if (values) replaceAll(std::move(*values));
        else damage = values.error().text();
    } else if (!bytes.error().is(core::errc::not_found)) {
        // A missing file is the normal first run, so only other read errors count as damage.
        damage = bytes.error().text();
    } else {
        // A dangling link or a loop of links is there, even though nothing can be read.
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(m_file, ec))) damage = bytes.error().text();
    }
    if (damage) {
        m_held = true;
        core::logf("preferences: {} did not load ({}); using the defaults and keeping the file until a setting is changed",
                   m_file.string(), *damage);
    }
    // Hook and thread come last, once loading is over, because both use this object from outside
    // the constructor.
    m_exitHook.emplace([this] { flushAndSeal(); });
    m_writer = std::thread([this] { writerLoop(); });
}

FilePreferenceStore::~FilePreferenceStore() {
    // Removed first, so that the exit hook cannot call into an object being destroyed.
    m_exitHook.reset();
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_writer.joinable()) m_writer.join();
    // The writer may have stopped with m_dirty still set; this writes what it left.
    Flush();
}

bool FilePreferenceStore::KeepingDamagedFile() const {
    std::lock_guard lock(m_mu);
    return m_held;
}

void FilePreferenceStore::changed() {
    // Read on the calling thread: the count is thread-local, so the writer thread could not tell.
    bool deliberate = detail::inOperatorAction();
    {
        std::lock_guard lock(m_mu);
        m_dirty = true;
        if (deliberate) m_deliberate = true;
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
        // writeNow locks m_mu itself, so holding it here would deadlock.
        lock.unlock();
        writeNow();
        lock.lock();
    }
}

void FilePreferenceStore::Flush() {
    {
        std::lock_guard lock(m_mu);
        if (m_failed) m_dirty = true;  // the last write failed: try once more
    }
    writeNow();
}

void FilePreferenceStore::flushAndSeal() {
    Flush();
    std::lock_guard write(m_writeMu);
    std::lock_guard lock(m_mu);
    m_sealed = true;
}

bool FilePreferenceStore::keepDamagedAside() {
    std::filesystem::path aside = m_file;
    aside += ".damaged";
    std::error_code ec;
    // Looks at the name itself without following links, so a dangling link also counts as taken.
    // With ".damaged" and ".damaged.2" present, the result is ".damaged.3".
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); n++) {
        aside = m_file;
        aside += ".damaged." + std::to_string(n);
    }
    std::filesystem::rename(m_file, aside, ec);
    // A failed rename matters only if the file is still there; if it has vanished, nothing can be
    // overwritten.
    if (ec && std::filesystem::exists(std::filesystem::symlink_status(m_file))) {
        core::logf("preferences: cannot keep the damaged {} aside ({}); not writing over it", m_file.string(), ec.message());
        return false;
    }
    if (!ec) core::logf("preferences: the damaged {} is kept as {}", m_file.string(), aside.string());
    return true;
}

void FilePreferenceStore::writeNow() {
    // Waits for a write in progress: a flush never returns while the writer thread is midway.
    std::lock_guard write(m_writeMu);
    {
        std::lock_guard lock(m_mu);
        if (!m_dirty || m_sealed) return;
        // Cleared before the snapshot, so a change that lands during the write sets it again and
        // gets a write of its own.
        m_dirty = false;
        // Changes the program made by itself wait in memory while the damaged file is kept.
        if (m_held && !m_deliberate) return;
    }
    bool held = false;
    {
        std::lock_guard lock(m_mu);
        held = m_held;
    }
    if (held) {
        bool aside = keepDamagedAside();
        std::lock_guard lock(m_mu);
        if (!aside) {
            m_failed = true;  // the next flush tries again
            return;
        }
        m_held = false;
    }
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : snapshot()) {
        std::visit([&](const auto& x) { doc[k] = x; }, v);
    }
    // Invalid UTF-8 in a string is replaced; the default handler would throw.
    auto st = core::writeFileAtomic(m_file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    WriteFailureHandler tell;
    {
        std::lock_guard lock(m_mu);
        if (st) {
            m_failed = false;
            return;
        }
        core::logf("preferences: cannot write {}: {}", m_file.string(), st.error().text());
        m_failed = true;  // the next flush tries once more
        // Copied so that the call runs without m_mu and the handler may use
        // SetWriteFailureHandler. m_writeMu is still held, so the handler must not call Flush.
        tell = m_onWriteFailure;
    }
    // Every failed write is told: each change the operator makes while writes keep failing says
    // that it was not kept.
    if (tell) tell(m_file, st.error());
}

void FilePreferenceStore::SetWriteFailureHandler(WriteFailureHandler handler) {
    std::lock_guard lock(m_mu);
    m_onWriteFailure = std::move(handler);
}

}  // namespace orvanta::kit
