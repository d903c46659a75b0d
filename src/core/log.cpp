#include "core/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvanta::core {
namespace {
std::mutex& logMutex() {
    static auto* mu = new std::mutex;  // never destroyed: usable while the process ends
    return *mu;
}
std::function<void(std::string_view)>& logSink() {
    static auto* sink = new std::function<void(std::string_view)>;
    return *sink;
}
}  // namespace

void setLogSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(logMutex());
    logSink() = std::move(sink);
}

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp);
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(logMutex());
        sink = logSink();
        if (!sink) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            return;
        }
    }
    sink(line);
}

void fatal(std::string_view message) {
    logLine(message);
    exitProcess(1);
}

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace orvanta::core
