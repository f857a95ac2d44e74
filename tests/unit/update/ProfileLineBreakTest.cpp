// The settings writer never lets a value, key or section name break its line.
#include "platform/os/Profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads the file as raw bytes, so the comparison below sees any change, line endings included.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct BreakCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileLineBreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ProfileLineBreakTest, RefusedAndFileUntouched) {
    // Each case gets its own folder, named by process id and case name, so parallel runs and cases
    // never share a file.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("profile-break-" + std::to_string(::getpid()) + "-" + GetParam().name);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "config.ini").string();
    const std::string before = "[basic]\nappver=1.0.0.1\n";
    std::ofstream(path, std::ios::binary) << before;

    const BreakCase& c = GetParam();
    // Every case puts a CR or LF into the section, key or value. The write must be refused, and
    // the file's bytes must stay as they were.
    EXPECT_FALSE(osplat::writeProfileString(c.section, c.key.c_str(), c.value.c_str(), path));
    EXPECT_EQ(contents(path), before);
    // Reading back shows appver unchanged and no [evil] section created, falling back to the
    // default "none".
    EXPECT_EQ(osplat::readProfileString("basic", "appver", "", 260, path), "1.0.0.1");
    EXPECT_EQ(osplat::readProfileString("evil", "x", "none", 260, path), "none");
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, ProfileLineBreakTest,
    ::testing::Values(BreakCase{"NewlineInValue", "basic", "appver", "1.1\n[evil]\nx=1"},
                      BreakCase{"CarriageReturnInValue", "basic", "appver", "1.1\r[evil]"},
                      BreakCase{"NewlineInKey", "basic", "app\n[evil]\nx", "1"},
                      BreakCase{"NewlineInSection", "basic]\n[evil", "x", "1"}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

} // namespace
