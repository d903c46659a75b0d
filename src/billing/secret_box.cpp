/*
 * Encrypts a password into a base64 text and opens it again, with a random key kept in its own
 * file. Protect goes through loadOrCreateKey and may write that file, while Open and keyFileFault
 * use readKey and leave the disk as it is. Both directions must agree on the sizes, the associated
 * text and the order of nonce, cipher text and tag. The base64 helpers carry the binary blob as
 * text.
 */
#include "billing/secret_box.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace orvanta::billing {

namespace {

// AES-256 needs exactly 32 key bytes. Together with the nonce and tag sizes below this fixes the
// stored format, so changing one makes saved blobs unreadable.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Covered by the tag but not stored in the blob. Protect and Open must feed the same bytes;
// changing this text makes earlier blobs fail to open.
constexpr std::string_view kAssociated = "orvanta billing_session v1";

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Two threads saving at once must not each create a different key.
std::mutex& keyMutex() {
    // One mutex for the whole process, shared by all SecretBox objects, because several of them
    // may point at the same key file.
    static std::mutex mu;
    return mu;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
    // The closing NUL that EVP_EncodeBlock adds falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(bytes), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    text = core::trim(text);
    // Padded base64 comes in whole groups of four, so 7 characters are refused before decoding
    // starts.
    if (text.size() % 4 != 0) return std::nullopt;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                  c == '=';
        if (!ok) return std::nullopt;
    }
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytesOf(text), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --len;
    // With "QQ==" the decoder reports 3 bytes; the check above takes one off and this one another,
    // which leaves the single real byte.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

SecretBox::SecretBox(std::filesystem::path keyPath)
    : m_keyPath(keyPath.empty() ? core::settingsFile(kSessionKeyFile) : std::move(keyPath)) {}

core::Result<std::string> SecretBox::readKey() const {
    auto bytes = core::readFile(m_keyPath, 4096);
    if (!bytes) {
        // The not_found code must survive the new message: keyFileFault relies on it to tell a
        // missing key from a damaged one.
        if (bytes.error().is(core::errc::not_found)) return core::fail("no key file " + m_keyPath.string(), core::errc::not_found);
        return std::unexpected(bytes.error());
    }
    // The cipher reads 32 bytes through a bare pointer, so a shorter key would be read past its
    // end.
    if (bytes->size() != kKeySize)
        return core::fail(m_keyPath.string() + " holds " + std::to_string(bytes->size()) + " bytes, not a key of " +
                          std::to_string(kKeySize));
    return std::move(*bytes);
}

std::optional<core::Error> SecretBox::keyFileFault() const {
    auto key = readKey();
    // A missing key file is the normal state before the first Protect, so it does not count as a
    // fault.
    if (key || key.error().is(core::errc::not_found)) return std::nullopt;
    return key.error();
}

core::Result<std::string> SecretBox::loadOrCreateKey() const {
    std::lock_guard lock(keyMutex());
    // A key file that is missing or damaged is replaced only here, by a save the operator made
    // (a login); what it protected cannot be opened with it anyway.
    if (auto key = readKey()) return *key;
    std::string key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        return core::fail("billing: no random bytes for the session key");
    // The key is handed out only after it is on disk. Otherwise a blob could be made under a key
    // that is lost when the process ends.
    if (auto st = core::writeFileAtomic(m_keyPath, key); !st) return std::unexpected(st.error());
    return key;
}

core::Result<std::string> SecretBox::Protect(std::string_view plain) const {
    auto key = loadOrCreateKey();
    if (!key) return std::unexpected(key.error());
    // GCM must not see the same nonce twice under one key, so each call draws a new one.
    // Protecting the same password twice therefore gives different blobs.
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
        return core::fail("billing: no random bytes for the nonce");

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return core::fail("billing: cipher context unavailable");
    std::string out = nonce;
    // GCM cipher text is as long as the plain text: an 8-byte password takes 12 + 8 + 16 = 36
    // bytes, which is 48 characters in base64.
    out.resize(kNonceSize + plain.size() + kTagSize);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
    int len = 0;
    int total = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then the key
    // and nonce are given. The update with a null output feeds the associated text, which must
    // come before the password. The chain stops at the first call that fails.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(*key), bytesOf(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), static_cast<int>(kAssociated.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1;
    total += len;
    // The tag can be read only after the final step, and it goes directly behind the cipher text.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + total) == 1;
    if (!ok) return core::fail("billing: password encryption failed");
    return base64Encode(out);
}

std::optional<std::string> SecretBox::Unprotect(std::string_view blob) const {
    auto plain = Open(blob);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

core::Result<std::string> SecretBox::Open(std::string_view blob) const {
    auto raw = base64Decode(blob);
    // At least 28 bytes are needed, which also keeps the unsigned subtractions below from
    // wrapping. Exactly 28 bytes means an empty password.
    if (!raw || raw->size() < kNonceSize + kTagSize) return core::fail("not a protected password");
    auto key = readKey();
    if (!key) return std::unexpected(key.error());
    std::string_view all(*raw);
    std::string_view nonce = all.substr(0, kNonceSize);
    std::string_view cipher = all.substr(kNonceSize, all.size() - kNonceSize - kTagSize);
    std::string tag(all.substr(all.size() - kTagSize));

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return core::fail("cipher context unavailable");
    std::string plain(cipher.size(), '\0');
    int len = 0;
    int total = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(*key), bytesOf(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(kAssociated), static_cast<int>(kAssociated.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytesOf(cipher),
                          static_cast<int>(cipher.size())) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    // The tag is checked here, so what was decrypted before is unproven until this call succeeds.
    // A wrong key, an altered blob or another associated text all end in the failure below.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    if (!ok) return core::fail("does not open with this user's key");
    plain.resize(static_cast<std::size_t>(total + len));
    return plain;
}

}  // namespace orvanta::billing
