// Certificates for https tests, made at test time with the openssl command: a test CA and a
// server certificate for 127.0.0.1 that it signed, and a self-signed one that nobody trusts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testcerts {

struct Certificates {
    bool made = false;
    std::string caFile;     // trust this
    std::string serverCert; // signed by the CA, for IP 127.0.0.1
    std::string serverKey;
    std::string selfSignedCert; // for IP 127.0.0.1, signed by itself
    std::string selfSignedKey;
};

inline Certificates make(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::string d = folder.string();
    auto file = [&](const char* name) { return (folder / name).string(); };
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string script =
        "cd '" + d + "' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf" +
        " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2" +
        " -subj '/CN=Kestrova test CA'" + quiet + " && openssl req" + ec +
        " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'" + quiet +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial" +
        " -out server.pem -days 2 -extfile san.cnf" + quiet + " && openssl req -x509" + ec +
        " -keyout self.key -out self.pem -days 2 -subj '/CN=127.0.0.1'" +
        " -addext subjectAltName=IP:127.0.0.1" + quiet;
    Certificates c;
    c.made = std::system(script.c_str()) == 0;
    c.caFile = file("ca.pem");
    c.serverCert = file("server.pem");
    c.serverKey = file("server.key");
    c.selfSignedCert = file("self.pem");
    c.selfSignedKey = file("self.key");
    return c;
}

} // namespace testcerts
