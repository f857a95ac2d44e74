#include "update/UpdateCheck.h"

#include "Profile.h"

namespace update {

std::string updateHost() {
    return osplat::deploySetting("update_host", KESTROVA_UPDATE_HOST);
}

std::string updateKey() {
    return osplat::deploySetting("update_key", "");
}

UpdateSource deployedSource() {
    return UpdateSource{updateHost(), updateKey(), {}};
}

} // namespace update
