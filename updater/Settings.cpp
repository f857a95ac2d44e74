#include "updater/Settings.h"

#include "platform/os/Profile.h"

#include <QFile>

#include <cctype>

namespace fresnaro {

namespace {
constexpr const char* kSection = "basic";
constexpr const char* kKey = "appver";
constexpr std::size_t kRoom = 260; // 259 characters and the terminator
} // namespace

std::string readInstalledVersion(const QString& settingsFile) {
    return osplat::readProfileString(kSection, kKey, "", kRoom,
                                     QFile::encodeName(settingsFile).toStdString());
}

bool writeInstalledVersion(const QString& settingsFile, const std::string& version) {
    // The reader drops blanks around a value and one pair of quotes around it; a version that
    // has either is quoted, so that it reads back as written and is not offered again.
    const bool blanksAround =
        !version.empty() && (std::isspace(static_cast<unsigned char>(version.front())) ||
                             std::isspace(static_cast<unsigned char>(version.back())));
    const bool quotedAlready = version.size() >= 2 &&
                               (version.front() == '"' || version.front() == '\'') &&
                               version.back() == version.front();
    const std::string value = blanksAround || quotedAlready ? '"' + version + '"' : version;
    return osplat::writeProfileString(kSection, kKey, value.c_str(),
                                      QFile::encodeName(settingsFile).toStdString());
}

} // namespace fresnaro
