/*
 * Looks up the deployed update host and key for a folder, the host defaulting to
 * KESTROVA_UPDATE_HOST, and bundles both into an UpdateSource whose third field stays empty.
 */
#include "update/UpdateCheck.h"

#include "platform/os/Profile.h"

namespace update {

std::string updateHost(const std::string& folder) {
    return osplat::deploySetting("update_host", KESTROVA_UPDATE_HOST, folder);
}

std::string updateKey(const std::string& folder) {
    return osplat::deploySetting("update_key", "", folder);
}

UpdateSource deployedSource(const std::string& folder) {
    return UpdateSource{updateHost(folder), updateKey(folder), {}};
}

} // namespace update
