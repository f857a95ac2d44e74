/*
 * Runs one update check from connectivity to verdict. It builds the manifest URL and returns early
 * when offline. It then fetches the manifest's first read and, when a public key is set, its
 * detached signature. Last, it parses the product's entry and applies the byte rule for unsigned
 * manifests or the release-order rule for signed ones. The string-host overloads fill an
 * UpdateSource with the deployed key, and newVersionAvailable reduces a recovery-product check to
 * yes or no.
 */
#include "update/UpdateCheck.h"

#include "platform/net/Internet.h"
#include "update/Signature.h"

#include <cstring>

namespace update {

std::size_t versionRoomFor(const std::string& productKey) {
    // Any key other than the recovery product's gets the updater's room of 259 bytes.
    return productKey == kRecoveryProductKey ? kRecoveryVersionRoom : kUpdaterVersionRoom;
}

bool fetchesInstaller(const std::string& productKey) {
    return productKey == kUpdaterProductKey;
}

CheckResult checkForUpdate(const std::string& productKey, const std::string& installedVersion,
                           const UpdateSource& source, const std::atomic<bool>* cancel) {
    CheckResult result;
    const std::string url = manifestUrl(source.host);
    const net::ConnectedState state = net::connectedState(net::hostOfUrl(url));
    // The flags are copied before the offline test so that the offline result carries them.
    result.connectionFlags = state.flags;
    if (!state.connected) {
        result.status = CheckStatus::Offline;
        return result;
    }
    const net::FirstRead read =
        net::fetchFirstRead(url, kAgent, kManifestReadSize, 30, cancel, source.caFile);
    if (!read.opened) {
        result.status = CheckStatus::OpenFailed;
        return result;
    }
    // With a key, the signature is checked before the empty-read test, so a manifest that fails
    // verification is reported as OpenFailed, not ReadFailed.
    if (!source.publicKey.empty()) {
        // The signature is short; one read of the same size holds it whole.
        const net::FirstRead signature = net::fetchFirstRead(
            url + kSignatureSuffix, kAgent, kManifestReadSize, 30, cancel, source.caFile);
        // The signature must cover read.data exactly as fetched, the same bytes readManifestEntry
        // then parses.
        if (!signature.opened || !verifySignature(read.data, signature.data, source.publicKey)) {
            result.status = CheckStatus::OpenFailed;
            return result;
        }
    }
    if (read.data.empty()) {
        result.status = CheckStatus::ReadFailed;
        return result;
    }
    const auto entry = readManifestEntry(read.data, productKey, versionRoomFor(productKey));
    if (!entry) {
        result.status = CheckStatus::Malformed;
        return result;
    }
    // The entry is stored before the signed checks, so a Malformed result from them still carries
    // what the manifest said.
    result.entry = *entry;
    if (source.publicKey.empty()) {
        result.status = isUpdateAvailable(result.entry.newestVersion, installedVersion)
                            ? CheckStatus::UpdateAvailable
                            : CheckStatus::UpToDate;
        return result;
    }
    // Signed: the installer the manifest names is only as trustworthy as its pins.
    if (fetchesInstaller(productKey) && (entry->size < 0 || entry->sha256.empty())) {
        result.status = CheckStatus::Malformed;
        return result;
    }
    const auto newer = isNewerRelease(result.entry.newestVersion, installedVersion);
    // A newest version that is not dotted numbers cannot be ordered, so it counts as malformed
    // rather than up to date.
    if (!newer) {
        result.status = CheckStatus::Malformed;
        return result;
    }
    result.status = *newer ? CheckStatus::UpdateAvailable : CheckStatus::UpToDate;
    return result;
}

CheckResult checkForUpdate(const std::string& productKey, const std::string& installedVersion,
                           const std::string& hostAndPort, const std::atomic<bool>* cancel) {
    // updateKey() reads the settings file on every call, and the CA file is left empty.
    return checkForUpdate(productKey, installedVersion, UpdateSource{hostAndPort, updateKey(), {}},
                          cancel);
}

bool newVersionAvailable(const std::string& installedVersion, const UpdateSource& source,
                         const std::atomic<bool>* cancel) {
    // Every other status, Offline and Malformed included, gives false.
    return checkForUpdate(kRecoveryProductKey, installedVersion, source, cancel).status ==
           CheckStatus::UpdateAvailable;
}

bool newVersionAvailable(const std::string& installedVersion, const std::string& hostAndPort,
                         const std::atomic<bool>* cancel) {
    return newVersionAvailable(installedVersion, UpdateSource{hostAndPort, updateKey(), {}},
                               cancel);
}

} // namespace update
