// The headless tool: the engine's text on standard output byte for byte, usage errors as 2.
#include "engine/SqliteParse.h"
#include "tests/support/ToolRun.h"
#include "tests/unit/engine/TestSupport.h"
#include "tools/samplephone/SamplePhone.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ToolRun;

// Runs the built kestrova-carve program with the given argument string, handing it the temporary
// folder's path; status, standard output and standard error come back in the ToolRun.
ToolRun runTool(const TempDir& dir, const std::string& args) {
    return testsupport::runTool(KESTROVA_PROGRAM_DIR "/kestrova-carve", args, dir.path());
}

TEST(CarveTool, WritesTheEngineTextUnchanged) {
    TempDir dir;
    kestrova::samplephone::Options o;
    o.outDir = dir.file("phone");
    kestrova::samplephone::Result r;
    std::string error;
    ASSERT_TRUE(kestrova::samplephone::generate(o, r, error)) << error;
    // Each kind is run twice on the same generated files: once through the engine in this process,
    // once through the tool. The paths are single-quoted inside the argument string.
    for (const auto& [kind, type] : {std::pair{"contacts", ePaserContacts}, {"sms", ePaserSms}}) {
        SqliteParse engine(r.contactsPath, r.smsPath);
        engine.startParse(type);
        const ToolRun run =
            runTool(dir, std::string(kind) + " '" + r.contactsPath + "' '" + r.smsPath + "'");
        EXPECT_EQ(run.status, 0) << kind;
        EXPECT_EQ(run.out, engine.get_contacts_mem()) << kind;
        // Without this check, two empty texts would pass as equal.
        EXPECT_FALSE(run.out.empty()) << kind;
        EXPECT_EQ(run.err, "") << kind;
    }
}

TEST(CarveTool, NothingFoundIsAnEmptySuccess) {
    TempDir dir;
    // Files that do not exist are not a usage error: status 0 and nothing written.
    const ToolRun run = runTool(dir, "contacts missing/contacts2.db missing/mmssms.db");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

TEST(CarveTool, WrongArgumentsGiveUsageAndTwo) {
    TempDir dir;
    for (const char* args :
         {"", "contacts", "contacts a b c", "calls a/contacts2.db b/mmssms.db", "--help"}) {
        const ToolRun run = runTool(dir, args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_EQ(run.out, "") << args;
        EXPECT_NE(run.err.find("usage: kestrova-carve"), std::string::npos) << args;
    }
}

} // namespace
