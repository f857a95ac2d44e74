// Checking and starting the downloaded installer through a descriptor of the file the
// download wrote, so that what runs is the very file that was checked, whatever happens to
// its name meanwhile.
//
// Thread rules: plain functions of their arguments; startInstaller() forks, so call it from
// the window's thread, never while another thread of the program forks.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace fresnaro {

// Lower-case hex of a digest.
std::string hexOf(const unsigned char* bytes, std::size_t size);

// The SHA-256 of the whole file behind `fd`, read from its start in lower-case hex; "" when
// it cannot be read.
std::string sha256OfFile(int fd);

// Starts the file behind `fd` as a program of its own, detached from the updater (it outlives
// it), with `shownPath` as its argv[0]. A script ("#!") is handed to its interpreter through
// /proc/self/fd. False when the program could not be started; the error number is kept in
// `error`.
bool startInstaller(int fd, const QString& shownPath, int* error = nullptr);

} // namespace fresnaro
