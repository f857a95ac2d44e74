// The window's update check: one check on a thread of its own. When the manifest names
// another version than the installed one, `ask` runs on the window's thread (queued on
// `window`) and the check's thread waits for it to return, unless the window ends first.
//
// Thread rules: construct, start and destroy on the window's thread. The destructor abandons
// a check that still waits for the server or for the answer, and joins its thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

class UpdatePrompt {
public:
    UpdatePrompt(QObject* window, std::function<void()> ask);
    ~UpdatePrompt();
    UpdatePrompt(const UpdatePrompt&) = delete;
    UpdatePrompt& operator=(const UpdatePrompt&) = delete;

    // Starts the check against `host`; a second call does nothing.
    void start(const std::string& installedVersion, const std::string& host);
    // Whether a started check has ended (its question, if any, is queued or answered).
    bool ended() const { return ended_.load(); }

private:
    QObject* window_;
    std::function<void()> ask_;
    std::thread thread_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> ended_{false};
};
