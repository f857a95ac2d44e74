// The hand-over to the installer with the sibling product running, on a private X display.
#include "tests/integration/update/UpdaterHarness.h"

#include <QApplication>
#include <QProcess>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::UpdaterFixture;
namespace text = fresnaro::text;

const QString kStandIn = QStringLiteral(KESTROVA_TOOLS_DIR "/kavri-product-standin");

// Decoy windows carry the product's class and title, but their _NET_WM_PID names another
// process, which any X client can claim.
enum class Decoy {
    None,
    NamesUnrelated,   // names a process that has nothing to do with the product
    NamesGuardHolder, // names the process that holds the product's guard (no product window)
};

struct HandoverCase {
    const char* name;
    const char* productTitle; // nullptr: the product is not running
    QMessageBox::StandardButton answer;
    bool productEnded;
    bool installerStarts;
    Decoy decoy = Decoy::None;
    bool rewriteDuringQuestion = false; // the installer's bytes are changed in place
};

void PrintTo(const HandoverCase& c, std::ostream* os) {
    *os << c.name;
}

class HandoverTest : public UpdaterFixture, public ::testing::WithParamInterface<HandoverCase> {
protected:
    // Starts a stand-in window; with `guard` it also holds the product's guard.
    std::unique_ptr<QProcess> startWindow(const QString& cls, const QString& title,
                                          const QString& guard, qint64 claimPid = 0) {
        auto p = std::make_unique<QProcess>();
        const QString ready = dir.filePath(
            QStringLiteral("ready-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
        QStringList args{
            QStringLiteral("--class"), cls,   QStringLiteral("--title"),    title,
            QStringLiteral("--ready"), ready, QStringLiteral("--lifetime"), QStringLiteral("60")};
        if (!guard.isEmpty()) {
            args << QStringLiteral("--guard") << guard;
        }
        if (claimPid > 0) {
            args << QStringLiteral("--claim-pid") << QString::number(claimPid);
        }
        p->start(kStandIn, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        EXPECT_TRUE(harness::waitUntil([&] { return QFile::exists(ready); }, 5000))
            << p->readAllStandardError().toStdString();
        return p;
    }
    void TearDown() override {
        for (auto* p : {product.get(), bystander.get(), decoy.get(), unrelated.get()}) {
            if (p != nullptr && p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
        UpdaterFixture::TearDown();
    }
    std::unique_ptr<QProcess> product;
    std::unique_ptr<QProcess> bystander;
    std::unique_ptr<QProcess> decoy;
    std::unique_ptr<QProcess> unrelated; // the process a decoy names
};

// An installer that records whether the process `pid` was still there when it started.
std::string installerCheckingGone(const QString& marker, qint64 pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    return "#!/bin/sh\nstate=$(cut -d' ' -f3 " + stat + " 2>/dev/null)\n" +
           "if [ -z \"$state\" ] || [ \"$state\" = Z ]; then echo gone; else echo alive; fi > '" +
           marker.toStdString() + "'\nexit 0\n";
}

TEST_P(HandoverTest, EndsOnlyTheProductsWindowOwner) {
    const HandoverCase& c = GetParam();
    setInstalled("1.0.0.1");
    serveManifest("1.0.0.2");
    serveInstaller(2048);
    // Same title, other class, no guard: never to be touched.
    bystander = startWindow(QStringLiteral("Bystander"), QStringLiteral("Kavri  Palomine"), {});
    const QString productClass = QString::fromUtf8(fresnaro::kProductWindowClass);
    const QString productTitle = QString::fromUtf8(fresnaro::kProductWindowTitle);
    switch (c.decoy) {
    case Decoy::None:
        break;
    case Decoy::NamesUnrelated:
        unrelated = std::make_unique<QProcess>();
        unrelated->start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(unrelated->waitForStarted(5000));
        break;
    case Decoy::NamesGuardHolder:
        // Holds the guard, shows no product window.
        unrelated =
            startWindow(QStringLiteral("Holder"), QStringLiteral("holder"), paths.productGuard);
        break;
    }
    if (unrelated) {
        decoy = startWindow(productClass, productTitle, {}, unrelated->processId());
    }
    if (c.productTitle != nullptr) {
        product = startWindow(productClass, QString::fromUtf8(c.productTitle), paths.productGuard);
        server.setRoute("/setup.exe", {200, installerCheckingGone(marker, product->processId())});
    }
    answers = {c.answer};
    if (c.rewriteDuringQuestion) {
        onMessage = [this](const harness::ShownMessage& m) {
            if (m.text != QString::fromUtf8(text::kExitProduct)) {
                return;
            }
            // Same file, same length, other content.
            QFile f(dlg->installerPath());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const std::string other = harness::installerScript(marker, f.size());
            f.write(other.data(), std::min<qint64>(f.size(), other.size()));
        };
    }

    ASSERT_NE(run(), -1);
    if (decoy) {
        EXPECT_EQ(decoy->state(), QProcess::Running) << "the decoy was ended";
        EXPECT_EQ(unrelated->state(), QProcess::Running) << "the process a decoy names was ended";
    }

    if (c.productTitle != nullptr || c.decoy == Decoy::NamesGuardHolder) {
        ASSERT_EQ(shown.size(), c.rewriteDuringQuestion ? 2u : 1u);
        EXPECT_EQ(shown[0].text.toStdString(), text::kExitProduct);
        EXPECT_EQ(shown[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (c.rewriteDuringQuestion) {
            EXPECT_EQ(shown[1].text.toStdString(), text::kRunFailed);
        }
    }
    if (product) {
        const bool ended = product->state() == QProcess::NotRunning ||
                           product->waitForFinished(c.productEnded ? 5000 : 300);
        EXPECT_EQ(ended, c.productEnded);
        if (c.productEnded) {
            EXPECT_EQ(product->exitStatus(), QProcess::CrashExit);
        }
    } else if (c.decoy == Decoy::None) {
        EXPECT_TRUE(shown.empty());
    }
    EXPECT_EQ(bystander->state(), QProcess::Running);
    EXPECT_EQ(installerRan(c.installerStarts ? 5000 : 300), c.installerStarts);
    if (c.installerStarts && product) {
        QFile m(marker);
        ASSERT_TRUE(
            harness::waitUntil([&] { return m.open(QIODevice::ReadOnly) && m.size() > 0; }, 2000));
        EXPECT_EQ(m.readAll().trimmed(), "gone")
            << "the installer started before the product ended";
    }
    // The new version counts as installed only when its installer started.
    EXPECT_EQ(installed(), c.installerStarts ? "1.0.0.2" : "1.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(
    Handover, HandoverTest,
    ::testing::Values(
        HandoverCase{"ProductFoundAndEnded", "Kavri  Palomine", QMessageBox::Yes, true, true},
        HandoverCase{"OneBlankTitleNotFound", "Kavri Palomine", QMessageBox::Yes, false, false},
        HandoverCase{"AnswerNo", "Kavri  Palomine", QMessageBox::No, false, false},
        HandoverCase{"ProductNotRunning", nullptr, QMessageBox::Ok, false, true},
        // Only the window's real creator, holding the guard, is ended.
        HandoverCase{"DecoyBesideProduct", "Kavri  Palomine", QMessageBox::Yes, true, true,
                     Decoy::NamesUnrelated},
        HandoverCase{"DecoyNamesGuardHolder", nullptr, QMessageBox::Yes, false, false,
                     Decoy::NamesGuardHolder},
        // What runs is what was checked: a file changed in place is neither run nor worth
        // ending the product for.
        HandoverCase{"RewrittenDuringQuestion", "Kavri  Palomine", QMessageBox::Yes, false, false,
                     Decoy::None, true}),
    [](const ::testing::TestParamInfo<HandoverCase>& info) {
        return std::string(info.param.name);
    });

// A private X server for this process, so that windows of other tests never meet ours.
pid_t startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') {
        number += ch;
    }
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    const pid_t xvfb = listing ? 0 : startXvfb();
    if (xvfb < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return rc;
}
