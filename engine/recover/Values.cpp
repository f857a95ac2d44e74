/*
 * Turns serial-typed record bytes into Value objects, reads those values back as text or integers,
 * and filters strings: validUtf8 checks the encoding, readableText adds limits on NUL and control
 * characters on top of it, and the digit helpers pull out decimal digits.
 */
#include "engine/recover/Values.h"

#include <cstring>

namespace kestrova::recover {

std::optional<std::string> Value::text() const {
    switch (type) {
    case Type::Int:
        return std::to_string(i);
    case Type::Real: {
        std::string t = std::to_string(r);
        return t;
    }
    case Type::Text:
        return s;
    default:
        return std::nullopt;
    }
}

// Only an optional '-' followed by ASCII digits is accepted, so "+5", " 5" and "1e3" give null and
// "007" gives 7. The 18-character cap means v*10 can never overflow int64.
std::optional<int64_t> Value::integer() const {
    if (type == Type::Int)
        return i;
    if (type != Type::Text || s.empty() || s.size() > 18)
        return std::nullopt;
    size_t k = 0;
    bool negative = false;
    if (s[0] == '-') {
        negative = true;
        k = 1;
        if (s.size() == 1)
            return std::nullopt;
    }
    int64_t v = 0;
    for (; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9')
            return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return negative ? -v : v;
}

Value decodeValue(uint64_t serialType, const uint8_t* p) {
    Value v;
    decodeValue(serialType, p, v);
    return v;
}

// Every field is reset first, so a reused Value keeps nothing from its previous decode. Types 8
// and 9 are the constants 0 and 1 and read no bytes. Types 1 to 7 read serialWidth bytes through
// recordInt, and type 7 reinterprets those 64 bits as a double. The caller must make sure the body
// bytes are in range.
void decodeValue(uint64_t serialType, const uint8_t* p, Value& v) {
    v.type = Value::Type::Null;
    v.i = 0;
    v.r = 0;
    v.s.clear();
    if (serialType == 0 || serialType == 10 || serialType == 11)
        return;
    if (serialType == 8 || serialType == 9) {
        v.type = Value::Type::Int;
        v.i = serialType == 8 ? 0 : 1;
        return;
    }
    if (serialType <= 7) {
        const int64_t i =
            engine::layout::recordInt(p, static_cast<int>(engine::layout::serialWidth(serialType)));
        if (serialType == 7) {
            v.type = Value::Type::Real;
            std::memcpy(&v.r, &i, sizeof v.r);
            return;
        }
        v.type = Value::Type::Int;
        v.i = i;
        return;
    }
    v.type = (serialType & 1) ? Value::Type::Text : Value::Type::Blob;
    v.s.assign(reinterpret_cast<const char*>(p),
               static_cast<size_t>(engine::layout::serialWidth(serialType)));
}

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        unsigned cp;
        // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above
        // would start code points past U+10FFFF, so they fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A lead byte needs n more bytes; when n or fewer remain after it, the sequence is cut
        // short.
        if (end - p <= n)
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// Continuation bytes are skipped, so each character is counted once. For example, 8 characters
// with 2 control characters pass, and 3 fail.
bool readableText(std::string_view s) {
    if (!validUtf8(s))
        return false;
    size_t chars = 0, control = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        ++chars;
        if (c == 0)
            return false;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            ++control;
    }
    return control * 4 <= chars;
}

bool hasDigit(std::string_view s) {
    for (char c : s) {
        if (c >= '0' && c <= '9')
            return true;
    }
    return false;
}

std::string digitsOf(std::string_view s) {
    std::string d;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            d += c;
    }
    return d;
}

} // namespace kestrova::recover
