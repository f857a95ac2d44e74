/*
 * Wraps OpenSSL for Ed25519 signing and checking of the manifest, and for the base64 form that
 * keys and signatures take. OpenSSL objects are held in unique_ptrs with matching deleters, so
 * every early return frees them. verifySignature decodes the base64 key and signature, then runs a
 * one-shot digest verify. The signing side (makeSigningKey, publicKeyOf, signMessage) reads or
 * writes PEM private keys and encodes its raw results with encodeBase64. No state is shared
 * between calls.
 */
#include "update/Signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace update {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Raw Ed25519 sizes: a public key is 32 bytes and a signature 64, for every key.
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

std::string_view trimmed(std::string_view s) {
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    // Text made only of blanks gives an empty view, which decodeBase64 then rejects.
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

Pkey privateKeyFrom(const std::string& pem) {
    // The memory BIO is read-only and borrows pem's bytes, so pem must outlive bio.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // A key of any other type is refused, so the signing functions only ever work with Ed25519
    // keys.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return nullptr;
    }
    return key;
}

std::optional<std::string> rawPublicKey(EVP_PKEY* key) {
    std::string raw(kPublicKeySize, '\0');
    // len goes in as the buffer size and comes back as the number of bytes written; anything but
    // 32 counts as failure.
    std::size_t len = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 ||
        len != kPublicKeySize) {
        return std::nullopt;
    }
    return raw;
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    text = trimmed(text);
    // Padded base64 always comes in groups of four characters, so a length such as 43 is refused
    // before decoding.
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        // '=' is allowed only in the last two places, and in the second-to-last only when another
        // '=' follows: "AB=C" is refused, while "AB==" and "ABC=" pass.
        const bool padding =
            c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alphabet && !padding) {
            return std::nullopt;
        }
    }
    // Every four characters give at most three bytes: 44 characters, the length of an encoded
    // public key, need 33.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // The block decoder counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // Example: a 44-character key ending in one '=' decodes to n = 33, and subtracting 1 gives 32
    // bytes. An 88-character signature ending in "==" gives 66, and subtracting 2 gives 64.
    size -= static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string encodeBase64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the zero the encoder
    // appends, which n leaves out: 32 bytes give 44 characters, 64 give 88.
    std::vector<unsigned char> out((bytes.size() + 2) / 3 * 4 + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

bool verifySignature(std::string_view message, std::string_view signatureText,
                     std::string_view publicKeyBase64) {
    const auto key = decodeBase64(publicKeyBase64);
    const auto signature = decodeBase64(signatureText);
    // The lengths are checked before any OpenSSL call, so a decoded text of the wrong length fails
    // here rather than in the key import.
    if (!key || key->size() != kPublicKeySize || !signature ||
        signature->size() != kSignatureSize) {
        return false;
    }
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(key->data()),
                                          key->size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // Only 1 means valid; 0 for a wrong signature and negative values for errors both give false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<SigningKey> makeSigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return std::nullopt;
    }
    // Ownership passes to key at once, so every failure below still frees the generated key.
    Pkey key(raw);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    // data points into the BIO's own buffer; it is copied into the returned string before bio is
    // freed at scope end.
    const long len = BIO_get_mem_data(bio.get(), &data);
    const auto pub = rawPublicKey(key.get());
    if (len <= 0 || !pub) {
        return std::nullopt;
    }
    return SigningKey{std::string(data, static_cast<std::size_t>(len)), encodeBase64(*pub)};
}

std::optional<std::string> publicKeyOf(const std::string& privatePem) {
    const Pkey key = privateKeyFrom(privatePem);
    if (!key) {
        return std::nullopt;
    }
    const auto pub = rawPublicKey(key.get());
    if (!pub) {
        return std::nullopt;
    }
    return encodeBase64(*pub);
}

std::optional<std::string> signMessage(std::string_view message, const std::string& privatePem) {
    const Pkey key = privateKeyFrom(privatePem);
    MdCtx ctx(EVP_MD_CTX_new());
    // As in verification, Ed25519 signs the whole message in one pass, so no digest is named.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return std::nullopt;
    }
    std::string signature(kSignatureSize, '\0');
    std::size_t len = signature.size();
    // len must come back as 64; any other length is treated as failure.
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        len != kSignatureSize) {
        return std::nullopt;
    }
    return encodeBase64(signature);
}

} // namespace update
