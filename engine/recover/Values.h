// Values of a decoded record and the checks that keep damaged text out of the results. The
// record format itself (varints, serial types, cells) is read by engine/FormatRead.h.
#pragma once

#include "engine/FormatRead.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::recover {

struct Value {
    enum class Type : uint8_t { Null, Int, Real, Text, Blob };
    Type type = Type::Null;
    int64_t i = 0;
    double r = 0;
    std::string s; // text or blob bytes

    bool isNull() const { return type == Type::Null; }
    bool operator==(const Value& o) const {
        if (type != o.type)
            return false;
        switch (type) {
        case Type::Null:
            return true;
        case Type::Int:
            return i == o.i;
        case Type::Real:
            return r == o.r;
        default:
            return s == o.s;
        }
    }
    // The value as text: integers in decimal, text as it is; null for a null or a blob.
    std::optional<std::string> text() const;
    // The value as an integer: an integer, or a text of decimal digits.
    std::optional<int64_t> integer() const;
};

// One record found in a page: its columns in table order and its rowid when the cell still
// holds it (a freed cell whose start a freeblock header overwrote has lost it).
struct Record {
    std::vector<Value> cols;
    std::optional<int64_t> rowid;
    // For a freed cell whose tail a later cell took: the first column that was lost with it
    // (it and the columns after it read NULL); -1 for a whole record.
    int cutAt = -1;
};

// A 64-bit hash of `n` bytes at `p`, continued from `h`, eight bytes at a time.
inline uint64_t hashBytes(uint64_t h, const void* p, size_t n) {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
    const auto* b = static_cast<const uint8_t*>(p);
    for (; n >= 8; b += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, b, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, b, n);
    tail ^= uint64_t{n} << 56; // the length (in the byte the tail leaves free) tells "a" from "a\0"
    h = (h ^ tail) * kMul;
    return h ^ (h >> 32);
}

// Decodes the value of `serialType` from `width` body bytes at `p`.
Value decodeValue(uint64_t serialType, const uint8_t* p);
// The same into `v`, whose text buffer is reused.
void decodeValue(uint64_t serialType, const uint8_t* p, Value& v);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view s);

// Text a person wrote: valid UTF-8, no NUL, and at most a quarter of its characters control
// characters (tab and line breaks do not count).
bool readableText(std::string_view s);

// True when `s` holds at least one decimal digit.
bool hasDigit(std::string_view s);

// The decimal digits of `s`, in order.
std::string digitsOf(std::string_view s);

} // namespace kestrova::recover
