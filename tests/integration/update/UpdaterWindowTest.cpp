// The updater's window from check to hand-over, against a loopback server.
#include "platform/os/Profile.h"
#include "platform/skinse/SkinSE.h"
#include "tests/integration/update/UpdaterHarness.h"
#include "tests/support/LoopbackPort.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using harness::UpdaterFixture;
namespace text = fresnaro::text;

// How each flow case sets up the manifest route: Normal serves a "Palomine" entry through
// serveManifest, NotFound leaves the route unset, Empty answers 200 with no body, ServerDown
// points the window at a port that refuses connections, and NoEntry serves valid JSON that only
// has a "Kestrova" key.
enum class Manifest { Normal, NotFound, Empty, ServerDown, NoEntry };

// One row of the table-driven flow test; the fields before `message` drive the setup, and the rest
// are what the test expects once the window has ended.
struct FlowCase {
    const char* name;
    const char* installed; // written to the settings file
    Manifest manifest;
    const char* newest;
    const char* url;           // installer path on the server, or a whole address
    // A path gets the loopback server's address put in front of it by serveManifest; an address
    // that already holds "://" is put into the manifest unchanged.
    std::size_t installerSize; // 0: the server has no installer
    std::size_t cutAfter;      // npos: the whole installer is sent
    // When not nullptr, exactly one box must appear with this text, the kBoxTitle title and
    // `icon`; when nullptr, no box may appear at all.
    const char* message;       // the one box shown, or nullptr
    QMessageBox::Icon icon;
    // Also picks the check: true waits for the marker file, and false looks up at once whether any
    // child program was started.
    bool installerStarts;
    const char* appverAfter;
};

// gtest calls this to name a failing parameter, so a report shows the case name and not the
// struct's raw bytes.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdaterFlowTest : public UpdaterFixture, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(UpdaterFlowTest, EndsAsExpected) {
    const FlowCase& c = GetParam();
    // Written before run(), so the window finds this version in the settings file when it starts.
    setInstalled(c.installed);
    switch (c.manifest) {
    case Manifest::Normal:
        serveManifest(c.newest, c.url);
        break;
    case Manifest::NotFound:
        break;
    case Manifest::Empty:
        server.setRoute(update::kManifestPath, {200, ""});
        break;
    case Manifest::ServerDown:
        // The test server keeps running, but the window is sent to a port where nothing listens,
        // so the manifest request fails to connect.
        paths.updateHost = "127.0.0.1:" + std::to_string(testsupport::refusedLoopbackPort());
        break;
    case Manifest::NoEntry:
        server.setRoute(update::kManifestPath, {200, R"({"Kestrova":[{"Nversion":"9"}]})"});
        break;
    }
    // With no /setup.exe route, a manifest that names the installer leads to a failed download
    // (the InstallerNotFound case).
    if (c.installerSize > 0) {
        teststand::Route r{200, harness::installerScript(marker, c.installerSize)};
        r.cutAfter = c.cutAfter;
        server.setRoute("/setup.exe", r);
    }

    // -1 means QDialog::finished never fired within run()'s default 20 seconds.
    ASSERT_NE(run(), -1) << "the window did not end";

    if (c.message == nullptr) {
        // gtest only evaluates the streamed message when the check fails, so front() is only read
        // when `shown` is not empty.
        EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    } else {
        // ASSERT rather than EXPECT, so shown[0] is never read when the count is wrong.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text.toStdString(), c.message);
        EXPECT_EQ(shown[0].title.toStdString(), text::kBoxTitle);
        EXPECT_EQ(shown[0].icon, c.icon);
    }
    // A started installer is waited for through its marker (up to 5 s). A case that must not start
    // one reaps the children at once instead, so the answer does not hang on a marker that may
    // still come.
    EXPECT_EQ(c.installerStarts ? installerRan() : installerStarted(), c.installerStarts);
    EXPECT_EQ(installed(), c.appverAfter);
    if (c.installerStarts) {
        // The downloaded file and the progress bar must both match the served size.
        // InstallerMultipleOf1024 gives a maximum and value of 3072, and InstallerBelow1024 gives
        // 300.
        EXPECT_EQ(QFileInfo(dlg->installerPath()).size(), static_cast<qint64>(c.installerSize));
        const auto* bar = qobject_cast<QProgressBar*>(dlg->control(fresnaro::kProgressId));
        EXPECT_EQ(bar->maximum(), static_cast<int>(c.installerSize));
        EXPECT_EQ(bar->value(), static_cast<int>(c.installerSize)); // ends at the total
    }
}

constexpr auto npos = std::string::npos;
constexpr auto kError = QMessageBox::Critical;
constexpr auto kInfo = QMessageBox::Information;

INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterFlowTest,
    ::testing::Values(
        FlowCase{"EqualVersions", "1.0.0.2", Manifest::Normal, "1.0.0.2", "/setup.exe", 2000, npos,
                 text::kNewest, kInfo, false, "1.0.0.2"},
        // A manifest without the updater's entry names nothing to compare with.
        FlowCase{"NoEntryAndNoVersion", "", Manifest::NoEntry, "", "", 0, npos,
                 text::kManifestUnreachable, kError, false, ""},
        FlowCase{"InstallerMultipleOf1024", "1.0.0.1", Manifest::Normal, "1.0.0.2", "/setup.exe",
                 3072, npos, nullptr, kInfo, true, "1.0.0.2"},
        FlowCase{"InstallerBelow1024", "1.0.0.1", Manifest::Normal, "1.0.0.0", "/setup.exe", 300,
                 npos, nullptr, kInfo, true, "1.0.0.0"},
        FlowCase{"InstallerNotFound", "1.0.0.1", Manifest::Normal, "1.0.0.2", "/setup.exe", 0, npos,
                 text::kRunFailed, kError, false, "1.0.0.1"},
        // A transfer cut before its announced length never starts a truncated installer.
        FlowCase{"TransferCutMidway", "1.0.0.1", Manifest::Normal, "1.0.0.2", "/setup.exe", 5000,
                 2100, text::kInternetFailed, kError, false, "1.0.0.1"},
        FlowCase{"ManifestNotFound", "1.0.0.1", Manifest::NotFound, "", "", 0, npos,
                 text::kManifestUnreachable, kError, false, "1.0.0.1"},
        FlowCase{"ServerDown", "1.0.0.1", Manifest::ServerDown, "", "", 0, npos,
                 text::kManifestUnreachable, kError, false, "1.0.0.1"},
        FlowCase{"EmptyManifest", "1.0.0.1", Manifest::Empty, "", "", 0, npos, text::kRunFailed,
                 kError, false, "1.0.0.1"},
        // An address the updater cannot fetch is reported, not left as a stuck window.
        FlowCase{"InstallerNotHttp", "1.0.0.1", Manifest::Normal, "1.0.0.2", "ftp://127.0.0.1/x", 0,
                 npos, text::kRunFailed, kError, false, "1.0.0.1"}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// No manifest is served, so the one box is the manifest failure. The hook answers Ok because
// `answers` is empty. The box must be shown without the window as its owner and must offer Ok and
// Cancel.
TEST_F(UpdaterFixture, ManifestFailureBoxHasNoOwner) {
    setInstalled("1.0.0.1");
    EXPECT_NE(run(), -1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].owned);
    EXPECT_EQ(shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
}

// Presses Cancel (or close) once the download runs, answering the question with `answer`.
struct CancelCase {
    const char* name;
    // The control id to click: kCancelId or kCloseId in the cases.
    int button;
    // The button the hook returns for the question. No and Cancel let the download go on, and Yes
    // stops it.
    QMessageBox::StandardButton answer;
    const char* question;
    const char* title;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdaterCancelTest : public UpdaterFixture,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(UpdaterCancelTest, QuestionHoldsTheDownload) {
    const CancelCase& c = GetParam();
    setInstalled("1.0.0.1");
    serveManifest("1.0.0.2");
    // 120 KiB sent with a 25 ms pause between slices, so the click lands while most of the
    // installer is still on its way.
    serveInstaller(120 * 1024, 25ms);
    answers = {c.answer};
    qint64 sizeWhenAsked = -1;
    qint64 sizeWhenAnswered = -1;
    // Runs inside the box hook, so it must not spin the event loop. It records the file size,
    // waits until the server has sent 2048 more bytes, capped at the total (e.g. 40960 sent →
    // waits for 43008), and reads the size again.
    onMessage = [&](const harness::ShownMessage&) {
        // The question is open: once a chunk already past the gate is written, the transfer
        // is held at the gate and stands still while the server goes on sending.
        if (!harness::waitUntilBlocking([&] { return dlg->transferHeld(); }, 10000)) {
            ADD_FAILURE() << "the transfer was not held while the question was open";
        }
        sizeWhenAsked = QFileInfo(dlg->installerPath()).size();
        const std::size_t sent = server.bodyBytesSent("/setup.exe");
        EXPECT_TRUE(server.waitForBodyBytes("/setup.exe",
                                            std::min<std::size_t>(sent + 2048, 120 * 1024), 10s));
        sizeWhenAnswered = QFileInfo(dlg->installerPath()).size();
    };
    // The click is posted with singleShot(0), so it runs from the event loop after the
    // valueChanged emission has returned. The mutable `pressed` flag limits it to one click per
    // window.
    onOpen = [&](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        auto* bar = qobject_cast<QProgressBar*>(d.control(fresnaro::kProgressId));
        // The button is pressed once the first bytes are written, while the rest still comes.
        QObject::connect(bar, &QProgressBar::valueChanged, &d,
                         [&d, &c, pressed = false](int value) mutable {
                             if (value > 0 && !pressed) {
                                 pressed = true;
                                 QTimer::singleShot(0, &d, [&d, &c] {
                                     qobject_cast<QAbstractButton*>(d.control(c.button))->click();
                                 });
                             }
                         });
    };
    QString rateAfterResume;
    if (c.answer != QMessageBox::Yes) {
        // The earlier handler is copied into `open` before onOpen is replaced, so the new lambda
        // calls the old one rather than itself. The rate label is read when the window finishes.
        onOpen = [&, open = onOpen](fresnaro::CDravonelSoftwareUpdateDlg& d) {
            open(d);
            QObject::connect(&d, &fresnaro::CDravonelSoftwareUpdateDlg::finished, &d, [&] {
                rateAfterResume = qobject_cast<QLabel*>(d.control(fresnaro::kRateTextId))->text();
            });
        };
    }
    const int result = run(30000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.toStdString(), c.question);
    EXPECT_EQ(shown[0].title.toStdString(), c.title);
    EXPECT_EQ(shown[0].icon, QMessageBox::Question);
    // Equal sizes prove the file did not grow while the question was open, even though the server
    // had sent more.
    EXPECT_EQ(sizeWhenAsked, sizeWhenAnswered);
    // Yes ends the window rejected and keeps the partial file. Any other answer resumes to the
    // full 122880 bytes, an install and a rate label in the "Downloading(NKB/sec): " form.
    if (c.answer == QMessageBox::Yes) {
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_FALSE(installerStarted());
        EXPECT_EQ(installed(), "1.0.0.1");
        EXPECT_LT(QFileInfo(dlg->installerPath()).size(), 120 * 1024); // the partial file stays
    } else {
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_TRUE(installerRan());
        EXPECT_EQ(installed(), "1.0.0.2");
        EXPECT_EQ(QFileInfo(dlg->installerPath()).size(), 120 * 1024);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Downloading\\(\\d+KB/sec\\): $"))
                        .match(rateAfterResume)
                        .hasMatch())
            << rateAfterResume.toStdString();
    }
}

// Cancel asks kStopFromCancel under the window's title, and close asks kStopFromClose under the
// box title.
INSTANTIATE_TEST_SUITE_P(
    Updater, UpdaterCancelTest,
    ::testing::Values(CancelCase{"CancelThenNo", fresnaro::kCancelId, QMessageBox::No,
                                 text::kStopFromCancel, text::kWindowTitle},
                      CancelCase{"CancelThenYes", fresnaro::kCancelId, QMessageBox::Yes,
                                 text::kStopFromCancel, text::kWindowTitle},
                      CancelCase{"CloseThenCancel", fresnaro::kCloseId, QMessageBox::Cancel,
                                 text::kStopFromClose, text::kBoxTitle},
                      CancelCase{"CloseThenYes", fresnaro::kCloseId, QMessageBox::Yes,
                                 text::kStopFromClose, text::kBoxTitle}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(UpdaterFixture, EscDuringDownloadEndsAtOnce) {
    setInstalled("1.0.0.1");
    serveManifest("1.0.0.2");
    // 200 KiB with paces between slices keeps the download running when Esc arrives on the first
    // progress update.
    serveInstaller(200 * 1024, 25ms);
    onOpen = [](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        auto* bar = qobject_cast<QProgressBar*>(d.control(fresnaro::kProgressId));
        // Esc once the first bytes are written, with most of the installer still to come.
        QObject::connect(
            bar, &QProgressBar::valueChanged, &d, [&d, pressed = false](int value) mutable {
                if (value > 0 && !pressed) {
                    pressed = true;
                    QTimer::singleShot(0, &d, [&d] {
                        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(&d, &esc);
                    });
                }
            });
    };
    // Esc must end the window well before the paced download could finish, within 5 s and without
    // asking the stop question.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(run(), QDialog::Rejected);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(installerStarted());
    EXPECT_EQ(installed(), "1.0.0.1");
}

// onClose runs while the check has not started yet. The window must stay visible with the check
// still pending, and the following onCancel ends it. The manifest must never be requested.
TEST_F(UpdaterFixture, BeforeTheDownloadCloseDoesNothingAndCancelEnds) {
    serveManifest("1.0.0.2");
    bool visibleAfterClose = false;
    onOpen = [&](fresnaro::CDravonelSoftwareUpdateDlg& d) {
        // As soon as the window has shown itself, while its check still waits to start.
        QTimer::singleShot(0, &d, [&] {
            d.onClose();
            visibleAfterClose = d.isVisible() && d.checkPending();
            d.onCancel();
        });
    };
    EXPECT_EQ(run(), QDialog::Rejected);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(server.hits(update::kManifestPath), 0);
}

TEST_F(UpdaterFixture, StartDeletesLeftOverInstallerAndAnimates) {
    // The left-over installer sits under the temporary folder in a folder named after the
    // effective user id.
    const QString folder = paths.tempFolder + QStringLiteral("/Kavri-%1/Palomine").arg(::geteuid());
    QDir().mkpath(folder);
    const QString leftOver = folder + QStringLiteral("/update.exe");
    QFile f(leftOver);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    // Constructing the window, without running it, deletes the left-over file and points
    // installerPath() at that same place.
    fresnaro::CDravonelSoftwareUpdateDlg d(paths);
    EXPECT_EQ(d.installerPath(), leftOver);
    EXPECT_FALSE(QFile::exists(leftOver));
    auto* animation = qobject_cast<QLabel*>(d.control(fresnaro::kAnimationId));
    std::vector<QString> frames;
    // Polls about every 20 ms for up to 950 ms, recording each distinct animation text until three
    // are seen or the check is no longer pending.
    harness::waitUntil(
        [&] {
            if (frames.empty() || frames.back() != animation->text()) {
                frames.push_back(animation->text());
            }
            return frames.size() >= 3 || !d.checkPending();
        },
        950);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], QString());
    EXPECT_EQ(frames[1], QStringLiteral("Checking Updates."));
    EXPECT_EQ(frames[2], QStringLiteral("Checking Updates. ."));
    // isVisibleTo(&d) asks whether a control would show with its window, so these checks hold
    // although the window was never shown.
    EXPECT_FALSE(d.control(fresnaro::kProgressId)->isVisibleTo(&d));
    EXPECT_FALSE(d.control(fresnaro::kRateTextId)->isVisibleTo(&d));
    EXPECT_TRUE(d.control(fresnaro::kCancelId)->isVisibleTo(&d));
    EXPECT_FALSE(d.control(fresnaro::kMinId)->isVisibleTo(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Kavri Fresnaro"));
    // The skin engine's layout rule places Cancel from the bottom edge of the 420 x 300 window.
    EXPECT_EQ(d.size(), QSize(420, 300));
    // 170 equals (420 − 80) / 2, so Cancel sits centred across the window's width.
    EXPECT_EQ(d.control(fresnaro::kCancelId)->geometry(), QRect(170, 250, 80, 30));
}

// skin.ini holds a style with an @skin@ placeholder, and a 1x1 image is saved next to it.
TEST(SkinEngine, SkinFolderIsOptionalAndTextsAlwaysApply) {
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("skin.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[updateani]\nstyle=QLabel { background-image: url(@skin@/a.png); }\n");
    ini.close();
    QImage(1, 1, QImage::Format_RGB32).save(dir.filePath(QStringLiteral("a.png")));
    QWidget parent;
    parent.resize(200, 100);
    parent.show();
    QLabel plain(&parent);
    // A folder that does not exist loads nothing and returns 0. Subclassing then sets no style
    // sheet, but texts are still set.
    ASSERT_EQ(SkinSE_LoadSkinResourceFromFolder("/nonexistent/frskin"), 0);
    SkinSE_SubclassWindow(&plain, "updateani");
    EXPECT_TRUE(plain.styleSheet().isEmpty());
    SkinSE_DirectUI_SetSubItemValue(&plain, "text.normal", "Checking Updates.", 1);
    EXPECT_EQ(plain.text(), QStringLiteral("Checking Updates."));

    ASSERT_EQ(SkinSE_LoadSkinResourceFromFolder(dir.path().toUtf8().constData()), 1);
    QLabel skinned(&parent);
    EXPECT_EQ(SkinSE_SubclassWindow(&skinned, "updateani"), 1);
    // After a load from the folder, @skin@ is replaced by the folder's path, and an unknown
    // element name returns 0.
    EXPECT_TRUE(skinned.styleSheet().contains(dir.path() + QStringLiteral("/a.png")));
    EXPECT_EQ(SkinSE_SubclassWindow(&skinned, "no.such.element"), 0);
    // Negative values count from the parent's right and bottom edges. On 200x100 this gives x 10,
    // y 100 − 30 = 70, width 200 − 10 − 10 = 180 and height 100 − 5 − 70 = 25. After the resize to
    // 300x200, the same rule gives 10, 170, 280, 25.
    SkinSE_SetLayoutWindowPos(&skinned, 10, -30, -10, -5);
    EXPECT_EQ(skinned.geometry(), QRect(10, 70, 180, 25));
    parent.resize(300, 200);
    EXPECT_EQ(skinned.geometry(), QRect(10, 170, 280, 25));
}

// Without the profiles folder, the installed version reads as empty and the update still installs.
// The folder must not be recreated afterwards.
TEST_F(UpdaterFixture, MissingProfilesFolderReadsEmptyAndIsNeverCreated) {
    QDir(paths.programFolder + QStringLiteral("/profiles")).removeRecursively();
    serveManifest("1.0.0.2");
    serveInstaller(1500);
    EXPECT_EQ(run(), QDialog::Accepted);
    EXPECT_TRUE(installerRan());
    EXPECT_FALSE(QFileInfo::exists(paths.programFolder + QStringLiteral("/profiles")));
}

TEST(UpdaterSettings, KeepsOtherContentAndMatchesSectionInAnyCase) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the AppVer key of the BASIC section counts as the installed version, so "x" in [Other]
    // must be neither read nor changed.
    f.write("[Other]\nappver=x\n[BASIC]\nlang=en\nAppVer=1.0\n");
    f.close();
    EXPECT_EQ(fresnaro::readInstalledVersion(file), "1.0");
    ASSERT_TRUE(fresnaro::writeInstalledVersion(file, "2.0"));
    EXPECT_EQ(fresnaro::readInstalledVersion(file), "2.0");
    EXPECT_EQ(osplat::readProfileString("Other", "appver", "", 260, file.toStdString()), "x");
    // The section name is matched in any case: "basic" finds [BASIC].
    EXPECT_EQ(osplat::readProfileString("basic", "lang", "", 260, file.toStdString()), "en");
    // A folder that does not exist makes the write fail, and the folder is not created.
    EXPECT_FALSE(
        fresnaro::writeInstalledVersion(dir.filePath(QStringLiteral("no/config.ini")), "1"));
    // What is written reads back as written, or is refused.
    for (const std::string v : {" 1.0.0.2", "1.0.0.2 ", "\"2\"", "'2'", "\"2", "a b"}) {
        ASSERT_TRUE(fresnaro::writeInstalledVersion(file, v)) << v;
        EXPECT_EQ(fresnaro::readInstalledVersion(file), v);
    }
    // The newline would start a new "[x]" section, so the write is refused and the earlier value
    // "a b" stays.
    EXPECT_FALSE(fresnaro::writeInstalledVersion(file, "3\n[x]"));
    EXPECT_EQ(fresnaro::readInstalledVersion(file), "a b");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM that is already set. The offscreen platform lets
    // the windows run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Must come before the QApplication and any test, so every installer a window starts is
    // adopted by this process.
    harness::adoptOrphans();
    // Removes the Qt options it knows from argv before gtest parses the rest, and provides the
    // event loop the tests' windows need.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
