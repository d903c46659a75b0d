#pragma once
// An https stand-in in front of a plain one: it takes TLS connections on a loopback address and
// relays each one's bytes to a plain HTTP stand-in on 127.0.0.1 and back, so that any stand-in of
// the tests can be reached over https. Its certificate is made at start (a fresh key in memory,
// never written; the certificate names 127.0.0.1, 127.0.0.2 and localhost) and written to a PEM
// file that a client is told to trust: ClientOptions::caFile in process, SSL_CERT_FILE for a
// program the test starts. Nothing else trusts it.
#include <filesystem>
#include <memory>
#include <string>

namespace orvanta::testing {

class TlsFront {
public:
    // Relays to the plain stand-in listening on 127.0.0.1:backendPort; listens on host.
    explicit TlsFront(int backendPort, std::string host = "127.0.0.1");
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const;
    // "https://host:port" followed by path.
    std::string url(const std::string& path = {}) const;
    // The certificate to trust, as a PEM file.
    const std::filesystem::path& caFile() const;
    // TLS connections accepted so far (the handshake need not have succeeded).
    int connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvanta::testing
