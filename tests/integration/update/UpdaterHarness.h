// Runs the updater's window in the test process against a loopback server, with its own
// program folder, temporary folder and product guard, and answers its message boxes.
#pragma once

#include "tools/update-stand-ins/TestHttpServer.h"
#include "update/Manifest.h"
#include "updater/MsgBox.h"
#include "updater/Settings.h"
#include "updater/UpdateDialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include <deque>
#include <functional>
#include <memory>

namespace harness {

using fresnaro::ShownMessage;

inline bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Polls `done` without running the event loop, for a caller that must not return to it (a
// message box's hook stands for a modal box the user has not answered yet).
inline bool waitUntilBlocking(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

// The window starts the installer detached, as a grandchild that outlives it. A test program
// that adopts its orphaned descendants keeps every installer the window started as its own
// child until reaped, so whether one was started is a fact to look up, not a wait for a
// marker that may yet come. Call once in main(), before any test; only for programs that
// start no children of their own besides.
inline bool& orphansAdopted() {
    static bool adopted = false;
    return adopted;
}
inline void adoptOrphans() {
    orphansAdopted() = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}
// Reaps every child, waiting up to `ms` for those still running (a started installer script
// ends at once); true when one of them was a started program. A start whose exec failed ends
// with 127 before it ran anything.
inline bool reapChildren(int ms) {
    bool started = false;
    QElapsedTimer t;
    t.start();
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            started = started || !WIFEXITED(status) || WEXITSTATUS(status) != 127;
            continue;
        }
        if (pid < 0 && errno != EINTR) {
            return started; // no child left
        }
        if (t.elapsed() > ms) {
            return true;
        }
        QThread::msleep(5);
    }
}

// An installer stand-in: a shell script that records that it ran, padded to `size` bytes.
inline std::string installerScript(const QString& marker, std::size_t size) {
    std::string s = "#!/bin/sh\necho ran > '" + marker.toStdString() + "'\nexit 0\n";
    if (s.size() + 1 < size) {
        s += std::string(size - s.size() - 1, '#');
        s += '\n';
    }
    return s;
}

class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.start(std::chrono::seconds(90)));
        QDir(dir.path()).mkpath(QStringLiteral("prog/profiles"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        paths.programFolder = dir.filePath(QStringLiteral("prog"));
        paths.tempFolder = dir.filePath(QStringLiteral("tmp"));
        paths.updateHost = server.hostAndPort();
        paths.productGuard =
            QStringLiteral("KavriPalomine-test-") + QUuid::createUuid().toString(QUuid::Id128);
        marker = dir.filePath(QStringLiteral("installer-ran"));
        fresnaro::MsgBox::setHook([this](const ShownMessage& m, QMessageBox&) {
            shown.push_back(m);
            if (onMessage) {
                onMessage(m);
            }
            if (answers.empty()) {
                return QMessageBox::Ok;
            }
            const auto a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    void TearDown() override {
        dlg.reset();
        fresnaro::MsgBox::setHook({});
        if (harness::orphansAdopted()) {
            harness::reapChildren(5000); // no installer of this test is left for the next
        }
    }

    void setInstalled(const std::string& version) {
        ASSERT_TRUE(fresnaro::writeInstalledVersion(settings(), version));
    }
    QString settings() const {
        return paths.programFolder + QStringLiteral("/profiles/config.ini");
    }
    std::string installed() const { return fresnaro::readInstalledVersion(settings()); }

    // A manifest whose "Palomine" entry names `newest` and an installer at `installerPath`.
    void serveManifest(const std::string& newest, const std::string& installerPath = "/setup.exe") {
        const std::string url = installerPath.find("://") == std::string::npos
                                    ? server.url(installerPath)
                                    : installerPath;
        server.setRoute(update::kManifestPath,
                        {200, R"({"Palomine":[{"Version":"v","Nversion":")" + newest +
                                  R"(","Update_URL":")" + url + R"("}]})"});
    }
    void serveInstaller(std::size_t size, std::chrono::milliseconds slicePause = {}) {
        teststand::Route r{200, installerScript(marker, size)};
        r.slicePause = slicePause;
        server.setRoute("/setup.exe", r);
    }

    // Opens the window and waits until it has ended; returns its result, or -1 on time-out.
    int run(int timeoutMs = 20000) {
        dlg = std::make_unique<fresnaro::CDravonelSoftwareUpdateDlg>(paths);
        int result = -1;
        QObject::connect(dlg.get(), &QDialog::finished, [&result](int r) { result = r; });
        if (onOpen) {
            onOpen(*dlg);
        }
        dlg->show();
        waitUntil([&] { return result != -1; }, timeoutMs);
        return result;
    }

    bool installerRan(int waitMs = 5000) {
        return waitUntil([this] { return QFile::exists(marker); }, waitMs);
    }
    // Whether the window started an installer, looked up at once; for programs that adopt
    // orphans.
    bool installerStarted() {
        EXPECT_TRUE(harness::orphansAdopted()) << "the test program adopts no orphans";
        return harness::reapChildren(5000) || QFile::exists(marker);
    }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& m : shown) {
            out.push_back(m.text);
        }
        return out;
    }

    QTemporaryDir dir;
    teststand::TestHttpServer server;
    fresnaro::UpdaterPaths paths;
    QString marker;
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<ShownMessage> shown;
    std::function<void(const ShownMessage&)> onMessage;
    std::function<void(fresnaro::CDravonelSoftwareUpdateDlg&)> onOpen;
    std::unique_ptr<fresnaro::CDravonelSoftwareUpdateDlg> dlg;
};

} // namespace harness
