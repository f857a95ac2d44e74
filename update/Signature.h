// Ed25519 signatures over the manifest's exact bytes, through OpenSSL. Keys and signatures
// travel as base64 text: the public key (32 bytes) in deploy.ini's "update_key", the
// signature (64 bytes) in the file beside the manifest. Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// Standard base64 (with padding). Blanks and line breaks around the text are ignored;
// anything else that is not base64 gives nothing.
std::optional<std::string> decodeBase64(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// True only when `signatureText` decodes to an Ed25519 signature of exactly `message` under
// the public key `publicKeyBase64`. A key or signature that does not decode fails.
bool verifySignature(std::string_view message, std::string_view signatureText,
                     std::string_view publicKeyBase64);

// The maker's side, for the signing tool and the tests.
struct SigningKey {
    std::string privatePem;      // PKCS#8 PEM, to be kept secret
    std::string publicKeyBase64; // what deploy.ini's "update_key" takes
};
std::optional<SigningKey> makeSigningKey();
// The public key of a PEM private key, in base64.
std::optional<std::string> publicKeyOf(const std::string& privatePem);
// The base64 signature of `message`, or nothing when the key is not an Ed25519 key.
std::optional<std::string> signMessage(std::string_view message, const std::string& privatePem);

} // namespace update
