#include "app/core/Text.h"

namespace core {
namespace {

enum class Clean { Keep, Space, Drop };

// What becomes of the code point whose encoding starts at s[i], and how many bytes it takes
// when it is cleaned. The characters cleaned are matched on their UTF-8 bytes: a lead byte is
// never a continuation byte, so a match cannot start inside another character.
Clean classify(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& len) {
    const unsigned char b = s[i];
    len = 1;
    if (b < 0x20 || b == 0x7F)
        return Clean::Space;
    if (i + 1 >= n)
        return Clean::Keep;
    const unsigned char b1 = s[i + 1];
    len = 2;
    if (b == 0xC2 && b1 >= 0x80 && b1 <= 0x9F)
        return Clean::Space; // C1 controls, NEL among them
    if (b == 0xD8 && b1 == 0x9C)
        return Clean::Drop; // ARABIC LETTER MARK
    if (b != 0xE2 || i + 2 >= n) {
        len = 1;
        return Clean::Keep;
    }
    const unsigned char b2 = s[i + 2];
    len = 3;
    if (b1 == 0x80) {
        if (b2 == 0x8E || b2 == 0x8F)
            return Clean::Drop; // LRM, RLM
        if (b2 == 0xA8 || b2 == 0xA9)
            return Clean::Space; // line and paragraph separators
        if (b2 >= 0xAA && b2 <= 0xAE)
            return Clean::Drop; // embeddings, overrides and their pop
    } else if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) {
        return Clean::Drop; // isolates and their pop
    }
    len = 1;
    return Clean::Keep;
}

} // namespace

std::string exportField(std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t len = 1;
        switch (classify(s, n, i, len)) {
        case Clean::Keep:
            out.push_back(char(s[i]));
            break;
        case Clean::Space:
            out.push_back(' ');
            break;
        case Clean::Drop:
            break;
        }
        i += len;
    }
    return out;
}

std::string displayField(std::string_view utf8) {
    std::string out = exportField(utf8);
    for (const char c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return "\xE2\x81\xA8" + out + "\xE2\x81\xA9"; // FSI ... PDI
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            out.push_back(u'\uFFFD'); // a stray continuation byte or an invalid lead
            ++i;
            continue;
        }
        int got = 1;
        while (got < len && i + std::size_t(got) < n && (s[i + std::size_t(got)] & 0xC0) == 0x80) {
            cp = (cp << 6) | (s[i + std::size_t(got)] & 0x3F);
            ++got;
        }
        if (got < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A cut, overlong or out-of-range sequence: one replacement for what was read.
            out.push_back(u'\uFFFD');
            i += std::size_t(got);
            continue;
        }
        i += std::size_t(len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace core
