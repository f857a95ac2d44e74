// The replay programs' view of the saved fuzz inputs (seed corpora and regressions) under
// tests/fuzz: their names, their bytes and the test names made from them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace kestrova::fuzz {

inline std::filesystem::path fuzzSourceDir() {
    return std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests" / "fuzz";
}

// The regular files in the given folders under tests/fuzz (hidden files and notes left
// out), as paths relative to tests/fuzz, sorted.
inline std::vector<std::string> savedInputs(std::initializer_list<const char*> folders) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const char* sub : folders) {
        const fs::path dir = fuzzSourceDir() / sub;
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

// The bytes of a saved input, named as savedInputs gives it; false when it cannot be read.
inline bool readSavedInput(const std::string& name, std::vector<uint8_t>& bytes) {
    std::ifstream in(fuzzSourceDir() / name, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline std::string savedInputTestName(const testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return n;
}

} // namespace kestrova::fuzz
