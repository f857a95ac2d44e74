#include "tests/fuzz/FuzzRecover.h"

#include "engine/recover/Formats.h"
#include "engine/recover/Recover.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kestrova::fuzz {

namespace {

const std::string& workDir() {
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl =
            std::string(base != nullptr && *base ? base : "/tmp") + "/kestrova-fuzz-XXXXXX";
        auto* made = new std::string(::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string());
        if (!made->empty()) {
            std::atexit([] {
                const std::string& d = workDir();
                ::unlink((d + "/contacts2.db").c_str());
                ::unlink((d + "/contacts2.db-wal").c_str());
                ::rmdir(d.c_str());
            });
        }
        return made;
    }();
    return *dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

} // namespace

bool runRecoverOnBytes(const uint8_t* data, size_t size, RecoverOutcome& out) {
    const std::string& dir = workDir();
    if (dir.empty() || size < 2)
        return !dir.empty();
    const uint32_t share = (uint32_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    const size_t dbSize = static_cast<size_t>(uint64_t{size} * share / 65535);
    const std::string db = dir + "/contacts2.db";
    if (!writeFile(db, data, dbSize))
        return false;
    const std::string wal = db + "-wal";
    if (size > dbSize) {
        if (!writeFile(wal, data + dbSize, size - dbSize))
            return false;
    } else {
        ::unlink(wal.c_str());
    }
    const recover::RecoveredContacts c = recover::recoverContacts(db, {}, &out.contactsError);
    out.contacts = c.contacts.size();
    // The formats run on whatever came out.
    recover::contactsText(c);
    recover::contactsVcf(c);
    recover::contactsCsv(c);
    const recover::RecoveredMessages m =
        recover::recoverMessages(db, std::string(), {}, &out.messagesError);
    out.messages = m.messages.size();
    recover::messagesText(m);
    recover::messagesCsv(m);
    return true;
}

} // namespace kestrova::fuzz
