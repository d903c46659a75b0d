#pragma once
// A stand-in HTTP server on 127.0.0.1 with an ephemeral port (cpp-httplib), recording what it
// receives. Handlers that stall wait on release(), which the destructor calls before stopping.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace orvanta::testing {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpStubServer {
public:
    using Handler = std::function<void(const ReceivedRequest&, httplib::Response&)>;

    // host: another loopback address (127.0.0.2) stands for another host.
    explicit HttpStubServer(std::string host = "127.0.0.1") : m_host(std::move(host)) {
        // Idle keep-alive connections each hold a worker; leave room for parallel clients.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port(m_host);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Requests queue in the listen backlog until the loop runs; wait for it anyway so that
        // stop() never races a loop that has not started.
        for (int i = 0; i < 1000 && !m_server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~HttpStubServer() {
        release();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    HttpStubServer(const HttpStubServer&) = delete;
    HttpStubServer& operator=(const HttpStubServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://" + m_host + ":" + std::to_string(m_port) + path; }

    void route(const std::string& method, const std::string& path, Handler handler) {
        auto wrap = [this, handler](const httplib::Request& req, httplib::Response& res) {
            ReceivedRequest r{req.method, req.path, {}, req.body};
            for (const auto& h : req.headers) r.headers.emplace(h.first, h.second);
            {
                std::lock_guard lock(m_mu);
                m_requests.push_back(r);
            }
            m_cv.notify_all();
            handler(r, res);
        };
        if (method == "POST") m_server.Post(path, wrap);
        else m_server.Get(path, wrap);
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(m_mu);
        return m_requests;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(m_mu);
        return m_requests.size();
    }
    // True once at least n requests arrived; by default a state that must come, bounded only by
    // the program's own time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = untilTestTimeout()) const {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
    }

    // Blocks a handler until release() (or the server's end), by default for as long as the test
    // program runs. Returns true when released.
    bool stallUntilReleased(std::chrono::milliseconds limit = untilTestTimeout()) {
        std::unique_lock lock(m_mu);
        ++m_stalling;
        m_cv.notify_all();
        bool ok = m_cv.wait_for(lock, limit, [&] { return m_released; });
        --m_stalling;
        m_cv.notify_all();
        return ok;
    }
    int stallingHandlers() const {
        std::lock_guard lock(m_mu);
        return m_stalling;
    }
    bool waitForStalling(int n, std::chrono::milliseconds limit = untilTestTimeout()) const {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, limit, [&] { return m_stalling >= n; });
    }
    void release() {
        {
            std::lock_guard lock(m_mu);
            m_released = true;
        }
        m_cv.notify_all();
    }

private:
    httplib::Server m_server;
    std::string m_host;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mu;
    mutable std::condition_variable_any m_cv;
    std::vector<ReceivedRequest> m_requests;
    int m_stalling = 0;
    bool m_released = false;
};

}  // namespace orvanta::testing
