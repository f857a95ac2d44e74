// The shell's "open" verb: web pages go to the user's default browser, programs start as
// detached processes that outlive the caller. Failures are returned, never shown.
//
// An automated run (a test, the demo's driver) can have requests recorded instead: each is
// then appended to a file (one line each: "open URL" or "start PROGRAM IN FOLDER") and not
// carried out, so it never opens a browser or starts the updater. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

namespace shell {

// Records requests into `file` instead of carrying them out; an empty path carries them
// out again.
void recordRequestsTo(const QString& file);

// Opens a web page in the default browser.
bool openUrl(const QUrl& url);

// Starts a program, without arguments, detached, with `workingFolder` as its working folder.
bool startProgram(const QString& program, const QString& workingFolder);

// "http://" + host + path; the host may carry a port ("127.0.0.1:8080").
QUrl webPage(const QString& host, const QString& path);

} // namespace shell
