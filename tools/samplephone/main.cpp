// kestrova-samplephone OUTDIR [options]: writes a sample phone's contacts2.db and mmssms.db
// with live and deleted rows, and the lists of deleted rows that recovery should bring back.
// With --kind, a modern phone of that kind and its truth files; with --mixed, several.
#include "tools/samplephone/ModernPhone.h"
#include "tools/samplephone/SamplePhone.h"
#include "tools/samplephone/TruthJson.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

int usage() {
    std::fputs(
        "usage: kestrova-samplephone OUTDIR [options]\n"
        "  --contacts N           live contacts before the deletion (300)\n"
        "  --messages N           messages before the deletion (400)\n"
        "  --deleted-contacts N   contacts deleted (one in ten)\n"
        "  --deleted-messages N   messages deleted (one in eight)\n"
        "  --old-data-order       table data without hash_id, as older phones have it\n"
        "  --wal                  journal mode WAL instead of DELETE\n"
        "  --schema-format 1|4    record format: 1 as older phones (default), 4 as new ones\n"
        "  --page-size N          page size in bytes (4096)\n"
        "  --seed N               another deterministic sample (20161)\n"
        "  --bulk                 short bodies, no e-mail or company rows (very large phones)\n"
        "Writes contacts2.db, mmssms.db, expected-contacts.txt (name TAB number) and\n"
        "expected-messages.txt (address TAB body) into OUTDIR.\n"
        "\n"
        "usage: kestrova-samplephone OUTDIR --kind NAME [--contacts N] [--messages N] [--seed N]\n"
        "       kestrova-samplephone --mixed N --out DIR [--contacts N] [--messages N] [--seed N]\n"
        "       kestrova-samplephone --list-kinds\n"
        "A modern phone of one kind (120 contacts and 160 messages unless given), with the\n"
        "-wal or -journal SQLite left beside its databases, and its truth: truth-contacts.jsonl,\n"
        "truth-messages.jsonl and live-contacts.jsonl. --mixed writes DIR/phone-01 ... with\n"
        "the kinds in turn and a different seed each.\n",
        stderr);
    // Exit status 2 marks a usage error, distinct from 1 for a failed generation.
    return 2;
}

bool number(const char* s, long& out) {
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    // Accepts only a whole base-10 number from 0 to 100000000. "12x" and "" fail the end checks,
    // "-3" fails the range, and an overflow clamps to LONG_MAX and fails the upper bound.
    return end != s && *end == '\0' && out >= 0 && out <= 100000000;
}

bool writeKind(const kestrova::samplephone::KindOptions& k) {
    kestrova::samplephone::KindResult r;
    std::string error;
    // Truth is written only when generation succeeded. Both calls share `error`, so the printed
    // message comes from whichever call failed.
    if (!kestrova::samplephone::generateKind(k, r, error) ||
        !kestrova::samplephone::writeTruth(r, k.outDir, error)) {
        std::fprintf(stderr, "kestrova-samplephone: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    kestrova::samplephone::Options o;
    std::optional<long> contacts, messages, mixed;
    std::string kind;
    // legacyOnly records that an option used only by the legacy generator was given; combining
    // such an option with --kind or --mixed is a usage error.
    bool listKinds = false, legacyOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument even when it is not a valid number. The branch then
        // fails, and since no later branch accepts an argument starting with '-', parsing ends in
        // usage.
        auto value = [&](long& v) { return i + 1 < argc && number(argv[++i], v); };
        long v = 0;
        if (a == "--old-data-order") {
            o.oldDataOrder = legacyOnly = true;
        } else if (a == "--bulk") {
            o.bulk = legacyOnly = true;
        } else if (a == "--wal") {
            o.wal = legacyOnly = true;
        } else if (a == "--contacts" && value(v)) {
            contacts = v;
        } else if (a == "--messages" && value(v)) {
            messages = v;
        } else if (a == "--deleted-contacts" && value(v)) {
            o.deletedContacts = static_cast<int>(v);
            legacyOnly = true;
        } else if (a == "--deleted-messages" && value(v)) {
            o.deletedMessages = static_cast<int>(v);
            legacyOnly = true;
        } else if (a == "--schema-format" && value(v) && (v == 1 || v == 4)) {
            o.schemaFormat = static_cast<int>(v);
            legacyOnly = true;
        } else if (a == "--page-size" && value(v) && v >= 512 && v <= 65536 && (v & (v - 1)) == 0) {
            o.pageSize = static_cast<int>(v);
            legacyOnly = true;
        } else if (a == "--seed" && value(v)) {
            o.seed = static_cast<uint32_t>(v);
        } else if (a == "--kind" && i + 1 < argc && kind.empty()) {
            kind = argv[++i];
        } else if (a == "--mixed" && value(v) && v >= 1 && v <= 999) {
            mixed = v;
        } else if (a == "--list-kinds") {
            listKinds = true;
        } else if (a == "--out" && i + 1 < argc && o.outDir.empty()) {
            o.outDir = argv[++i];
        } else if (!a.empty() && a[0] != '-' && o.outDir.empty()) {
            o.outDir = a;
        } else {
            return usage();
        }
    }
    // --list-kinds takes precedence over every other check, even a missing OUTDIR.
    if (listKinds) {
        for (const auto& k : kestrova::samplephone::phoneKinds())
            std::printf("%-18s %s\n", k.name.c_str(), k.summary.c_str());
        return 0;
    }
    // An output directory is required, and --kind and --mixed exclude each other.
    if (o.outDir.empty() || (mixed && !kind.empty()))
        return usage();

    if (!kind.empty() || mixed) {
        if (legacyOnly)
            return usage();
        kestrova::samplephone::KindOptions k;
        k.seed = o.seed;
        // Counts that were not given keep the defaults of KindOptions.
        if (contacts)
            k.contacts = static_cast<int>(*contacts);
        if (messages)
            k.messages = static_cast<int>(*messages);
        if (!kind.empty()) {
            k.outDir = o.outDir;
            k.kind = kind;
            if (!writeKind(k))
                return 1;
            std::printf("%s/contacts2.db\n%s/mmssms.db\n", o.outDir.c_str(), o.outDir.c_str());
            return 0;
        }
        const auto& kinds = kestrova::samplephone::phoneKinds();
        // Phone n goes to OUTDIR/phone-NN, padded to at least two digits so the hundredth is
        // phone-100. It takes the kinds in turn by (n - 1) modulo their count, so with three kinds
        // phone-04 gets the first again. Its seed is S + 7919·n with 32-bit wraparound, so S =
        // 20161 gives 28080 for phone-01 and 35999 for phone-02.
        for (long n = 1; n <= *mixed; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "phone-%02ld", n);
            k.outDir = (std::filesystem::path(o.outDir) / name).string();
            k.kind = kinds[static_cast<size_t>(n - 1) % kinds.size()].name;
            k.seed = o.seed + static_cast<uint32_t>(n) * 7919u;
            // The first phone that fails stops the run, and the phones already written stay on
            // disk.
            if (!writeKind(k))
                return 1;
            std::printf("%s\t%s\n", k.outDir.c_str(), k.kind.c_str());
        }
        return 0;
    }

    // Without --kind or --mixed the legacy generator runs, and it overrides its counts only when
    // they were given.
    if (contacts)
        o.contacts = static_cast<int>(*contacts);
    if (messages)
        o.messages = static_cast<int>(*messages);
    kestrova::samplephone::Result r;
    std::string error;
    if (!kestrova::samplephone::generate(o, r, error)) {
        std::fprintf(stderr, "kestrova-samplephone: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", r.contactsPath.c_str(), r.smsPath.c_str());
    return 0;
}
