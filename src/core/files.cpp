#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvanta::core {
namespace {
Error sysError(std::string_view what, const std::filesystem::path& path, int err) {
    return Error(std::string(what) + " " + path.string() + ": " + std::strerror(err),
                 err == ENOENT ? errc::not_found : errc::io)
        .withSystemCode(err);
}
Error tooLarge(const std::filesystem::path& path, std::uintmax_t size, std::size_t maxBytes) {
    return Error("read " + path.string() + ": file too large (" + std::to_string(size) + " bytes, at most " +
                     std::to_string(maxBytes) + ")",
                 errc::io);
}
}  // namespace

std::filesystem::path settingsDir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return ".orvanta";
    return std::filesystem::path(home) / ".orvanta";
}

std::filesystem::path settingsFile(std::string_view name) { return settingsDir() / std::string(name); }

Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // O_NONBLOCK so that opening a named pipe returns at once; the type check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(sysError("open", path, errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(sysError("stat", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("read " + path.string() + ": not a regular file", errc::io);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(tooLarge(path, st.st_size, maxBytes));
    }
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // A file that grows while it is read (or reports no size, as /proc files do) gets more room,
        // up to the limit.
        if (done == out.size()) {
            if (out.size() >= maxBytes) break;
            // The size told was read: a look past it, so that a whole file is not copied into a
            // buffer twice its size unless there is more.
            char more[4096];
            ssize_t n = ::read(fd, more, std::min(sizeof more, maxBytes - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) break;
                int err = errno;
                ::close(fd);
                return fail(sysError("read", path, err));
            }
            out.resize(std::min(maxBytes, out.size() + 65536));
            std::copy_n(more, n, out.data() + done);
            done += static_cast<std::size_t>(n);
            continue;
        }
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(sysError("read", path, err));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

Status checkFileSize(const std::filesystem::path& path, std::size_t maxBytes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return fail(tooLarge(path, st.st_size, maxBytes));
    return {};
}

bool isTemporaryName(std::string_view name) {
    auto at = name.rfind(kTemporarySuffix);
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view tail = name.substr(at + kTemporarySuffix.size());
    if (tail.size() != 6) return false;
    for (char c : tail) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& dir,
                                                          std::span<const std::string_view> ownNames) {
    auto ours = [&](std::string_view name) {
        if (!isTemporaryName(name)) return false;
        const std::string_view of = name.substr(0, name.rfind(kTemporarySuffix));
        return std::find(ownNames.begin(), ownNames.end(), of) != ownNames.end();
    };
    std::vector<std::filesystem::path> removed;
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return removed;
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return removed;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (ours(e->d_name)) names.emplace_back(e->d_name);
    }
    for (const auto& name : names) {
        // Never through a link, never anything but a plain file, never one a write holds.
        int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Still the same file under that name, and ours to remove while the lock is held.
            struct stat named{};
            if (::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
                named.st_dev == st.st_dev && ::unlinkat(dfd, name.c_str(), 0) == 0)
                removed.push_back(dir / name);
        }
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

Status ensureDir(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto st = ensureDir(dir.parent_path());
        if (!st) return st;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sysError("mkdir", dir, errno));
    return {};
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path dir = path.parent_path();
    if (auto st = ensureDir(dir); !st) return st;
    std::string tmpl;
    int fd = -1;
    // The temporary file is locked for as long as the write holds it, so that the clean-up of a
    // later start (removeStaleTemporaries) tells it from one a killed write left. Should that
    // clean-up take it in the instant between its creation and the lock, it is gone once the lock
    // is ours: then a new one.
    for (int attempt = 0;; ++attempt) {
        tmpl = path.string() + std::string(kTemporarySuffix) + "XXXXXX";
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return fail(sysError("open", tmpl, errno));
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held{}, named{};
        if (::fstat(fd, &held) == 0 && ::stat(tmpl.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            break;
        ::close(fd);
        if (attempt >= 3) return fail("open " + tmpl + ": the temporary file was removed while it was made", errc::io);
    }
    std::filesystem::path tmp = tmpl;
    auto abandon = [&](std::string_view what, const std::filesystem::path& p, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return fail(sysError(what, p, err));
    };
    if (::fchmod(fd, 0600) != 0) return abandon("chmod", tmp, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write", tmp, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("fsync", tmp, errno);
    int closeResult = ::close(fd);
    fd = -1;
    if (closeResult != 0) return abandon("close", tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename", path, errno);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace orvanta::core
