#pragma once
// A stand-in HTTP/1.1 server on 127.0.0.1 for transport faults that a library server cannot
// stage: it reads each request whole, then a script decides per request whether to answer (with
// or without keep-alive), to close the connection without a word, or to hold the connection open
// and never answer. Every request read is recorded with its connection, before the script acts.
// An answer may carry headers of its own, repeated ones too (a redirect with two Locations).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace orvanta::testing {

class ScriptedHttpServer {
public:
    struct Request {
        int connection = 0;  // 0 for the first connection accepted, then 1, 2, ...
        int onConnection = 0;  // 0 for the first request on its connection
        std::string method;
        std::string target;  // path with query
        std::string headers;  // the raw header block
        std::string body;
    };
    struct Action {
        enum class Kind { answer, dropAfterRead, hang };
        Kind kind = Kind::answer;
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool keepAlive = true;
        std::vector<std::pair<std::string, std::string>> headers;

        static Action Answer(int status, std::string body, bool keepAlive = true) {
            return {Kind::answer, status, std::move(body), "application/json", keepAlive, {}};
        }
        // A status with one Location header for each location given (none: no Location).
        static Action Redirect(int status, const std::vector<std::string>& locations) {
            Action a{Kind::answer, status, "moved", "text/plain", true, {}};
            for (const auto& l : locations) a.headers.emplace_back("Location", l);
            return a;
        }
        // Reads the request, then closes the connection without answering.
        static Action DropAfterRead() { return {Kind::dropAfterRead}; }
        // Reads the request and keeps the connection open without answering until the server ends.
        static Action Hang() { return {Kind::hang}; }
    };
    using Script = std::function<Action(const Request&)>;

    // host: another loopback address (127.0.0.2) stands for another host.
    explicit ScriptedHttpServer(Script script, std::string host = "127.0.0.1")
        : m_script(std::move(script)), m_host(std::move(host)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_host.c_str(), &addr.sin_addr);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        ::listen(m_listen, 64);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedHttpServer() {
        {
            std::lock_guard lock(m_mu);
            m_stopping = true;
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        m_cv.notify_all();
        ::shutdown(m_listen, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listen);
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mu);
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
    }

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return m_port; }
    std::string baseURL() const { return "http://" + m_host + ":" + std::to_string(m_port); }
    std::string url(const std::string& path) const { return baseURL() + path; }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mu);
        return m_requests;
    }
    std::size_t count(const std::string& target) const {
        std::lock_guard lock(m_mu);
        return static_cast<std::size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                      [&](const Request& r) { return r.target == target; }));
    }
    int connections() const {
        std::lock_guard lock(m_mu);
        return m_connections;
    }
    // Waits until n requests have been read (by default bounded only by the program's time-out).
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = untilTestTimeout()) const {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
    }

private:
    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                std::lock_guard lock(m_mu);
                if (m_stopping) return;
                continue;
            }
            std::lock_guard lock(m_mu);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            int index = m_connections++;
            m_open.push_back(fd);
            m_threads.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }

    // Reads one whole request (headers, then a Content-Length body); false at the end of the stream.
    static bool readRequest(int fd, std::string& buffer, Request& out) {
        auto fill = [&] {
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        };
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return false;
        std::string head = buffer.substr(0, end);
        std::size_t length = 0;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        while (buffer.size() < end + 4 + length)
            if (!fill()) return false;
        auto lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        out.method = line.substr(0, sp1);
        out.target = sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : std::string();
        out.headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);
        out.body = buffer.substr(end + 4, length);
        buffer.erase(0, end + 4 + length);
        return true;
    }

    void serve(int fd, int connection) {
        std::string buffer;
        for (int n = 0;; ++n) {
            Request req;
            req.connection = connection;
            req.onConnection = n;
            if (!readRequest(fd, buffer, req)) break;
            {
                std::lock_guard lock(m_mu);
                m_requests.push_back(req);
            }
            m_cv.notify_all();
            Action a = m_script(req);
            if (a.kind == Action::Kind::dropAfterRead) break;
            if (a.kind == Action::Kind::hang) {
                std::unique_lock lock(m_mu);
                m_cv.wait(lock, [&] { return m_stopping; });
                break;
            }
            std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\nContent-Type: " +
                                a.contentType + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                                (a.keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close");
            for (const auto& [name, value] : a.headers) reply += "\r\n" + name + ": " + value;
            reply += "\r\n\r\n" + a.body;
            for (std::size_t done = 0; done < reply.size();) {
                ssize_t w = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            if (!a.keepAlive) break;
        }
        std::lock_guard lock(m_mu);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        ::close(fd);
    }

    Script m_script;
    std::string m_host;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mu;
    mutable std::condition_variable m_cv;
    bool m_stopping = false;
    int m_connections = 0;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::vector<Request> m_requests;
};

}  // namespace orvanta::testing
