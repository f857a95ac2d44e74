// The shell's "open" for web pages, against stand-ins for the desktop's opener: its exit code
// says whether a browser took the page.
#include "platform/shell/Shell.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        savedPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        shell::recordRequestsTo(QString());
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    // An opener that notes its argument and ends with `exitCode`.
    void opener(int exitCode) {
        QFile f(bin.path() + "/xdg-open");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1/asked'\nexit %2\n")
                    .arg(bin.path())
                    .arg(exitCode)
                    .toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QByteArray asked() {
        QFile f(bin.path() + "/asked");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }

    QTemporaryDir bin;
    QByteArray savedPath;
};

TEST_F(OpenerTest, TheOpenersExitSaysWhetherABrowserStarted) {
    const struct {
        int exitCode;
        bool opened;
    } cases[] = {{0, true}, {3, false}, {4, false}}; // 3: no tool for it; 4: it failed
    const QUrl page(QStringLiteral("http://127.0.0.1:9/kestrova.html"));
    for (const auto& c : cases) {
        opener(c.exitCode);
        EXPECT_EQ(shell::openUrl(page), c.opened) << c.exitCode;
        EXPECT_EQ(asked(), "http://127.0.0.1:9/kestrova.html") << c.exitCode;
    }
}

TEST_F(OpenerTest, RecordedPagesAnswerAsTheRunAsks) {
    const QString log = bin.path() + "/shell.log";
    const QUrl page(QStringLiteral("http://127.0.0.1:9/"));
    shell::recordRequestsTo(log, false);
    EXPECT_FALSE(shell::openUrl(page));
    shell::recordRequestsTo(log);
    EXPECT_TRUE(shell::openUrl(page));
    shell::recordRequestsTo(QString());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "open http://127.0.0.1:9/\nopen http://127.0.0.1:9/\n");
    EXPECT_TRUE(asked().isEmpty()); // nothing was carried out
}

} // namespace
