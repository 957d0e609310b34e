// Ed25519 signatures over update.ini and SHA-256 digests of downloaded files (libsodium).
#pragma once

#include <sodium.h>

#include <string_view>

#include "base/codepage.h"

namespace verdane {

// Decodes standard base64 (white space ignored); false when text is not base64.
bool DecodeBase64(std::string_view text, ByteString& bytes);
ByteString EncodeBase64(std::string_view bytes);

// True when a public key text is base64 of a 32-byte Ed25519 key.
bool IsValidPublicKey(std::string_view pubkey_base64);

// True when signature_base64 is a valid detached Ed25519 signature of message under the key.
bool VerifySignature(std::string_view message, std::string_view signature_base64,
                     std::string_view pubkey_base64);

// A new key pair: the public key and the secret key, both base64.
bool MakeKeyPair(ByteString& pubkey_base64, ByteString& secret_base64);

// The detached signature of message as base64; empty when the secret key is not valid.
ByteString SignMessage(std::string_view message, std::string_view secret_base64);

// SHA-256 computed block by block.
class Sha256 {
  public:
    Sha256();
    void Update(const char* data, size_t size);
    // The digest as 64 lower-case hexadecimal digits; the object must not be used afterwards.
    ByteString HexDigest();

  private:
    crypto_hash_sha256_state state_;
};

// True when two hexadecimal digests are equal, ignoring letter case.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace verdane
