// Prints the bytes of heap memory the result of a contacts recovery holds: what malloc has in
// use once the recovery returned, less what it had before. Everything else the run allocated
// is freed by then.
//
//     kestrova-bench-result CONTACTS_DB
#include "engine/recover/Recover.h"

#include <cstdio>
#include <malloc.h>
#include <string>

namespace {

size_t inUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // small blocks and blocks mapped on their own
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrova-bench-result CONTACTS_DB\n");
        return 2;
    }
    const size_t before = inUse();
    std::string error;
    const kestrova::recover::RecoveredContacts r =
        kestrova::recover::recoverContacts(argv[1], {}, &error);
    const size_t after = inUse();
    if (!error.empty()) {
        std::fprintf(stderr, "kestrova-bench-result: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu contacts, result %zu bytes\n", r.contacts.size(),
                after > before ? after - before : size_t{0});
    return 0;
}
