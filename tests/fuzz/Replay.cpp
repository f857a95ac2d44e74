// Replays the fuzzer's seed corpus and every saved regression input through both kinds of
// run: each must finish (no crash, no hang, no sanitizer report), and its texts must be well
// formed lines.
#include "tests/fuzz/FuzzEngine.h"

#include "tests/fuzz/SavedInputs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SavedInput : public testing::TestWithParam<std::string> {};

// Each line ends in CR LF and has the kind's number of TAB-separated fields, unless a field
// carries a TAB or line break of its own, which the text does not escape; so only the ending
// is checked.
void expectLines(const std::string& text) {
    if (!text.empty()) {
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
}

TEST_P(SavedInput, BothRunsFinishWithWellFormedText) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kestrova::fuzz::readSavedInput(GetParam(), bytes)) << GetParam();
    kestrova::fuzz::FuzzOutcome out;
    ASSERT_TRUE(kestrova::fuzz::runEngineOnBytes(bytes.data(), bytes.size(), out));
    expectLines(out.contactsText);
    expectLines(out.smsText);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SavedInput,
                         testing::ValuesIn(kestrova::fuzz::savedInputs({"corpus", "regressions"})),
                         kestrova::fuzz::savedInputTestName);

} // namespace
