// The update check both programs run: connected state, the manifest's single first read, its
// signature when a key is deployed, the product's entry and the version rule.
//
// Thread rules: checkForUpdate() and newVersionAvailable() block for as long as the network
// takes (bounded by a time-out) and touch no window and no shared state, so call them from a
// worker thread; they may run while the program quits. updateHost(), updateKey() and
// deployedSource() read the deployment settings file on each call and may be called from
// any thread.
#pragma once

#include "update/Manifest.h"

#include <atomic>
#include <string>

namespace update {

// Product keys of the manifest.
inline constexpr const char* kRecoveryProductKey = "Kestrova";
inline constexpr const char* kUpdaterProductKey = "Palomine";
// The longest installed version each program's settings file keeps.
inline constexpr std::size_t kRecoveryVersionRoom = 19;
inline constexpr std::size_t kUpdaterVersionRoom = 259;
// Kestrova's question when the manifest names another version.
inline constexpr const char* kUpdatePrompt = "New version found,are you sure to Update?";
// The updater's file name in the program folder.
inline constexpr const char* kUpdaterProgram = "Fresnaro";

// Where the manifest comes from and how it is trusted.
struct UpdateSource {
    // host, host:port, or either with its scheme ("https://host:port"); without a scheme
    // the manifest is fetched over http.
    std::string host;
    // Base64 Ed25519 public key. When set, the manifest counts only if the signature beside
    // it verifies its exact bytes; then only a later release is offered (isNewerRelease),
    // since a signature cannot tell an old manifest replayed from a current one, and an
    // entry whose installer is fetched must pin it with both "Size" and "SHA256".
    std::string publicKey;
    // A file of CA certificates trusted for https instead of the system's.
    std::string caFile;
};

// The update host: "update_host" in section "Deploy" of deploy.ini in the program folder
// (or in `folder` when given), else the build's default (CMake cache variable
// KESTROVA_UPDATE_HOST). Tests and drivers pass their loopback server to the calls below
// instead, or give the program a deploy.ini of its own.
std::string updateHost(const std::string& folder = std::string());
// The manifest key: "update_key" of the same section, else "" (manifests are not signed).
std::string updateKey(const std::string& folder = std::string());
// Both of the above.
UpdateSource deployedSource(const std::string& folder = std::string());

// The longest newest version the program of `productKey` keeps in its settings file.
std::size_t versionRoomFor(const std::string& productKey);
// Whether the installer named by the entry of `productKey` is downloaded and run (the
// updater's entry); the recovery program's entry only decides whether to start the updater.
bool fetchesInstaller(const std::string& productKey);

enum class CheckStatus {
    Offline,         // no connection configured
    OpenFailed,      // the manifest could not be opened, answered with an error, or its
                     // signature is missing or does not verify
    ReadFailed,      // the first read failed or was empty
    Malformed,       // the manifest is not the documented shape (see readManifestEntry),
                     // or a signed one names a version that is not dotted numbers or does
                     // not pin the installer it names
    UpToDate,        // the newest version equals the installed one (signed: is not later)
    UpdateAvailable, // they differ (signed: the newest version is a later release)
};

struct CheckResult {
    CheckStatus status = CheckStatus::Offline;
    int connectionFlags = 0; // the connection-state flags, for the offline message
    ManifestEntry entry;     // filled when the manifest was read
};

// One check against the manifest of `source`. Setting `*cancel` ends a check that waits for
// the network within about a second (then OpenFailed).
CheckResult checkForUpdate(const std::string& productKey, const std::string& installedVersion,
                           const UpdateSource& source, const std::atomic<bool>* cancel = nullptr);
// The same against `hostAndPort`, with the deployed key.
CheckResult checkForUpdate(const std::string& productKey, const std::string& installedVersion,
                           const std::string& hostAndPort,
                           const std::atomic<bool>* cancel = nullptr);

// Kestrova's decision: true only when the manifest could be read and its "Kestrova" entry names
// another version than `installedVersion` (with a key: a later one). Silent: every failure, a
// cancel included, gives false.
bool newVersionAvailable(const std::string& installedVersion, const UpdateSource& source,
                         const std::atomic<bool>* cancel = nullptr);
// The same against `hostAndPort`, with the deployed key.
bool newVersionAvailable(const std::string& installedVersion,
                         const std::string& hostAndPort = updateHost(),
                         const std::atomic<bool>* cancel = nullptr);

} // namespace update
