// The update manifest: a small JSON document, one member per product, each an array whose
// first object carries "Version", "Nversion" and "Update_URL", and optionally "Size" and
// "SHA256" of the installer. Pure functions of their inputs; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::size_t kManifestReadSize = 1024;
inline constexpr const char* kManifestPath = "/download/update/kavri_update.txt";
// The detached signature lies beside the manifest, under the same path plus this.
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kAgent = "Kavri@Update";

struct ManifestEntry {
    std::string version;       // "Version": carried, never decided on
    std::string newestVersion; // "Nversion": compared with the installed version
    std::string updateUrl;     // "Update_URL": where the installer lies
    std::int64_t size = -1;    // "Size": the installer's length in bytes, -1 when not given
    std::string sha256;        // "SHA256": 64 lower-case hex digits, "" when not given
};

// The document text of one first read: its bytes up to the first zero byte, at most
// kManifestReadSize of them.
std::string manifestText(std::string_view firstRead);

// Reads document[productKey][0] from the first read's bytes. Comments are allowed and text
// after the document is ignored. A missing "Version" or "Update_URL" reads as "", true and
// false as "true" and "false". Anything else that is not the documented shape gives nothing
// at all, so that the caller treats it as update information it could not get:
//  - the text does not parse as JSON, or the document is not an object;
//  - the product has no entry (no member, an empty array or null), the product's value is
//    not an array, or its first element not an object;
//  - "Nversion" is missing or is not a text: a release without a version would be
//    recorded as installed under an empty or made-up one;
//  - "Version" or "Update_URL" holds a number, an array or an object;
//  - "Nversion" or "Update_URL" holds a control character, or "Nversion" is longer than
//    `longestVersion` bytes (what the program's settings file keeps);
//  - "Size" is not a whole number of bytes, or "SHA256" is not 64 hex digits.
// Never throws.
std::optional<ManifestEntry> readManifestEntry(std::string_view firstRead,
                                               std::string_view productKey,
                                               std::size_t longestVersion);

// An update is available exactly when the two texts differ in any byte or in length: there is
// no ordering, so a lower newest version, other case or a trailing blank all count. This is
// the rule for manifests that are not signed.
bool isUpdateAvailable(std::string_view newestVersion, std::string_view installedVersion);

// The rule for signed manifests, where a replayed older manifest must not roll the program
// back: whether `newestVersion` is a later release than `installedVersion`. Versions are
// whole numbers separated by dots, compared part by part as numbers, a missing part counting
// as 0 (1.0.0.10 is later than 1.0.0.9; 1.0 and 1.0.0.0 are the same release). Nothing when
// the newest version is not of that form. An installed version that is not of that form
// (none recorded, or written by hand) counts as older than every release.
std::optional<bool> isNewerRelease(std::string_view newestVersion,
                                   std::string_view installedVersion);

// The manifest's address on `host`: a host or host:port gets "http://"; a host that names
// its scheme ("https://host:port") keeps it. A trailing slash is dropped.
std::string manifestUrl(const std::string& host);

} // namespace update
