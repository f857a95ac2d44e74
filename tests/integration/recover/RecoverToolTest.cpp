// kestrova-recover as a user runs it: exit codes, the four formats read back by other
// readers (JSON by jsoncpp, vCard and CSV by Python's vobject and csv), and nothing written
// beside the inputs.
#include "tests/support/ToolRun.h"
#include "tests/unit/engine/TestSupport.h"
#include "tools/samplephone/SamplePhone.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using testsupport::slurp;
using testsupport::ToolRun;

// Passes the argument text to runTool as one string, so callers wrap each path in single quotes to
// keep it a single argument; the third argument is the test's own TempDir path.
ToolRun run(const TempDir& dir, const std::string& args) {
    return testsupport::runTool(KESTROVA_PROGRAM_DIR "/kestrova-recover", args, dir.path());
}

// Runs a Python script (with the system's interpreter, where the Debian packages are) on a
// file; its standard output.
std::string python(const TempDir& dir, const std::string& script, const std::string& file) {
    // The script and its output go to fixed names in `dir`, so each call overwrites the script and
    // output of the previous one.
    std::ofstream(dir.file("script.py")) << script;
    // Standard error is merged into py.out, so a Python traceback from a failed assert shows up in
    // the EXPECT message below; each path sits inside single quotes for the shell.
    const std::string cmd = "/usr/bin/python3 '" + dir.file("script.py") + "' '" + file + "' >'" +
                            dir.file("py.out") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    // std::system returns a wait status, hence WIFEXITED and WEXITSTATUS. A failing script is
    // reported here but its output is still returned, so the caller's own comparisons also show
    // what it printed.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(dir.file("py.out"));
    return slurp(dir.file("py.out"));
}

// The sample phone databases are generated once for the whole suite and shared by every test,
// which only read them; each test writes its outputs into its own work_ directory.
class RecoverTool : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static members are heap objects made here and deleted in TearDownTestSuite, so they
        // exist exactly for the suite's run.
        dir_ = new TempDir;
        kestrova::samplephone::Options o;
        o.outDir = dir_->file("phone");
        kestrova::samplephone::Result r;
        std::string error;
        ASSERT_TRUE(kestrova::samplephone::generate(o, r, error)) << error;
        contacts_ = new std::string(r.contactsPath);
        sms_ = new std::string(r.smsPath);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete contacts_;
        delete sms_;
    }
    static TempDir* dir_;
    static std::string* contacts_;
    static std::string* sms_;
    // A fresh TempDir for each test, for its own files and as the tool's directory.
    TempDir work_;
};
TempDir* RecoverTool::dir_ = nullptr;
std::string* RecoverTool::contacts_ = nullptr;
std::string* RecoverTool::sms_ = nullptr;

// The tool answers 2 with a usage text for bad command lines, 1 with a one-line reason for inputs
// it cannot use, and 0 on success.
TEST_F(RecoverTool, ExitCodes) {
    // words.db is a file that exists but holds only 4096 'w' bytes, so opening succeeds and
    // reading it as a database fails.
    std::ofstream(work_.file("words.db")) << std::string(4096, 'w');
    // Status 2 covers an unknown command ("call"), a format a command refuses (vcf for calls and
    // messages), an unknown format, an extra input file and an unknown option. Status 1 covers a
    // missing or unreadable file, including an unreadable second file for messages.
    const std::pair<std::string, int> cases[] = {
        {"", 2},
        {"contacts", 2},
        {"call '" + *contacts_ + "'", 2},
        {"calls '" + *contacts_ + "' --format vcf", 2},
        {"calls '" + *contacts_ + "'", 1}, // no call log
        {"contacts '" + *contacts_ + "' --format xml", 2},
        {"messages '" + *sms_ + "' --format vcf", 2},
        {"contacts '" + *contacts_ + "' '" + *sms_ + "'", 2},
        {"contacts '" + *contacts_ + "' --bogus", 2},
        {"contacts '" + work_.file("missing.db") + "'", 1},
        {"contacts '" + work_.file("words.db") + "'", 1},
        {"contacts '" + *sms_ + "'", 1}, // no contacts tables
        {"messages '" + *sms_ + "' '" + work_.file("words.db") + "'", 1},
        {"contacts '" + *contacts_ + "'", 0},
        {"messages '" + *sms_ + "' '" + *contacts_ + "' --format=csv", 0},
    };
    for (const auto& [args, status] : cases) {
        const ToolRun r = run(work_, args);
        EXPECT_EQ(r.status, status) << args;
        // A runtime failure writes exactly one newline on standard error and nothing on standard
        // output.
        if (status == 1) {
            // One line with the reason.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
        if (status == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << args;
        }
    }
}

// Reads JSON Lines: each line is parsed as its own document. failIfExtra rejects text after the
// value on a line, and strictRoot requires the root to be an object or an array. A line that fails
// to parse still adds a null value, so the result has one entry per line.
std::vector<Json::Value> jsonLines(const std::string& text) {
    std::vector<Json::Value> out;
    std::istringstream in(text);
    std::string line;
    Json::CharReaderBuilder b;
    b["failIfExtra"] = true;
    b["strictRoot"] = true;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    while (std::getline(in, line)) {
        Json::Value v;
        std::string err;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &v, &err)) << err;
        out.push_back(v);
    }
    return out;
}

// A set, so the comparisons below ignore the order in which the tool writes its keys.
std::set<std::string> keysOf(const Json::Value& v) {
    const auto names = v.getMemberNames();
    return std::set<std::string>(names.begin(), names.end());
}

TEST_F(RecoverTool, JsonLinesHaveExactlyTheKeys) {
    const ToolRun c = run(work_, "contacts '" + *contacts_ + "' --format json");
    ASSERT_EQ(c.status, 0) << c.err;
    const auto contacts = jsonLines(c.out);
    ASSERT_FALSE(contacts.empty());
    for (const Json::Value& v : contacts) {
        // The key set must match exactly, so an added or missing field fails as well as a renamed
        // one.
        EXPECT_EQ(keysOf(v), (std::set<std::string>{"raw_contact_id", "name", "phones", "emails",
                                                    "organization", "notes", "state", "found_in"}));
        for (const Json::Value& p : v["phones"])
            EXPECT_EQ(keysOf(p), (std::set<std::string>{"number", "type"}));
        for (const Json::Value& e : v["emails"])
            EXPECT_EQ(keysOf(e), (std::set<std::string>{"address", "type"}));
        // organization is either null or an object with all three keys.
        if (!v["organization"].isNull()) {
            EXPECT_EQ(keysOf(v["organization"]),
                      (std::set<std::string>{"company", "title", "department"}));
        }
        // empty() is true for null as well as for an empty array, so every record must name at
        // least one place it was found in.
        EXPECT_FALSE(v["found_in"].empty());
    }
    // With the contacts database as a second input, each message record carries a "contact" key.
    const ToolRun m = run(work_, "messages '" + *sms_ + "' '" + *contacts_ + "' --format json");
    ASSERT_EQ(m.status, 0) << m.err;
    const auto messages = jsonLines(m.out);
    ASSERT_FALSE(messages.empty());
    for (const Json::Value& v : messages)
        EXPECT_EQ(keysOf(v), (std::set<std::string>{"id", "thread_id", "address", "contact", "date",
                                                    "direction", "body", "found_in"}));
}

// Contacts in the "removed-details" state are left out of the expected lines, so the vCard output
// is expected to hold no card for them. Each expected line is the name, or "-" when there is none,
// followed by "|" and each phone number.
TEST_F(RecoverTool, VcardReadsBackWithTheSameContacts) {
    const ToolRun j = run(work_, "contacts '" + *contacts_ + "' --format json");
    std::string expected;
    for (const Json::Value& v : jsonLines(j.out)) {
        if (v["state"].asString() == "removed-details")
            continue;
        expected += v["name"].isNull() ? std::string("-") : v["name"].asString();
        for (const Json::Value& p : v["phones"])
            expected += "|" + p["number"].asString();
        expected += "\n";
    }
    const ToolRun r = run(work_, "contacts '" + *contacts_ + "' --format vcf");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(work_.file("c.vcf"), std::ios::binary) << r.out;
    // Every line ends in CR LF and is at most 75 octets.
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = r.out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 75u);
        at = end + 2;
    }
    // vobject re-reads the file; each card must be version 3.0 and prints as its FN followed by
    // its TEL values, joined by "|".
    const std::string got = python(work_, R"(import sys, vobject
text = open(sys.argv[1], encoding='utf-8', newline='').read()
for card in vobject.readComponents(text):
    assert card.version.value == '3.0'
    n = card.n.value
    fn = card.fn.value
    tels = [t.value for t in card.contents.get('tel', [])]
    print('|'.join([fn if fn else '-'] + tels))
)",
                                   work_.file("c.vcf"));
    // A contact without a name has a number as its FN.
    std::istringstream a(expected), b(got);
    std::string le, lg;
    int cards = 0;
    while (std::getline(a, le) && std::getline(b, lg)) {
        // A nameless contact was written as "-|numbers", but its card's FN holds a number, so only
        // the text from the first "|" is compared. For example, expected "-|555" against got
        // "555|555" compares "|555" with "|555".
        if (le.rfind("-|", 0) == 0) {
            EXPECT_EQ(lg.substr(lg.find('|')), le.substr(1));
        } else {
            EXPECT_EQ(lg, le);
        }
        ++cards;
    }
    EXPECT_GT(cards, 0);
    // The loop stops at the shorter text, so the line counts are checked separately to catch an
    // extra or missing card.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'),
              std::count(expected.begin(), expected.end(), '\n'));
}

// For each kind, the CSV's row count and one column are compared with the same rows in JSON: name
// for contacts, body for messages.
TEST_F(RecoverTool, CsvReadsBackWithTheSameRows) {
    for (const char* kind : {"contacts", "messages"}) {
        const std::string input = std::string(kind) == "contacts" ? *contacts_ : *sms_;
        const ToolRun j = run(work_, std::string(kind) + " '" + input + "' --format json");
        const auto rows = jsonLines(j.out);
        const ToolRun r = run(work_, std::string(kind) + " '" + input + "' --format csv");
        ASSERT_EQ(r.status, 0) << r.err;
        std::ofstream(work_.file("c.csv"), std::ios::binary) << r.out;
        // Python tells the two headers apart by whether column 1 is "name". It then prints column
        // 1 for contacts and column 6 for messages, each as a JSON string, so a field with commas,
        // quotes or newlines still arrives on one line.
        const std::string got = python(work_, R"(import sys, csv, json
with open(sys.argv[1], encoding='utf-8', newline='') as f:
    rows = list(csv.reader(f))
print(len(rows) - 1)
for row in rows[1:]:
    print(json.dumps(row[1] if rows[0][1] == 'name' else row[6]))
)",
                                       work_.file("c.csv"));
        std::istringstream in(got);
        std::string line;
        // The first printed line is the row count without the header row.
        std::getline(in, line);
        EXPECT_EQ(line, std::to_string(rows.size())) << kind;
        for (const Json::Value& v : rows) {
            ASSERT_TRUE(std::getline(in, line));
            const Json::Value& field = std::string(kind) == "contacts" ? v["name"] : v["body"];
            Json::Value parsed;
            std::istringstream(line) >> parsed;
            // A null name or body in JSON is expected as an empty CSV field.
            EXPECT_EQ(parsed.asString(), field.isNull() ? "" : field.asString()) << kind;
        }
    }
}

// Maps every file name in the directory holding the contacts database to its bytes. Running all
// four contacts formats and a messages run must leave that map unchanged: no new files beside the
// input and no altered bytes.
TEST_F(RecoverTool, WritesNothingBesideItsInputs) {
    auto listing = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(fs::path(*contacts_).parent_path()))
            out[e.path().filename().string()] = slurp(e.path().string());
        return out;
    };
    const auto before = listing();
    for (const char* format : {"text", "json", "vcf", "csv"})
        EXPECT_EQ(run(work_, "contacts '" + *contacts_ + "' --format " + format).status, 0);
    EXPECT_EQ(run(work_, "messages '" + *sms_ + "' '" + *contacts_ + "'").status, 0);
    EXPECT_EQ(listing(), before);
}

} // namespace
