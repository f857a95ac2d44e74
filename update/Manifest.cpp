/*
 * Turns the first bytes fetched from the update host into one product's entry, then decides
 * whether that entry's version counts as an update. manifestText cuts the bytes. readManifestEntry
 * parses them with a freshly built lenient JsonCpp reader and checks each field through small
 * helpers that return nothing on a wrong kind of value. The two version rules compare the entry's
 * newest version with the installed one: isUpdateAvailable by bytes, isNewerRelease part by part
 * through versionParts and compareNumbers. manifestUrl builds the address the text is fetched
 * from, and no call keeps state for the next.
 */
#include "update/Manifest.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace update {

namespace {

// The reader's lenient default, spelt out so that a change of library defaults cannot move it.
std::unique_ptr<Json::CharReader> lenientReader() {
    Json::CharReaderBuilder builder;
    Json::Value& s = builder.settings_;
    s["allowComments"] = true;
    s["collectComments"] = true;
    s["strictRoot"] = false;
    // With failIfExtra off, bytes after the first complete value are ignored. With strictRoot off,
    // a root that is not an object still parses and is turned away later by the isObject check.
    s["failIfExtra"] = false;
    s["rejectDupKeys"] = false;
    s["allowTrailingCommas"] = false;
    s["skipBom"] = false;
    s["allowDroppedNullPlaceholders"] = false;
    s["allowNumericKeys"] = false;
    s["allowSingleQuotes"] = false;
    s["allowSpecialFloats"] = false;
    s["stackLimit"] = 1000;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

const Json::Value* member(const Json::Value& object, const char* name) {
    // Looks the name up by its explicit length; callers pass only values they have already checked
    // to be objects.
    return object.find(name, name + std::char_traits<char>::length(name));
}

// A text member: a string, or true/false, or missing/null (""). Other kinds give nothing.
std::optional<std::string> textMember(const Json::Value& entry, const char* name) {
    const Json::Value* value = member(entry, name);
    if (value == nullptr) {
        return std::string();
    }
    switch (value->type()) {
    case Json::nullValue:
        return std::string();
    case Json::stringValue:
        return value->asString();
    case Json::booleanValue:
        return std::string(value->asBool() ? "true" : "false");
    // Numbers, arrays and objects land here, and nullopt makes the whole entry unreadable.
    default:
        return std::nullopt;
    }
}

bool hasControlCharacter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // The byte is tested as unsigned so that bytes of 0x80 and above, as in UTF-8 text, are
        // not taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// "Size": a whole number of bytes, as a JSON number or a decimal text. -1 when absent.
std::optional<std::int64_t> sizeMember(const Json::Value& entry) {
    const Json::Value* value = member(entry, "Size");
    if (value == nullptr || value->isNull()) {
        return -1;
    }
    if (value->isString()) {
        const std::string digits = value->asString();
        // At most 18 digits keeps the value below 10^18, inside std::int64_t, so stoll cannot
        // overflow or throw. Digits only also rules out signs and blanks; leading zeros pass, so
        // "0042" gives 42.
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoll(digits);
    }
    // Fractional numbers, values beyond the int64 range and negatives are refused, so -1 stays
    // reserved for an absent size.
    if (value->isIntegral() && value->isInt64() && value->asInt64() >= 0) {
        return value->asInt64();
    }
    return std::nullopt;
}

// "SHA256": 64 hex digits in either case, returned in lower case. "" when absent.
std::optional<std::string> hashMember(const Json::Value& entry) {
    const Json::Value* value = member(entry, "SHA256");
    if (value == nullptr || value->isNull()) {
        return std::string();
    }
    if (!value->isString()) {
        return std::nullopt;
    }
    std::string hex = value->asString();
    if (hex.size() != 64) {
        return std::nullopt;
    }
    // Upper-case hex digits are folded in place, so a pin written in either case is stored the
    // same way; any other character ends the read.
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return hex;
}

} // namespace

std::string manifestText(std::string_view firstRead) {
    // Example: a 2000-byte read keeps its first 1024 bytes, and a read of "ab", a zero byte and
    // "cd" gives "ab".
    std::string_view text = firstRead.substr(0, kManifestReadSize);
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    return std::string(text);
}

std::optional<ManifestEntry> readManifestEntry(std::string_view firstRead,
                                               std::string_view productKey,
                                               std::size_t longestVersion) {
    const std::string text = manifestText(firstRead);
    Json::Value document;
    try {
        std::string errors;
        // A new reader is built on each call, so no reader state is shared between calls or
        // threads.
        if (!lenientReader()->parse(text.data(), text.data() + text.size(), &document, &errors)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt; // nesting beyond the reader's limit
    }
    if (!document.isObject()) {
        return std::nullopt;
    }
    // No entry for this product names no release: there is nothing to compare or fetch.
    const Json::Value* product =
        document.find(productKey.data(), productKey.data() + productKey.size());
    if (product == nullptr || !product->isArray() || product->empty()) {
        return std::nullopt;
    }
    // Only the first element is read; later elements of the array are never looked at.
    const Json::Value& first = (*product)[Json::ArrayIndex{0}];
    if (!first.isObject()) {
        return std::nullopt;
    }
    // "Nversion" is read strictly: unlike "Version" and "Update_URL", null, true or false do not
    // stand in for it.
    const Json::Value* newestValue = member(first, "Nversion");
    if (newestValue == nullptr || !newestValue->isString()) {
        return std::nullopt;
    }
    const auto version = textMember(first, "Version");
    // Wrapped only so that all five results can be tested in one condition.
    const auto newest = std::optional<std::string>(newestValue->asString());
    const auto url = textMember(first, "Update_URL");
    const auto size = sizeMember(first);
    const auto hash = hashMember(first);
    if (!version || !newest || !url || !size || !hash) {
        return std::nullopt;
    }
    // The newest version is written to a line of the settings file and read back from it:
    // it must survive that trip unchanged.
    if (hasControlCharacter(*newest) || newest->size() > longestVersion ||
        hasControlCharacter(*url)) {
        return std::nullopt;
    }
    ManifestEntry entry;
    entry.version = *version;
    entry.newestVersion = *newest;
    entry.updateUrl = *url;
    entry.size = *size;
    entry.sha256 = *hash;
    return entry;
}

bool isUpdateAvailable(std::string_view newestVersion, std::string_view installedVersion) {
    // Example: "1.2" against "1.2 ", or "1.9" against "1.10", both count as available; only
    // byte-identical texts do not.
    return newestVersion != installedVersion;
}

namespace {

// The dot-separated parts of a version, each a run of digits without its leading zeros;
// nothing when the text is not of that form.
std::optional<std::vector<std::string_view>> versionParts(std::string_view version) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        // find gives npos for the last part, and clamping to the size makes that part run to the
        // end of the text.
        const std::size_t dot = std::min(version.find('.', start), version.size());
        std::string_view part = version.substr(start, dot - start);
        // An empty part catches an empty version, two dots in a row and a leading or trailing dot,
        // so "1..2" and "1." give nothing.
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        // Example: "007" becomes "7" and "000" becomes "0", so equal numbers have equal text.
        while (part.size() > 1 && part.front() == '0') {
            part.remove_prefix(1);
        }
        // The parts view into `version`, which must outlive the returned vector.
        parts.push_back(part);
        if (dot == version.size()) {
            return parts;
        }
        start = dot + 1;
    }
}

// Compares two runs of digits without leading zeros as numbers of any length.
int compareNumbers(std::string_view a, std::string_view b) {
    // Without leading zeros a longer run is the larger number ("10" is above "9"), and runs of
    // equal length order digit by digit like text.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace

std::optional<bool> isNewerRelease(std::string_view newestVersion,
                                   std::string_view installedVersion) {
    const auto newest = versionParts(newestVersion);
    if (!newest) {
        return std::nullopt;
    }
    const auto installed = versionParts(installedVersion);
    if (!installed) {
        return true;
    }
    const std::size_t count = std::max(newest->size(), installed->size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view a = i < newest->size() ? (*newest)[i] : std::string_view("0");
        const std::string_view b = i < installed->size() ? (*installed)[i] : std::string_view("0");
        if (const int order = compareNumbers(a, b); order != 0) {
            return order > 0;
        }
    }
    return false;
}

std::string manifestUrl(const std::string& host) {
    std::string base = host.find("://") == std::string::npos ? "http://" + host : host;
    // Every trailing slash is dropped, so the path's own leading slash is not doubled.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + kManifestPath;
}

} // namespace update
