// update-sign: the maker's side of signed updates.
//   update-sign keygen KEY_FILE         makes a key pair; the private key goes to KEY_FILE
//                                       (mode 0600, never overwritten), the public key is
//                                       printed as the deploy.ini line
//   update-sign pubkey KEY_FILE         prints the deploy.ini line of an existing key
//   update-sign sign KEY_FILE MANIFEST  writes the signature of MANIFEST to MANIFEST.sig
//   update-sign verify KEY MANIFEST     checks MANIFEST.sig against the base64 public KEY
//   update-sign entry INSTALLER         prints the "Size" and "SHA256" members for the entry
#include "update/Manifest.h"
#include "update/Signature.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Reads the whole file as bytes. It returns nullopt only when the file cannot be opened, so an
// empty file yields an empty string.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int usage() {
    std::cerr << "usage: update-sign keygen KEY_FILE\n"
                 "       update-sign pubkey KEY_FILE\n"
                 "       update-sign sign KEY_FILE MANIFEST\n"
                 "       update-sign verify PUBLIC_KEY MANIFEST\n"
                 "       update-sign entry INSTALLER\n";
    return 2;
}

int keygen(const std::string& keyFile) {
    const auto key = update::makeSigningKey();
    if (!key) {
        std::cerr << "update-sign: cannot make a key\n";
        return 1;
    }
    // O_EXCL refuses an existing path, so a key is never overwritten. O_NOFOLLOW refuses a
    // symbolic link as the final component. Mode 0600 applies only on creation and is further
    // narrowed by the umask.
    const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::perror(("update-sign: " + keyFile).c_str());
        return 1;
    }
    // One write must take the whole PEM: a short write counts as a failure, and so does a failed
    // fsync.
    const bool ok = ::write(fd, key->privatePem.data(), key->privatePem.size()) ==
                        static_cast<ssize_t>(key->privatePem.size()) &&
                    ::fsync(fd) == 0;
    // On any failure the partial key file is removed, so a later keygen can create it again; the
    // public key is printed only after the private key is on disk.
    if (::close(fd) != 0 || !ok) {
        std::cerr << "update-sign: cannot write " << keyFile << "\n";
        ::unlink(keyFile.c_str());
        return 1;
    }
    std::cout << "update_key=" << key->publicKeyBase64 << "\n";
    return 0;
}

int pubkey(const std::string& keyFile) {
    const auto pem = readFile(keyFile);
    // A missing file and a PEM with no usable key both end in the same message.
    const auto pub = pem ? update::publicKeyOf(*pem) : std::nullopt;
    if (!pub) {
        std::cerr << "update-sign: " << keyFile << " holds no Ed25519 private key\n";
        return 1;
    }
    std::cout << "update_key=" << *pub << "\n";
    return 0;
}

int sign(const std::string& keyFile, const std::string& manifest) {
    const auto pem = readFile(keyFile);
    const auto text = readFile(manifest);
    if (!pem || !text) {
        std::cerr << "update-sign: cannot read " << (pem ? manifest : keyFile) << "\n";
        return 1;
    }
    // The programs read only the first bytes of the manifest and verify exactly those.
    if (text->size() > update::kManifestReadSize) {
        std::cerr << "update-sign: " << manifest << " is longer than " << update::kManifestReadSize
                  << " bytes; the programs would never accept it\n";
        return 1;
    }
    const auto signature = update::signMessage(*text, *pem);
    if (!signature) {
        std::cerr << "update-sign: " << keyFile << " holds no Ed25519 private key\n";
        return 1;
    }
    const std::string out = manifest + update::kSignatureSuffix;
    // The signature is written with a trailing newline. The reopen that follows checks that the
    // file exists and can be opened.
    std::ofstream(out, std::ios::binary | std::ios::trunc) << *signature << "\n";
    if (!std::ifstream(out)) {
        std::cerr << "update-sign: cannot write " << out << "\n";
        return 1;
    }
    std::cout << out << "\n";
    return 0;
}

int verify(const std::string& publicKey, const std::string& manifest) {
    const auto text = readFile(manifest);
    const auto signature = readFile(manifest + update::kSignatureSuffix);
    // A missing manifest, a missing signature file and a mismatch all give the same message and
    // exit 1.
    if (text && signature && update::verifySignature(*text, *signature, publicKey)) {
        std::cout << "good signature\n";
        return 0;
    }
    std::cerr << "update-sign: BAD or missing signature for " << manifest << "\n";
    return 1;
}

int entry(const std::string& installer) {
    std::ifstream in(installer, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts nullptr, so the same cleanup also serves a failed allocation.
    if (!in || ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        std::cerr << "update-sign: cannot read " << installer << "\n";
        EVP_MD_CTX_free(ctx);
        return 1;
    }
    char buf[65536];
    long long size = 0;
    // read() returns false on the last partial block, so the gcount() test still hashes those
    // bytes, and the loop ends when a read yields nothing. For a 100000-byte file: one 65536-byte
    // block, then 34464 bytes, then stop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(in.gcount()));
        size += in.gcount();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
    // The size is printed as a quoted decimal and the digest as lowercase hex: 64 characters for
    // SHA-256's 32 bytes.
    std::printf("\"Size\":\"%lld\",\"SHA256\":\"", size);
    for (unsigned int i = 0; i < n; ++i) {
        std::printf("%02x", digest[i]);
    }
    std::printf("\"\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Each command needs its exact argument count; anything else, including no command at all,
    // prints the usage and exits 2.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) {
        return keygen(argv[2]);
    }
    if (command == "pubkey" && argc == 3) {
        return pubkey(argv[2]);
    }
    if (command == "sign" && argc == 4) {
        return sign(argv[2], argv[3]);
    }
    if (command == "verify" && argc == 4) {
        return verify(argv[2], argv[3]);
    }
    if (command == "entry" && argc == 3) {
        return entry(argv[2]);
    }
    return usage();
}
