// Text conversion at the window and export-file boundaries, and the cleaning of record fields
// for showing and exporting: records hold UTF-8, windows and exported files use UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace core {

// UTF-8 to UTF-16. Every malformed sequence (a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a value above U+10FFFF) becomes one U+FFFD; nothing is
// dropped silently and nothing reads past the end.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// Record fields as the views and the export show them. Phone databases hold whatever their
// apps wrote, so a name may carry line breaks, tabs, NUL and bidirectional controls.
//
// Control characters (U+0000-U+001F, U+007F-U+009F) and the line and paragraph separators
// (U+2028, U+2029) become one space each, so a field never breaks a line or a column. The
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) are
// removed: an override such as U+202E would otherwise repaint "Evil<U+202E>gpj.exe" as
// "Evilexe.jpg". Bytes that are not well-formed UTF-8 pass through unchanged (the UTF-16
// conversion replaces them).
std::string exportField(std::string_view utf8);

// What the list and the detail panel show of a field: exportField, then, when the field holds
// anything beyond ASCII, wrapped in FIRST STRONG ISOLATE (U+2068) ... POP DIRECTIONAL
// ISOLATE (U+2069), so that a right-to-left name takes its own direction from its first
// strong character and cannot reorder what is painted around it. Pure ASCII fields have no
// direction of their own to isolate and stay as they are.
std::string displayField(std::string_view utf8);

} // namespace core
