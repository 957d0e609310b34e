#include "updater/signature.h"

#include <cctype>

namespace verdane {
namespace {

bool Init() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

bool DecodeBase64(std::string_view text, ByteString& bytes) {
    if (!Init()) return false;
    bytes.assign(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), " \t\r\n", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        bytes.clear();
        return false;
    }
    bytes.resize(len);
    return true;
}

ByteString EncodeBase64(std::string_view bytes) {
    if (!Init()) return {};
    const size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    ByteString text(size, '\0');
    sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1);
    return text;
}

bool IsValidPublicKey(std::string_view pubkey_base64) {
    ByteString key;
    return DecodeBase64(pubkey_base64, key) && key.size() == crypto_sign_PUBLICKEYBYTES;
}

bool VerifySignature(std::string_view message, std::string_view signature_base64,
                     std::string_view pubkey_base64) {
    ByteString key, sig;
    if (!DecodeBase64(pubkey_base64, key) || key.size() != crypto_sign_PUBLICKEYBYTES) return false;
    if (!DecodeBase64(signature_base64, sig) || sig.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

bool MakeKeyPair(ByteString& pubkey_base64, ByteString& secret_base64) {
    if (!Init()) return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (crypto_sign_keypair(pk, sk) != 0) return false;
    pubkey_base64 = EncodeBase64({reinterpret_cast<char*>(pk), sizeof pk});
    secret_base64 = EncodeBase64({reinterpret_cast<char*>(sk), sizeof sk});
    sodium_memzero(sk, sizeof sk);
    return true;
}

ByteString SignMessage(std::string_view message, std::string_view secret_base64) {
    ByteString sk;
    if (!DecodeBase64(secret_base64, sk) || sk.size() != crypto_sign_SECRETKEYBYTES) return {};
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), reinterpret_cast<const unsigned char*>(sk.data()));
    sodium_memzero(sk.data(), sk.size());
    return EncodeBase64({reinterpret_cast<char*>(sig), sizeof sig});
}

Sha256::Sha256() {
    Init();
    crypto_hash_sha256_init(&state_);
}

void Sha256::Update(const char* data, size_t size) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), size);
}

ByteString Sha256::HexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return ByteString(hex, crypto_hash_sha256_BYTES * 2);
}

bool SameDigest(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace verdane
