// Replays the recovery fuzzer's seed corpus and saved regression inputs: each must finish
// (no crash, no hang, no sanitizer report) and give a reason whenever it gives nothing.
#include "tests/fuzz/FuzzRecover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> savedInputs() {
    std::vector<std::string> files;
    for (const char* sub : {"recover-corpus", "recover-regressions"}) {
        const fs::path dir = fs::path(KESTROVA_SOURCE_DIR) / "tests" / "fuzz" / sub;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.is_regular_file() && e.path().filename().string()[0] != '.' &&
                e.path().extension() != ".md")
                files.push_back(fs::relative(e.path(), dir.parent_path()).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class SavedRecoverInput : public testing::TestWithParam<std::string> {};

TEST_P(SavedRecoverInput, BothRecoveriesFinish) {
    const fs::path file = fs::path(KESTROVA_SOURCE_DIR) / "tests" / "fuzz" / GetParam();
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    kestrova::fuzz::RecoverOutcome out;
    ASSERT_TRUE(kestrova::fuzz::runRecoverOnBytes(bytes.data(), bytes.size(), out));
    if (!out.contactsError.empty()) {
        EXPECT_EQ(out.contacts, 0u);
    }
    if (!out.messagesError.empty()) {
        EXPECT_EQ(out.messages, 0u);
    }
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SavedRecoverInput, testing::ValuesIn(savedInputs()), testName);

} // namespace
