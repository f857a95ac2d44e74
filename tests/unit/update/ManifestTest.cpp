/*
 * Tests how update manifests are read and how versions are compared. readManifestEntry takes a
 * JSON text, a product key and a version room (the longest version text kept), and returns the
 * first entry of that product's array, or nothing when the text is not the documented shape.
 * isUpdateAvailable compares version texts for plain inequality, while isNewerRelease orders
 * dotted numeric releases. manifestUrl builds the manifest address from a host. The tables name
 * each test after its case, so a failure reads by case.
 */
#include "update/Manifest.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using update::isUpdateAvailable;
using update::readManifestEntry;

namespace {

// One manifest case: the document, the product key looked up, and the version, newest version and
// URL expected when wellFormed is true.
struct EntryCase {
    const char* name;
    std::string document;
    std::string key;
    std::string version;
    std::string newest;
    std::string url;
    bool wellFormed = true; // false: the update information counts as not got
};

// A manifest that is not the documented shape.
EntryCase malformed(const char* name, std::string document) {
    // Every malformed case looks up "Palomine" and expects nothing, so its expected texts stay
    // empty.
    return EntryCase{name, std::move(document), "Palomine", "", "", "", false};
}

// Builds one product entry object holding the three string members the reader expects.
std::string entry(const std::string& version, const std::string& newest, const std::string& url) {
    return R"({"Version":")" + version + R"(","Nversion":")" + newest + R"(","Update_URL":")" +
           url + R"("})";
}

// A document of exactly `size` bytes whose "Palomine" entry names `newest`, padded with a
// string member so that the closing brace is the last byte.
std::string documentOfSize(std::size_t size, const std::string& newest) {
    const std::string head = R"({"Palomine":[)" + entry("1", newest, "http://h/u") + R"(],"pad":")";
    const std::string tail = "\"}";
    // size must be at least the head and tail together; the run of 'x' fills the pad string, so
    // the text is exactly size bytes and its closing brace is the last byte.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// gtest finds this overload and prints a case by its name instead of dumping its documents byte by
// byte.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ManifestEntryTest, ReadsFirstEntryOfProduct) {
    const EntryCase& c = GetParam();
    // Every table case reads with the updater's room, so a newest version of 259 characters is
    // kept and one of 260 is refused.
    const auto e = readManifestEntry(c.document, c.key, update::kUpdaterVersionRoom);
    // ASSERT ends the case when presence differs, so the member checks run only on an entry that
    // was expected.
    ASSERT_EQ(e.has_value(), c.wellFormed);
    if (e) {
        EXPECT_EQ(e->version, c.version);
        EXPECT_EQ(e->newestVersion, c.newest);
        EXPECT_EQ(e->updateUrl, c.url);
    }
}

// Two products in one document show that each key picks its own entry and ignores the other
// product's.
const std::string kBoth = R"({"Kestrova":[)" + entry("2.0", "1.0.0.2", "http://h/k.exe") +
                          R"(],"Palomine":[)" + entry("3.0", "1.0.0.3", "http://h/p.exe") + "]}";

// The cases pin the reader's rules: only the first array element is read, a missing or null member
// reads as empty, true and false read as their words, comments are allowed, a repeated key keeps
// its last value, text stops at a zero byte or after the closing brace, and only the first 1024
// bytes are read. A missing or non-string newest version, a number or array where text is
// expected, control characters, a byte order mark, or a bad Size or SHA256 all yield nothing.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ManifestEntryTest,
    ::testing::Values(
        EntryCase{"RecoveryKey", kBoth, "Kestrova", "2.0", "1.0.0.2", "http://h/k.exe"},
        EntryCase{"UpdaterKey", kBoth, "Palomine", "3.0", "1.0.0.3", "http://h/p.exe"},
        EntryCase{"OnlyFirstOfSeveral",
                  R"({"Palomine":[)" + entry("a", "1.0.0.5", "u1") + "," + entry("b", "9", "u2") +
                      "]}",
                  "Palomine", "a", "1.0.0.5", "u1"},
        EntryCase{"MissingMember", R"({"Palomine":[{"Nversion":"1.2"}]})", "Palomine", "", "1.2",
                  ""},
        EntryCase{"TrueAndFalse",
                  R"({"Palomine":[{"Version":false,"Nversion":"2","Update_URL":true}]})",
                  "Palomine", "false", "2", "true"},
        EntryCase{"NullMember", R"({"Palomine":[{"Version":null,"Nversion":"2"}]})", "Palomine", "",
                  "2", ""},
        EntryCase{"CommentsAllowed",
                  "// products\n{\"Palomine\": /* newest */ [" + entry("1", "1.1", "u") + "]}",
                  "Palomine", "1", "1.1", "u"},
        EntryCase{"DuplicateKeyLastWins",
                  R"({"Palomine":[)" + entry("1", "old", "u") + R"(],"Palomine":[)" +
                      entry("2", "new", "v") + "]}",
                  "Palomine", "2", "new", "v"},
        EntryCase{"TextStopsAtZeroByte",
                  R"({"Palomine":[)" + entry("1", "1.1", "u") + std::string("]}\0garbage", 10),
                  "Palomine", "1", "1.1", "u"},
        EntryCase{"Exactly1024Bytes", documentOfSize(1024, "1.0.0.9"), "Palomine", "1", "1.0.0.9",
                  "http://h/u"},
        EntryCase{"TextAfterDocumentIgnored", kBoth + "\n<html>", "Palomine", "3.0", "1.0.0.3",
                  "http://h/p.exe"},
        EntryCase{"LongestVersionKept",
                  R"({"Palomine":[{"Nversion":")" + std::string(259, '9') + R"("}]})", "Palomine",
                  "", std::string(259, '9'), ""},
        EntryCase{"SizeAndHashAccepted",
                  R"({"Palomine":[{"Nversion":"2","Size":"12","SHA256":")" + std::string(64, 'A') +
                      R"("},{"Size":-1}]})",
                  "Palomine", "", "2", ""},
        // Everything else that is not the documented shape: never an update.
        // No release named: no entry, or no text for its version.
        EntryCase{"MissingKey", kBoth, "Other", "", "", "", false},
        malformed("EmptyArray", R"({"Palomine":[]})"),
        malformed("ProductIsNull", R"({"Palomine":null})"),
        malformed("NewestVersionMissing", R"({"Palomine":[{"Version":"1","Update_URL":"u"}]})"),
        malformed("NewestVersionNull", R"({"Palomine":[{"Nversion":null,"Update_URL":"u"}]})"),
        malformed("NewestVersionTrue", R"({"Palomine":[{"Nversion":true,"Update_URL":"u"}]})"),
        malformed("CutDocument", R"({"Palomine":[{"Version":"1","Nversion":"1.4","Update_UR)"),
        // Past 1024 bytes the closing brace is cut away.
        malformed("LongerIsCutAt1024", documentOfSize(1100, "1.0.0.9")),
        malformed("ProductIsObject", R"({"Palomine":{"Nversion":"1"}})"),
        malformed("ProductIsScalar", R"({"Palomine":"1.0"})"),
        malformed("ElementIsScalar", R"({"Palomine":["1.0"]})"),
        malformed("MemberIsNumber", R"({"Palomine":[{"Nversion":1.5,"Version":"v"}]})"),
        malformed("MemberIsArray", R"({"Palomine":[{"Nversion":["1"],"Update_URL":{}}]})"),
        malformed("VersionIsObject", R"({"Palomine":[{"Version":{},"Nversion":"1"}]})"),
        malformed("TopLevelArray", R"([{"Palomine":[{"Nversion":"1"}]}])"),
        malformed("TopLevelScalar", "42"),
        malformed("NotJson", "<html><body>Not Found</body></html>"), malformed("Empty", ""),
        malformed("DeepNesting", std::string(1000, '[')),
        malformed("ByteOrderMark", "\xEF\xBB\xBF" + kBoth),
        malformed("LineBreakInVersion", R"({"Palomine":[{"Nversion":"1.1\n[basic]\nx=1"}]})"),
        malformed("CarriageReturnInVersion", R"({"Palomine":[{"Nversion":"1.1\r"}]})"),
        malformed("ControlCharacterInUrl",
                  R"({"Palomine":[{"Nversion":"2","Update_URL":"http://h/\u0001"}]})"),
        malformed("VersionLongerThanKept",
                  R"({"Palomine":[{"Nversion":")" + std::string(260, '9') + R"("}]})"),
        malformed("SizeNotWhole", R"({"Palomine":[{"Nversion":"2","Size":1.5}]})"),
        malformed("SizeNegative", R"({"Palomine":[{"Nversion":"2","Size":-4}]})"),
        malformed("SizeNotDigits", R"({"Palomine":[{"Nversion":"2","Size":"12k"}]})"),
        malformed("HashTooShort", R"({"Palomine":[{"Nversion":"2","SHA256":"abcd"}]})"),
        malformed("HashNotHex",
                  R"({"Palomine":[{"Nversion":"2","SHA256":")" + std::string(64, 'g') + R"("}]})")),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The newest and installed version texts, and whether an update is expected.
struct VersionCase {
    const char* newest;
    const char* installed;
    bool update;
};

class VersionRuleTest : public ::testing::TestWithParam<VersionCase> {};

// isUpdateAvailable is plain text inequality: a trailing space, a letter-case change, an older
// release or an empty newest text all count as an update; only identical texts, two empty ones
// included, do not.
TEST_P(VersionRuleTest, UpdateExactlyWhenTextsDiffer) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(isUpdateAvailable(c.newest, c.installed), c.update)
        << '"' << c.newest << "\" vs installed \"" << c.installed << '"';
}

// The order of releases used with signed manifests.
struct ReleaseCase {
    const char* newest;
    const char* installed;
    std::optional<bool> newer; // nothing: the newest version cannot be ordered
};

class ReleaseOrderTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseOrderTest, OnlyALaterReleaseIsNewer) {
    const ReleaseCase& c = GetParam();
    EXPECT_EQ(update::isNewerRelease(c.newest, c.installed), c.newer)
        << '"' << c.newest << "\" vs installed \"" << c.installed << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ReleaseOrderTest,
    ::testing::Values(
        ReleaseCase{"1.0.0.2", "1.0.0.1", true}, ReleaseCase{"1.0.0.1", "1.0.0.1", false},
        ReleaseCase{"1.0.0.0", "1.0.0.1", false}, // a replayed older release
        ReleaseCase{"0.9", "1.0.0.1", false},
        ReleaseCase{"1.0.0.10", "1.0.0.9", true}, // numbers, not texts
        ReleaseCase{"1.0.0.9", "1.0.0.10", false},
        ReleaseCase{"1.0", "1.0.0.0", false}, // missing parts are 0
        ReleaseCase{"1.0.0.0.1", "1.0", true},
        ReleaseCase{"01.2", "1.2", false}, // leading zeros do not count
        ReleaseCase{"123456789012345678901234567891", "123456789012345678901234567890", true},
        ReleaseCase{"2", "", true}, // nothing recorded yet
        ReleaseCase{"2", "1.0 beta", true}, ReleaseCase{"1.0.0.2 ", "1.0.0.1", std::nullopt},
        ReleaseCase{"v2", "1.0.0.1", std::nullopt}, ReleaseCase{"1..2", "1.0.0.1", std::nullopt},
        ReleaseCase{"", "", std::nullopt}));

TEST(ManifestEntry, SizeAndHashAreReadAndRoomFollowsTheProgram) {
    const std::string hash(64, 'C');
    const auto e = readManifestEntry(R"({"Palomine":[{"Nversion":"2","Size":4096,"SHA256":")" +
                                         hash + R"("}]})",
                                     "Palomine", update::kUpdaterVersionRoom);
    ASSERT_TRUE(e);
    // Size may be a JSON number here, while the table shows a string of digits is also accepted.
    EXPECT_EQ(e->size, 4096);
    // The hash must be 64 hexadecimal characters and is returned in lower case.
    EXPECT_EQ(e->sha256, std::string(64, 'c'));
    const auto plain = readManifestEntry(kBoth, "Kestrova", update::kRecoveryVersionRoom);
    ASSERT_TRUE(plain);
    // An entry without Size gives -1, and one without SHA256 gives an empty hash.
    EXPECT_EQ(plain->size, -1);
    EXPECT_EQ(plain->sha256, "");
    // Kestrova keeps 19 characters of its version, the updater 259.
    const std::string twenty = R"({"Kestrova":[{"Nversion":"1.0.0.1-0123456789ab"}]})";
    // The text here is 20 characters long, one more than the recovery room allows; the next
    // check's text is 19 and is kept.
    EXPECT_FALSE(
        readManifestEntry(twenty, "Kestrova", update::versionRoomFor(update::kRecoveryProductKey)));
    EXPECT_TRUE(readManifestEntry(R"({"Kestrova":[{"Nversion":"1.0.0.1-0123456789a"}]})",
                                  "Kestrova", update::versionRoomFor(update::kRecoveryProductKey)));
}

TEST(ManifestUrl, SchemeIsKeptOrHttpAdded) {
    EXPECT_EQ(update::manifestUrl("h:8080"), "http://h:8080/download/update/kavri_update.txt");
    EXPECT_EQ(update::manifestUrl("https://h/"), "https://h/download/update/kavri_update.txt");
    EXPECT_EQ(update::manifestUrl("http://127.0.0.1:9"),
              "http://127.0.0.1:9/download/update/kavri_update.txt");
}

INSTANTIATE_TEST_SUITE_P(Rule, VersionRuleTest,
                         ::testing::Values(VersionCase{"1.0.0.1", "1.0.0.1", false},
                                           VersionCase{"1.0.0.2", "1.0.0.1", true},
                                           VersionCase{"1.0.0.1 ", "1.0.0.1", true},
                                           VersionCase{"1.0.0.0", "1.0.0.1", true},
                                           VersionCase{"1.0.0.10", "1.0.0.1", true},
                                           VersionCase{"V1", "v1", true},
                                           VersionCase{"", "1.0.0.1", true},
                                           VersionCase{"", "", false}));

} // namespace
