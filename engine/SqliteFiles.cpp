/*
 * Turns a path into a "file:" URI, percent-encoding every byte outside the unreserved set and '/',
 * with an empty authority before absolute paths.
 */
#include "engine/SqliteFiles.h"

namespace kestrova::engine {

std::string fileUri(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    if (!path.empty() && path[0] == '/')
        uri += "//";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High nibble first, then low: a blank (0x20) becomes "%20".
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    return uri;
}

} // namespace kestrova::engine
