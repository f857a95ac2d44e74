// The shell's "open" verb: web pages go to the user's default browser, programs start as
// detached processes that outlive the caller. Failures are returned, never shown.
//
// An automated run (a test, the demo's driver) can have requests recorded instead: each is
// then appended to a file (one line each: "open URL" or "start PROGRAM IN FOLDER") and not
// carried out, so it never opens a browser or starts the updater; a recorded web page answers
// as a browser that started, or as one that could not. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

namespace shell {

// Records requests into `file` instead of carrying them out; an empty path carries them
// out again. `browserStarts` is what recorded web pages answer.
void recordRequestsTo(const QString& file, bool browserStarts = true);

// Opens a web page in the default browser. False when no browser could be started: the
// desktop's opener is missing, cannot run, or reports that nothing opens the page. An opener
// still busy after a moment is taken to have started one (a browser that stays in the
// foreground of its starter).
bool openUrl(const QUrl& url);

// Starts a program, without arguments, detached, with `workingFolder` as its working folder.
bool startProgram(const QString& program, const QString& workingFolder);

// "http://" + host + path; the host may carry a port ("127.0.0.1:8080").
QUrl webPage(const QString& host, const QString& path);

} // namespace shell
