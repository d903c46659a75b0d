/*
 * Puts TLS in front of a plain TCP server on this machine: it accepts connections with a
 * certificate made on the spot and passes the decrypted bytes to the backend port and the answers
 * back. The constructor makes the certificate, binds the port and then starts the accepting
 * thread, which gives each connection a relay thread of its own. The destructor wakes these
 * threads by shutting their sockets down and joins them before it frees what they use.
 */
#include "support/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta::testing {

struct TlsFront::Impl {
    int backendPort = 0;
    std::string host;
    int port = 0;
    int listenFd = -1;
    std::filesystem::path caFile;
    SSL_CTX* ctx = nullptr;
    std::thread acceptor;
    // Guards stopping, connections, open and relays. The other fields are set before the accepting
    // thread starts and are only read while threads run, so they need no lock.
    mutable std::mutex mu;
    bool stopping = false;
    int connections = 0;
    // Sockets that relays are using, kept so that the destructor can wake their threads. Only the
    // relay closes them.
    std::vector<int> open;
    std::vector<std::thread> relays;

    // A P-256 key and a self-signed certificate for the loopback names, valid for a day.
    void makeCertificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (key == nullptr || cert == nullptr) throw std::runtime_error("tls front: no key");
        // Versions count from zero, so 2 means X.509 v3, which the extensions below require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(::getpid()));
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvanta test stand-in"),
                                   -1, -1, 0);
        // An issuer equal to the subject makes the certificate self-signed. The name is copied, so
        // it has to be complete by now.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // The first entry holds the addresses and the name a client may connect to. CA:TRUE and
        // keyCertSign let the same certificate serve as the client's trusted root.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                  std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // Adds a copy, which is why ext is freed here.
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // Signed last, because the signature covers every field set above.
        X509_sign(cert, key, EVP_sha256());

        const char* base = std::getenv("ORVANTA_TEST_WORK");
        std::filesystem::path dir = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
        static std::atomic<int> n{0};
        // The process id and the counter keep apart the files of parallel test programs and of
        // several fronts in one program.
        caFile = dir / ("tls-front-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".pem");
        FILE* f = std::fopen(caFile.c_str(), "w");
        if (f == nullptr) throw std::runtime_error("tls front: cannot write " + caFile.string());
        PEM_write_X509(f, cert);
        std::fclose(f);

        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        // The context holds its own references to both, so these can go.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void listen() {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the system picks a free one; getsockname below reads it back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("tls front: cannot bind " + host);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(listenFd, 64);
    }

    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mu);
            // Tested under the lock, so a connection that arrives during the stop is closed here
            // and no relay starts after the destructor has gone through open.
            if (stopping) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            // Counted before the handshake, so a client that refuses the certificate counts as
            // well.
            ++connections;
            open.push_back(fd);
            relays.emplace_back([this, fd] { relay(fd); });
        }
    }

    static int connectBackend(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // One connection: the handshake, then bytes both ways until either side ends.
    void relay(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        int backend = -1;
        // The backend is contacted only after a successful handshake.
        if (SSL_accept(ssl) == 1) backend = connectBackend(backendPort);
        if (backend >= 0) {
            {
                std::lock_guard lock(mu);
                open.push_back(backend);
            }
            char buf[16384];
            for (;;) {
                pollfd p[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
                // Bytes already decrypted inside ssl are invisible to poll, which could then wait
                // forever, so they are read first. revents is still zero in that case, and the
                // backend's turn is skipped.
                if (SSL_pending(ssl) == 0 && ::poll(p, 2, -1) < 0) break;
                // A hang-up or an error also leads to a read, whose result then ends the loop.
                if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    if (!sendAll(backend, buf, static_cast<std::size_t>(n))) break;
                }
                if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = ::recv(backend, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
                }
            }
        }
        SSL_shutdown(ssl);
        // Does not close fd, as SSL_set_fd leaves that to the caller.
        SSL_free(ssl);
        // Removing and closing under one lock keeps the destructor from shutting down a number the
        // system has already given to another socket.
        std::lock_guard lock(mu);
        for (int f : {fd, backend}) {
            if (f < 0) continue;
            open.erase(std::remove(open.begin(), open.end(), f), open.end());
            ::close(f);
        }
    }

    static bool sendAll(int fd, const char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error instead of a SIGPIPE that would end the test program.
            ssize_t w = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
        return true;
    }
};

TlsFront::TlsFront(int backendPort, std::string host) : m_impl(std::make_unique<Impl>()) {
    m_impl->backendPort = backendPort;
    m_impl->host = std::move(host);
    m_impl->makeCertificate();
    m_impl->listen();
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->acceptLoop(); });
}

TlsFront::~TlsFront() {
    {
        std::lock_guard lock(m_impl->mu);
        m_impl->stopping = true;
        for (int fd : m_impl->open) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_impl->listenFd, SHUT_RDWR);
    // Once the accepting thread has ended, relays can no longer grow.
    m_impl->acceptor.join();
    ::close(m_impl->listenFd);
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(m_impl->mu);
        // Taken out so that the joins run without the lock, which each relay needs in order to
        // finish.
        relays.swap(m_impl->relays);
    }
    for (auto& t : relays) t.join();
    // Only now, since a relay may still call SSL_new on it until it is joined.
    SSL_CTX_free(m_impl->ctx);
    std::error_code ec;
    std::filesystem::remove(m_impl->caFile, ec);
}

int TlsFront::port() const { return m_impl->port; }

std::string TlsFront::url(const std::string& path) const {
    // The path must bring its own leading slash: port 40001 and "/v1" end in ":40001/v1".
    return "https://" + m_impl->host + ":" + std::to_string(m_impl->port) + path;
}

const std::filesystem::path& TlsFront::caFile() const { return m_impl->caFile; }

int TlsFront::connections() const {
    std::lock_guard lock(m_impl->mu);
    return m_impl->connections;
}

}  // namespace orvanta::testing
