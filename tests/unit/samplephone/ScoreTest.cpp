// The scorer on hand-made truth and reports: pairing, recall and precision by field, live
// contacts reported as deleted, and the program's exit codes.
#include "tools/recover-score/Score.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <sys/wait.h>

using namespace kestrova::recoverscore;

namespace {

// Parses JSON lines, skipping empty ones. A line that fails to parse records a failure but still
// adds whatever value the parser left.
std::vector<Json::Value> lines(const std::string& text) {
    std::vector<Json::Value> out;
    std::istringstream in(text);
    std::string line;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        Json::Value v;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &v, nullptr)) << line;
        out.push_back(v);
    }
    return out;
}

// Two deleted contacts (one with an organization), a live contact's removed number, and a
// deleted contact whose e-mail no longer lies in the files.
const char* const kTruth =
    R"({"raw_contact_id":11,"name":"Ana Lee","phones":[{"number":"+86 138-0013-8000","type":"mobile"}],"emails":[],"organization":{"company":"Orion Ltd","title":"Sales","department":null},"notes":["Gate code 10001"],"state":"deleted","found_in":["wal"],"present":{"name":true,"phones":[true],"emails":[],"organization":{"company":true,"title":true,"department":false},"notes":[true]}}
{"raw_contact_id":12,"name":"Bo Chen","phones":[{"number":"13900001111","type":"mobile"}],"emails":[{"address":"bo.1002@example.org","type":"home"}],"organization":null,"notes":[],"state":"deleted","found_in":["db"],"present":{"name":true,"phones":[true],"emails":[false],"organization":null,"notes":[]}}
{"raw_contact_id":20,"name":null,"phones":[{"number":"15000002222","type":"mobile"}],"emails":[],"organization":null,"notes":[],"state":"removed-details","found_in":["db"],"present":{"name":false,"phones":[true],"emails":[],"organization":null,"notes":[]}}
)";

// Contact 20's current number is 15000003333, not the removed 15000002222. Contact 21 is fully
// live.
const char* const kLive =
    R"({"raw_contact_id":20,"name":"Cy Dunn","numbers":["15000003333"],"emails":[]}
{"raw_contact_id":21,"name":"Di Evans","numbers":["13700004444"],"emails":["di@example.org"]}
)";

// The numbers are written differently from the truth (13800138000 against "+86 138-0013-8000"),
// yet the "perfect" case scores them all correct. This shows that numbers are compared after
// normalisation.
const char* const kPerfect =
    R"({"raw_contact_id":11,"name":"Ana Lee","phones":[{"number":"13800138000","type":"mobile"}],"emails":[],"organization":{"company":"Orion Ltd","title":"Sales","department":null},"notes":["Gate code 10001"],"state":"deleted","found_in":["wal"]}
{"raw_contact_id":12,"name":"Bo Chen","phones":[{"number":"139 0000 1111","type":null}],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["db"]}
{"raw_contact_id":20,"name":"Cy Dunn","phones":[{"number":"15000002222","type":"mobile"}],"emails":[],"organization":null,"notes":[],"state":"removed-details","found_in":["db"]}
)";

// fields holds one entry each for name, phones, emails, organization and notes, each in the order
// recalled, recallable, correct, reported.
struct ContactCase {
    const char* name;
    std::string reported;
    // name, phones, emails, organization, notes: recalled/recallable, correct/reported
    std::vector<std::array<int, 4>> fields;
    int liveReportedDeleted;
    int paired;
};

void PrintTo(const ContactCase& c, std::ostream* os) {
    *os << c.name;
}

// kPerfect already ends in a newline, so extra becomes its own fourth line.
std::string perfectWith(const std::string& extra) {
    return std::string(kPerfect) + extra + "\n";
}

// Recallable counts come from the truth's present flags: names 2 (contact 20's is null), phones 3,
// emails 0 (Bo's is not present), organization 2 (company and title), notes 1. Cy Dunn's name
// under removed-details is never counted as reported.
const ContactCase kContactCases[] = {
    {"perfect",
     kPerfect,
     {{2, 2, 2, 2}, {3, 3, 3, 3}, {0, 0, 0, 0}, {2, 2, 2, 2}, {1, 1, 1, 1}},
     0,
     3},
    {"a_missed_field",
     R"({"raw_contact_id":11,"name":"Ana Lee","phones":[],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["wal"]}
{"raw_contact_id":12,"name":"Bo Chen","phones":[{"number":"13900001111","type":null}],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["db"]}
{"raw_contact_id":20,"name":null,"phones":[{"number":"15000002222","type":"mobile"}],"emails":[],"organization":null,"notes":[],"state":"removed-details","found_in":["db"]})",
     {{2, 2, 2, 2}, {2, 3, 2, 2}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 1, 0, 0}},
     0,
     3},
    {"a_garbage_item",
     perfectWith(
         R"({"raw_contact_id":null,"name":"\u0001\u0002x","phones":[{"number":"0","type":null}],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["unallocated"]})"),
     {{2, 2, 2, 3}, {3, 3, 3, 4}, {0, 0, 0, 0}, {2, 2, 2, 2}, {1, 1, 1, 1}},
     0,
     3},
    {"a_live_contact_reported",
     perfectWith(
         R"({"raw_contact_id":21,"name":"Di Evans","phones":[{"number":"13700004444","type":null}],"emails":[{"address":"DI@example.org","type":null}],"organization":null,"notes":[],"state":"deleted","found_in":["db"]})"),
     {{2, 2, 2, 3}, {3, 3, 3, 4}, {0, 0, 0, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}},
     1,
     3},
    {"a_live_contact_without_id",
     perfectWith(
         R"({"raw_contact_id":null,"name":"Someone","phones":[{"number":"+8613700004444","type":null}],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["freeblock"]})"),
     {{2, 2, 2, 3}, {3, 3, 3, 4}, {0, 0, 0, 0}, {2, 2, 2, 2}, {1, 1, 1, 1}},
     1,
     3},
    {"wrong_pairing_without_ids",
     // The company is shown under the wrong person, and Bo's number under Ana.
     R"({"raw_contact_id":null,"name":"Ana Lee","phones":[{"number":"13900001111","type":null}],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["db"]}
{"raw_contact_id":null,"name":"Bo Chen","phones":[],"emails":[],"organization":{"company":"Orion Ltd","title":null,"department":null},"notes":[],"state":"deleted","found_in":["db"]})",
     {{2, 2, 2, 2}, {0, 3, 0, 1}, {0, 0, 0, 0}, {0, 2, 0, 1}, {0, 1, 0, 0}},
     0,
     2},
    {"live_details_in_removed_details",
     // The live contact's current number is not a removed detail.
     R"({"raw_contact_id":20,"name":"Cy Dunn","phones":[{"number":"15000002222","type":null},{"number":"15000003333","type":null}],"emails":[],"organization":null,"notes":[],"state":"removed-details","found_in":["db"]})",
     {{0, 2, 0, 0}, {1, 3, 1, 2}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 1, 0, 0}},
     0,
     1},
    {"nothing_reported",
     "",
     {{0, 2, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 1, 0, 0}},
     0,
     0},
};

class ContactScore : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactScore, CountsByField) {
    const ContactCase& c = GetParam();
    Tally t;
    // Scores the contact case against the shared truth and live contacts, then compares each
    // field's counts and the two contact totals.
    scoreContacts(lines(kTruth), lines(kLive), lines(c.reported), "phone", t);
    const char* names[] = {"name", "phones", "emails", "organization", "notes"};
    for (size_t i = 0; i < 5; ++i) {
        const FieldTally& f = t.field(names[i]);
        EXPECT_EQ((std::array<int, 4>{static_cast<int>(f.recalled), static_cast<int>(f.recallable),
                                      static_cast<int>(f.correct), static_cast<int>(f.reported)}),
                  c.fields[i])
            << names[i];
    }
    EXPECT_EQ(t.liveReportedDeleted, c.liveReportedDeleted);
    EXPECT_EQ(t.contactsPaired, c.paired);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContactScore, ::testing::ValuesIn(kContactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Message 5's date in +08:00 is the same instant as the truth's, and "Received" is counted
// correct, so direction compares without case. The garbage line has only a body, so it adds only
// to the reported bodies.
TEST(MessageScore, PairsByIdOrFieldsAndComparesAsRead) {
    const auto truth = lines(
        R"({"id":5,"thread_id":1,"address":"+8613800138000","contact":"Ana Lee","date":"2023-03-01T08:00:00.123Z","direction":"received","body":"Code 100001","found_in":["wal"],"present":{"address":true,"date":true,"direction":true,"body":true}}
{"id":6,"thread_id":1,"address":"106955000","contact":null,"date":"2023-03-02T08:00:00.000Z","direction":"sent","body":"Parcel 100002","found_in":[],"present":{"address":false,"date":false,"direction":false,"body":false}}
{"id":7,"thread_id":2,"address":"13900001111","contact":null,"date":"2023-03-03T08:00:00.000Z","direction":"draft","body":"Table 100003","found_in":["db"],"present":{"address":true,"date":true,"direction":true,"body":true}}
)");
    // Message 5 by id, with the date in another zone and the number spaced; message 7 without
    // an id, found by its fields but with the wrong direction; one garbage message.
    const auto reported = lines(
        R"({"id":5,"thread_id":1,"address":"138 0013 8000","contact":null,"date":"2023-03-01T16:00:00+08:00","direction":"Received","body":"Code 100001","found_in":["wal"]}
{"id":null,"thread_id":null,"address":"13900001111","contact":null,"date":"2023-03-03T08:00:00Z","direction":"sent","body":"Table 100003","found_in":["freeblock"]}
{"id":null,"thread_id":null,"address":null,"contact":null,"date":null,"direction":null,"body":"zz","found_in":["unallocated"]}
)");
    Tally t;
    scoreMessages(truth, reported, "phone", t);
    auto counts = [&](const char* f) {
        const FieldTally& x = t.field(f);
        return std::array<int64_t, 4>{x.recalled, x.recallable, x.correct, x.reported};
    };
    EXPECT_EQ(counts("address"), (std::array<int64_t, 4>{2, 2, 2, 2}));
    EXPECT_EQ(counts("date"), (std::array<int64_t, 4>{2, 2, 2, 2}));
    // Message 7 is paired by its fields but is reported as "sent", so one of the two reported
    // directions is correct.
    EXPECT_EQ(counts("direction"), (std::array<int64_t, 4>{1, 2, 1, 2}));
    EXPECT_EQ(counts("body"), (std::array<int64_t, 4>{2, 2, 2, 3}));
    EXPECT_EQ(t.messagesPaired, 2);
}

TEST(IsoDate, ParsesTheFormsRecoveryMayWrite) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    };
    // Accepted forms are Z, ±hh:mm, ±hhmm and a space separator with no zone, which reads as UTC.
    // Rejected are a bare date, month 13 and the one-digit offset "+8".
    const Case cases[] = {
        {"2023-03-01T08:00:00.123Z", true, 1677657600123},
        {"2023-03-01T08:00:00Z", true, 1677657600000},
        {"2023-03-01T16:00:00+08:00", true, 1677657600000},
        {"2023-03-01T03:00:00-0500", true, 1677657600000},
        {"2023-03-01 08:00:00", true, 1677657600000},
        {"2023-03-01", false, 0},
        {"2023-13-01T08:00:00Z", false, 0},
        {"2023-03-01T08:00:00+8", false, 0},
        {"yesterday", false, 0},
    };
    for (const Case& c : cases) {
        int64_t ms = 0;
        EXPECT_EQ(parseIsoDate(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

// The program: exit 0 when scored above the minimums, 1 below, 2 for an unreadable file.
TEST(ScoreProgram, ExitCodesFollowTheMinimums) {
    // The empty truth-messages.jsonl also serves as a contacts report with nothing in it, which
    // scores zero recall.
    TempDir dir;
    dir.write("truth-contacts.jsonl", kTruth);
    dir.write("truth-messages.jsonl", "");
    dir.write("live-contacts.jsonl", kLive);
    dir.write("recovered-messages.jsonl", "");
    dir.write("perfect.jsonl", kPerfect);
    dir.write(
        "live.jsonl",
        perfectWith(
            R"({"raw_contact_id":21,"name":"Di Evans","phones":[],"emails":[],"organization":null,"notes":[],"state":"deleted","found_in":["db"]})"));
    dir.write("broken.jsonl", "{\"raw_contact_id\":1,\n");
    const std::string program = std::string(KESTROVA_PROGRAM_DIR) + "/kestrova-recover-score";
    auto run = [&](const std::string& contacts, const std::string& extra) {
        const std::string cmd = program + " " + dir.path() + " --contacts " + dir.file(contacts) +
                                " " + extra + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Exit 0 when above the given minimums, 1 when below, and 2 when a file is broken or missing
    // or a minimum is out of range, as with a recall of 2.
    EXPECT_EQ(run("perfect.jsonl", "--min-recall 0.95 --min-precision 0.98"), 0);
    EXPECT_EQ(run("live.jsonl", ""), 0);
    EXPECT_EQ(run("live.jsonl", "--min-recall 0.95 --min-precision 0.5"), 1);
    EXPECT_EQ(run("truth-messages.jsonl", "--min-recall 0.95"), 1);
    EXPECT_EQ(run("broken.jsonl", ""), 2);
    EXPECT_EQ(run("missing.jsonl", ""), 2);
    EXPECT_EQ(run("perfect.jsonl", "--min-recall 2"), 2);
}

} // namespace
