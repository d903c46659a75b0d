#include "core/files.hpp"

#include <fcntl.h>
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
                 err == ENOENT ? errc::not_found : errc::io);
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
        return fail("read " + path.string() + ": file too large (" + std::to_string(st.st_size) + " bytes, at most " +
                        std::to_string(maxBytes) + ")",
                    errc::io);
    }
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // A file that grows while it is read (or reports no size, as /proc files do) gets more room,
        // up to the limit.
        if (done == out.size()) {
            if (out.size() >= maxBytes) break;
            out.resize(std::min(maxBytes, out.size() + 65536));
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
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    std::filesystem::path tmp = tmpl;
    if (fd < 0) return fail(sysError("open", tmp, errno));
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
