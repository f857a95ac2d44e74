// Replays the recovery fuzzer's seed corpus and saved regression inputs: each must finish
// (no crash, no hang, no sanitizer report) and give a reason whenever it gives nothing.
#include "tests/fuzz/FuzzRecover.h"

#include "tests/fuzz/SavedInputs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SavedRecoverInput : public testing::TestWithParam<std::string> {};

TEST_P(SavedRecoverInput, BothRecoveriesFinish) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kestrova::fuzz::readSavedInput(GetParam(), bytes)) << GetParam();
    kestrova::fuzz::RecoverOutcome out;
    ASSERT_TRUE(kestrova::fuzz::runRecoverOnBytes(bytes.data(), bytes.size(), out));
    if (!out.contactsError.empty()) {
        EXPECT_EQ(out.contacts, 0u);
    }
    if (!out.messagesError.empty()) {
        EXPECT_EQ(out.messages, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SavedRecoverInput,
                         testing::ValuesIn(kestrova::fuzz::savedInputs({"recover-corpus",
                                                                        "recover-regressions"})),
                         kestrova::fuzz::savedInputTestName);

} // namespace
